import { HttpErrorResponse } from '@angular/common/http';
import Dexie from 'dexie';

import { SyncWorld, final, queueDirect, syncWorld, until } from '../../testing/sync-test-support';
import type { PushResult } from '../cloud/api-types';
import type { OutboxRow } from '../store/rows';
import type { Barname } from '../tickets/barname';
import * as T from '../tickets/texts';
import { pendingOutboxRow } from './sync-rules';
import { kTicketInFlight } from './texts';

const kAnswer = (clientUuid: string, status = 'ok', fields: Partial<PushResult> = {}): PushResult => ({
  clientUuid,
  kind: 'barname',
  status,
  message: null,
  serverId: null,
  ...fields,
});

const noAnswer = () => new HttpErrorResponse({ status: 0, statusText: 'Unknown Error' });

describe('SyncService push', () => {
  let world: SyncWorld;
  let { sync, store, server, db, logged } = {} as SyncWorld;

  beforeEach(() => {
    world = syncWorld();
    ({ sync, store, server, db, logged } = world);
  });
  afterEach(() => world.dispose());

  /** The push calls so far, each as the client ids it carried. */
  const pushed = () => server.pushes.map((batch) => batch.map((p) => (p as Barname).clientUuid));

  it('sends 250 waiting tickets in passes of 100, 100 and 50, oldest first, back to back', async () => {
    const ids = await queueDirect(250);
    await sync.pushNow();
    await until(() => server.pushes.length === 3 && !sync.syncing(), 'three passes');
    expect(pushed().map((b) => b.length)).toEqual([100, 100, 50]);
    expect(pushed().flat()).toEqual(ids);
    expect(await store.countUnsentOutbox()).toBe(0);
    expect((await db.barname.toArray()).every((t) => t.syncState === 'sent')).toBe(true);
    expect(sync.lastSyncAt()).not.toBeNull();
  });

  it('reads each waiting row once to send it, however many wait behind it', async () => {
    await queueDirect(500);
    let read = 0;
    db.outbox.hook('reading', (row) => {
      read++;
      return row;
    });
    await sync.pushNow();
    await until(() => server.pushes.length === 5 && !sync.syncing(), 'five passes');
    expect(await store.countUnsentOutbox()).toBe(0);
    // Beyond its batch, each pass reads one row to see whether another pass follows.
    expect(read).toBeLessThanOrEqual(500 + 5);
  });

  it('sends the oldest waiting rows first, rows of one instant in order, then refused rows of other kinds that are due', async () => {
    const queued = await queueDirect(120);
    const row = (clientUuid: string, fields: Partial<OutboxRow>): OutboxRow => ({
      ...pendingOutboxRow(clientUuid, { clientUuid, kind: fields.kind ?? 'barname' }, '2024-03-01T08:00:00.000Z'),
      ...fields,
    });
    await db.outbox.bulkAdd([
      row('tie-1', {}),
      row('old-sent', { createdAt: '2024-02-01T00:00:00.000Z', status: 'sent' }),
      row('old-refused-ticket', { createdAt: '2024-02-01T00:00:00.000Z', status: 'error', attempts: 1 }),
      row('old-refused-receipt', { kind: 'receipt', createdAt: '2024-02-01T00:00:00.000Z', status: 'error', attempts: 1, updatedAt: '2024-02-01T00:00:00.000Z' }),
      row('tie-2', {}),
    ]);
    server.answer = async (payloads) =>
      payloads.map((p) => {
        const { clientUuid, kind } = p as { clientUuid: string; kind?: string };
        return { clientUuid, kind: kind ?? 'barname', status: 'ok', message: null, serverId: null };
      });
    await sync.pushNow();
    await until(() => server.pushes.length === 2 && !sync.syncing(), 'two passes');
    const [first, second] = pushed();
    expect(first).toEqual([queued[0], 'tie-1', 'tie-2', ...queued.slice(1, 98)]);
    expect(second).toEqual([...queued.slice(98), 'old-refused-receipt']);
    expect(await store.countUnsentOutbox()).toBe(1);
  });

  it('sends first a ticket queued after the clock went back, older than where the pushes had got to', async () => {
    await queueDirect(150);
    await sync.pushNow();
    await until(() => server.pushes.length === 2 && !sync.syncing(), 'the first two passes');

    const later = (i: number) => {
      const at = new Date(Date.UTC(2024, 3, 1) + i * 1000).toISOString();
      return pendingOutboxRow(`later-${i}`, { clientUuid: `later-${i}` }, at);
    };
    await db.outbox.bulkAdd(Array.from({ length: 150 }, (_, i) => later(i)));
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-01-01T00:00:00.000Z'));
    const back = final({ clientUuid: '00000000-0000-4000-8000-000000000abc' });
    expect(await sync.enqueueBarname(back)).toEqual({ ok: true });
    await until(() => server.pushes.length === 4 && !sync.syncing(), 'the passes after it');
    expect(pushed()[2][0]).toBe(back.clientUuid);
    expect(pushed()[2]).toHaveLength(100);
  });

  it('sends a row written behind the running pushes with the next short pass, first', async () => {
    const ids = await queueDirect(250);
    const behind = '00000000-0000-4000-8000-000000000def';
    const answer = server.answer;
    server.answer = async (payloads) => {
      if (server.pushes.length === 2) {
        await db.outbox.add(pendingOutboxRow(behind, { clientUuid: behind }, '2024-02-01T00:00:00.000Z'));
      }
      return answer(payloads);
    };
    await sync.pushNow();
    await until(() => server.pushes.length === 3 && !sync.syncing(), 'three passes');
    expect(pushed()[2]).toEqual([behind, ...ids.slice(200)]);
    expect(await store.countUnsentOutbox()).toBe(0);
  });

  it('applies each result to its own ticket: ok, duplicate, refused, unknown ids and missing results', async () => {
    const [a, b, c, d, e] = await queueDirect(5);
    server.answer = async () => [
      kAnswer(a, 'ok', { serverId: '5001', message: 'stored' }),
      kAnswer(a, 'ok', { kind: 'receipt' }),
      kAnswer(b, 'duplicate', { serverId: '5002' }),
      kAnswer(c, 'error', { message: 'unknown kalaId' }),
      kAnswer(d, 'rejected'),
      kAnswer('00000000-0000-4000-8000-999999999999'),
    ];
    await sync.pushNow();
    await until(() => server.pushes.length === 2 && !sync.syncing(), 'the pass for the ticket left over');
    const row = async (id: string) => (await store.listOutboxByClientUuid(id, 'barname'))[0];
    const ticket = async (id: string) => (await store.getBarname(id))!;
    expect(await row(a)).toMatchObject({ status: 'sent', message: 'stored', inFlightAt: null });
    expect(await ticket(a)).toMatchObject({ syncState: 'sent', serverId: '5001' });
    expect(await ticket(b)).toMatchObject({ syncState: 'sent', serverId: '5002' });
    expect(await row(c)).toMatchObject({ status: 'error', message: 'unknown kalaId', attempts: 1 });
    expect(await ticket(c)).toMatchObject({ syncState: 'error', syncMessage: 'unknown kalaId' });
    expect(await row(d)).toMatchObject({ status: 'error', message: T.kUnknownServerError });
    // The one without a result is sent again at once, alone; refused tickets never again.
    expect(pushed()[1]).toEqual([e]);
    expect(await ticket(e)).toMatchObject({ syncState: 'pending' });
    await sync.pushNow();
    await until(() => !sync.syncing(), 'pushNow');
    expect(pushed().slice(2).flat()).not.toContain(c);
    expect(pushed().slice(2).flat()).not.toContain(d);
  });

  it('retries a push without an answer after 5, 10, 20 ... 300 s, silently, and pushNow starts over', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    await queueDirect(1);
    server.answer = () => Promise.reject(noAnswer());
    const calls = () => server.pushes.length;
    const waitFor = async (n: number) => until(() => calls() === n && !sync.syncing(), `push ${n}`);

    await sync.pushNow();
    await waitFor(1);
    for (const [i, wait] of [5, 10, 20, 40, 80, 160, 300, 300].entries()) {
      await vi.advanceTimersByTimeAsync(wait * 1000 - 1);
      expect(calls(), `before retry ${i + 1}`).toBe(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      await waitFor(i + 2);
    }
    expect(logged).not.toHaveBeenCalled();

    // A ticket queued meanwhile pushes at once but keeps the interval; pushNow goes back to 5 s.
    await sync.enqueueBarname(final({ clientUuid: '00000000-0000-4000-8000-000000000777' }));
    await waitFor(10);
    expect(sync.backoffInterval).toBe(300_000);
    await sync.pushNow();
    await waitFor(11);
    await vi.advanceTimersByTimeAsync(5_000);
    await waitFor(12);

    // An answered pass starts over as well, even one whose results matched nothing.
    let answered = false;
    server.answer = async () => {
      if (answered) throw noAnswer();
      answered = true;
      return [];
    };
    await vi.advanceTimersByTimeAsync(10_000);
    await waitFor(13);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls()).toBe(13);
    await vi.advanceTimersByTimeAsync(1);
    await waitFor(14);
  });

  it('logs a refused request and retries it; a 401 is silent and stops pushing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    await queueDirect(1);
    server.answer = () => Promise.reject(new HttpErrorResponse({ status: 429, statusText: 'Too Many Requests' }));
    await sync.pushNow();
    await until(() => server.pushes.length === 1 && !sync.syncing(), 'first push');
    expect(logged).toHaveBeenCalledWith('[sync] ارسال بارنامهها failed', expect.any(HttpErrorResponse));
    const [row] = await store.listOutbox();
    expect(row.inFlightAt).toBeNull();

    logged.mockClear();
    server.answer = () => {
      world.state.set('expired');
      return Promise.reject(new HttpErrorResponse({ status: 401, statusText: 'Unauthorized' }));
    };
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => server.pushes.length === 2 && !sync.syncing(), 'the retry');
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(server.pushes).toHaveLength(2);
    expect(logged).not.toHaveBeenCalled();
  });

  it('gives up a push after 60 s, lets the outbox change behind it run, and keeps its tickets unchangeable until answered', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const [id] = await queueDirect(1);
    server.answer = () => new Promise<PushResult[]>(() => undefined);
    void sync.pushNow();
    await until(() => server.pushes.length === 1, 'the push');
    const stored = (await store.getBarname(id))!;
    const reopened: Barname = { ...stored, status: 'baz', syncState: 'local' };
    let answer: unknown = null;
    void sync.withdrawUnsentBarname(reopened).then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(59_000);
    expect(answer).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    await until(() => answer !== null, 'the withdrawal');
    expect(answer).toEqual({ ok: false, error: kTicketInFlight });
    expect(logged).not.toHaveBeenCalled();

    // The retry gets an answer: a refusal frees the ticket for correction.
    server.answer = async (payloads) => payloads.map((p) => kAnswer((p as Barname).clientUuid, 'error', { message: 'bad' }));
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => server.pushes.length === 2 && !sync.syncing(), 'the retry');
    expect(await sync.withdrawUnsentBarname({ ...reopened, syncState: 'local' })).toEqual({ ok: true });
    expect(await db.outbox.count()).toBe(0);
  });

  it('marks rows in flight before sending, so a page closed mid-push finds them unchangeable and resends them', async () => {
    const [id] = await queueDirect(1);
    let release!: () => void;
    server.answer = (payloads) =>
      new Promise((resolve) => (release = () => resolve(payloads.map((p) => kAnswer((p as Barname).clientUuid, 'duplicate')))));
    void sync.pushNow();
    await until(() => server.pushes.length === 1, 'the push');
    const [row] = await store.listOutbox();
    expect(row).toMatchObject({ status: 'pending', inFlightAt: expect.any(String) });
    release();
    await until(() => !sync.syncing(), 'the answer');
    expect(await store.getBarname(id)).toMatchObject({ syncState: 'sent' });
    expect(await sync.withdrawUnsentBarname({ ...(await store.getBarname(id))!, status: 'baz' })).toEqual({
      ok: false,
      error: T.kSyncedLocked,
    });
  });

  it('writes an answer whole or not at all: a failed ticket write leaves the outbox rows as they were', async () => {
    await queueDirect(2);
    const refuse = (): never => {
      throw new Error('ticket write refused');
    };
    db.barname.hook('updating', refuse);
    await sync.pushOutbox();
    db.barname.hook('updating').unsubscribe(refuse);
    expect((await store.listOutbox()).map((r) => r.status)).toEqual(['pending', 'pending']);
    expect(logged).toHaveBeenCalledWith('[sync] ارسال بارنامهها failed', expect.any(Error));
  });

  it('applies nothing when the company changed while the push was out', async () => {
    await queueDirect(2);
    server.answer = async (payloads) => {
      world.company.set('102');
      return payloads.map((p) => kAnswer((p as Barname).clientUuid));
    };
    await sync.pushOutbox();
    expect(await store.countUnsentOutbox()).toBe(2);
    expect(sync.lastSyncAt()).toBeNull();
  });

  it('marks no row back into an outbox that a company wipe emptied while the batch was read', async () => {
    await queueDirect(3);
    let wipe: Promise<void> | null = null;
    const wipeOnRead = (row: OutboxRow) => {
      // The wipe is asked for in the middle of the read, outside its transaction, as a company choice would.
      wipe ??= Dexie.ignoreTransaction(() => {
        world.company.set('102');
        return store.clearBusinessData('102');
      });
      return row;
    };
    db.outbox.hook('reading', wipeOnRead);
    await sync.pushOutbox();
    db.outbox.hook('reading').unsubscribe(wipeOnRead);
    await wipe;
    expect(server.pushes).toHaveLength(1);
    expect(await db.outbox.count()).toBe(0);
    expect(await db.barname.count()).toBe(0);
  });

  it('pushes nothing while logged out or without a company, and a demo ticket never enters the outbox', async () => {
    await queueDirect(1);
    world.company.set(null);
    await sync.pushOutbox();
    world.company.set('101');
    world.state.set('needCompany');
    await sync.pushNow();
    expect(server.pushes).toEqual([]);
    expect(await sync.enqueueBarname(final({ demo: true }))).toEqual({ ok: false, error: T.kDemoModeTicketNotSent });
    expect(await db.outbox.count()).toBe(1);
  });

  it('pushes right after a ticket is queued, and the outbox change waits for a running push', async () => {
    const t = final();
    expect(await sync.enqueueBarname(t)).toEqual({ ok: true });
    await until(() => server.pushes.length === 1 && !sync.syncing(), 'the push after queueing');
    expect(pushed()).toEqual([[t.clientUuid]]);
    expect(await store.getBarname(t.clientUuid)).toMatchObject({ syncState: 'sent' });
  });
});
