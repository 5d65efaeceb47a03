import { TestBed } from '@angular/core/testing';

import { fakeIndexedDb } from '../../testing/fake-indexed-db';
import { provideOfflineSync } from '../../testing/sync-fakes';
import { until } from '../../testing/sync-test-support';
import { weighedTicket } from '../../testing/ticket-fixtures';
import { APP_DB, AppDb, INDEXED_DB } from '../store/app-db';
import { LocalStore } from '../store/local-store';
import type { Barname } from '../tickets/barname';
import { BARNAME_CLOCK } from '../tickets/barname-ports';
import * as T from '../tickets/texts';
import { SyncService } from './sync-service';

const kNowMs = Date.parse('2024-03-01T12:00:00.000Z');

describe('SyncService outbox changes', () => {
  let sync: SyncService;
  let store: LocalStore;
  let db: AppDb;
  const final = (fields: Partial<Barname> = {}) =>
    weighedTicket({ status: 'nahayi', syncState: 'local', vaznKhales: 24450, meghdar: '24.450', jam: '1', ...fields });

  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [
        { provide: INDEXED_DB, useValue: fakeIndexedDb() },
        { provide: BARNAME_CLOCK, useValue: { now: () => kNowMs } },
        ...provideOfflineSync(),
      ],
    });
    sync = TestBed.inject(SyncService);
    store = TestBed.inject(LocalStore);
    db = TestBed.inject(APP_DB);
  });
  afterEach(() => db.close());

  it('queues a ticket once, with its payload, and runs a push after it', async () => {
    const t = final({ karbarId: 'someone' as unknown as null });
    expect(await sync.enqueueBarname(t)).toEqual({ ok: true });
    expect(await sync.enqueueBarname(t)).toEqual({ ok: true });
    const rows = await store.listOutbox();
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({
      kind: 'barname',
      status: 'pending',
      attempts: 0,
      message: null,
      createdAt: '2024-03-01T12:00:00.000Z',
      updatedAt: '2024-03-01T12:00:00.000Z',
    });
    expect(rows[0].payload['karbarId']).toBeNull();
    expect(await store.getBarname(t.clientUuid)).toMatchObject({ syncState: 'pending', karbarId: null });
    // The push asked for has run (and, logged out, found nothing to send).
    await until(() => !sync.syncing(), 'the push after queueing');
    expect(sync.pushRequested).toBe(false);
    expect(sync.dataVersion()).toBeGreaterThanOrEqual(2);
  });

  it.each<[string, Partial<Barname>, string]>([
    ['a demo ticket', { demo: true }, T.kDemoModeTicketNotSent],
    ['an open ticket', { status: 'baz' }, T.kOpenTicketNotSent],
    ['a bad identifier', { kalaId: 'sand' }, 'شناسهٔ کالا نامعتبر است'],
  ])('refuses %s and writes nothing', async (_name, fields, expected) => {
    expect(await sync.enqueueBarname(final(fields))).toEqual({ ok: false, error: expected });
    expect(await db.barname.count()).toBe(0);
    expect(await db.outbox.count()).toBe(0);
  });

  it('withdraws an unsent ticket with all its rows, and refuses once the server took it', async () => {
    const t = final();
    await sync.enqueueBarname(t);
    const reopened: Barname = { ...t, status: 'baz', syncState: 'local' };
    expect(await sync.withdrawUnsentBarname(reopened)).toEqual({ ok: true });
    expect(await db.outbox.count()).toBe(0);
    expect(await store.getBarname(t.clientUuid)).toMatchObject({ status: 'baz', syncState: 'local' });

    expect(await sync.withdrawUnsentBarname(reopened)).toEqual({ ok: false, error: T.kTicketStateChanged });
    expect(await sync.withdrawUnsentBarname(final({ clientUuid: 'missing' }))).toEqual({ ok: false, error: T.kTicketStateChanged });

    await sync.enqueueBarname(final());
    const [row] = await store.listOutbox();
    await store.updateOutbox(row.id!, { status: 'sent' });
    expect(await sync.withdrawUnsentBarname(reopened)).toEqual({ ok: false, error: T.kSyncedLocked });
    expect(await db.outbox.count()).toBe(1);
  });

  it('holds an outbox change back while another one runs', async () => {
    vi.useFakeTimers();
    try {
      const order: string[] = [];
      let release!: () => void;
      const first = sync.exclusive(() => new Promise<void>((resolve) => (release = () => (order.push('first'), resolve()))));
      const second = sync.exclusive(async () => order.push('second'));
      await vi.advanceTimersByTimeAsync(450);
      expect(order).toEqual([]);
      expect(sync.syncing()).toBe(true);
      release();
      await first;
      await vi.advanceTimersByTimeAsync(150);
      await second;
      expect(order).toEqual(['first', 'second']);
      expect(sync.syncing()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
