// The cloud client and the session in Chromium, against the fake cloud on the same origin: a login
// with a captcha, the company list and the bootstrap's headers, a stored login going offline-ready
// then ready, an expiry in the middle of work, refusals while tickets are unsent, and the session's
// rulings on previews, failed company choices, late answers and an old cache.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { kBaseUrl, launch, until } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';

const kHarness = `${kBaseUrl}/__e2e/harness/`;
const kBootstrapPath = '/api/v1/customer/ridedur/app/bootstrap';
const kDay = 86_400_000;
const cloud = fakeCloud(kBaseUrl);

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await cloud.reset();
  browser.errors.length = 0;
});

async function ready(page) {
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
}

/**
 * Opens the test page with the stored login laid out as given (token in the tab's session storage,
 * meta rows, outbox rows), reloads it so nothing is held in memory, and starts the session.
 */
async function start(page, { token = null, rows = {}, query = '' } = {}) {
  await page.goto(kHarness + query, { waitUntil: 'load' });
  await ready(page);
  await page.evaluate(
    async ({ token, rows }) => {
      await window.cloudHarness.seed(rows);
      if (token) sessionStorage.setItem('kesto-baskool.auth_token', token);
      else sessionStorage.removeItem('kesto-baskool.auth_token');
    },
    { token, rows },
  );
  await page.reload({ waitUntil: 'load' });
  await ready(page);
  const init = await page.evaluate(() => window.cloudHarness.init());
  assert.deepEqual(init, { ok: true, value: null });
}

const h = (page, name, ...args) => page.evaluate(({ name, args }) => window.cloudHarness[name](...args), { name, args });
const snapshot = (page) => h(page, 'snapshot');


/** Console errors and failed requests, less the cancellations the HTTP client makes once an answer is read. */
const realErrors = (errors) => errors.filter((e) => !/^request: .*\/api\/.* net::ERR_ABORTED$/.test(e));

const bootstraps = async () => (await cloud.requests()).filter((r) => r.path === kBootstrapPath);

/** A stored login of `username` at company 101, its cache `ageMs` old. */
async function storedLogin(page, { username = 'modir', ageMs = 1000, salMaliId = '1404', unsent = 0, bootstrapScript, query } = {}) {
  const token = await cloud.issueToken(username);
  if (bootstrapScript) await cloud.script('bootstrap', bootstrapScript);
  const fetchedAt = Date.now() - ageMs;
  await start(page, {
    token,
    query,
    rows: {
      session: { username, companyId: '101', salMaliId },
      bootstrap: { data: { salMali: { id: 1404, name: 'سال مالی ۱۴۰۴' }, user: { name: 'x' }, company: { name: 'شن و ماسه البرز' }, can: {} }, fetchedAt },
      owner: '101',
      unsent,
    },
  });
  return token;
}

test('a fresh login with a captcha, the company list and the bootstrap headers of the company chosen', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await start(page);
  assert.equal((await snapshot(page)).state, 'loggedOut');
  const captcha = await h(page, 'captcha');
  assert.equal(captcha.ok, true, JSON.stringify(captcha));
  assert.deepEqual([captcha.value.width, captcha.value.height], [140, 48]);
  const code = (await cloud.captchas())[captcha.value.id];
  assert.ok(code, 'the captcha id came through the header');

  const login = await h(page, 'login', '  operator ', 'baskool-1404', ` ${code} `, captcha.value.id);
  assert.deepEqual(login, { ok: true, value: null });
  const afterLogin = await snapshot(page);
  assert.equal(afterLogin.state, 'needCompany');
  assert.equal(afterLogin.username, 'operator');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('kesto-baskool.auth_token')), afterLogin.token);
  const loginRequest = (await cloud.requests()).find((r) => r.endpoint === 'login');
  assert.deepEqual(loginRequest.body, { username: 'operator', password: 'baskool-1404', captcha: code, captchaId: captcha.value.id });
  assert.equal(loginRequest.headers.authorization, undefined);

  const companies = await h(page, 'companies');
  assert.deepEqual(companies.value, [
    { id: '101', name: 'شن و ماسه البرز' },
    { id: '102', name: 'آجر و سفال تهران' },
  ]);
  const preview = await h(page, 'previewCompany', '101');
  assert.deepEqual(preview.value.current, { id: '1404', name: 'سال مالی ۱۴۰۴' });
  assert.deepEqual(preview.value.years.map((y) => y.id), ['1403', '1404']);

  await cloud.clearRequests();
  assert.deepEqual(await h(page, 'selectCompany', '101', '1403'), { ok: true, value: null });
  const [boot] = await bootstraps();
  assert.equal(boot.headers.authorization, `Bearer ${afterLogin.token}`);
  assert.equal(boot.headers.companyid, '101');
  assert.equal(boot.headers.salmaliid, '1403');
  const chosen = await snapshot(page);
  assert.equal(chosen.state, 'ready');
  assert.deepEqual([chosen.companyId, chosen.salMaliId, chosen.userName, chosen.companyName], ['101', '1403', 'رضا محمدی', 'شن و ماسه البرز']);
  assert.equal(chosen.can.daryaft, true);
  assert.equal(chosen.can.tanzimDastgah, false);
  assert.deepEqual(await h(page, 'meta', 'session'), { username: 'operator', companyId: '101', salMaliId: '1403' });
  assert.deepEqual(realErrors(errors), []);
});

test('a wrong captcha fails the login with the server answer and changes nothing', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await start(page);
  const captcha = await h(page, 'captcha');
  const login = await h(page, 'login', 'operator', 'baskool-1404', '0', captcha.value.id);
  assert.equal(login.ok, false);
  assert.equal(login.error.status, 400);
  assert.equal((await snapshot(page)).state, 'loggedOut');
  browser.errors.length = 0;
});

test('a stored login starts offline-ready and becomes ready when the bootstrap answers', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  const token = await storedLogin(page, { bootstrapScript: { delayMs: 1500 } });
  const first = await snapshot(page);
  assert.equal(first.state, 'offlineReady');
  assert.equal(first.canUse, true);
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  const [boot] = await bootstraps();
  assert.equal(boot.headers.authorization, `Bearer ${token}`);
  assert.equal(boot.headers.companyid, '101');
  assert.equal(boot.headers.salmaliid, '1404');
  assert.equal((await snapshot(page)).userName, 'مریم کاظمی');
  assert.deepEqual(realErrors(errors), []);
});

test('a bootstrap refused 403 for its fiscal year is asked once more without it', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page, { salMaliId: '1399' });
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  const asked = await bootstraps();
  assert.deepEqual(asked.map((r) => [r.headers.salmaliid, r.answer]), [['1399', 403], [undefined, 200]]);
  assert.equal((await snapshot(page)).salMaliId, '1404');
  browser.errors.length = 0;
});

test('a 401 in the middle of work expires the login; local work goes on inside the window', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page);
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  await cloud.revoke();
  const list = await h(page, 'companies');
  assert.equal(list.error.status, 401);
  const expired = await snapshot(page);
  assert.equal(expired.state, 'expired');
  assert.equal(expired.canUse, true);
  browser.errors.length = 0;
});

test('logout and a change of company are refused while tickets are unsent', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page, { unsent: 2 });
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  const logout = await h(page, 'logout');
  assert.equal(logout.ok, true);
  assert.match(logout.value, /پیش از خروج/);
  const select = await h(page, 'selectCompany', '102', '2404');
  assert.equal(select.error.kind, 'refusal');
  const state = await snapshot(page);
  assert.deepEqual([state.state, state.companyId], ['ready', '101']);
  assert.equal((await cloud.requests()).filter((r) => r.endpoint === 'logout').length, 0);
  await h(page, 'clearOutbox');
  assert.deepEqual(await h(page, 'logout'), { ok: true, value: null });
  assert.equal((await snapshot(page)).state, 'loggedOut');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('kesto-baskool.auth_token')), null);
  assert.equal(await h(page, 'meta', 'session'), null);
});

test('a preview carries its company on its own request and leaves the session company alone', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page);
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  await cloud.clearRequests();
  await cloud.script('bootstrap', { delayMs: 800 });
  const previewing = page.evaluate(() => window.cloudHarness.previewCompany('102'));
  await until('the preview request', async () => (await bootstraps()).length === 1);
  const meanwhile = await h(page, 'companies');
  assert.equal(meanwhile.ok, true);
  const preview = await previewing;
  assert.deepEqual(preview.value.years, [{ id: '2404', name: 'سال مالی ۱۴۰۴' }]);
  const record = await cloud.requests();
  const previewRequest = record.find((r) => r.path === kBootstrapPath);
  assert.deepEqual([previewRequest.headers.companyid, previewRequest.headers.salmaliid], ['102', undefined]);
  const other = record.find((r) => r.endpoint === 'companies');
  assert.deepEqual([other.headers.companyid, other.headers.salmaliid], ['101', '1404']);
  const state = await snapshot(page);
  assert.deepEqual([state.companyId, state.salMaliId, state.state], ['101', '1404', 'ready']);
});

test('a company choice whose bootstrap fails restores the previous company and data owner', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page);
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  // The browser sends a GET again once when a reused connection drops, so the drop is scripted thrice.
  for (const script of [{ status: 503, body: { message: 'busy' } }, { drop: true, times: 3 }]) {
    await cloud.script('bootstrap', script);
    const select = await h(page, 'selectCompany', '102', '2404');
    assert.equal(select.ok, false);
    const state = await snapshot(page);
    assert.deepEqual([state.companyId, state.salMaliId, state.state], ['101', '1404', 'ready']);
    assert.equal(await h(page, 'owner'), '101');
  }
  browser.errors.length = 0;
});

// The logout ends the token on the server, so the late answer is a 401, which must not expire the new login.
test('a bootstrap answer that arrives after a logout and another login is dropped', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page, { bootstrapScript: { delayMs: 2000 } });
  assert.equal((await snapshot(page)).state, 'offlineReady');
  assert.deepEqual(await h(page, 'logout'), { ok: true, value: null });
  await cloud.requireCaptcha(false);
  assert.deepEqual(await h(page, 'login', 'operator', 'baskool-1404', '', ''), { ok: true, value: null });
  assert.equal((await snapshot(page)).state, 'needCompany');
  await until('the late answer', async () => (await bootstraps()).some((r) => r.answer === 401));
  await new Promise((resolve) => setTimeout(resolve, 300));
  const state = await snapshot(page);
  assert.deepEqual([state.state, state.companyId, state.hasData], ['needCompany', null, false]);
  assert.equal(await h(page, 'meta', 'bootstrap'), null);
});

test('the same user after the seven-day window, with the bootstrap failing, stays on the login', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page, { ageMs: 8 * kDay, bootstrapScript: { status: 503, times: 2 } });
  await until('the background bootstrap', async () => (await bootstraps()).length === 1);
  assert.equal((await snapshot(page)).state, 'expired');
  await cloud.requireCaptcha(false);
  const login = await h(page, 'login', 'modir', 'modir-1404', '', '');
  assert.equal(login.ok, false);
  assert.equal(login.error.status, 503);
  const state = await snapshot(page);
  assert.deepEqual([state.state, state.canUse, state.companyId], ['offlineReady', false, '101']);
  browser.errors.length = 0;
});

test('a company whose name is not text is listed with an empty name', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await start(page, { token: await cloud.issueToken('operator'), rows: { session: { username: 'operator', companyId: null, salMaliId: null } } });
  await cloud.script('companies', { status: 200, body: { companies: [{ id: 7, name: { fa: 'x' } }, { id: 8, name: ' ب ' }, { id: 9, name: 'c', enabled: false }] } });
  const list = await h(page, 'companies');
  assert.deepEqual(list.value, [
    { id: '7', name: '' },
    { id: '8', name: 'ب' },
  ]);
});

test('a cloud request without an answer is given up at the limit as a lost connection', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page, { query: '?limitMs=1500', bootstrapScript: { hang: true, times: 2 } });
  assert.equal((await snapshot(page)).state, 'offlineReady');
  const started = Date.now();
  const list = await (async () => {
    await cloud.script('companies', { hang: true });
    return h(page, 'companies');
  })();
  assert.equal(list.ok, false);
  assert.equal(list.error.status, 0);
  assert.ok(Date.now() - started >= 1400, 'not before the limit');
  await until('the request closed', async () => (await cloud.requests()).filter((r) => r.answer === 'hang').every((r) => r.clientClosed));
  const state = await snapshot(page);
  assert.deepEqual([state.state, state.canUse], ['offlineReady', true], 'no answer inside the window keeps working offline');
  browser.errors.length = 0;
});

test('a login whose token cannot be stored changes nothing', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await storedLogin(page);
  await until('the state ready', async () => (await snapshot(page)).state === 'ready');
  const before = await snapshot(page);
  await cloud.requireCaptcha(false);
  await h(page, 'breakSessionStorage');
  const login = await h(page, 'login', 'operator', 'baskool-1404', '', '');
  assert.equal(login.ok, false);
  assert.equal(login.error.name, 'QuotaExceededError');
  assert.deepEqual(await snapshot(page), before);
  assert.deepEqual(await h(page, 'meta', 'session'), { username: 'modir', companyId: '101', salMaliId: '1404' });
  assert.notEqual(await h(page, 'meta', 'bootstrap'), null);
});
