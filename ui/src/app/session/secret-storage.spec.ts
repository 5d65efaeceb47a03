import { FakePlatform } from '../platform/platform';
import { kSecretStoragePrefix, loadSecret, secretGet, secretSet, storeSecret } from './secret-storage';

describe('secret storage', () => {
  afterEach(() => sessionStorage.clear());

  it('inside the desktop program uses the credential-store commands', async () => {
    const stored = new Map<string, unknown>();
    const platform = new FakePlatform(true)
      .handle('secret_get', (args) => stored.get(String(args['key'])) ?? null)
      .handle('secret_set', (args) => void stored.set(String(args['key']), args['value']));
    await storeSecret(platform, 'auth_token', 'توکن-۱');
    expect(await loadSecret(platform, 'auth_token')).toBe('توکن-۱');
    await storeSecret(platform, 'auth_token', null);
    expect(platform.calls.at(-1)).toEqual({ cmd: 'secret_set', args: { key: 'auth_token', value: null } });
    expect(await secretGet(platform, 'never')).toBeNull();
    expect(sessionStorage.length).toBe(0);
  });

  it('passes the command error text on', async () => {
    const platform = new FakePlatform(true).handle('secret_set', () => {
      throw 'The keyring is locked';
    });
    await expect(secretSet(platform, 'auth_token', 't')).rejects.toBe('The keyring is locked');
  });

  it('in a plain browser keeps the secret in session storage; null removes it', async () => {
    const platform = new FakePlatform(false);
    expect(await loadSecret(platform, 'auth_token')).toBeNull();
    await storeSecret(platform, 'auth_token', 't1');
    expect(sessionStorage.getItem(kSecretStoragePrefix + 'auth_token')).toBe('t1');
    expect(await loadSecret(platform, 'auth_token')).toBe('t1');
    await storeSecret(platform, 'auth_token', null);
    expect(sessionStorage.getItem(kSecretStoragePrefix + 'auth_token')).toBeNull();
    expect(platform.calls).toEqual([]);
  });

  it('fails a store when the browser has no session storage, rather than pretending', async () => {
    await expect(storeSecret(new FakePlatform(false), 'auth_token', 't', null)).rejects.toThrow();
  });
});
