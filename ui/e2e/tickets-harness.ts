// Test page script: the ticket service over the browser's real IndexedDB, with a logged-in
// operator, the reference rows a ticket needs and a settable live weight. Used by the end-to-end
// suite and the capture bench; never part of the production build.
import { Injector, signal } from '@angular/core';

import { Result } from '../src/app/shared/result';
import { APP_DB, AppDb, INDEXED_DB, kDatabaseName } from '../src/app/store/app-db';
import { LocalStore } from '../src/app/store/local-store';
import { provideOfflineSync } from '../src/testing/sync-fakes';
import { SyncService } from '../src/app/sync/sync-service';
import type { Barname } from '../src/app/tickets/barname';
import type { WeightReading } from '../src/app/tickets/barname-context';
import {
  BARNAME_CLOCK,
  BARNAME_DEMO_FLAG,
  BARNAME_LIVE_WEIGHT,
  BARNAME_SESSION,
  BARNAME_UUID,
  noPermissions,
} from '../src/app/tickets/barname-ports';
import { BarnameService } from '../src/app/tickets/barname-service';
import { kCash, kKala, kalaTanzim, khodro, openTicket, tanzimat, weighedTicket } from '../src/testing/ticket-fixtures';

let injector: Injector | null = null;
const demo = signal(false);
let live: Result<WeightReading> = { ok: false, error: 'no live weight set' };

function build(): Injector {
  return Injector.create({
    providers: [
      { provide: INDEXED_DB, useValue: { indexedDB, IDBKeyRange } },
      { provide: APP_DB, useFactory: () => new AppDb({ indexedDB, IDBKeyRange }) },
      // Factories, so the page needs no run-time template compiler (which the policy would refuse).
      { provide: LocalStore, useFactory: () => new LocalStore() },
      // Never logged in: queued tickets stay in the outbox.
      ...provideOfflineSync(),
      { provide: SyncService, useFactory: () => new SyncService() },
      { provide: BarnameService, useFactory: () => new BarnameService() },
      {
        provide: BARNAME_SESSION,
        useValue: {
          data: () => ({ user: { id: 'user-1', name: 'operator' } }),
          can: () => ({ ...noPermissions, vaznDasti: true, vaznKhali: true, gheymat: true, daryaft: true, pardakht: true }),
        },
      },
      { provide: BARNAME_DEMO_FLAG, useValue: { demoKnown: () => Promise.resolve(demo()), demo: () => demo() } },
      { provide: BARNAME_LIVE_WEIGHT, useValue: { reading: () => live } },
      { provide: BARNAME_CLOCK, useValue: { now: () => Date.now() } },
      { provide: BARNAME_UUID, useValue: () => crypto.randomUUID() },
    ],
  });
}

function get<T>(token: { new (): T } | unknown): T {
  injector ??= build();
  return injector.get(token as never) as T;
}

const harness = {
  service: (): BarnameService => get(BarnameService),
  store: (): LocalStore => get(LocalStore),
  db: (): AppDb => get(APP_DB),

  /** The live weight the next scale capture takes: a stable reading of that many kilograms. */
  setLive(vaznKg: number): void {
    live = {
      ok: true,
      value: {
        vaznKg,
        stable: true,
        rawFrame: `ST,GS,+${vaznKg}kg`,
        capturedAt: new Date().toISOString(),
        agentDevice: 'kesto-baskool-app',
      },
    };
  },

  setDemo(on: boolean): void {
    demo.set(on);
  },

  /** Closes the database handle and forgets the services, as a reload would. */
  close(): void {
    if (injector) injector.get(APP_DB).close();
    injector = null;
  },

  /** An empty database holding the weighbridge settings, one vehicle and one goods item with its setting. */
  async reset(): Promise<void> {
    harness.close();
    await new Promise<void>((resolve, reject) => {
      const req = indexedDB.deleteDatabase(kDatabaseName);
      req.onsuccess = () => resolve();
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('delete blocked'));
    });
    const store = harness.store();
    await store.setRidedurTanzimat(tanzimat());
    await store.putRidedurKhodro([khodro()]);
    await store.putKala([{ id: kKala, name: 'sand', sellPrice: '900000' }]);
    await store.putRidedurKalaTanzim([kalaTanzim()]);
    await store.putCustomer([{ id: kCash, name: 'cash' }]);
  },

  /** Opens a ticket for the plate and weighs it twice with goods: ready to be finalised. */
  async weighed(plate: string, first = 38650, second = 14200): Promise<Barname> {
    const service = harness.service();
    const opened = await service.open({ raw: plate, confidence: 90 });
    if (!opened.ok) throw new Error(opened.error);
    const id = opened.barname.clientUuid;
    harness.setLive(first);
    await service.capture(id, 1);
    await service.update(id, { kalaId: kKala });
    harness.setLive(second);
    const answer = await service.capture(id, 2);
    if (!answer.ok) throw new Error(answer.error);
    return answer.barname;
  },

  /** Writes `count` stored tickets straight into the table, all final and taken by the server. */
  async seedTickets(count: number): Promise<void> {
    const rows: Barname[] = [];
    const start = Date.UTC(2024, 0, 1);
    for (let i = 0; i < count; i++) {
      const at = new Date(start + i * 60_000).toISOString();
      rows.push(
        openTicket({
          clientUuid: crypto.randomUUID(),
          shomare: `APP-${i + 1}`,
          status: 'nahayi',
          syncState: 'sent',
          plaqueNormal: `${10 + (i % 90)}ب${100 + (i % 900)}${10 + (i % 89)}`,
          kalaId: kKala,
          vaznAval: 30000 + i,
          zamanAval: at,
          manbaAval: 'dasti',
          vaznDovom: 12000,
          zamanDovom: at,
          manbaDovom: 'dasti',
          tarikh: at,
          createdAt: at,
          updatedAt: at,
        }),
      );
    }
    const db = harness.db();
    for (let i = 0; i < rows.length; i += 1000) await db.barname.bulkPut(rows.slice(i, i + 1000));
  },

  /** Writes `count` open tickets weighed twice with goods, each with its own plate; gives their ids. */
  async seedWeighed(count: number): Promise<string[]> {
    const rows = Array.from({ length: count }, (_, i) =>
      weighedTicket({
        clientUuid: crypto.randomUUID(),
        shomare: `APP-${i + 1}`,
        plaqueNormal: `${10 + (i % 90)}ج${100 + i}${20 + (i % 70)}`,
        khodroId: null,
        createdAt: new Date(Date.UTC(2024, 0, 1) + i).toISOString(),
      }),
    );
    await harness.db().barname.bulkPut(rows);
    return rows.map((r) => r.clientUuid);
  },

  /** Every ticket with its outbox rows, read straight from the tables. */
  async tickets(): Promise<{ clientUuid: string; status: string; syncState: string; outbox: string[] }[]> {
    const db = harness.db();
    const [tickets, rows] = await Promise.all([db.barname.toArray(), db.outbox.toArray()]);
    return tickets.map((t) => ({
      clientUuid: t.clientUuid,
      status: t.status,
      syncState: t.syncState,
      outbox: rows.filter((r) => r.clientUuid === t.clientUuid).map((r) => `${r.status}:${r.payload['status']}`),
    }));
  },

  /** Makes every outbox insert fail inside its transaction until `allow` is called. */
  refuseOutboxInserts(): () => void {
    const hook = (): never => {
      throw new Error('outbox insert refused');
    };
    harness.db().outbox.hook('creating', hook);
    return () => harness.db().outbox.hook('creating').unsubscribe(hook);
  },
};

(globalThis as unknown as { ticketsHarness: typeof harness }).ticketsHarness = harness;
document.body.dataset['ready'] = 'true';
