import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { fakeIndexedDb } from '../../testing/fake-indexed-db';
import { provideOfflineSync } from '../../testing/sync-fakes';
import { kBuyer, kCash, kKala, kKhodro, kPlate, kalaTanzim, khodro, reading, tanzimat, uuid } from '../../testing/ticket-fixtures';
import { Result } from '../shared/result';
import { APP_DB, AppDb, INDEXED_DB } from '../store/app-db';
import { LocalStore } from '../store/local-store';
import type { Barname } from './barname';
import type { WeightReading } from './barname-context';
import {
  BARNAME_CLOCK,
  BARNAME_DEMO_FLAG,
  BARNAME_LIVE_WEIGHT,
  BARNAME_SESSION,
  BARNAME_UUID,
  BootstrapUser,
  Can,
  noPermissions,
} from './barname-ports';
import { BarnameAnswer, BarnameService } from './barname-service';
import * as T from './texts';

const kAllowed: Can = { ...noPermissions, vaznDasti: true, vaznKhali: true, gheymat: true, daryaft: true, pardakht: true };
const kStart = Date.parse('2024-03-01T08:00:00.000Z');

function barnameOf(answer: BarnameAnswer | { ok: true; barname: Barname; created: boolean }): Barname {
  if (!answer.ok) throw new Error(`refused: ${answer.error}`);
  return answer.barname;
}

function errorOf(answer: { ok: boolean; error?: string }): string | undefined {
  return answer.ok ? undefined : answer.error;
}

describe('BarnameService', () => {
  let service: BarnameService;
  let store: LocalStore;
  let db: AppDb;
  let now: number;
  let uuids: number;
  const data = signal<BootstrapUser | null>({ user: { id: 'user-1', name: 'op' } });
  const can = signal<Can>(kAllowed);
  const demo = signal(false);
  let live: Result<WeightReading>;

  beforeEach(async () => {
    now = kStart;
    uuids = 0;
    data.set({ user: { id: 'user-1', name: 'op' } });
    can.set(kAllowed);
    demo.set(false);
    live = { ok: true, value: reading(38650) };
    TestBed.configureTestingModule({
      providers: [
        { provide: INDEXED_DB, useValue: fakeIndexedDb() },
        ...provideOfflineSync(),
        { provide: BARNAME_SESSION, useValue: { data: () => data(), can: () => can() } },
        { provide: BARNAME_DEMO_FLAG, useValue: { demoKnown: () => Promise.resolve(demo()), demo: () => demo() } },
        { provide: BARNAME_LIVE_WEIGHT, useValue: { reading: () => live } },
        { provide: BARNAME_CLOCK, useValue: { now: () => (now += 1000) } },
        { provide: BARNAME_UUID, useValue: () => uuid(++uuids) },
      ],
    });
    service = TestBed.inject(BarnameService);
    store = TestBed.inject(LocalStore);
    db = TestBed.inject(APP_DB);
    await store.setRidedurTanzimat(tanzimat());
    await store.putRidedurKhodro([khodro()]);
    await store.putKala([{ id: kKala, name: 'sand', sellPrice: '900000', darsadeMaliat: 10 }]);
    await store.putRidedurKalaTanzim([kalaTanzim({ hamkarPrice: '1100000', sellPrice: '1250000' })]);
    await store.putCustomer([
      { id: kCash, name: 'cash' },
      { id: kBuyer, name: 'partner', activeMablaghHamkar: true },
    ]);
  });

  afterEach(() => db.close());

  async function weighed(plate = '12 ب 345 ایران 67'): Promise<Barname> {
    const t = barnameOf(await service.open({ raw: plate, confidence: 90 }));
    live = { ok: true, value: reading(38650) };
    barnameOf(await service.capture(t.clientUuid, 1));
    live = { ok: true, value: reading(14200) };
    barnameOf(await service.update(t.clientUuid, { kalaId: kKala }));
    return barnameOf(await service.capture(t.clientUuid, 2));
  }

  const outboxOf = async (clientUuid: string) =>
    (await store.listOutboxByClientUuid(clientUuid, 'barname')).map((r) => r.status);
  const stateOf = async (clientUuid: string) => {
    const t = (await store.getBarname(clientUuid)) ?? (await store.getDemoBarname(clientUuid));
    return t === null ? null : [t.status, t.syncState];
  };

  describe('open', () => {
    it('drafts APP-1 for a new plate, and gives the same ticket for the same plate without a number', async () => {
      const first = await service.open(
        { raw: '12ب34567', confidence: 150 },
        { raw: '12ب34567', confidence: 150, camera: 'د'.repeat(80), seenAt: '2024-03-01T07:59:59.000Z' },
      );
      expect(first).toMatchObject({ ok: true, created: true });
      const t = barnameOf(first);
      expect(t).toMatchObject({ shomare: 'APP-1', plaqueNormal: kPlate, khodroId: kKhodro, plaqueConfidence: null, karbarId: null });
      expect(t.pelakEvents).toEqual([{ raw: '12ب34567', confidence: null, camera: 'د'.repeat(64), seenAt: '2024-03-01T07:59:59.000Z' }]);
      expect(service.current()?.clientUuid).toBe(t.clientUuid);
      expect(service.yard().map((y) => y.shomare)).toEqual(['APP-1']);

      const again = await service.open({ raw: '۱۲ ب ۳۴۵ ۶۷', confidence: null }, { raw: '12ب34567', confidence: 1, camera: null, seenAt: 'x' });
      expect(again).toMatchObject({ ok: true, created: false });
      expect(barnameOf(again).pelakEvents).toHaveLength(1);
      expect(barnameOf(await service.open({ raw: '', confidence: null })).shomare).toBe('APP-2');
    });

    it('drafts a ticket without plate or vehicle for an empty plate, and no event for a blank one', async () => {
      const t = barnameOf(await service.open({ raw: '  ', confidence: null }, { raw: ' ', confidence: null, camera: null, seenAt: 'x' }));
      expect([t.plaqueNormal, t.plaqueRaw, t.khodroId, t.pelakEvents]).toEqual(['', null, null, []]);
    });

    it.each<[string, () => Promise<void>, string]>([
      ['without a logged-in user', async () => data.set({ user: { id: '' } }), T.kNotLoggedIn],
      ['without bootstrap data', async () => data.set(null), T.kNotLoggedIn],
      ['before the settings arrived', () => store.clearRidedurTanzimat(), T.kNoWeighbridgeSettings],
    ])('refuses %s and stores nothing', async (_name, arrange, expected) => {
      await arrange();
      expect(errorOf(await service.open({ raw: '12ب34567', confidence: null }))).toBe(expected);
      expect(await db.barname.count()).toBe(0);
    });
  });

  describe('openAndCapture', () => {
    it('stores a new ticket once, with its first weight, on the form and in the yard', async () => {
      const writes: string[] = [];
      const creating = (key: string) => void writes.push(`create ${key}`);
      const updating = () => void writes.push('update');
      db.barname.hook('creating', creating);
      db.barname.hook('updating', updating);
      const answer = await service.openAndCapture({ raw: kPlate, confidence: 80 }, null);
      db.barname.hook('creating').unsubscribe(creating);
      db.barname.hook('updating').unsubscribe(updating);
      expect(answer).toMatchObject({ ok: true, created: true });
      const t = barnameOf(answer);
      expect(t).toMatchObject({ shomare: 'APP-1', khodroId: kKhodro, vaznAval: 38650, manbaAval: 'ridedur', stableAval: true, karbarId: null });
      expect(t.readings).toEqual([{ ...reading(38650), step: 1 }]);
      expect([t.zamanAval, t.updatedAt]).toEqual([t.createdAt, t.createdAt]);
      expect(writes).toEqual([`create ${t.clientUuid}`]);
      expect(await store.getBarname(t.clientUuid)).toEqual(t);
      expect(service.current()).toEqual(t);
      expect(service.yard()).toEqual([t]);
      const manual = barnameOf(await service.openAndCapture({ raw: '', confidence: null }, null, 41000));
      expect([manual.shomare, manual.vaznAval, manual.manbaAval, manual.readings]).toEqual(['APP-2', 41000, 'dasti', []]);
    });

    it('stores nothing for a refused weighing, and the next ticket takes the number after the one it drew', async () => {
      live = { ok: false, error: 'reading refused' };
      expect(errorOf(await service.openAndCapture({ raw: kPlate, confidence: null }, null))).toBe('reading refused');
      can.set({ ...kAllowed, vaznDasti: false });
      expect(errorOf(await service.openAndCapture({ raw: kPlate, confidence: null }, null, 30000))).toBe(T.kNoManualWeightPermission);
      expect([await db.barname.count(), service.current(), service.yard()]).toEqual([0, null, []]);
      live = { ok: true, value: reading(38650) };
      expect(barnameOf(await service.openAndCapture({ raw: kPlate, confidence: null }, null)).shomare).toBe('APP-3');
    });

    it('brings the open ticket of the plate onto the form unweighed', async () => {
      const waiting = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      service.select(null);
      const answer = await service.openAndCapture({ raw: '۱۲ ب ۳۴۵ ۶۷', confidence: null }, null);
      expect(answer).toMatchObject({ ok: true, created: false });
      expect(barnameOf(answer)).toEqual(waiting);
      expect(service.current()).toEqual(waiting);
      expect(await db.barname.count()).toBe(1);
    });
  });

  describe('editing', () => {
    it('answers the reading rule reason and stores nothing while the weight is unstable', async () => {
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      live = { ok: false, error: 'reading refused' };
      expect(errorOf(await service.capture(t.clientUuid, 1))).toBe('reading refused');
      expect(await store.getBarname(t.clientUuid)).toEqual(t);
    });

    it('stores scale and manual weighings and keeps the form ticket current', async () => {
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      const first = barnameOf(await service.capture(t.clientUuid, 1));
      expect(first).toMatchObject({ vaznAval: 38650, manbaAval: 'ridedur' });
      expect(first.readings).toHaveLength(1);
      expect(service.current()).toEqual(first);
      const manual = barnameOf(await service.capture(t.clientUuid, 1, 39000));
      expect([manual.vaznAval, manual.manbaAval, manual.readings]).toEqual([39000, 'dasti', []]);
      expect(await store.getBarname(t.clientUuid)).toEqual(manual);
    });

    it('takes the goods defaults from the store: the first setting by id and the partner price', async () => {
      await store.putRidedurKalaTanzim([kalaTanzim({ id: uuid(99), vahed: 'metr_mokaab', mablaghVahed: '5' })]);
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      const goods = barnameOf(await service.update(t.clientUuid, { kalaId: kKala }));
      expect([goods.vahed, goods.mablaghVahed, goods.maliatDarsad]).toEqual(['metr_mokaab', '5', '10']);
      await db.ridedurKalaTanzim.delete(uuid(99));
      const again = barnameOf(await service.update(t.clientUuid, { kalaId: null }));
      const partner = barnameOf(await service.update(again.clientUuid, { kalaId: kKala, moshtariId: kBuyer }));
      expect([partner.vahed, partner.mablaghVahed, partner.moshtariId]).toEqual(['ton', '1100000', kBuyer]);
    });

    it('refuses a quick amount without its permission before queueing, and unknown tickets', async () => {
      can.set({ ...kAllowed, daryaft: false });
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      expect(errorOf(await service.update(t.clientUuid, { daryafti: '1000' }))).toBe(T.kNoQuickReceiptPermission);
      expect(errorOf(await service.update(uuid(404), { sharh: 'a' }))).toBe(T.kNoTicketSelected);
      expect(errorOf(await service.capture(uuid(404), 1))).toBe(T.kNoTicketSelected);
    });

    it('runs queued operations in call order on the latest stored ticket', async () => {
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      const answers = await Promise.all([
        service.capture(t.clientUuid, 1),
        service.update(t.clientUuid, { kalaId: kKala }),
        service.update(t.clientUuid, { sharh: 'after goods' }),
        service.capture(t.clientUuid, 2, 14200),
        service.finalizeAndQueue(t.clientUuid),
      ]);
      expect(answers.map((a) => a.ok)).toEqual([true, true, true, true, true]);
      expect(barnameOf(answers[4])).toMatchObject({ status: 'nahayi', sharh: 'after goods', vaznKhales: 24450 });
    });

    it('a database failure rejects that operation and the next one runs', async () => {
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      const save = vi.spyOn(store, 'saveBarnameListOpen').mockRejectedValueOnce(new Error('quota'));
      const failed = service.capture(t.clientUuid, 1);
      const next = service.update(t.clientUuid, { sharh: 'next' });
      await expect(failed).rejects.toThrow('quota');
      expect(barnameOf(await next)).toMatchObject({ sharh: 'next' });
      expect((await store.getBarname(t.clientUuid))?.vaznAval).toBeUndefined();
      save.mockRestore();
    });
  });

  describe('the state table', () => {
    it('finalising in real work queues the ticket with exactly one pending row, karbarId null', async () => {
      const t = await weighed();
      const final = barnameOf(await service.finalizeAndQueue(t.clientUuid));
      expect([final.status, final.syncState, final.karbarId]).toEqual(['nahayi', 'pending', null]);
      const rows = await store.listOutbox();
      expect(rows).toHaveLength(1);
      expect(rows[0]).toMatchObject({ kind: 'barname', clientUuid: t.clientUuid, status: 'pending', attempts: 0, message: null });
      expect(rows[0].payload).toMatchObject({ karbarId: null, status: 'nahayi', jam: final.jam });
      expect(service.current()).toBeNull();
      expect(service.yard()).toEqual([]);
    });

    it('reopens and cancels an unsent final ticket, removing its rows', async () => {
      const t = await weighed();
      await service.finalizeAndQueue(t.clientUuid);
      const reopened = barnameOf(await service.reopen(t.clientUuid));
      expect([reopened.status, reopened.syncState, reopened.jam]).toEqual(['baz', 'local', undefined]);
      expect(await outboxOf(t.clientUuid)).toEqual([]);
      expect(service.current()?.clientUuid).toBe(t.clientUuid);

      await service.finalizeAndQueue(t.clientUuid);
      await store.markBarnameSync(t.clientUuid, 'error', 'refused');
      const [row] = await store.listOutbox();
      await store.updateOutbox(row.id!, { status: 'error', message: 'refused', attempts: 1 });
      const cancelled = barnameOf(await service.cancel(t.clientUuid, 'wrong goods'));
      expect([cancelled.status, cancelled.syncState, cancelled.syncMessage]).toEqual(['batel', 'local', undefined]);
      expect(await outboxOf(t.clientUuid)).toEqual([]);
      expect(errorOf(await service.capture(t.clientUuid, 1))).toBe(T.kCancelledLocked);
    });

    it('queues a cancelled ticket that had a first weighing and keeps a refused one locally', async () => {
      const t = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      await service.capture(t.clientUuid, 1);
      const cancelled = barnameOf(await service.cancel(t.clientUuid, 'left'));
      expect([cancelled.status, cancelled.syncState]).toEqual(['batel', 'pending']);
      expect(await outboxOf(t.clientUuid)).toEqual(['pending']);

      expect(errorOf(await service.discardBatel(t.clientUuid))).toBe(T.kOnlyRejectedCancelLocal);
      await store.markBarnameSync(t.clientUuid, 'error', 'no');
      const local = barnameOf(await service.discardBatel(t.clientUuid));
      expect([local.status, local.syncState, local.syncMessage]).toEqual(['batel', 'local', T.kLocalCancelMessage]);
      expect(await outboxOf(t.clientUuid)).toEqual([]);
    });

    it('cancels an empty ticket locally and discards only empty drafts', async () => {
      const empty = barnameOf(await service.open({ raw: '', confidence: null }));
      expect(barnameOf(await service.cancel(empty.clientUuid, 'none'))).toMatchObject({ status: 'batel', syncState: 'local' });
      const draft = barnameOf(await service.open({ raw: '', confidence: null }));
      const kept = await weighed();
      await service.discardEmpty(kept.clientUuid);
      await service.discardEmpty(draft.clientUuid);
      expect(await stateOf(draft.clientUuid)).toBeNull();
      expect(await stateOf(kept.clientUuid)).toEqual(['baz', 'local']);
      expect(await store.listOutbox()).toEqual([]);
      expect(service.yard().map((y) => y.clientUuid)).toEqual([kept.clientUuid]);
    });

    it('refuses every change of a ticket the server took', async () => {
      const t = await weighed();
      await service.finalizeAndQueue(t.clientUuid);
      await store.markBarnameSync(t.clientUuid, 'sent', null, 'srv-1');
      const [row] = await store.listOutbox();
      await store.updateOutbox(row.id!, { status: 'sent' });
      const answers = await Promise.all([
        service.capture(t.clientUuid, 1),
        service.tare(t.clientUuid),
        service.update(t.clientUuid, { sharh: 'x' }),
        service.finalizeAndQueue(t.clientUuid),
        service.cancel(t.clientUuid, 'x'),
        service.reopen(t.clientUuid),
        service.discardBatel(t.clientUuid),
      ]);
      expect(answers.map(errorOf)).toEqual(Array(7).fill(T.kSyncedLocked));
      expect(await outboxOf(t.clientUuid)).toEqual(['sent']);
    });

    it('refuses to reopen while another open ticket holds the plate', async () => {
      const t = await weighed();
      await service.finalizeAndQueue(t.clientUuid);
      await service.open({ raw: kPlate, confidence: null });
      expect(errorOf(await service.reopen(t.clientUuid))).toBe(T.kOtherOpenTicketForPlate);
      expect(await stateOf(t.clientUuid)).toEqual(['nahayi', 'pending']);
    });

    it('a payload that fails leaves the ticket as it was and writes no row', async () => {
      const t = await weighed();
      await db.barname.update(t.clientUuid, { khodroId: 'car-1' });
      await db.ridedurKhodro.put(khodro({ id: 'car-1' }));
      expect(errorOf(await service.finalizeAndQueue(t.clientUuid))).toBe('شناسهٔ خودرو نامعتبر است');
      expect(await stateOf(t.clientUuid)).toEqual(['baz', 'local']);
      expect(await store.listOutbox()).toEqual([]);
    });
  });

  describe('demo work', () => {
    it('numbers DEMO-1 on the demo table, finalises locally and never queues', async () => {
      demo.set(true);
      const t = await weighed();
      expect(t.shomare).toBe('DEMO-1');
      const final = barnameOf(await service.finalizeAndQueue(t.clientUuid));
      expect([final.status, final.syncState, final.demo]).toEqual(['nahayi', 'local', true]);
      expect(errorOf(await service.reopen(t.clientUuid))).toBe(T.kDemoTicketNotSent);
      expect(errorOf(await service.discardBatel(t.clientUuid))).toBe(T.kDemoTicketNotSent);
      expect(errorOf(await service.cancel(t.clientUuid, 'x'))).toBe(T.kFinalLocked);
      const weighedDemo = await weighed('11ب22233');
      expect(barnameOf(await service.cancel(weighedDemo.clientUuid, 'x'))).toMatchObject({ status: 'batel', syncState: 'local' });
      expect(await store.listOutbox()).toEqual([]);
      expect(await db.barname.count()).toBe(0);
    });

    it('switchMode clears the form and shows the yard of the table now in force', async () => {
      const real = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      expect(await service.switchMode(async () => (demo.set(true), 'entered'))).toBe('entered');
      expect([service.current(), service.yard()]).toEqual([null, []]);
      const demoTicket = barnameOf(await service.open({ raw: kPlate, confidence: null }));
      expect(demoTicket.shomare).toBe('DEMO-1');
      await expect(service.switchMode(async () => { demo.set(false); throw new Error('restart failed'); })).rejects.toThrow();
      expect(service.current()).toBeNull();
      expect(service.yard().map((y) => y.clientUuid)).toEqual([real.clientUuid]);
    });
  });
});

describe('BarnameService before the demo flag is known', () => {
  it('touches no table until the flag is read, then works on the table it names', async () => {
    let known!: (demo: boolean) => void;
    const flag = new Promise<boolean>((resolve) => (known = resolve));
    let demo = false;
    TestBed.configureTestingModule({
      providers: [
        { provide: INDEXED_DB, useValue: fakeIndexedDb() },
        ...provideOfflineSync(),
        { provide: BARNAME_SESSION, useValue: { data: () => ({ user: { id: 'user-1', name: 'op' } }), can: () => kAllowed } },
        { provide: BARNAME_DEMO_FLAG, useValue: { demoKnown: () => flag, demo: () => demo } },
        { provide: BARNAME_LIVE_WEIGHT, useValue: { reading: () => ({ ok: true, value: reading(38650) }) } },
      ],
    });
    const service = TestBed.inject(BarnameService);
    const store = TestBed.inject(LocalStore);
    await store.setRidedurTanzimat(tanzimat());
    // Until the flag has been read, opening a plate waits rather than reading a table.
    let settled = false;
    const opened = service.open({ raw: '12 ب 345 ایران 67', confidence: 90 }).then((answer) => ((settled = true), answer));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(settled).toBe(false);
    demo = true;
    known(true);
    const draft = barnameOf(await opened);
    const captured = service.capture(draft.clientUuid, 1);
    const t = barnameOf(await captured);
    expect(t.shomare.startsWith('DEMO-')).toBe(true);
    expect(await store.getBarname(t.clientUuid)).toBeNull();
    expect(await store.getDemoBarname(t.clientUuid)).not.toBeNull();
    TestBed.inject(APP_DB).close();
  });
});
