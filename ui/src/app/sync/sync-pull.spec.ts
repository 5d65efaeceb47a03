import { HttpErrorResponse } from '@angular/common/http';
import { TestBed } from '@angular/core/testing';

import { SyncWorld, queueDirect, syncWorld, until } from '../../testing/sync-test-support';
import type { PullItem } from '../cloud/api-types';

const kT0 = '2024-03-01T12:00:00.000Z';
const kT1 = '2024-03-01T12:05:00.000Z';
const customer = (id: string, fields: Record<string, unknown> = {}) => ({ id, name: `customer ${id}`, ...fields }) as PullItem & { name: string };

describe('SyncService pull', () => {
  let world: SyncWorld;
  let { sync, store, server, db, logged, warned } = {} as SyncWorld;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: Date.parse(kT0) });
    world = syncWorld();
    ({ sync, store, server, db, logged, warned } = world);
  });
  afterEach(() => world.dispose());

  const asked = () => server.pulls.map((c) => [c.entity, c.since, c.cursor].join(' ').trim());

  it('pulls every entity in order, page by page, and marks each with its first page time', async () => {
    server.pages = {
      ridedurTanzimat: [{ items: [{ id: 't', moshtariNaghdiId: 'cash' }] }],
      kala: [
        { items: [{ id: 'k1', name: 'sand', sellPrice: 900000 }], serverTime: kT0 },
        { items: [{ id: 'k2', name: 'gravel', sellPrice: null, darsadeMaliat: 9, deleted: 'yes' } as unknown as PullItem], serverTime: kT1 },
      ],
      customer: [{ items: [customer('c1', { mande: -12500, saghfEtebar: 0, activeMablaghHamkar: 'true' })] }],
      ridedurKhodro: [{ items: [{ id: 'v1', plaque: '12 ب 345 ایران 67' }, { id: 'v2', plaque: 'x', plaqueNormal: '99ج99999' }] }],
      ridedurMaghsad: [{ items: [{ id: 'm1', name: 'yard', extra: 1 }] }],
      ridedurKalaTanzim: [{ items: [{ id: 42, kalaId: 'k1', vahed: 'ton' } as unknown as PullItem] }],
    };
    await sync.pullAll();
    expect(asked()).toEqual([
      'ridedurTanzimat',
      'kala',
      'kala  kala#1',
      'customer',
      'ridedurKhodro',
      'ridedurMaghsad',
      'ridedurKalaTanzim',
    ]);
    expect(await store.getRidedurTanzimat()).toMatchObject({ moshtariNaghdiId: 'cash' });
    expect(await store.getKala('k1')).toEqual({
      id: 'k1', code: '', name: 'sand', vahedName: '', sellPrice: '900000', hamkarPrice: null,
      darsadeMaliat: null, updatedAt: null, deleted: false,
    });
    expect(await store.getKala('k2')).toMatchObject({ sellPrice: '0', darsadeMaliat: 9, deleted: false });
    expect(await store.getCustomer('c1')).toMatchObject({
      mande: '-12500', mandeAt: kT0, saghfEtebar: '0', activeMablaghHamkar: false, mobile: '',
    });
    expect((await store.getRidedurKhodroByPlaque('12ب34567'))?.id).toBe('v1');
    expect((await store.getRidedurKhodroByPlaque('99ج99999'))?.id).toBe('v2');
    expect(await store.listRidedurMaghsad()).toEqual([{ id: 'm1', name: 'yard', extra: 1 }]);
    expect((await store.getRidedurKalaTanzim('k1'))?.id).toBe('42');
    const marks = await store.getLastPull();
    expect(marks['kala']).toEqual({ since: kT0 });
    expect(await store.getCustomerFullPullAt()).toBe(Date.parse(kT0));
    expect(sync.lastSyncAt()).toBe(kT0);
    expect(await store.getLastSyncAt()).toBe(kT0);
  });

  it('asks from the marks next time; customers come whole again 30 minutes after the last full pull', async () => {
    await sync.pullAll();
    server.pulls.length = 0;
    vi.setSystemTime(Date.parse(kT0) + 1_799_999);
    await sync.pullAll();
    expect(asked()).toEqual([
      'ridedurTanzimat',
      `kala ${kT0}`,
      `customer ${kT0}`,
      `ridedurKhodro ${kT0}`,
      `ridedurMaghsad ${kT0}`,
      `ridedurKalaTanzim ${kT0}`,
    ]);
    server.pulls.length = 0;
    vi.setSystemTime(Date.parse(kT0) + 1_800_000);
    await sync.pullAll();
    expect(asked()[2]).toBe('customer');
  });

  it.each<[string, { items: PullItem[] }[], boolean]>([
    ['keeps the settings when a later page is empty', [{ items: [{ id: 't', a: 1 }] }, { items: [] }], true],
    ['deletes them when no page gave any', [{ items: [] }, { items: [] }], false],
  ])('weighbridge settings: %s', async (_name, pages, kept) => {
    await store.setRidedurTanzimat({ a: 0 });
    server.pages = { ridedurTanzimat: pages };
    await sync.pullAll();
    expect((await store.getRidedurTanzimat()) !== null).toBe(kept);
  });

  it('prunes after a full pull only, and stores deletions of an incremental one', async () => {
    await store.putCustomer([customer('gone'), customer('kept')]);
    server.pages = { customer: [{ items: [customer('kept')] }, { items: [customer('new')] }] };
    await sync.pullAll();
    expect((await store.listCustomer()).map((c) => c.id).sort()).toEqual(['kept', 'new']);

    await store.putKala([{ id: 'local', name: 'x' }]);
    await store.setLastPullSince('kala', kT0);
    server.pages = { kala: [{ items: [{ id: 'k1', name: 'a' }, { id: 'new', deleted: true }] }] };
    await store.putKala([{ id: 'new', name: 'b' }]);
    await sync.pullAll();
    expect((await store.listKala()).map((k) => k.id).sort()).toEqual(['k1', 'local']);
  });

  it('skips and logs an item without an id and stores the rest of its page', async () => {
    server.pages = { ridedurMaghsad: [{ items: [{ name: 'no id' } as unknown as PullItem, { id: 'm1', name: 'yard' }] }] };
    await sync.pullAll();
    expect((await store.listRidedurMaghsad()).map((m) => m.id)).toEqual(['m1']);
    expect(warned).toHaveBeenCalledTimes(1);
    expect(logged).not.toHaveBeenCalled();
  });

  it('stops at a failed entity, keeping what was written and its old mark, and logs all but a lost answer', async () => {
    await store.setLastPullSince('customer', 'old');
    server.pullFailure = { customer: new HttpErrorResponse({ status: 500, statusText: 'Server Error' }) };
    server.pages = { kala: [{ items: [{ id: 'k1', name: 'a' }] }] };
    await sync.pullAll();
    expect(asked()).toEqual(['ridedurTanzimat', 'kala', 'customer']);
    expect(await store.getKala('k1')).not.toBeNull();
    expect((await store.getLastPull())['customer']).toEqual({ since: 'old' });
    expect(sync.lastSyncAt()).toBeNull();
    expect(logged).toHaveBeenCalledWith('[sync] دریافت اطلاعات failed', expect.any(HttpErrorResponse));

    logged.mockClear();
    server.pullFailure = { customer: new HttpErrorResponse({ status: 0 }) };
    await sync.pullAll();
    server.pullFailure = { customer: new HttpErrorResponse({ status: 401 }) };
    await sync.pullAll();
    world.online.set(false);
    server.pullFailure = { customer: new HttpErrorResponse({ status: 502 }) };
    await sync.pullAll();
    expect(logged).not.toHaveBeenCalled();
  });

  it('writes nothing more once the company changes between pages', async () => {
    server.pages = { kala: [{ items: [{ id: 'k1', name: 'a' }] }, { items: [{ id: 'k2', name: 'b' }] }] };
    server.beforePage = (call) => {
      if (call.cursor === 'kala#1') world.company.set('102');
    };
    await sync.pullAll();
    expect((await store.listKala()).map((k) => k.id)).toEqual(['k1']);
    expect((await store.getLastPull())['kala']).toBeUndefined();
    expect(asked().at(-1)).toBe('kala  kala#1');
    expect(logged).not.toHaveBeenCalled();
  });

  it('starts with the login: push and pull whenever it may sync, on the two-minute timer and when the network is back', async () => {
    world.state.set('loggedOut');
    await queueDirect(1);
    sync.start();
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(server.pulls).toEqual([]);

    world.state.set('ready');
    TestBed.tick();
    await until(() => server.pulls.length === 6 && server.pushes.length === 1 && !sync.syncing(), 'the pass after login');

    world.company.set('102');
    TestBed.tick();
    await until(() => server.pulls.length === 12, 'the pass after choosing a company');

    await vi.advanceTimersByTimeAsync(120_000);
    await until(() => server.pulls.length === 18, 'the timer pass');

    world.networkBack();
    await until(() => server.pulls.length === 24, 'the pass when the network is back');
    await until(() => !sync.syncing(), 'the push when the network is back');
    await sync.pullAll();
    expect(logged).not.toHaveBeenCalled();
  });
});
