/**
 * The interface's one build-time setting: the default address of the company's cloud accounting
 * server, used while the operator has stored none on the settings page. Set it for each release.
 */
export const environment = {
  apiBaseUrl: 'https://cloud.kesto-baskool.example',
} as const;
