import { environment } from './environment';
import { apiBaseUrl, defaultApiBaseUrl, kServerUrlKey, saveServerUrl, storedServerUrl } from './server-address';

describe('server address', () => {
  beforeEach(() => localStorage.clear());

  it('uses the built-in address until one is saved, without trailing slashes', () => {
    expect(storedServerUrl()).toBe('');
    expect(apiBaseUrl()).toBe(defaultApiBaseUrl());
    expect(defaultApiBaseUrl()).toBe(environment.apiBaseUrl.replace(/\/+$/, ''));
    saveServerUrl('https://acc.example.ir///');
    expect(localStorage.getItem(kServerUrlKey)).toBe('https://acc.example.ir///');
    expect(apiBaseUrl()).toBe('https://acc.example.ir');
  });

  it('removes the saved address for an empty text', () => {
    saveServerUrl('https://acc.example.ir');
    saveServerUrl('');
    expect(localStorage.getItem(kServerUrlKey)).toBeNull();
    expect(apiBaseUrl()).toBe(defaultApiBaseUrl());
  });

  it('falls back to the default when local storage is unavailable or throws', () => {
    const throwing = { getItem: () => { throw new Error('denied'); } } as unknown as Storage;
    expect(storedServerUrl(throwing)).toBe('');
    expect(apiBaseUrl(null)).toBe(defaultApiBaseUrl());
  });
});
