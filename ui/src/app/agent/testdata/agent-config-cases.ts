// Hardware forms and the agent documents built from them. Every case passes the settings checks; the
// documents are kept in agent-configs.json, which the agent's own test suite loads into the real agent
// program, so the builder and the agent cannot drift apart. Addresses are loopback ones, since the
// agent connects to them when it runs. Rewrite the file with `node src/app/agent/testdata/update.mjs`.

import { BuildOptions, HardwareSettings, mergeHardwareSettings } from '../hardware';

export interface AgentConfigCase {
  name: string;
  settings: HardwareSettings;
  demo: boolean;
  options: BuildOptions;
}

// A profile as the agent writes it after a technician saved one.
const wholeProfile = {
  name: 'generic_status_kg',
  terminator: '\\r\\n',
  frameRegex: '(?i)^\\s*(?P<s>ST|US),\\s*(?:GS|NT),\\s*(?P<w>[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*kg\\s*$',
  stableValue: 'ST',
  multiplier: 1,
  decimals: 0,
  stableCount: 4,
  stableToleranceKg: 20,
  stableWindowMs: 2000,
};

export const agentConfigCases: AgentConfigCase[] = [
  { name: 'defaults without a file', settings: mergeHardwareSettings(), demo: false, options: { existing: null } },
  {
    name: 'serial port with numbers typed as text',
    settings: mergeHardwareSettings({
      port: ' COM3 ',
      baud: '19200',
      dataBits: 7,
      parity: 'even',
      stopBits: '2',
      profileName: 'generic_status_kg',
    }),
    demo: false,
    options: {},
  },
  {
    name: 'tcp indicator with spaces around the address',
    settings: mergeHardwareSettings({ transport: 'tcp', tcpAddr: '  127.0.0.1:4001 ', scaleName: ' باسکول ۲ ' }),
    demo: false,
    options: {},
  },
  {
    name: 'profile saved by the agent is kept',
    settings: mergeHardwareSettings({ transport: 'tcp', tcpAddr: '127.0.0.1:4001', profileName: 'generic_kg' }),
    demo: false,
    options: { existing: { scale: { profile: { ...wholeProfile, extra: true } } } },
  },
  {
    name: 'another preset chosen drops the saved profile',
    settings: mergeHardwareSettings({ transport: 'tcp', tcpAddr: '127.0.0.1:4001', profileName: 'generic_kg' }),
    demo: false,
    options: { existing: { scale: { profile: wholeProfile } }, profileChanged: true },
  },
  {
    name: 'saved profile without a name is not kept',
    settings: mergeHardwareSettings({ profileName: 'generic_kg' }),
    demo: false,
    options: { existing: { scale: { profile: { terminator: '\n' } } } },
  },
  {
    name: 'push with a token and vendor auto',
    settings: mergeHardwareSettings({
      plateMode: 'push',
      plateListen: ':7791',
      plateToken: 'abcdefghijklmnop',
      plateVendor: 'auto',
    }),
    demo: false,
    options: {},
  },
  {
    name: 'push from allowed cameras of one vendor',
    settings: mergeHardwareSettings({
      plateMode: 'push',
      plateListen: '127.0.0.1:7791',
      allowedIps: ['192.168.1.0/24', '10.0.0.7', 'fe80::1/64'],
      plateVendor: 'dahua',
    }),
    demo: false,
    options: {},
  },
  {
    name: 'poll with spaces around the url and field',
    settings: mergeHardwareSettings({
      plateMode: 'poll',
      pollUrl: ' http://127.0.0.1:9/anpr/last ',
      pollIntervalMs: '500',
      plateField: ' result.plate ',
    }),
    demo: false,
    options: {},
  },
  {
    name: 'serial port at the fastest speed the agent opens',
    settings: mergeHardwareSettings({ port: 'COM4', baud: 4_000_000 }),
    demo: false,
    options: {},
  },
  {
    name: 'poll at the longest interval the agent reads',
    settings: mergeHardwareSettings({
      plateMode: 'poll',
      pollUrl: 'http://127.0.0.1:9/anpr/last',
      pollIntervalMs: 2 ** 63 - 1024,
      plateField: 'plate',
    }),
    demo: false,
    options: {},
  },
  {
    name: 'demo',
    settings: mergeHardwareSettings({ transport: 'tcp', tcpAddr: '127.0.0.1:4001' }),
    demo: true,
    options: { demoToken: 'DemoToken0123456789abcde', existing: { scale: { profile: wholeProfile } } },
  },
];
