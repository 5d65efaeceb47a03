import { TestBed } from '@angular/core/testing';

import type { Barname } from '../tickets/barname';
import Dexie from 'dexie';

import { fakeIndexedDb } from '../../testing/fake-indexed-db';
import { APP_DB, AppDb, INDEXED_DB, IndexedDbEnvironment, kDatabaseName, kSchemas } from './app-db';
import { LocalStore, type NewTicketSteps } from './local-store';
import type { OutboxRow, RidedurTanzimat } from './rows';

function barname(clientUuid: string, fields: Partial<Barname> = {}): Barname {
  return {
    clientUuid,
    shomare: 'APP-1',
    status: 'baz',
    syncState: 'local',
    karbarId: null,
    cancelReason: null,
    tarikh: '2024-01-01T08:00:00.000Z',
    khodroId: null,
    plaqueRaw: null,
    plaqueConfidence: null,
    plaqueNormal: '',
    ranandeCustomerId: null,
    noeKhodro: null,
    moshtariId: null,
    namKharidar: null,
    kalaId: null,
    maghsadId: null,
    address: null,
    yaddasht: null,
    sharh: null,
    projectId: null,
    ravesh: 'do_marhale',
    vaznKhaliMarja: null,
    mablaghVahed: '0',
    takhfifNoe: 'mablaghi',
    takhfif: '0',
    maliatDarsad: '0',
    avarez: '0',
    haghTozin: '0',
    kerayehMoshtari: '0',
    pardakhtiKamyon: '0',
    noeTasviye: 'naghdi',
    daryafti: '0',
    zakhireVaznKhali: false,
    readings: [],
    pelakEvents: [],
    createdAt: '2024-01-01T08:00:00.000Z',
    updatedAt: '2024-01-01T08:00:00.000Z',
    ...fields,
  };
}

function outbox(clientUuid: string, fields: Partial<OutboxRow> = {}): OutboxRow {
  return {
    kind: 'barname',
    clientUuid,
    payload: { clientUuid },
    status: 'pending',
    message: null,
    attempts: 0,
    createdAt: '2024-01-01T09:00:00.000Z',
    updatedAt: '2024-01-01T09:00:00.000Z',
    ...fields,
  };
}

/** Opens a raw IndexedDB database and gives its connection. */
function openRaw(env: IndexedDbEnvironment, version?: number, upgrade?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = version === undefined ? env.indexedDB.open(kDatabaseName) : env.indexedDB.open(kDatabaseName, version);
    request.onupgradeneeded = () => upgrade?.(request.result);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function rawGet(db: IDBDatabase, store: string, key: IDBValidKey): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(store).objectStore(store).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const kExpectedSchema: Record<string, { keyPath: string; autoIncrement: boolean; indexes: string[] }> = {
  meta: { keyPath: 'key', autoIncrement: false, indexes: [] },
  ridedurKhodro: { keyPath: 'id', autoIncrement: false, indexes: ['plaqueNormal', 'updatedAt'] },
  ridedurMaghsad: { keyPath: 'id', autoIncrement: false, indexes: ['updatedAt'] },
  ridedurKalaTanzim: { keyPath: 'id', autoIncrement: false, indexes: ['kalaId', 'updatedAt'] },
  kala: { keyPath: 'id', autoIncrement: false, indexes: ['name', 'updatedAt'] },
  customer: { keyPath: 'id', autoIncrement: false, indexes: ['mobile', 'name', 'updatedAt'] },
  barname: {
    keyPath: 'clientUuid',
    autoIncrement: false,
    indexes: ['plaqueNormal', 'status', 'syncState', 'tarikh', 'updatedAt'],
  },
  demoBarname: { keyPath: 'clientUuid', autoIncrement: false, indexes: ['plaqueNormal', 'status', 'tarikh', 'updatedAt'] },
  outbox: {
    keyPath: 'id',
    autoIncrement: true,
    indexes: ['[status+createdAt]', '[status+kind]', 'clientUuid', 'createdAt', 'kind', 'status'],
  },
  counters: { keyPath: 'name', autoIncrement: false, indexes: [] },
};

/** The key path of an index by its name: a field, or `[a+b]` for the fields a and b. */
function keyPathOf(index: string): string | string[] {
  return index.startsWith('[') ? index.slice(1, -1).split('+') : index;
}

function describeSchema(db: IDBDatabase): typeof kExpectedSchema {
  const names = Array.from(db.objectStoreNames);
  const tx = db.transaction(names);
  const out: typeof kExpectedSchema = {};
  for (const name of names) {
    const store = tx.objectStore(name);
    const indexes = Array.from(store.indexNames).sort();
    for (const index of indexes) {
      const idx = store.index(index);
      expect([idx.keyPath, idx.unique, idx.multiEntry], `${name}.${index}`).toEqual([keyPathOf(index), false, false]);
    }
    out[name] = { keyPath: store.keyPath as string, autoIncrement: store.autoIncrement, indexes };
  }
  return out;
}

describe('LocalStore', () => {
  let env: IndexedDbEnvironment;
  let store: LocalStore;
  let db: AppDb;

  beforeEach(() => {
    env = fakeIndexedDb();
    TestBed.configureTestingModule({ providers: [{ provide: INDEXED_DB, useValue: env }] });
    store = TestBed.inject(LocalStore);
    db = TestBed.inject(APP_DB);
  });

  afterEach(() => db.close());

  describe('schema', () => {
    it('creates every table and index at IndexedDB version 30', async () => {
      await store.getDemoMode();
      db.close();
      const raw = await openRaw(env);
      expect(raw.version).toBe(30);
      expect(describeSchema(raw)).toEqual(kExpectedSchema);
      raw.close();
    });

    it('upgrades a database left at schema 1 and keeps its meta rows', async () => {
      const old = await openRaw(env, 10, (raw) => raw.createObjectStore('meta', { keyPath: 'key' }));
      await new Promise<void>((resolve, reject) => {
        const tx = old.transaction('meta', 'readwrite');
        tx.objectStore('meta').put({ key: 'session', value: { username: 'u', companyId: 'c1', salMaliId: 's' } });
        tx.objectStore('meta').put({ key: 'demoMode', value: true });
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      });
      old.close();

      expect(await store.getDemoMode()).toBe(true);
      expect(await store.nextCounter('barname')).toBe(1);
      expect(await db.meta.get('session')).toEqual({
        key: 'session',
        value: { username: 'u', companyId: 'c1', salMaliId: 's' },
      });
      db.close();

      const raw = await openRaw(env);
      expect(raw.version).toBe(30);
      expect(describeSchema(raw)).toEqual(kExpectedSchema);
      raw.close();
    });

    it('upgrades a database left at schema 2 and reads its outbox through the new indexes', async () => {
      // The tables as schema 2 laid them out, written by a copy of the interface of that schema.
      const old = new Dexie(kDatabaseName, { indexedDB: env.indexedDB, IDBKeyRange: env.IDBKeyRange });
      old.version(1).stores(kSchemas[1]);
      old.version(2).stores(kSchemas[2]);
      await old.table('barname').put(barname('a'));
      await old.table('outbox').bulkAdd([
        outbox('late', { createdAt: '2024-01-03T00:00:00.000Z' }),
        outbox('sent', { createdAt: '2024-01-01T00:00:00.000Z', status: 'sent' }),
        outbox('tie-1', { createdAt: '2024-01-02T00:00:00.000Z' }),
        outbox('refused-ticket', { createdAt: '2024-01-01T00:00:00.000Z', status: 'error' }),
        outbox('tie-2', { createdAt: '2024-01-02T00:00:00.000Z' }),
        outbox('refused-z', { kind: 'z', createdAt: '2024-01-05T00:00:00.000Z', status: 'error' }),
        outbox('refused-a', { kind: 'a', createdAt: '2024-01-04T00:00:00.000Z', status: 'error' }),
        outbox('first', { createdAt: '2024-01-01T12:00:00.000Z' }),
      ]);
      old.close();

      const ids = (rows: OutboxRow[]) => rows.map((r) => r.clientUuid);
      expect(ids(await store.listPendingOutbox(10))).toEqual(['first', 'tie-1', 'tie-2', 'late']);
      expect(ids(await store.listPendingOutbox(2))).toEqual(['first', 'tie-1']);
      expect(await store.listPendingOutbox(0)).toEqual([]);
      expect(ids(await store.listPendingOutbox(10, '2024-01-02T00:00:00.000Z'))).toEqual(['tie-1', 'tie-2', 'late']);
      expect(ids(await store.listRefusedOutbox('barname'))).toEqual(['refused-a', 'refused-z']);
      expect(ids(await store.listRefusedOutbox('z'))).toEqual(['refused-ticket', 'refused-a']);
      expect(await store.countUnsentOutbox()).toBe(7);
      expect(await store.getBarname('a')).toEqual(barname('a'));
      db.close();

      const raw = await openRaw(env);
      expect(raw.version).toBe(30);
      expect(describeSchema(raw)).toEqual(kExpectedSchema);
      raw.close();
    });
  });

  describe('reference data', () => {
    it('writes live rows and deletes rows marked deleted, never writing them', async () => {
      await store.putKala([
        { id: 'k1', name: 'one' },
        { id: 'k2', name: 'two' },
      ]);
      await store.putKala([
        { id: 'k1', name: 'gone', deleted: true },
        { id: 'k2', name: 'two again' },
        { id: 'k3', name: 'never stored', deleted: true },
        { id: 'k4', name: 'four', deleted: false },
      ]);
      expect(await db.kala.toArray()).toEqual([
        { id: 'k2', name: 'two again' },
        { id: 'k4', name: 'four', deleted: false },
      ]);
    });

    it('prunes every row whose id is not kept', async () => {
      await store.putCustomer(['a', 'b', 'c', 'd'].map((id) => ({ id, name: id })));
      await store.pruneReference('customer', new Set(['b', 'd', 'x']));
      expect(await db.customer.toCollection().primaryKeys()).toEqual(['b', 'd']);
      await store.pruneReference('customer', []);
      expect(await db.customer.count()).toBe(0);
    });

    it('finds first rows by index with the lowest key among several', async () => {
      await store.putRidedurKhodro([
        { id: 'v3', plaqueNormal: 'P1' },
        { id: 'v1', plaqueNormal: 'P1' },
        { id: 'v2', plaqueNormal: 'P2' },
      ]);
      await store.putRidedurKalaTanzim([
        { id: 't2', kalaId: 'k1' },
        { id: 't1', kalaId: 'k1' },
      ]);
      expect((await store.getRidedurKhodroByPlaque('P1'))?.id).toBe('v1');
      expect(await store.getRidedurKhodroByPlaque('P9')).toBeNull();
      expect((await store.getRidedurKalaTanzim('k1'))?.id).toBe('t1');
      expect(await store.getRidedurKalaTanzim('k9')).toBeNull();
      expect((await store.firstRidedurKhodro(2)).map((r) => r.id)).toEqual(['v1', 'v2']);
      expect(await store.firstRidedurKhodro(0)).toEqual([]);
    });

    it('lists goods and customers by name in code-unit order and other tables by key', async () => {
      await store.putKala([
        { id: '1', name: 'b' },
        { id: '2', name: '\u0628' },
        { id: '3', name: 'B' },
        { id: '4', name: 'a' },
      ]);
      await store.putCustomer([
        { id: 'x', name: 'same' },
        { id: 'a', name: 'same' },
      ]);
      await store.putRidedurMaghsad([{ id: 'm2' }, { id: 'm1' }]);
      expect((await store.listKala()).map((k) => k.id)).toEqual(['3', '4', '1', '2']);
      expect((await store.listCustomer()).map((c) => c.id)).toEqual(['a', 'x']);
      expect((await store.listRidedurMaghsad()).map((m) => m.id)).toEqual(['m1', 'm2']);
      expect(await store.getKala('2')).toEqual({ id: '2', name: '\u0628' });
      expect(await store.getCustomer('none')).toBeNull();
    });

    it('stores, reads and clears the weighbridge settings row', async () => {
      expect(await store.getRidedurTanzimat()).toBeNull();
      await store.setRidedurTanzimat({ moshtariNaghdiId: 'cash', ghalebChap: 'thermal' });
      expect(await store.getRidedurTanzimat()).toEqual({ moshtariNaghdiId: 'cash', ghalebChap: 'thermal' });
      await store.clearRidedurTanzimat();
      expect(await store.getRidedurTanzimat()).toBeNull();
    });
  });

  describe('tickets', () => {
    it('finds the open ticket of a plate with the lowest clientUuid', async () => {
      await store.saveBarname(barname('c', { plaqueNormal: 'P' }));
      await store.saveBarname(barname('b', { plaqueNormal: 'P' }));
      await store.saveBarname(barname('a', { plaqueNormal: 'P', status: 'nahayi' }));
      await store.saveBarname(barname('d', { plaqueNormal: 'Q' }));
      expect((await store.findOpenBarnameByPlaque('P'))?.clientUuid).toBe('b');
      expect(await store.findOpenBarnameByPlaque('R')).toBeNull();
      expect((await store.listOpenBarname()).map((t) => t.clientUuid).sort()).toEqual(['b', 'c', 'd']);
      expect(await store.countOpenBarname()).toBe(3);
    });

    it('gives the latest tickets by date, latest first, within the bounds given', async () => {
      const day = (n: number): string => new Date(Date.UTC(2024, 0, 1) + n * 3_600_000).toISOString();
      await db.barname.bulkPut(Array.from({ length: 350 }, (_, i) => barname(`t${String(i).padStart(3, '0')}`, { tarikh: day(i) })));
      const latest = await store.listBarname({ limit: 300 });
      expect(latest).toHaveLength(300);
      expect(latest[0].tarikh).toBe(day(349));
      expect(latest[299].tarikh).toBe(day(50));

      const ids = async (options: Parameters<LocalStore['listBarname']>[0]): Promise<string[]> =>
        (await store.listBarname(options)).map((t) => t.clientUuid);
      expect(await ids({ from: day(10), to: day(12) })).toEqual(['t012', 't011', 't010']);
      expect(await ids({ from: day(348) })).toEqual(['t349', 't348']);
      expect(await ids({ to: day(1) })).toEqual(['t001', 't000']);
      expect(await ids({ from: day(5), limit: 2 })).toEqual(['t349', 't348']);
      expect(await ids({ from: day(12), to: day(10) })).toEqual([]);
      expect(await store.listBarname()).toHaveLength(350);
    });

    it.each<[string, [string | null | undefined, string | null | undefined], Partial<Barname>]>([
      ['sent without a message removes the earlier one', [undefined, undefined], { syncState: 'sent' }],
      ['a null message removes it too', [null, null], { syncState: 'sent' }],
      ['a message and a server id are set', ['refused', 'srv-1'], { syncState: 'sent', syncMessage: 'refused', serverId: 'srv-1' }],
    ])('marks the sync state: %s', async (_name, [message, serverId], expected) => {
      await store.saveBarname(barname('t', { syncState: 'pending', syncMessage: 'old', serverId: 'srv-0' }));
      await store.markBarnameSync('t', 'sent', message, serverId);
      const row = (await store.getBarname('t'))!;
      expect({ syncState: row.syncState, syncMessage: row.syncMessage, serverId: row.serverId }).toEqual({
        syncMessage: undefined,
        serverId: 'srv-0',
        ...expected,
      });
      expect('syncMessage' in row).toBe(expected.syncMessage !== undefined);
    });

    it('leaves a missing ticket missing when marking it', async () => {
      await store.markBarnameSync('nobody', 'sent', 'x', 'y');
      expect(await store.getBarname('nobody')).toBeNull();
    });

    it('stores a ticket with its outbox row together, or neither', async () => {
      const id1 = await store.saveBarnameWithOutbox(barname('a'), outbox('a'));
      const id2 = await store.saveBarnameWithOutbox(barname('b'), { ...outbox('b'), id: 999 });
      expect(id2).toBeGreaterThan(id1);
      expect(await db.outbox.get(999)).toBeUndefined();

      const unclonable = outbox('c', { payload: { run: () => 1 } as unknown as Record<string, unknown> });
      await expect(store.saveBarnameWithOutbox(barname('c'), unclonable)).rejects.toBeTruthy();
      expect(await store.getBarname('c')).toBeNull();
      expect((await store.listOutbox()).map((r) => r.clientUuid)).toEqual(['a', 'b']);
    });

    it('stores a ticket and removes its outbox rows together', async () => {
      const id = await store.saveBarnameWithOutbox(barname('a'), outbox('a'));
      const other = await store.saveBarnameWithOutbox(barname('b'), outbox('b'));
      await store.saveBarnameRemoveOutbox(barname('a', { status: 'baz', syncState: 'local' }), [id]);
      await store.saveBarnameRemoveOutbox(barname('b', { sharh: 'kept' }), []);
      expect((await store.listOutbox()).map((r) => r.id)).toEqual([other]);
      expect((await store.getBarname('b'))?.sharh).toBe('kept');

      await expect(
        store.saveBarnameRemoveOutbox({ ...barname('z'), readings: [() => 0] } as unknown as Barname, [other]),
      ).rejects.toBeTruthy();
      expect((await store.listOutbox()).map((r) => r.id)).toEqual([other]);
    });

    it('deletes a ticket', async () => {
      await store.saveBarname(barname('a'));
      await store.deleteBarname('a');
      expect(await store.getBarname('a')).toBeNull();
    });
  });

  describe('a new ticket in one transaction', () => {
    const settings = { moshtariNaghdiId: null } as unknown as RidedurTanzimat;
    /** Steps that refuse without settings and make ticket `id` numbered from the counter. */
    const steps = (id: string, refuseMake = false): NewTicketSteps<RidedurTanzimat> => ({
      context: ({ tanzimat }) => (tanzimat === null ? { ok: false, error: 'no settings' } : { ok: true, value: tanzimat }),
      make: (_ctx, n) => (refuseMake ? { ok: false, error: 'no weight' } : { ok: true, value: barname(id, { shomare: `APP-${n}` }) }),
    });

    it('numbers concurrent tickets apart, and gives each back with the open tickets', async () => {
      await store.setRidedurTanzimat(settings);
      await store.saveBarname(barname('old', { status: 'nahayi' }));
      const outcomes = await Promise.all(Array.from({ length: 12 }, (_, i) => store.createBarname('', steps(`n${i}`))));
      const numbers = outcomes.map((o) => (o.kind === 'created' ? o.stored.shomare : o.kind));
      expect([...numbers].sort()).toEqual(Array.from({ length: 12 }, (_, i) => `APP-${i + 1}`).sort());
      const last = outcomes.at(-1);
      expect(last?.kind === 'created' ? last.open.length : -1).toBe(12);
      expect(await store.nextCounter('barname')).toBe(13);
    });

    it.each<[string, () => Promise<void>, boolean, string, number]>([
      ['without settings, draws no number', () => store.clearRidedurTanzimat(), false, 'no settings', 1],
      ['with a refused ticket, keeps the number drawn', async () => undefined, true, 'no weight', 2],
    ])('refuses %s and stores nothing', async (_name, arrange, refuseMake, error, next) => {
      await store.setRidedurTanzimat(settings);
      await arrange();
      expect(await store.createBarname('', steps('a', refuseMake))).toEqual({ kind: 'refused', error });
      expect([await db.barname.count(), await store.nextCounter('barname')]).toEqual([0, next]);
    });

    it('gives the open ticket of the plate and writes nothing', async () => {
      await store.setRidedurTanzimat(settings);
      await store.saveBarname(barname('p', { plaqueNormal: 'P' }));
      expect(await store.createBarname('P', steps('a'))).toMatchObject({ kind: 'open', barname: { clientUuid: 'p' } });
      expect([await db.barname.count(), await store.nextCounter('barname')]).toEqual([1, 1]);
    });

    it('rejects a failed write and gives back neither the number nor the ticket', async () => {
      await store.setRidedurTanzimat(settings);
      const fail = () => {
        throw new Error('quota');
      };
      db.barname.hook('creating', fail);
      await expect(store.createBarname('', steps('a'))).rejects.toThrow('quota');
      db.barname.hook('creating').unsubscribe(fail);
      expect([await db.barname.count(), await store.nextCounter('barname')]).toEqual([0, 1]);
    });

    describe('made ahead from what the last one read', () => {
      interface Ctx {
        naghdi: string | null;
        khodroId: string | null;
      }
      /** Steps whose ticket carries what its context was made from: the settings' walk-in id and the vehicle. */
      const reading = (id: string, plate = ''): NewTicketSteps<Ctx> => ({
        context: ({ tanzimat, khodro }) =>
          tanzimat === null ? { ok: false, error: 'no settings' } : { ok: true, value: { naghdi: tanzimat.moshtariNaghdiId ?? null, khodroId: khodro?.id ?? null } },
        make: (ctx, n) => ({
          ok: true,
          value: barname(id, { shomare: `APP-${n}`, plaqueNormal: plate, moshtariId: ctx.naghdi, khodroId: ctx.khodroId }),
        }),
      });
      const firstTicket = async () => {
        await store.setRidedurTanzimat({ moshtariNaghdiId: 'n1' } as unknown as RidedurTanzimat);
        await store.putRidedurKhodro([{ id: 'k1', plaqueNormal: 'P' }]);
        expect(await store.createBarname('', reading('first'))).toMatchObject({ kind: 'created', stored: { shomare: 'APP-1' } });
        await store.getRidedurKhodroByPlaque('P');
      };
      const tickets = async () => (await db.barname.toArray()).map((t) => [t.clientUuid, t.shomare]).sort((a, b) => (a[1] < b[1] ? -1 : 1));

      // Each change is made straight in the database, as another page of the interface would make it.
      it.each<[string, () => Promise<unknown>, string, object, number]>([
        ['nothing changed', async () => undefined, '', { kind: 'created', stored: { shomare: 'APP-2', moshtariId: 'n1' } }, 3],
        ['another writer drew a number', () => db.counters.put({ name: 'barname', value: 7 }), '', { kind: 'created', stored: { shomare: 'APP-8' } }, 9],
        [
          'the settings changed',
          () => db.meta.put({ key: 'ridedurTanzimat', value: { moshtariNaghdiId: 'n2' } }),
          '',
          { kind: 'created', stored: { shomare: 'APP-2', moshtariId: 'n2' } },
          3,
        ],
        ['the settings are gone', () => db.meta.delete('ridedurTanzimat'), '', { kind: 'refused', error: 'no settings' }, 2],
        ['nothing changed, with the plate', async () => undefined, 'P', { kind: 'created', stored: { shomare: 'APP-2', khodroId: 'k1' } }, 3],
        [
          "the plate's vehicle changed",
          () => db.ridedurKhodro.bulkPut([{ id: 'k1', plaqueNormal: 'Q' }, { id: 'k2', plaqueNormal: 'P' }]),
          'P',
          { kind: 'created', stored: { shomare: 'APP-2', khodroId: 'k2' } },
          3,
        ],
        [
          'the plate got an open ticket',
          () => db.barname.put(barname('elsewhere', { plaqueNormal: 'P', shomare: 'APP-0' })),
          'P',
          { kind: 'open', barname: { clientUuid: 'elsewhere' } },
          2,
        ],
      ])('stores what the database holds when %s', async (_name, change, plate, outcome, next) => {
        await firstTicket();
        await change();
        expect(await store.createBarname(plate, reading('second', plate))).toMatchObject(outcome);
        // A ticket made from a stale read is rolled back with its number: only the answered ticket is stored.
        const second = 'stored' in outcome ? [['second', (outcome.stored as { shomare: string }).shomare]] : [];
        const before = plate !== '' && 'barname' in outcome ? [['elsewhere', 'APP-0']] : [];
        expect(await tickets()).toEqual([...before, ['first', 'APP-1'], ...second]);
        expect(await store.nextCounter('barname')).toBe(next);
      });

      it('rolls back a failed write and gives back neither the number nor the ticket', async () => {
        await firstTicket();
        const fail = () => {
          throw new Error('quota');
        };
        db.barname.hook('creating', fail);
        await expect(store.createBarname('', reading('second'))).rejects.toThrow('quota');
        db.barname.hook('creating').unsubscribe(fail);
        expect([await tickets(), await store.nextCounter('barname')]).toEqual([[['first', 'APP-1']], 2]);
      });
    });

    it('stores a demo ticket as a local demo ticket on the demo counter', async () => {
      await store.setRidedurTanzimat(settings);
      const outcome = await store.createDemoBarname('', steps('d', false));
      expect(outcome).toMatchObject({ kind: 'created', stored: { clientUuid: 'd', demo: true, syncState: 'local', shomare: 'APP-1' } });
      expect([await db.barname.count(), await store.nextCounter('demoBarname'), await store.nextCounter('barname')]).toEqual([0, 2, 1]);
    });
  });

  describe('demo tickets', () => {
    it('always stores them as local demo tickets, apart from real ones', async () => {
      await store.saveDemoBarname(barname('d1', { syncState: 'pending', plaqueNormal: 'P' }));
      await store.saveDemoBarname(barname('d0', { status: 'nahayi', plaqueNormal: 'P', tarikh: '2024-02-01T00:00:00.000Z' }));
      expect(await store.getDemoBarname('d1')).toMatchObject({ demo: true, syncState: 'local' });
      expect(await store.getBarname('d1')).toBeNull();
      expect((await store.findOpenDemoBarnameByPlaque('P'))?.clientUuid).toBe('d1');
      expect((await store.listOpenDemoBarname()).map((t) => t.clientUuid)).toEqual(['d1']);
      expect((await store.listDemoBarname({ limit: 1 })).map((t) => t.clientUuid)).toEqual(['d0']);
      expect(await store.countDemoBarname()).toBe(2);
      await store.deleteDemoBarname('d0');
      expect(await store.countDemoBarname()).toBe(1);
      await store.clearDemoBarname();
      expect(await store.countDemoBarname()).toBe(0);
    });
  });

  describe('outbox', () => {
    it('lists oldest first, finds unsent rows by ticket and kind, counts and updates them', async () => {
      await store.saveBarnameWithOutbox(barname('a'), outbox('a', { createdAt: '2024-01-03T00:00:00.000Z', status: 'sent' }));
      const errorId = await store.saveBarnameWithOutbox(barname('a'), outbox('a', { createdAt: '2024-01-02T00:00:00.000Z', status: 'error' }));
      const pendingId = await store.saveBarnameWithOutbox(barname('a'), outbox('a', { createdAt: '2024-01-01T00:00:00.000Z' }));
      await store.saveBarnameWithOutbox(barname('b'), outbox('b', { kind: 'other' }));

      expect((await store.listOutbox()).map((r) => r.createdAt)).toEqual([
        '2024-01-01T00:00:00.000Z',
        '2024-01-01T09:00:00.000Z',
        '2024-01-02T00:00:00.000Z',
        '2024-01-03T00:00:00.000Z',
      ]);
      expect((await store.findUnsentOutboxByClientUuid('a', 'barname'))?.id).toBe(errorId);
      expect(await store.findUnsentOutboxByClientUuid('b', 'barname')).toBeNull();
      expect(await store.countUnsentOutbox()).toBe(3);

      expect(await store.updateOutbox(errorId, { status: 'sent', message: null, attempts: 2 })).toBe(true);
      expect(await store.updateOutbox(12345, { status: 'sent' })).toBe(false);
      expect((await store.findUnsentOutboxByClientUuid('a', 'barname'))?.id).toBe(pendingId);
      expect(await store.countUnsentOutbox()).toBe(2);
      expect(await db.outbox.get(errorId)).toMatchObject({ status: 'sent', attempts: 2, message: null });
    });

    it('lists every row of one ticket and kind, sent ones included, in id order', async () => {
      const sent = await store.saveBarnameWithOutbox(barname('a'), outbox('a', { status: 'sent' }));
      const error = await store.saveBarnameWithOutbox(barname('a'), outbox('a', { status: 'error' }));
      await store.saveBarnameWithOutbox(barname('a'), outbox('a', { kind: 'other' }));
      await store.saveBarnameWithOutbox(barname('b'), outbox('b'));
      expect((await store.listOutboxByClientUuid('a', 'barname')).map((r) => [r.id, r.status])).toEqual([
        [sent, 'sent'],
        [error, 'error'],
      ]);
      expect(await store.listOutboxByClientUuid('c', 'barname')).toEqual([]);
    });
  });

  describe('counters', () => {
    it('starts at 1, hands out distinct numbers to concurrent callers and keeps sequences apart', async () => {
      expect(await store.nextCounter('barname')).toBe(1);
      const numbers = await Promise.all(Array.from({ length: 20 }, () => store.nextCounter('barname')));
      expect([...numbers].sort((x, y) => x - y)).toEqual(Array.from({ length: 20 }, (_, i) => i + 2));
      expect(await store.nextCounter('demoBarname')).toBe(1);
    });
  });

  describe('settings', () => {
    it.each<[string, unknown, unknown]>([
      ['nothing stored gives the defaults', undefined, { receiptPrinter: '', sheetPrinter: '', receiptWidthMm: 80 }],
      [
        'a record without the width takes the default width',
        { receiptPrinter: 'roll', sheetPrinter: 'a4' },
        { receiptPrinter: 'roll', sheetPrinter: 'a4', receiptWidthMm: 80 },
      ],
      ['an undefined field takes its default', { receiptWidthMm: undefined, receiptPrinter: 'r' }, { receiptPrinter: 'r', sheetPrinter: '', receiptWidthMm: 80 }],
      ['a stored value that is no record is ignored', 'garbage', { receiptPrinter: '', sheetPrinter: '', receiptWidthMm: 80 }],
      ['a full record', { receiptPrinter: 'r', sheetPrinter: 's', receiptWidthMm: 58 }, { receiptPrinter: 'r', sheetPrinter: 's', receiptWidthMm: 58 }],
    ])('print settings: %s', async (_name, stored, expected) => {
      if (stored !== undefined) await db.meta.put({ key: 'printSettings', value: stored });
      expect(await store.getPrintSettings()).toEqual(expected);
    });

    it('returns a fresh defaults record every time', async () => {
      const first = await store.getPrintSettings();
      first.receiptWidthMm = 58;
      expect((await store.getPrintSettings()).receiptWidthMm).toBe(80);
    });

    it.each<[string, unknown, boolean]>([
      ['missing row', undefined, false],
      ['true', true, true],
      ['false', false, false],
      ['the text true', 'true', false],
      ['one', 1, false],
    ])('demo mode for %s', async (_name, stored, expected) => {
      if (stored !== undefined) await db.meta.put({ key: 'demoMode', value: stored });
      expect(await store.getDemoMode()).toBe(expected);
    });

    it('stores the hardware settings, the demo flag and the print settings', async () => {
      expect(await store.getHardwareSettings()).toBeNull();
      await store.setHardwareSettings({ transport: 'tcp', tcpAddr: '127.0.0.1:4001' });
      expect(await store.getHardwareSettings()).toEqual({ transport: 'tcp', tcpAddr: '127.0.0.1:4001' });
      await store.setDemoMode(true);
      expect(await store.getDemoMode()).toBe(true);
      await store.setPrintSettings({ receiptPrinter: 'r', sheetPrinter: '', receiptWidthMm: 58 });
      expect((await store.getPrintSettings()).receiptWidthMm).toBe(58);
    });
  });

  describe('synchronisation marks', () => {
    it('gives nothing before they are set and keeps the other entities when one mark changes', async () => {
      expect(await store.getLastPull()).toEqual({});
      expect(await store.getCustomerFullPullAt()).toBeNull();
      expect(await store.getLastSyncAt()).toBeNull();
      await Promise.all([
        store.setLastPullSince('kala', 's1'),
        store.setLastPullSince('customer', 's2'),
        store.setLastPullSince('kala', 's3'),
      ]);
      expect(await store.getLastPull()).toEqual({ kala: { since: 's3' }, customer: { since: 's2' } });
      await store.setCustomerFullPullAt(1700000000000);
      await store.setLastSyncAt('2024-01-01T00:00:00.000Z');
      expect(await store.getCustomerFullPullAt()).toBe(1700000000000);
      expect(await store.getLastSyncAt()).toBe('2024-01-01T00:00:00.000Z');
    });
  });

  describe('data owner and the company wipe', () => {
    it('adopts a first owner only', async () => {
      expect(await store.getDataOwner()).toBeNull();
      await store.adoptDataOwner('c1');
      await store.adoptDataOwner('c2');
      expect(await store.getDataOwner()).toBe('c1');
    });

    it('wipes business data, keeps counters and personal rows, and records the new owner or none', async () => {
      await store.adoptDataOwner('c1');
      await store.putKala([{ id: 'k', name: 'k' }]);
      await store.putCustomer([{ id: 'c', name: 'c' }]);
      await store.putRidedurKhodro([{ id: 'v', plaqueNormal: 'P' }]);
      await store.putRidedurMaghsad([{ id: 'm' }]);
      await store.putRidedurKalaTanzim([{ id: 't', kalaId: 'k' }]);
      await store.saveBarnameWithOutbox(barname('a'), outbox('a'));
      await store.saveDemoBarname(barname('d'));
      await store.setRidedurTanzimat({ moshtariNaghdiId: 'cash' });
      await store.setLastPullSince('kala', 's');
      await store.setCustomerFullPullAt(1);
      await store.setLastSyncAt('2024-01-01T00:00:00.000Z');
      const kept = {
        session: { username: 'u', companyId: 'c1', salMaliId: 's' },
        bootstrap: { data: {}, fetchedAt: 1 },
        hardwareSettings: { transport: 'serial' },
        demoMode: true,
        printSettings: { receiptPrinter: 'r', sheetPrinter: '', receiptWidthMm: 58 },
      };
      await db.meta.bulkPut(Object.entries(kept).map(([key, value]) => ({ key, value })));
      expect(await store.nextCounter('barname')).toBe(1);
      expect(await store.nextCounter('barname')).toBe(2);

      await store.clearBusinessData('c2');
      for (const table of ['ridedurKhodro', 'ridedurMaghsad', 'ridedurKalaTanzim', 'kala', 'customer', 'barname', 'demoBarname', 'outbox']) {
        expect(await db.table(table).count(), table).toBe(0);
      }
      const meta = Object.fromEntries((await db.meta.toArray()).map((row) => [row.key, row.value]));
      expect(meta).toEqual({ ...kept, dataOwner: { companyId: 'c2' } });
      expect(await store.nextCounter('barname')).toBe(3);

      await store.clearBusinessData(null);
      expect(await store.getDataOwner()).toBeNull();
      expect(await db.meta.get('dataOwner')).toBeUndefined();
    });

    it('waits for a running job under the company lock before wiping', async () => {
      let release!: () => void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      const sync = store.companyLock(async () => {
        await gate;
        await store.putKala([{ id: 'late', name: 'late' }]);
      });
      const wipe = store.clearBusinessData('c2');
      const after = store.companyLock(() => store.putKala([{ id: 'after', name: 'after' }]));
      release();
      await Promise.all([sync, wipe, after]);
      expect((await store.listKala()).map((k) => k.id)).toEqual(['after']);
    });

    it('leaves every row in place when the wipe fails part way', async () => {
      await store.adoptDataOwner('c1');
      await store.putKala([{ id: 'k', name: 'k' }]);
      await store.setLastSyncAt('2024-01-01T00:00:00.000Z');
      const unclonable = (() => 'c2') as unknown as string;
      await expect(store.clearBusinessData(unclonable)).rejects.toBeTruthy();
      expect(await store.getDataOwner()).toBe('c1');
      expect(await db.kala.count()).toBe(1);
      expect(await store.getLastSyncAt()).toBe('2024-01-01T00:00:00.000Z');
      await expect(store.clearBusinessData('c2')).resolves.toBeUndefined();
    });
  });
});
