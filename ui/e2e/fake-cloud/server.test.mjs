// The fake accounting server on its own loopback port: the paths the interface calls, with the token
// check, pages and batches, and its control interface for tests.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { fakeCloud } from './client.mjs';
import { kAccessDeniedText, startFakeCloud } from './server.mjs';

let running;
let control;
before(async () => {
  running = await startFakeCloud();
  control = fakeCloud(running.url);
});
after(async () => {
  await running?.close();
});
beforeEach(async () => {
  await control.reset();
});

async function api(path, { method = 'GET', token, companyId, salMaliId, body, signal } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (companyId !== undefined) headers.companyId = String(companyId);
  if (salMaliId !== undefined) headers.salMaliId = String(salMaliId);
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(`${running.url}/api/v1${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal });
  const type = res.headers.get('content-type') ?? '';
  const data = type.includes('json') ? await res.json() : Buffer.from(await res.arrayBuffer());
  return { status: res.status, headers: res.headers, data };
}

async function loginAs(username, password) {
  const captcha = await api('/captcha');
  const id = captcha.headers.get('captchaId');
  const code = (await control.captchas())[id];
  return api('/customer/login', { method: 'POST', body: { username, password, captcha: code, captchaId: id } });
}

test('a captcha is a PNG with its id header, used once by a login', async () => {
  const captcha = await api('/captcha');
  assert.equal(captcha.status, 200);
  assert.equal(captcha.headers.get('content-type'), 'image/png');
  assert.deepEqual([...captcha.data.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const id = captcha.headers.get('captchaId');
  const code = (await control.captchas())[id];
  assert.match(code, /^\d{5}$/);
  const wrong = await api('/customer/login', { method: 'POST', body: { username: 'operator', password: 'baskool-1404', captcha: '0', captchaId: id } });
  assert.equal(wrong.status, 400);
  const reused = await api('/customer/login', { method: 'POST', body: { username: 'operator', password: 'baskool-1404', captcha: code, captchaId: id } });
  assert.equal(reused.status, 400, 'a captcha answers one attempt only');
  const good = await loginAs('operator', 'baskool-1404');
  assert.equal(good.status, 200);
  assert.match(good.data.token, /^[0-9a-f]{48}$/);
  assert.equal((await loginAs('operator', 'wrong')).status, 400);
});

test('cloud paths need a live bearer token; a logout ends it', async () => {
  assert.equal((await api('/customer/basic_info?items=companies')).status, 401);
  const { token } = (await loginAs('operator', 'baskool-1404')).data;
  const list = await api('/customer/basic_info?items=companies', { token });
  assert.equal(list.status, 200);
  assert.deepEqual(list.data.companies.map((c) => [c.id, c.enabled]), [[101, true], [102, true], [103, false]]);
  await api('/customer/logout', { token });
  assert.equal((await api('/customer/basic_info?items=companies', { token })).status, 401);
});

test('bootstrap answers per company and fiscal year, and refuses what the user may not use', async () => {
  const token = await control.issueToken('operator');
  const boot = await api('/customer/ridedur/app/bootstrap', { token, companyId: 101 });
  assert.equal(boot.status, 200);
  assert.deepEqual(boot.data.salMali, { id: 1404, name: 'سال مالی ۱۴۰۴' });
  assert.equal(boot.data.salMaliList.length, 2);
  assert.equal(boot.data.company.name, 'شن و ماسه البرز');
  assert.deepEqual(Object.keys(boot.data.can).sort(), ['barnameCreate', 'daryaft', 'gheymat', 'pardakht', 'tanzimDastgah', 'vaznDasti', 'vaznKhali']);
  assert.equal(boot.data.can.tanzimDastgah, false);
  assert.equal((await api('/customer/ridedur/app/bootstrap', { token, companyId: 101, salMaliId: 1403 })).data.salMali.id, 1403);
  const cases = [
    { name: 'unknown fiscal year', companyId: 101, salMaliId: 9, status: 403, message: kAccessDeniedText },
    { name: 'no app permission', companyId: 102, status: 403, message: kAccessDeniedText },
    { name: 'disabled company', companyId: 103, status: 404 },
    { name: 'no company header', status: 400 },
  ];
  for (const c of cases) {
    const answer = await api('/customer/ridedur/app/bootstrap', { token, companyId: c.companyId, salMaliId: c.salMaliId });
    assert.equal(answer.status, c.status, c.name);
    if (c.message) assert.equal(answer.data.message, c.message, c.name);
  }
});

test('pull pages follow their cursors, an incremental pull sends changes and deletions since its mark', async () => {
  const token = await control.issueToken('modir');
  await control.setClock('2026-06-01T08:00:00.000Z');
  const pages = [];
  let cursor = '';
  do {
    const query = `entity=customer&limit=2${cursor ? `&cursor=${cursor}` : ''}`;
    const page = await api(`/customer/ridedur/app/pull?${query}`, { token, companyId: 101 });
    assert.equal(page.status, 200);
    assert.equal(page.data.serverTime, '2026-06-01T08:00:00.000Z');
    pages.push(page.data.items.map((i) => i.id));
    cursor = page.data.nextCursor;
  } while (cursor && pages.length < 10);
  assert.deepEqual(pages.map((p) => p.length), [2, 2, 1]);
  assert.equal(new Set(pages.flat()).size, 5);
  assert.ok(pages.flat().length === 5);

  const mark = '2026-06-01T08:00:00.000Z';
  await control.advanceClock(60_000);
  const [walkIn, second] = (await api('/customer/ridedur/app/pull?entity=customer', { token, companyId: 101 })).data.items;
  await control.change(101, 'customer', { id: walkIn.id, mobile: '09120000000' });
  await control.change(101, 'customer', { id: second.id }, true);
  const changed = await api(`/customer/ridedur/app/pull?entity=customer&limit=500&since=${mark}`, { token, companyId: 101 });
  assert.deepEqual(changed.data.items.map((i) => [i.id, i.deleted ?? false]).sort(), [[walkIn.id, false], [second.id, true]].sort());
  const full = await api('/customer/ridedur/app/pull?entity=customer', { token, companyId: 101 });
  assert.equal(full.data.items.length, 4, 'a full pull lists living rows only');

  const settings = await api('/customer/ridedur/app/pull?entity=ridedurTanzimat&since=2030-01-01T00:00:00.000Z', { token, companyId: 101 });
  assert.equal(settings.data.items.length, 1, 'the weighbridge settings come whole');
  assert.equal(settings.data.items[0].ghalebChap, 'thermal');
  const vehicles = (await api('/customer/ridedur/app/pull?entity=ridedurKhodro', { token, companyId: 101 })).data.items;
  assert.ok(vehicles.some((v) => !v.plaqueNormal), 'some vehicles come without a normal plate');
  assert.ok(vehicles.every((v) => v.khaliVaznKg === null || Number.isInteger(v.khaliVaznKg)));
  assert.equal((await api('/customer/ridedur/app/pull?entity=nope', { token, companyId: 101 })).status, 400);
});

test('a push takes each ticket once, answers a resend as duplicate and refuses unknown rows', async () => {
  const token = await control.issueToken('modir');
  const kala = (await api('/customer/ridedur/app/pull?entity=kala', { token, companyId: 101 })).data.items[0];
  const good = { clientUuid: '6f1c2a9e-0000-4000-8000-000000000001', status: 'nahayi', kalaId: kala.id };
  const badKala = { clientUuid: '6f1c2a9e-0000-4000-8000-000000000002', status: 'nahayi', kalaId: '6f1c2a9e-0000-4000-8000-0000000000ff' };
  const first = await api('/customer/ridedur/app/push', { method: 'POST', token, companyId: 101, body: { barnameha: [good, badKala, { status: 'x' }] } });
  assert.equal(first.status, 200);
  assert.deepEqual(first.data.results.map((r) => [r.clientUuid, r.status]), [[good.clientUuid, 'ok'], [badKala.clientUuid, 'error'], ['', 'error']]);
  assert.match(first.data.results[0].serverId, /^\d+$/);
  const again = await api('/customer/ridedur/app/push', { method: 'POST', token, companyId: 101, body: { barnameha: [good] } });
  assert.deepEqual(again.data.results[0], { ...first.data.results[0], status: 'duplicate' });
  assert.equal((await control.state()).pushed.length, 1);
  const tooMany = Array.from({ length: 101 }, () => good);
  assert.equal((await api('/customer/ridedur/app/push', { method: 'POST', token, companyId: 101, body: { barnameha: tooMany } })).status, 413);
  // The summary a bench reads: each push request's size and answer, in order, without the bodies.
  const pushes = await control.pushes();
  assert.equal(pushes.stored, 1);
  assert.deepEqual(pushes.requests.map((r) => [r.tickets, r.answer]), [[3, 200], [1, 200], [101, 413]]);
  for (const r of pushes.requests) assert.ok(Date.parse(r.at) <= Date.parse(r.answeredAt), JSON.stringify(r));
  assert.deepEqual(await control.pushCounts(), { stored: 1, requests: 3, answered: 3 });
});

test('scripted answers: a status once, a delay, a hang the client gives up, a dropped connection', async () => {
  const token = await control.issueToken('modir');
  await control.script('bootstrap', { status: 503, body: { message: 'maintenance' } });
  assert.equal((await api('/customer/ridedur/app/bootstrap', { token, companyId: 101 })).status, 503);
  assert.equal((await api('/customer/ridedur/app/bootstrap', { token, companyId: 101 })).status, 200);

  await control.script('pull', { status: 500, match: { entity: 'kala' } });
  assert.equal((await api('/customer/ridedur/app/pull?entity=customer', { token, companyId: 101 })).status, 200);
  assert.equal((await api('/customer/ridedur/app/pull?entity=kala', { token, companyId: 101 })).status, 500);

  await control.script('companies', { delayMs: 300 });
  const started = Date.now();
  assert.equal((await api('/customer/basic_info?items=companies', { token })).status, 200);
  assert.ok(Date.now() - started >= 250);

  await control.script('bootstrap', { hang: true });
  const gaveUp = await api('/customer/ridedur/app/bootstrap', { token, companyId: 101, signal: AbortSignal.timeout(300) }).catch((e) => e.name);
  assert.equal(gaveUp, 'TimeoutError');
  await control.script('bootstrap', { drop: true });
  const dropped = await api('/customer/ridedur/app/bootstrap', { token, companyId: 101 }).catch((e) => e.name);
  assert.equal(dropped, 'TypeError');

  for (let i = 0; i < 50; i++) {
    const hung = (await control.requests()).find((r) => r.answer === 'hang');
    if (hung?.clientClosed) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const record = await control.requests();
  const hung = record.find((r) => r.answer === 'hang');
  assert.equal(hung.clientClosed, true);
  assert.equal(record.find((r) => r.answer === 'drop').endpoint, 'bootstrap');
});

test('the record holds method, path, query, headers and body of every request', async () => {
  await api('/customer/login', { method: 'POST', body: { username: 'operator', password: 'p', captcha: '1', captchaId: 'c' } });
  await api('/customer/ridedur/app/pull?entity=kala&limit=500', { token: 'nope', companyId: 101, salMaliId: 1404 });
  const [login, pullRequest] = await control.requests();
  assert.equal(login.method, 'POST');
  assert.equal(login.endpoint, 'login');
  assert.deepEqual(login.body, { username: 'operator', password: 'p', captcha: '1', captchaId: 'c' });
  assert.equal(pullRequest.path, '/api/v1/customer/ridedur/app/pull');
  assert.deepEqual(pullRequest.query, { entity: 'kala', limit: '500' });
  assert.equal(pullRequest.headers.authorization, 'Bearer nope');
  assert.equal(pullRequest.headers.companyid, '101');
  assert.equal(pullRequest.headers.salmaliid, '1404');
  assert.equal(pullRequest.answer, 401);
});
