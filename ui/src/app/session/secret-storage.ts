import type { Platform } from '../platform/platform';

/** The browser fallback keeps secrets in session storage under this prefix and the key. */
export const kSecretStoragePrefix = 'kesto-baskool.';

function sessionStorageOf(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** Reads a secret from the desktop program's credential store; null when none is stored. */
export async function secretGet(platform: Platform, key: string): Promise<string | null> {
  const value = await platform.invoke<unknown>('secret_get', { key });
  return typeof value === 'string' ? value : null;
}

/** Stores a secret in the credential store, or deletes it for a null value. */
export async function secretSet(platform: Platform, key: string, value: string | null): Promise<void> {
  await platform.invoke('secret_set', { key, value });
}

/**
 * Reads a secret: from the credential store inside the desktop program, else from the tab's session
 * storage. Rejects with the store's error text.
 */
export async function loadSecret(
  platform: Platform,
  key: string,
  storage: Storage | null = sessionStorageOf(),
): Promise<string | null> {
  if (platform.desktop) return secretGet(platform, key);
  return storage?.getItem(kSecretStoragePrefix + key) ?? null;
}

/** Stores (or, for null, deletes) a secret where `loadSecret` reads it. */
export async function storeSecret(
  platform: Platform,
  key: string,
  value: string | null,
  storage: Storage | null = sessionStorageOf(),
): Promise<void> {
  if (platform.desktop) return secretSet(platform, key, value);
  if (storage === null) throw new Error('session storage is not available');
  if (value === null) storage.removeItem(kSecretStoragePrefix + key);
  else storage.setItem(kSecretStoragePrefix + key, value);
}
