import {
  HardwareSettings,
  agentConfigNameFor,
  buildAgentConfig,
  defaultHardwareSettings,
  isAllowedIp,
  isHostPort,
  isListenAddress,
  mergeHardwareSettings,
  randomToken,
  splitAllowedIps,
  validateHardwareSettings,
} from './hardware';
import * as texts from './texts';
import { agentConfigCases } from './testdata/agent-config-cases';
import documents from './testdata/agent-configs.json';

const settings = (fields: Record<string, unknown>): HardwareSettings => mergeHardwareSettings(fields);

describe('buildAgentConfig', () => {
  it.each(agentConfigCases.map((c) => [c.name, c] as const))('%s: the document kept for the agent', (name, c) => {
    expect(validateHardwareSettings(c.settings)).toBeNull();
    const built = JSON.stringify(buildAgentConfig(c.settings, c.demo, c.options), null, 2);
    // Compared as text, so the key order is checked too.
    expect(built).toBe(JSON.stringify((documents as Record<string, unknown>)[name], null, 2));
  });

  it('keeps every document in the file the agent loads, and no other', () => {
    expect(Object.keys(documents).sort()).toEqual(agentConfigCases.map((c) => c.name).sort());
  });

  it('writes the serial keys only for a serial scale and the tcp address only for tcp', () => {
    const tcp = buildAgentConfig(settings({ transport: 'tcp', tcpAddr: ' 10.0.0.5:4001 ', port: 'COM1' }), false);
    expect(tcp['scale']).toEqual({
      enabled: true,
      name: texts.kDefaultScaleName,
      transport: 'tcp',
      tcpAddr: '10.0.0.5:4001',
      mode: 'continuous',
      profile: { name: 'generic_kg' },
    });
    const serial = buildAgentConfig(settings({ transport: 'rs232', tcpAddr: '10.0.0.5:4001' }), false);
    expect(Object.keys(serial['scale'] as object)).toEqual([
      'enabled', 'name', 'transport', 'port', 'baud', 'dataBits', 'parity', 'stopBits', 'mode', 'profile',
    ]);
    expect((serial['scale'] as Record<string, unknown>)['transport']).toBe('serial');
  });

  it('writes the vendor only when one other than auto is chosen', () => {
    const push = { plateMode: 'push', plateToken: 'abcdefghijklmnop' };
    const plate = (vendor: string) => buildAgentConfig(settings({ ...push, plateVendor: vendor }), false)['plate'];
    expect(plate('auto')).not.toHaveProperty('vendor');
    expect(plate('')).not.toHaveProperty('vendor');
    expect(plate('dahua')).toHaveProperty('vendor', 'dahua');
  });

  it('fills an absent poll interval, url and field', () => {
    const record = { ...settings({ plateMode: 'poll' }) } as Partial<HardwareSettings>;
    delete record.pollIntervalMs;
    delete record.pollUrl;
    delete record.plateField;
    expect(buildAgentConfig(record as HardwareSettings, false)['plate']).toEqual({
      mode: 'poll',
      pollUrl: '',
      pollIntervalMs: 1000,
      plateField: '',
    });
  });

  it.each([
    ['absent', undefined],
    ['15 characters', 'abcdefghijklmno'],
  ])('refuses a demo token that is %s', (_name, demoToken) => {
    expect(() => buildAgentConfig(defaultHardwareSettings, true, { demoToken })).toThrow(
      'demo token must be at least 16 characters',
    );
  });
});

describe('mergeHardwareSettings', () => {
  it('lays the stored keys over the defaults and keeps numbers as numbers', () => {
    expect(mergeHardwareSettings()).toEqual(defaultHardwareSettings);
    expect(mergeHardwareSettings(null)).toEqual(defaultHardwareSettings);
    const merged = mergeHardwareSettings({ baud: '4800', pollIntervalMs: ' 700 ', port: 'COM2', stopBits: 'two' });
    expect(merged).toMatchObject({ baud: 4800, pollIntervalMs: 700, port: 'COM2', stopBits: 'two', dataBits: 8 });
    expect(merged.profileChanged).toBe(false);
    expect(mergeHardwareSettings({ pollIntervalMs: '۲۵۰۰', baud: '٤٨٠٠' })).toMatchObject({
      pollIntervalMs: 2500,
      baud: 4800,
    });
  });

  it('gives every caller its own list of allowed addresses', () => {
    mergeHardwareSettings().allowedIps.push('10.0.0.1');
    expect(mergeHardwareSettings().allowedIps).toEqual([]);
  });
});

describe('validateHardwareSettings', () => {
  const push = { plateMode: 'push', plateListen: '0.0.0.0:7791', plateToken: 'abcdefghijklmnop' };
  const poll = { plateMode: 'poll', pollUrl: 'http://cam.local/anpr', plateField: 'plate', pollIntervalMs: 200 };
  it.each<[string, Record<string, unknown>, string | null]>([
    ['defaults', {}, null],
    ['no preset', { profileName: '  ' }, texts.kProfileRequired],
    ['baud 0', { baud: 0 }, texts.kBaudInvalid],
    ['baud 9600.5', { baud: 9600.5 }, texts.kBaudInvalid],
    ['baud as text', { baud: 'fast' }, texts.kBaudInvalid],
    ['baud typed as a number in text', { baud: '19200' }, null],
    // The agent opens a serial port at 4,000,000 baud at most.
    ['baud 4,000,000', { baud: 4_000_000 }, null],
    ['baud 4,000,001', { baud: 4_000_001 }, texts.kBaudInvalid],
    ['baud 1e21', { baud: 1e21 }, texts.kBaudInvalid],
    ['tcp without an address', { transport: 'tcp', tcpAddr: '' }, null],
    ['tcp without a port', { transport: 'tcp', tcpAddr: '192.168.1.50' }, texts.kTcpAddrInvalid],
    ['tcp with a port', { transport: 'tcp', tcpAddr: ' 192.168.1.50:4001 ', baud: 0 }, null],
    ['push listen without a port', { ...push, plateListen: '0.0.0.0' }, texts.kPlateListenInvalid],
    ['push listen on a host name', { ...push, plateListen: 'camera-host:7791' }, texts.kPlateListenInvalid],
    ['push listen on an empty host', { ...push, plateListen: ':7791' }, null],
    ['push listen on localhost', { ...push, plateListen: 'localhost:7791' }, null],
    ['push listen on bracketed IPv6', { ...push, plateListen: '[::1]:7791' }, null],
    ['push listen on bare IPv6', { ...push, plateListen: '::1:7791' }, texts.kPlateListenInvalid],
    ['push without token or addresses', { ...push, plateToken: '   ' }, texts.kPlateCredentialRequired],
    ['push with a 15-character token', { ...push, plateToken: 'abcdefghijklmno' }, texts.kPlateTokenTooShort],
    ['push with spaces around the token', { ...push, plateToken: '  abcdefghijklmno  ' }, texts.kPlateTokenTooShort],
    ['push with one allowed address', { ...push, plateToken: '', allowedIps: ['192.168.1.9'] }, null],
    [
      'push with a bad allowed address',
      { ...push, allowedIps: ['10.0.0.0/8', '192.168.01.5', 'x'] },
      texts.kAllowedIpInvalidPrefix + '192.168.01.5' + texts.kAllowedIpInvalidSuffix,
    ],
    ['poll without a url', { ...poll, pollUrl: ' ' }, texts.kPollUrlInvalid],
    ['poll with an ftp url', { ...poll, pollUrl: 'ftp://cam/anpr' }, texts.kPollUrlInvalid],
    ['poll without a field', { ...poll, plateField: ' ' }, texts.kPlateFieldRequired],
    ['poll every 199 ms', { ...poll, pollIntervalMs: 199 }, texts.kPollIntervalTooShort],
    ['poll every 250.5 ms', { ...poll, pollIntervalMs: 250.5 }, texts.kPollIntervalTooShort],
    ['poll every 200 ms', poll, null],
    // The agent reads the interval as a 64-bit integer; from 2^63 on it refuses its file at start.
    ['poll at the largest interval the agent reads', { ...poll, pollIntervalMs: 2 ** 63 - 1024 }, null],
    ['poll every 2^63 ms', { ...poll, pollIntervalMs: 2 ** 63 }, texts.kPollIntervalTooShort],
    ['poll every 1e21 ms', { ...poll, pollIntervalMs: 1e21 }, texts.kPollIntervalTooShort],
    ['poll every 1e21 ms typed', { ...poll, pollIntervalMs: '1000000000000000000000' }, texts.kPollIntervalTooShort],
    ['poll every Infinity ms', { ...poll, pollIntervalMs: Infinity }, texts.kPollIntervalTooShort],
    // What the operator's keyboard gives: Persian or Arabic-Indic digits.
    ['poll every 2500 ms typed in Persian digits', { ...poll, pollIntervalMs: '۲۵۰۰' }, null],
    ['poll every 199 ms typed in Arabic-Indic digits', { ...poll, pollIntervalMs: '١٩٩' }, texts.kPollIntervalTooShort],
    ['an unknown plate mode', { plateMode: 'mqtt' }, null],
  ])('%s', (_name, fields, expected) => {
    expect(validateHardwareSettings(settings(fields))).toBe(expected);
  });

  it('counts an absent poll interval as 0', () => {
    const record = { ...settings(poll) } as Partial<HardwareSettings>;
    delete record.pollIntervalMs;
    expect(validateHardwareSettings(record as HardwareSettings)).toBe(texts.kPollIntervalTooShort);
  });
});

describe('addresses', () => {
  it.each<[string, boolean]>([
    [':7791', true],
    ['0.0.0.0:7791', true],
    ['host:1', true],
    ['host:65535', true],
    ['host:0', false],
    ['host:65536', false],
    ['host:123456', false],
    ['host', false],
  ])('isHostPort(%s) is %s', (text, expected) => {
    expect(isHostPort(text)).toBe(expected);
  });

  it.each<[string, boolean]>([
    ['192.168.1.0/24', true],
    ['10.0.0.1', true],
    ['0.0.0.0/0', true],
    ['192.168.01.5', false],
    ['10.0.0.1/33', false],
    ['10.0.0.256', false],
    ['10.0.0.1/24/8', false],
    ['fe80::1/64', true],
    ['FE80::1/128', true],
    ['fe80::1/129', false],
    ['1:2:3', true],
    ['fe80::g', false],
    ['camera', false],
  ])('isAllowedIp(%s) is %s', (entry, expected) => {
    expect(isAllowedIp(entry)).toBe(expected);
  });

  it.each<[string, boolean]>([
    ['[fe80::1]:7791', true],
    ['[::ffff:10.0.0.1]:7791', true],
    ['[1:2:3:4:5:6:7:8]:7791', true],
    ['[1:2:3]:7791', false],
    ['[1::2::3]:7791', false],
    ['10.0.0.01:7791', false],
    ['LOCALHOST:7791', false],
  ])('isListenAddress(%s) is %s', (text, expected) => {
    expect(isListenAddress(text)).toBe(expected);
  });

  it('splits allowed addresses at white space, commas and Arabic commas', () => {
    const text = `10.0.0.1${texts.kArabicComma} 10.0.0.2,10.0.0.3  10.0.0.4\n`;
    expect(splitAllowedIps(text)).toEqual(['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4']);
    expect(splitAllowedIps(' , ')).toEqual([]);
  });
});

describe('randomToken', () => {
  it('maps each random byte to a letter or digit', () => {
    const bytes = [0, 25, 26, 51, 52, 61, 62, 255, ...Array<number>(16).fill(1)];
    expect(randomToken((b) => (b.set(bytes), b))).toBe('AZaz09AHBBBBBBBBBBBBBBBB');
    const token = randomToken();
    expect(token).toMatch(/^[A-Za-z0-9]{24}$/);
    expect(randomToken()).not.toBe(token);
  });

  it('names the file of each mode', () => {
    expect([agentConfigNameFor(true), agentConfigNameFor(false)]).toEqual(['demo', 'real']);
  });
});
