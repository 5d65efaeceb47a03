/**
 * The demo build's settings (`make demo`): the fake accounting server on the loopback address, and an
 * indicator and camera played by the agent's simulators, which scripts/demo starts on these addresses.
 * The camera simulator pushes from this computer, which is let in by address, so no token is built in.
 */
export const environment: {
  readonly apiBaseUrl: string;
  readonly hardwareDefaults: Readonly<Record<string, unknown>>;
} = {
  apiBaseUrl: 'http://127.0.0.1:7780',
  hardwareDefaults: {
    transport: 'tcp',
    tcpAddr: '127.0.0.1:7799',
    profileName: 'generic_status_kg',
    plateMode: 'push',
    plateListen: '127.0.0.1:7791',
    allowedIps: ['127.0.0.1'],
  },
};
