// What the synchronisation specs share: a scriptable server, a settable login state, tickets queued
// straight into the outbox, and a wait that lets the in-memory database run.

import { WritableSignal, signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import type { PullItem, PullPage, PushResult } from '../app/cloud/api-types';
import type { SessionState } from '../app/session/session-rules';
import { type MockInstance, vi } from 'vitest';

import { APP_DB, AppDb, INDEXED_DB } from '../app/store/app-db';
import { LocalStore } from '../app/store/local-store';
import type { OutboxRow } from '../app/store/rows';
import { SYNC_NETWORK, SYNC_SERVER, SYNC_SESSION, SyncServer } from '../app/sync/sync-ports';
import { pendingOutboxRow } from '../app/sync/sync-rules';
import { SyncService } from '../app/sync/sync-service';
import type { Barname } from '../app/tickets/barname';
import { BARNAME_CLOCK } from '../app/tickets/barname-ports';
import { buildPushPayload } from '../app/tickets/push-payload';
import { fakeIndexedDb } from './fake-indexed-db';
import { uuid, weighedTicket } from './ticket-fixtures';

// Captured before a spec installs fake timers, so waiting for the database never moves fake time.
const realImmediate = (globalThis as unknown as { setImmediate: (callback: () => void) => unknown }).setImmediate;

/** Lets the page run until `done` holds; fails after a bounded number of turns. */
export async function until(done: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 20_000; i++) {
    if (done()) return;
    await new Promise<void>((resolve) => realImmediate(resolve));
  }
  throw new Error(`still waiting for ${what}`);
}

/** One pull request as the server saw it. */
export interface PullCall {
  entity: string;
  since: string;
  cursor: string;
}

/**
 * A server whose pull pages are laid out per entity (each page's cursor is made here) and whose push
 * answers through `answer`: by default every ticket taken with a server id.
 */
export class FakeServer implements SyncServer {
  readonly pulls: PullCall[] = [];
  readonly pushes: unknown[][] = [];
  pages: Record<string, { items: PullItem[]; serverTime?: string | null }[]> = {};
  /** A failure for the pull of an entity, thrown instead of its page. */
  pullFailure: Record<string, unknown> = {};
  /** Runs before each pull page is answered, with that request. */
  beforePage: (call: PullCall) => void = () => undefined;
  serverTime = '2024-03-01T12:00:00.000Z';
  private nextServerId = 5001;

  answer: (payloads: readonly unknown[]) => Promise<PushResult[]> = async (payloads) =>
    payloads.map((p) => ({
      clientUuid: (p as Barname).clientUuid,
      kind: 'barname',
      status: 'ok',
      message: null,
      serverId: String(this.nextServerId++),
    }));

  async pull(entity: string, since = '', cursor = ''): Promise<PullPage> {
    const call = { entity, since, cursor };
    this.pulls.push(call);
    this.beforePage(call);
    if (this.pullFailure[entity] !== undefined) throw this.pullFailure[entity];
    const pages = this.pages[entity] ?? [{ items: [] }];
    const index = cursor === '' ? 0 : Number(cursor.split('#')[1]);
    const page = pages[index];
    return {
      items: page.items,
      nextCursor: index + 1 < pages.length ? `${entity}#${index + 1}` : '',
      serverTime: page.serverTime === undefined ? this.serverTime : page.serverTime,
    };
  }

  push(payloads: readonly unknown[]): Promise<PushResult[]> {
    this.pushes.push([...payloads]);
    return this.answer(payloads);
  }
}

/** A synchronisation service over an in-memory database, logged in with company 101. */
export interface SyncWorld {
  sync: SyncService;
  store: LocalStore;
  server: FakeServer;
  state: WritableSignal<SessionState>;
  company: WritableSignal<string | null>;
  online: WritableSignal<boolean>;
  db: AppDb;
  /** The interface console's errors and warnings, kept out of the test output. */
  logged: MockInstance<typeof console.error>;
  warned: MockInstance<typeof console.warn>;
  /** Tells the service the network is back. */
  networkBack(): void;
  /** Real timers and the console back; the database closed. */
  dispose(): void;
}

export function syncWorld(): SyncWorld {
  const server = new FakeServer();
  const state = signal<SessionState>('ready');
  const company = signal<string | null>('101');
  const online = signal(true);
  const listeners = new Set<() => void>();
  TestBed.configureTestingModule({
    providers: [
      { provide: INDEXED_DB, useValue: fakeIndexedDb() },
      { provide: BARNAME_CLOCK, useValue: { now: () => Date.now() } },
      { provide: SYNC_SERVER, useValue: server },
      { provide: SYNC_SESSION, useValue: { state, companyId: company } },
      {
        provide: SYNC_NETWORK,
        useValue: {
          online: () => online(),
          onOnline: (callback: () => void) => {
            listeners.add(callback);
            return () => listeners.delete(callback);
          },
        },
      },
    ],
  });
  const db = TestBed.inject(APP_DB);
  const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  return {
    sync: TestBed.inject(SyncService),
    store: TestBed.inject(LocalStore),
    server,
    state,
    company,
    online,
    db,
    logged,
    warned,
    networkBack: () => listeners.forEach((l) => l()),
    dispose: () => {
      vi.useRealTimers();
      logged.mockRestore();
      warned.mockRestore();
      db.close();
    },
  };
}

/** A final ticket ready to be queued. */
export function final(fields: Partial<Barname> = {}): Barname {
  return weighedTicket({ status: 'nahayi', syncState: 'local', vaznKhales: 24450, meghdar: '24.450', jam: '1', ...fields });
}

/** Puts `count` final tickets and their waiting outbox rows straight into the database; gives their ids, oldest first. */
export async function queueDirect(count: number): Promise<string[]> {
  const db = TestBed.inject(APP_DB);
  const start = Date.UTC(2024, 2, 1, 8);
  const tickets: Barname[] = [];
  const rows: OutboxRow[] = [];
  for (let i = 0; i < count; i++) {
    const at = new Date(start + i * 1000).toISOString();
    const t = final({ clientUuid: uuid(10_000 + i), shomare: `APP-${i + 1}`, syncState: 'pending' });
    const payload = buildPushPayload(t);
    if (!payload.ok) throw new Error(payload.error);
    tickets.push(t);
    rows.push(pendingOutboxRow(t.clientUuid, payload.value, at));
  }
  // Added newest first: the push must order them by creation, not by key.
  await db.barname.bulkPut(tickets);
  await db.outbox.bulkAdd([...rows].reverse());
  return tickets.map((t) => t.clientUuid);
}
