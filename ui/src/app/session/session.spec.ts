import { HttpErrorResponse, provideHttpClient, withInterceptors } from '@angular/common/http';
import { HttpTestingController, TestRequest, provideHttpClientTesting } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { provideFakeIndexedDb } from '../../testing/fake-indexed-db';
import { apiInterceptor } from '../cloud/api-interceptor';
import { kServerUrlKey } from '../cloud/server-address';
import { CLOCK, FakeClock } from '../platform/clock';
import { FakePlatform, provideFakePlatform } from '../platform/platform';
import { APP_DB, AppDb } from '../store/app-db';
import { LocalStore } from '../store/local-store';
import type { Barname } from '../tickets/barname';
import { BARNAME_SESSION } from '../tickets/barname-ports';
import { kOfflineWindowMs } from './session-rules';
import { Session, SessionRefusal, kSessionTickMs, provideSession } from './session';
import { kLoginRefusalText, kLogoutRefusalText, kUnsentSwitchRefusalText } from './texts';

const kBase = 'https://acc.example.ir';
const kBoot = `${kBase}/api/v1/customer/ridedur/app/bootstrap`;
const kNow = Date.UTC(2026, 5, 1, 8, 0, 0);

const bootA = {
  salMali: { id: 1404, name: '۱۴۰۴' },
  salMaliList: [
    { id: 1403, name: '۱۴۰۳' },
    { id: 1404, name: '۱۴۰۴' },
  ],
  user: { id: 77, name: 'علی رضایی' },
  company: { name: 'شن و ماسه البرز' },
  can: { barnameCreate: true, vaznDasti: true, vaznKhali: false, gheymat: 'yes', tanzimDastgah: true, daryaft: false, pardakht: false },
};
const bootB = { salMali: { id: 'b-1', name: '۱۴۰۴' }, user: { id: 78, name: '' }, company: { name: 'آجر تهران' }, can: {} };

interface Seed {
  token?: string | null;
  session?: unknown;
  bootstrap?: { data: unknown; fetchedAt: number };
  owner?: string;
  unsent?: number;
  open?: number;
  kala?: boolean;
}

function setUp(options: { secretSet?: (args: Record<string, unknown>) => unknown } = {}) {
  localStorage.setItem(kServerUrlKey, kBase);
  const secrets = new Map<string, string>();
  const platform = new FakePlatform(true)
    .handle('secret_get', (args) => secrets.get(String(args['key'])) ?? null)
    .handle(
      'secret_set',
      options.secretSet ??
        ((args) => {
          if (args['value'] === null) secrets.delete(String(args['key']));
          else secrets.set(String(args['key']), String(args['value']));
          return null;
        }),
    );
  const clock = new FakeClock(kNow);
  TestBed.configureTestingModule({
    providers: [
      provideHttpClient(withInterceptors([apiInterceptor])),
      provideHttpClientTesting(),
      provideSession(),
      provideFakeIndexedDb(),
      provideFakePlatform(platform),
      { provide: CLOCK, useValue: clock },
    ],
  });
  const db = TestBed.inject(APP_DB);
  const backend = TestBed.inject(HttpTestingController);

  async function seed(s: Seed): Promise<void> {
    if (s.token) secrets.set('auth_token', s.token);
    if (s.session) await db.meta.put({ key: 'session', value: s.session });
    if (s.bootstrap) await db.meta.put({ key: 'bootstrap', value: s.bootstrap });
    if (s.owner) await db.meta.put({ key: 'dataOwner', value: { companyId: s.owner } });
    for (let i = 0; i < (s.unsent ?? 0); i++) {
      await db.outbox.add({
        kind: 'barname',
        clientUuid: `u${i}`,
        payload: {},
        status: i % 2 === 0 ? 'pending' : 'error',
        message: null,
        attempts: 0,
        createdAt: '2026-06-01T07:00:00.000Z',
        updatedAt: '2026-06-01T07:00:00.000Z',
      });
    }
    for (let i = 0; i < (s.open ?? 0); i++) {
      await db.barname.put({ clientUuid: `open${i}`, status: 'baz', plaqueNormal: '', tarikh: '2026-06-01', syncState: 'local' } as unknown as Barname);
    }
    if (s.kala) await db.kala.put({ id: 'k1', name: 'شن' });
  }

  /** Waits (bounded) until exactly one request matches and gives it. */
  async function next(url: string): Promise<TestRequest> {
    for (let i = 0; i < 500; i++) {
      const found = backend.match((req) => req.urlWithParams === url);
      if (found.length > 1) throw new Error(`${found.length} requests for ${url}`);
      if (found.length === 1) return found[0];
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    throw new Error(`no request for ${url}`);
  }

  return { secrets, platform, clock, db, backend, seed, next, store: () => TestBed.inject(LocalStore), session: () => TestBed.inject(Session) };
}

const fail = (req: TestRequest, status: number, body: object = { message: 'x' }) =>
  status === 0 ? req.error(new ProgressEvent('error')) : req.flush(body, { status, statusText: 'E' });

async function rowOf(db: AppDb, key: string): Promise<unknown> {
  return (await db.meta.get(key))?.value;
}

afterEach(() => localStorage.clear());

describe('Session start', () => {
  it('starts offline with a fresh cache and closes the window on the session clock', async () => {
    const t = setUp();
    await t.seed({
      token: 'T1',
      session: { username: 'ali', companyId: '12', salMaliId: '1404' },
      bootstrap: { data: bootA, fetchedAt: kNow - 604_700_000 },
    });
    const session = t.session();
    await session.init();
    expect(session.state()).toBe('offlineReady');
    expect(session.canUse()).toBe(true);
    expect(session.can().tanzimDastgah).toBe(true);
    expect(session.can().gheymat).toBe(false);
    const boot = await t.next(kBoot);
    expect(boot.request.headers.get('Authorization')).toBe('Bearer T1');
    expect(boot.request.headers.get('companyId')).toBe('12');
    expect(boot.request.headers.get('salMaliId')).toBe('1404');
    t.clock.advance(kSessionTickMs);
    expect(session.canUse()).toBe(true);
    t.clock.advance(kSessionTickMs);
    expect(session.canUse()).toBe(false);
    boot.flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    expect(session.canUse()).toBe(true);
    expect(session.fetchedAt()).toBe(t.clock.now());
  });

  it('starts expired without a cache and becomes ready on the background answer, its year as text', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: 12, salMaliId: 1403 } });
    const session = t.session();
    await session.init();
    expect(session.state()).toBe('expired');
    expect(session.canUse()).toBe(false);
    expect(session.companyId()).toBe('12');
    expect(await t.store().getDataOwner()).toBe('12');
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    expect(session.salMaliId()).toBe('1404');
    expect(session.userName()).toBe('علی رضایی');
    expect(session.companyName()).toBe('شن و ماسه البرز');
    expect(session.userId()).toBe('77');
    // The ticket service sees the operator's numeric id as text, and the permissions.
    const seen = TestBed.inject(BARNAME_SESSION);
    expect(seen.data()).toEqual({ user: { id: '77', name: 'علی رضایی' } });
    expect(seen.can().vaznDasti).toBe(true);
    expect(await rowOf(t.db, 'session')).toEqual({ username: 'ali', companyId: '12', salMaliId: '1404' });
  });

  const loggedOutCases: { name: string; token: string | null; failRead: boolean }[] = [
    { name: 'no token but a stored company', token: null, failRead: false },
    { name: 'a credential store that fails', token: 'T1', failRead: true },
  ];
  it.each(loggedOutCases)('starts logged out with $name', async ({ token, failRead }) => {
    const t = setUp();
    if (failRead) t.platform.handle('secret_get', () => { throw 'the keyring is locked'; });
    await t.seed({ token, session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow } });
    const session = t.session();
    await session.init();
    expect(session.state()).toBe('loggedOut');
    expect(session.canUse()).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 20));
    t.backend.expectNone(kBoot);
  });

  it('asks once more without the fiscal year after a 403, and takes the answer\'s year', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: '1399' }, bootstrap: { data: bootA, fetchedAt: kNow } });
    const session = t.session();
    await session.init();
    fail(await t.next(kBoot), 403);
    const second = await t.next(kBoot);
    expect(second.request.headers.get('salMaliId')).toBeNull();
    expect(second.request.headers.get('companyId')).toBe('12');
    second.flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    expect(session.salMaliId()).toBe('1404');
  });
});

describe('Session bootstrap failures', () => {
  const cases: { name: string; age: number; status: number; outcome: 'held' | 'fails'; state: string }[] = [
    { name: 'no answer inside the window keeps the cache', age: 1000, status: 0, outcome: 'held', state: 'offlineReady' },
    { name: '503 inside the window keeps the cache', age: 1000, status: 503, outcome: 'held', state: 'offlineReady' },
    { name: '429 inside the window keeps the cache', age: 1000, status: 429, outcome: 'held', state: 'offlineReady' },
    { name: '502 outside the window fails', age: kOfflineWindowMs + 1, status: 502, outcome: 'fails', state: 'ready' },
    { name: '404 inside the window fails', age: 1000, status: 404, outcome: 'fails', state: 'ready' },
    { name: '400 inside the window fails', age: 1000, status: 400, outcome: 'fails', state: 'ready' },
  ];
  it.each(cases)('$name', async ({ age, status, outcome, state }) => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow - 10 } });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    t.clock.set(session.fetchedAt()! + age);
    const result = session.bootstrap().then((data) => ({ data }), (error: unknown) => ({ error }));
    fail(await t.next(kBoot), status);
    const settled = await result;
    if (outcome === 'held') expect(settled).toEqual({ data: bootA });
    else expect((settled as { error: HttpErrorResponse }).error.status).toBe(status);
    expect(session.state()).toBe(state);
  });

  it('marks the login expired on a 401 to any cloud call but not while logged out', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow } });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    const list = session.companies().catch(() => null);
    fail(await t.next(`${kBase}/api/v1/customer/basic_info?items=companies`), 401);
    await list;
    expect(session.state()).toBe('expired');
    expect(session.canUse()).toBe(true);

    const fresh = setUpLoggedOut();
    await fresh.session.init();
    const again = fresh.session.companies().catch(() => null);
    fail(await fresh.t.next(`${kBase}/api/v1/customer/basic_info?items=companies`), 401);
    await again;
    expect(fresh.session.state()).toBe('loggedOut');
  });
});

function setUpLoggedOut() {
  TestBed.resetTestingModule();
  const t = setUp();
  return { t, session: t.session() };
}

describe('Session login', () => {
  it('logs in afresh: token stored, no company, the session row written', async () => {
    const t = setUp();
    const session = t.session();
    await session.init();
    const done = session.login('  ali  ', 'p@ss', ' 4821 ', 'c-1');
    const req = await t.next(`${kBase}/api/v1/customer/login`);
    expect(req.request.body).toEqual({ username: 'ali', password: 'p@ss', captcha: '4821', captchaId: 'c-1' });
    req.flush({ token: 'T2' });
    await done;
    expect(session.state()).toBe('needCompany');
    expect(session.token()).toBe('T2');
    expect(t.secrets.get('auth_token')).toBe('T2');
    expect(await rowOf(t.db, 'session')).toEqual({ username: 'ali', companyId: null, salMaliId: null });
  });

  it('fails on an answer without a token', async () => {
    const t = setUp();
    const session = t.session();
    await session.init();
    const done = session.login('ali', 'p', '', '').catch((e: unknown) => e);
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: '' });
    expect(((await done) as Error).message).toBe('پاسخ ورود نامعتبر است');
    expect(session.state()).toBe('loggedOut');
  });

  it('refuses another user while one ticket is refused by the server, and sends nothing', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow }, unsent: 2 });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    const refused = await session.login('reza', 'p', '', '').catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(SessionRefusal);
    expect((refused as SessionRefusal).message).toBe(kLoginRefusalText);
    t.backend.expectNone(`${kBase}/api/v1/customer/login`);
  });

  it('keeps the company for the same user and runs the bootstrap', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: '1404' }, bootstrap: { data: bootA, fetchedAt: kNow - 1000 }, unsent: 2 });
    const session = t.session();
    await session.init();
    fail(await t.next(kBoot), 401);
    await vi.waitFor(() => expect(session.state()).toBe('expired'));
    const done = session.login(' ali', 'p', '', '');
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: 'T2' });
    const boot = await t.next(kBoot);
    expect(boot.request.headers.get('Authorization')).toBe('Bearer T2');
    expect(boot.request.headers.get('companyId')).toBe('12');
    boot.flush(bootA);
    await done;
    expect(session.state()).toBe('ready');
    expect(session.companyId()).toBe('12');
  });

  const sameUserCases: {
    name: string;
    age: number;
    status: number;
    outcome: 'ok' | 'fails';
    state: string;
    company: string | null;
  }[] = [
    { name: '401 clears the company', age: 1000, status: 401, outcome: 'ok', state: 'needCompany', company: null },
    { name: '404 clears the company', age: 1000, status: 404, outcome: 'ok', state: 'needCompany', company: null },
    { name: 'no answer inside the window works offline', age: 1000, status: 0, outcome: 'ok', state: 'offlineReady', company: '12' },
    { name: '400 inside the window works offline', age: 1000, status: 400, outcome: 'ok', state: 'offlineReady', company: '12' },
    { name: 'no answer past the window fails the login', age: kOfflineWindowMs + 1, status: 0, outcome: 'fails', state: 'offlineReady', company: '12' },
    { name: '500 past the window fails the login', age: kOfflineWindowMs + 1, status: 500, outcome: 'fails', state: 'offlineReady', company: '12' },
  ];
  it.each(sameUserCases)('same user, bootstrap failing: $name', async ({ age, status, outcome, state, company }) => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow - age } });
    const session = t.session();
    await session.init();
    fail(await t.next(kBoot), 503);
    const done = session.login('ali', 'p', '', '').then(() => 'ok', (e: unknown) => e);
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: 'T2' });
    fail(await t.next(kBoot), status);
    const settled = await done;
    if (outcome === 'ok') expect(settled).toBe('ok');
    else expect((settled as HttpErrorResponse).status).toBe(status);
    expect(session.state()).toBe(state);
    expect(session.companyId()).toBe(company);
    if (outcome === 'fails') expect(session.canUse()).toBe(false);
  });

  it('changes nothing when the new token cannot be stored', async () => {
    const t = setUp({ secretSet: () => { throw 'the keyring is locked'; } });
    t.secrets.set('auth_token', 'T1');
    await t.seed({ session: { username: 'ali', companyId: '12', salMaliId: '1404' }, bootstrap: { data: bootA, fetchedAt: kNow } });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    const done = session.login('reza', 'p', '', '').catch((e: unknown) => e);
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: 'T2' });
    expect(await done).toBe('the keyring is locked');
    expect([session.token(), session.username(), session.companyId(), session.salMaliId()]).toEqual(['T1', 'ali', '12', '1404']);
    expect(session.data()).toEqual(bootA);
    expect(session.state()).toBe('ready');
    expect((await rowOf(t.db, 'bootstrap')) as object).toHaveProperty('data');
    expect(await rowOf(t.db, 'session')).toEqual({ username: 'ali', companyId: '12', salMaliId: '1404' });
  });
});

describe('Session company choice', () => {
  async function loggedIn(seed: Seed = {}) {
    const t = setUp();
    await t.seed({
      token: 'T1',
      session: { username: 'ali', companyId: '12', salMaliId: '1404' },
      bootstrap: { data: bootA, fetchedAt: kNow - 1000 },
      owner: '12',
      ...seed,
    });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    return { t, session };
  }

  it('previews a company on its own request and leaves the session company alone', async () => {
    const { t, session } = await loggedIn();
    const preview = session.previewCompany('13');
    const req = await t.next(kBoot);
    expect(req.request.headers.get('companyId')).toBe('13');
    expect(req.request.headers.get('salMaliId')).toBeNull();
    expect([session.companyId(), session.salMaliId()]).toEqual(['12', '1404']);
    const other = session.companies();
    const list = await t.next(`${kBase}/api/v1/customer/basic_info?items=companies`);
    expect(list.request.headers.get('companyId')).toBe('12');
    expect(list.request.headers.get('salMaliId')).toBe('1404');
    list.flush({ companies: [] });
    await other;
    req.flush(bootA);
    expect(await preview).toEqual({
      current: { id: '1404', name: '۱۴۰۴' },
      years: [
        { id: '1403', name: '۱۴۰۳' },
        { id: '1404', name: '۱۴۰۴' },
      ],
    });
    expect([session.companyId(), session.salMaliId(), session.state()]).toEqual(['12', '1404', 'ready']);
  });

  it('offers only the current year when the preview lists none', async () => {
    const { t, session } = await loggedIn();
    const preview = session.previewCompany('13');
    (await t.next(kBoot)).flush(bootB);
    expect(await preview).toEqual({ current: { id: 'b-1', name: '۱۴۰۴' }, years: [{ id: 'b-1', name: '۱۴۰۴' }] });
  });

  it('refuses another company while tickets are unsent, and keeps the owner even with them', async () => {
    const { t, session } = await loggedIn({ unsent: 1 });
    const refused = await session.selectCompany('13', 'b-1').catch((e: unknown) => e);
    expect((refused as SessionRefusal).message).toBe(kUnsentSwitchRefusalText);
    expect(session.companyId()).toBe('12');
    const kept = session.selectCompany('12', '1403');
    (await t.next(kBoot)).flush(bootA);
    await kept;
    expect(await t.store().countUnsentOutbox()).toBe(1);
  });

  it('wipes the local data before the bootstrap of another company', async () => {
    const { t, session } = await loggedIn({ kala: true });
    const done = session.selectCompany('13', 'b-1');
    const req = await t.next(kBoot);
    expect(req.request.headers.get('companyId')).toBe('13');
    expect(req.request.headers.get('salMaliId')).toBe('b-1');
    expect(await t.db.kala.count()).toBe(0);
    req.flush(bootB);
    await done;
    expect([session.companyId(), session.salMaliId(), session.state()]).toEqual(['13', 'b-1', 'ready']);
    expect(await t.store().getDataOwner()).toBe('13');
    expect(await rowOf(t.db, 'session')).toEqual({ username: 'ali', companyId: '13', salMaliId: 'b-1' });
  });

  const failures: { name: string; status: number }[] = [
    { name: 'no answer (a cached answer of the old company is held)', status: 0 },
    { name: 'server failing', status: 503 },
    { name: '403 (no retry without the year)', status: 403 },
  ];
  it.each(failures)('fails and restores the previous company on $name', async ({ status }) => {
    const { t, session } = await loggedIn();
    const done = session.selectCompany('13', 'b-1').catch((e: unknown) => e);
    fail(await t.next(kBoot), status);
    const failure = (await done) as HttpErrorResponse;
    expect(failure.status).toBe(status);
    expect([session.companyId(), session.salMaliId(), session.state()]).toEqual(['12', '1404', 'ready']);
    expect(await t.store().getDataOwner()).toBe('12');
    expect(t.backend.match(kBoot)).toEqual([]);
  });
});

describe('Session logout and late answers', () => {
  it('refuses a logout while tickets are unsent; otherwise forgets everything', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow }, unsent: 3 });
    const session = t.session();
    await session.init();
    (await t.next(kBoot)).flush(bootA);
    await vi.waitFor(() => expect(session.state()).toBe('ready'));
    expect(await session.logout()).toBe(kLogoutRefusalText);
    expect(session.state()).toBe('ready');
    await t.db.outbox.clear();
    const done = session.logout();
    const req = await t.next(`${kBase}/api/v1/customer/logout`);
    expect(req.request.headers.get('Authorization')).toBe('Bearer T1');
    fail(req, 0);
    expect(await done).toBeNull();
    expect(session.state()).toBe('loggedOut');
    expect(t.secrets.has('auth_token')).toBe(false);
    expect(await rowOf(t.db, 'session')).toBeUndefined();
    expect(await rowOf(t.db, 'bootstrap')).toBeUndefined();
  });

  it('drops a bootstrap answer that arrives after a logout and another login', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow } });
    const session = t.session();
    await session.init();
    const late = await t.next(kBoot);
    const out = session.logout();
    fail(await t.next(`${kBase}/api/v1/customer/logout`), 500);
    await out;
    const login = session.login('reza', 'p', '', '');
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: 'T9' });
    await login;
    expect(session.state()).toBe('needCompany');
    late.flush(bootA);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(session.state()).toBe('needCompany');
    expect(session.data()).toBeNull();
    expect(await rowOf(t.db, 'bootstrap')).toBeUndefined();
  });

  it('drops a late failure too, so it cannot put a new login offline', async () => {
    const t = setUp();
    await t.seed({ token: 'T1', session: { username: 'ali', companyId: '12', salMaliId: null }, bootstrap: { data: bootA, fetchedAt: kNow }, owner: '12' });
    const session = t.session();
    await session.init();
    const late = await t.next(kBoot);
    const out = session.logout();
    (await t.next(`${kBase}/api/v1/customer/logout`)).flush({});
    await out;
    const login = session.login('reza', 'p', '', '');
    (await t.next(`${kBase}/api/v1/customer/login`)).flush({ token: 'T9' });
    await login;
    const select = session.selectCompany('13', 'b-1');
    const fresh = t.backend.match((req) => req.urlWithParams === kBoot && req.headers.get('companyId') === '13');
    const waitFresh = fresh.length === 1 ? fresh[0] : await (async () => {
      for (let i = 0; i < 500; i++) {
        const found = t.backend.match((req) => req.urlWithParams === kBoot && req.headers.get('companyId') === '13');
        if (found.length === 1) return found[0];
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      throw new Error('no bootstrap for the new company');
    })();
    waitFresh.flush(bootB);
    await select;
    expect(session.state()).toBe('ready');
    fail(late, 0);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(session.state()).toBe('ready');
    expect(session.data()).toEqual(bootB);
  });
});
