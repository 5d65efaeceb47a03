/**
 * The interface's build-time settings. `apiBaseUrl`: the default address of the company's cloud
 * accounting server, used while the operator has stored none on the settings page; set it for each
 * release. `hardwareDefaults`: hardware settings a fresh computer starts with, laid over the built-in
 * ones; empty in a release. The demo build replaces this file with environment.demo.ts.
 */
export const environment: {
  readonly apiBaseUrl: string;
  readonly hardwareDefaults: Readonly<Record<string, unknown>>;
} = {
  apiBaseUrl: 'https://cloud.kesto-baskool.example',
  hardwareDefaults: {},
};
