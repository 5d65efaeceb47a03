import { environment } from './environment';

/** Every cloud path lies under this prefix. */
export const kApiPrefix = '/api/v1';

/** The login path, whose 401 answers are the login page's, not an expired session. */
export const kLoginPath = `${kApiPrefix}/customer/login`;

/** The local-storage key of the server address the operator saved. */
export const kServerUrlKey = 'kesto-ridedur.serverUrl';

function withoutTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

function localStorageOf(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The built-in server address without trailing "/"; the settings page shows it as a placeholder. */
export function defaultApiBaseUrl(): string {
  return withoutTrailingSlashes(environment.apiBaseUrl);
}

/** The saved server address, or "" when none is saved or local storage is not available. */
export function storedServerUrl(storage: Storage | null = localStorageOf()): string {
  try {
    return storage?.getItem(kServerUrlKey) ?? '';
  } catch {
    return '';
  }
}

/** Saves a server address (the settings page validates it first); an empty text restores the default. */
export function saveServerUrl(url: string, storage: Storage | null = localStorageOf()): void {
  if (storage === null) return;
  if (url === '') storage.removeItem(kServerUrlKey);
  else storage.setItem(kServerUrlKey, url);
}

/** The address cloud requests go to, read for every request so a saved address applies at once. */
export function apiBaseUrl(storage: Storage | null = localStorageOf()): string {
  const stored = storedServerUrl(storage);
  return withoutTrailingSlashes(stored !== '' ? stored : environment.apiBaseUrl);
}
