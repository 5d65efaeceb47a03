// Test page: synchronisation as the interface runs it (the session, the cloud client with its request
// interceptor on the page's fetch, the local store and the sync service, compiled ahead of time),
// exposed as `window.syncHarness` to the end-to-end suite and the push bench. The fake cloud answers
// on the same origin under /api/. Never part of the production build.
import { provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { ChangeDetectionStrategy, Component } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';

import { apiInterceptor } from '../../src/app/cloud/api-interceptor';
import { saveServerUrl } from '../../src/app/cloud/server-address';
import { Session, provideSession } from '../../src/app/session/session';
import { APP_DB, AppDb } from '../../src/app/store/app-db';
import { LocalStore } from '../../src/app/store/local-store';
import { provideSync } from '../../src/app/sync/sync-providers';
import { SYNC_SERVER } from '../../src/app/sync/sync-ports';
import { SyncService } from '../../src/app/sync/sync-service';
import { kTicketInFlight } from '../../src/app/sync/texts';
import { kSyncedLocked } from '../../src/app/tickets/texts';
import { finalTicket, queuedTickets, sentHistory, storeQueued } from '../../src/testing/push-queue';

@Component({ selector: 'sync-root', template: '', changeDetection: ChangeDetectionStrategy.OnPush })
class SyncRoot {}

/** The time of each step of one push pass, in ms, by step; `pass` is the whole pass. */
type PassSteps = Record<string, number>;

/**
 * Times the steps of every push pass from here on: the service's calls to the store and the server,
 * and inside the answer the table calls it is made of, wrapped on the instances the service holds.
 * Whatever happens between the steps counts in `pass` alone.
 */
function timePushPasses(sync: SyncService, store: LocalStore, server: object, db: AppDb): () => PassSteps[] {
  const passes: PassSteps[] = [];
  let current: PassSteps | null = null;
  let answered = false;
  let inAnswer = false;
  const add = (step: string | null, ms: number) => {
    if (current !== null && step !== null) current[step] = (current[step] ?? 0) + ms;
  };
  const wrap = (target: object, method: string, step: (args: unknown[]) => string | null) => {
    const methods = target as Record<string, (...args: unknown[]) => PromiseLike<unknown>>;
    const original = methods[method];
    methods[method] = function (this: unknown, ...args: unknown[]) {
      const name = step(args);
      const at = performance.now();
      const result = original.apply(this, args);
      const done = () => add(name, performance.now() - at);
      result.then(done, done);
      return result;
    };
  };
  // The batch is read before the request, in the transaction that marks it in flight (so "in flight"
  // holds "batch read"); after the request, the same reads ask whether rows are left.
  const read = () => (answered ? 'left check' : 'batch read');
  wrap(store, 'listPendingOutbox', read);
  wrap(store, 'listRefusedOutbox', read);
  wrap(store, 'claimOutboxBatch', () => 'in flight');
  wrap(server, 'push', () => 'request');
  wrap(store, 'setLastSyncAt', () => 'sync mark');
  const answer = (store as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>)['applyPushAnswer'];
  (store as unknown as Record<string, unknown>)['applyPushAnswer'] = async function (this: unknown, ...args: unknown[]) {
    answered = true;
    inAnswer = true;
    const at = performance.now();
    try {
      return await answer.apply(this, args);
    } finally {
      inAnswer = false;
      add('answer', performance.now() - at);
    }
  };
  const inside = (step: string) => () => (inAnswer ? step : null);
  wrap(db.outbox, 'bulkPut', inside('answer: outbox put'));
  wrap(db.barname, 'bulkGet', inside('answer: ticket get'));
  wrap(db.barname, 'bulkPut', inside('answer: ticket put'));
  const push = sync.pushOutbox;
  sync.pushOutbox = async function (this: SyncService) {
    if (sync.syncing()) return push.call(this);
    const steps: PassSteps = {};
    passes.push(steps);
    current = steps;
    answered = false;
    const at = performance.now();
    try {
      return await push.call(this);
    } finally {
      steps['pass'] = performance.now() - at;
    }
  };
  return () => passes;
}

async function main() {
  saveServerUrl(location.origin);
  const app = await bootstrapApplication(SyncRoot, {
    providers: [provideHttpClient(withFetch(), withInterceptors([apiInterceptor])), provideSession(), provideSync()],
  });
  const injector = app.injector;
  const session = injector.get(Session);
  const sync = injector.get(SyncService);
  const store = injector.get(LocalStore);
  const db = injector.get(APP_DB);
  let passTimes: (() => PassSteps[]) | null = null;

  const harness = {
    texts: { inFlight: kTicketInFlight, syncedLocked: kSyncedLocked },

    /** Lays out a stored login of `username` at company 101 as an earlier run would have left it. */
    async seedLogin(token: string, username = 'operator', userId = 'user-1') {
      await db.meta.put({ key: 'session', value: { username, companyId: '101', salMaliId: '1404' } });
      await db.meta.put({ key: 'bootstrap', value: { data: { user: { id: userId, name: username } }, fetchedAt: Date.now() } });
      sessionStorage.setItem('kesto-baskool.auth_token', token);
    },

    /** Times the steps of every push pass from now on; `passSteps` gives them. */
    timePasses() {
      passTimes ??= timePushPasses(sync, store, injector.get(SYNC_SERVER), db);
    },

    /** The step times of every push pass since `timePasses`, in order, only passes that sent something. */
    passSteps: (): PassSteps[] => (passTimes?.() ?? []).filter((p) => p['request'] !== undefined),

    /** Restores the login and starts synchronisation, as the interface's start-up does. */
    async start() {
      await session.init();
      sync.start();
    },

    /**
     * Writes `count` final tickets with their waiting outbox rows straight into the database,
     * numbered from `first + 1`.
     */
    async seedQueue(count: number, kalaId: string, first = 0): Promise<string[]> {
      const queue = queuedTickets(count, kalaId, first);
      await storeQueued(db, queue);
      return queue.tickets.map((t) => t.clientUuid);
    },

    /**
     * Writes `count` final tickets numbered from 1 as a workstation holds the history it has pushed:
     * queued as finalising queues them, then answered "ok" by the server, the ticket and its outbox row
     * left as a push answer leaves them (the row kept, "sent"; the ticket "sent" with the server's id).
     * They were finalised 15 minutes apart up to a minute ago, so every waiting row is newer. The fake
     * cloud holds none of them.
     */
    async seedSent(count: number, kalaId: string): Promise<void> {
      await storeQueued(db, sentHistory(count, kalaId));
    },

    /** How many tickets the database holds, and how many of its outbox rows are "sent", counted from the index. */
    async stored() {
      return { tickets: await db.barname.count(), sent: await db.outbox.where('status').equals('sent').count() };
    },

    /** Queues one final ticket through the service, as finalising does. */
    async enqueue(kalaId: string) {
      const t = finalTicket(kalaId, Math.floor(Math.random() * 1000));
      return { clientUuid: t.clientUuid, answer: await sync.enqueueBarname(t) };
    },

    /** Reopening a queued ticket: the answer of taking it out of the outbox. */
    async reopen(clientUuid: string) {
      const t = await store.getBarname(clientUuid);
      if (t === null) throw new Error(`no ticket ${clientUuid}`);
      return sync.withdrawUnsentBarname({ ...t, status: 'baz', syncState: 'local' });
    },

    /** Every ticket with its outbox rows. */
    async tickets() {
      const [tickets, rows] = await Promise.all([db.barname.toArray(), db.outbox.toArray()]);
      return tickets.map((t) => ({
        clientUuid: t.clientUuid,
        syncState: t.syncState,
        serverId: t.serverId ?? null,
        rows: rows
          .filter((r) => r.clientUuid === t.clientUuid)
          .map((r) => `${r.status}${typeof r.inFlightAt === 'string' ? ':inFlight' : ''}`),
      }));
    },

    /** How many outbox rows still wait or were refused. */
    unsent: () => store.countUnsentOutbox(),

    snapshot: () => ({ state: session.state(), syncing: sync.syncing(), lastSyncAt: sync.lastSyncAt() }),

    /** The reference data held: ids per table, the settings row, the marks. */
    async reference() {
      return {
        customer: (await db.customer.toArray()).map((c) => ({ id: c.id, name: c.name })),
        kala: await db.kala.count(),
        ridedurKhodro: await db.ridedurKhodro.count(),
        tanzimat: await store.getRidedurTanzimat(),
        lastPull: await store.getLastPull(),
        customerFullPullAt: await store.getCustomerFullPullAt(),
      };
    },

    pullAll: () => sync.pullAll(),
    pushNow: () => sync.pushNow(),
  };
  (globalThis as unknown as { syncHarness: typeof harness }).syncHarness = harness;
  document.body.dataset['ready'] = 'true';
}

main().catch((e: unknown) => console.error('[harness]', e));
