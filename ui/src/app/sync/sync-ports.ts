// What synchronisation reads from outside its area: the server's pull and push, the login state with
// the chosen company, and whether the web view has a network. Each is a narrow view behind its own
// token; `provideSync` gives the interface's own. Nothing here loads the HTTP client, so pages and
// tests that only queue tickets can do without it.

import { InjectionToken } from '@angular/core';

import type { PullPage, PushResult } from '../cloud/api-types';
import type { SessionState } from '../session/session-rules';

/** The login state as synchronisation reads it (the session's `state` and `companyId` signals). */
export interface SyncSession {
  state(): SessionState;
  companyId(): string | null;
}

/** The login state: the session itself in the interface. */
export const SYNC_SESSION = new InjectionToken<SyncSession>('SyncSession');

/** The web view's view of the network. */
export interface SyncNetwork {
  /** False while the web view reports no network. */
  online(): boolean;
  /** Calls `callback` whenever the web view reports that the network is back; gives the way to stop. */
  onOnline(callback: () => void): () => void;
}

/** The page's `navigator.onLine` and its "online" event. */
export function pageNetwork(): SyncNetwork {
  return {
    online: () => globalThis.navigator?.onLine !== false,
    onOnline: (callback) => {
      globalThis.addEventListener?.('online', callback);
      return () => globalThis.removeEventListener?.('online', callback);
    },
  };
}

export const SYNC_NETWORK = new InjectionToken<SyncNetwork>('SyncNetwork', {
  providedIn: 'root',
  factory: pageNetwork,
});

/** The server's pull pages and push batches, as the cloud client offers them. */
export interface SyncServer {
  pull(entity: string, since?: string, cursor?: string): Promise<PullPage>;
  push(payloads: readonly unknown[]): Promise<PushResult[]>;
}

/** The server: the cloud client in the interface. */
export const SYNC_SERVER = new InjectionToken<SyncServer>('SyncServer');
