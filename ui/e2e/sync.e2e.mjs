// Synchronisation in Chromium against our fake cloud on a loopback port of its own: a busy server
// then success, a refused connection then back, an expired login that stops pushing, pulls over
// cursor pages with deletions, and a page reloaded while the server holds a stored but unanswered
// push: every ticket reaches the server exactly once and none is lost.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launch, until } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';
import { stableUuid } from './fake-cloud/seed.mjs';
import { openSyncHarness, startSyncServer } from './sync-server.mjs';

const kDist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist', 'browser');
const kPushPath = '/api/v1/customer/ridedur/app/push';
const kPullPath = '/api/v1/customer/ridedur/app/pull';
const kShen = stableUuid('101:kala:shen');
const kPushLabel = 'ارسال بارنامهها';

let server;
let browser;
let control;
before(async () => {
  server = await startSyncServer({ root: kDist });
  control = fakeCloud(server.base);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  if (!server.isOpen()) await server.resume();
  await control.reset();
  await control.requireCaptcha(false);
  browser.errors.length = 0;
});

const h = (name, ...args) => browser.page.evaluate(({ name, args }) => window.syncHarness[name](...args), { name, args });

/** Opens the test page on an empty database with a stored login at company 101. */
async function openLoggedIn() {
  const { page } = browser;
  await openSyncHarness(page, server.base);
  await h('seedLogin', await control.issueToken('operator'));
}

const pushes = () => server.cloud.state.requests.filter((r) => r.path === kPushPath);
const allSent = async (count) => {
  const tickets = await h('tickets');
  return tickets.length === count && tickets.every((t) => t.syncState === 'sent');
};
/** What the page itself logged or threw, less the browser's own line for each failed request. */
const consoleErrors = () =>
  browser.errors.filter((e) => (e.startsWith('console:') && !e.includes('Failed to load resource')) || e.startsWith('page:'));

test('a busy server (429) is logged and retried, then every ticket is taken', { timeout: 60_000 }, async () => {
  await openLoggedIn();
  const ids = await h('seedQueue', 3, kShen);
  await control.script('push', { status: 429, body: { message: 'Too Many Attempts.' } });
  await h('start');
  await until('the tickets sent', () => allSent(3));
  const answers = pushes().map((r) => [r.answer, r.body.barnameha.map((p) => p.clientUuid)]);
  assert.deepEqual(answers, [
    [429, ids],
    [200, ids],
  ]);
  assert.equal(server.cloud.state.pushed.size, 3);
  // The page logs the failure after the answer has reached the server's log, so wait for the line itself.
  await until('the failed push logged', () => consoleErrors().some((e) => e.includes(`[sync] ${kPushLabel} failed`)));
});

test('a refused connection is waited out silently, and the queue empties once the server is back', { timeout: 60_000 }, async () => {
  await openLoggedIn();
  await h('start');
  await until('the first pull pass', async () => (await h('snapshot')).lastSyncAt !== null);
  await server.stop();
  const queued = await h('enqueue', kShen);
  assert.deepEqual(queued.answer, { ok: true });
  await until('a refused push', () => browser.errors.some((e) => /push net::ERR_CONNECTION_REFUSED/.test(e)));
  assert.deepEqual((await h('tickets')).map((t) => t.syncState), ['pending']);
  await server.resume();
  await until('the ticket sent after the back-off', () => allSent(1));
  assert.deepEqual([...server.cloud.state.pushed.values()].map((p) => p.payload.clientUuid), [queued.clientUuid]);
  assert.deepEqual(consoleErrors(), []);
});

test('an expired login (401) stops pushing until the next login', { timeout: 60_000 }, async () => {
  await openLoggedIn();
  await h('start');
  await until('ready', async () => (await h('snapshot')).state === 'ready');
  await h('pullAll');
  await until('the pushes of the start-up', async () => !(await h('snapshot')).syncing);
  await control.revoke();
  const before = pushes().length;
  await h('enqueue', kShen);
  await until('expired', async () => (await h('snapshot')).state === 'expired');
  // A retry would come 5 s after the refusal; none does.
  await new Promise((resolve) => setTimeout(resolve, 7_000));
  assert.deepEqual(pushes().slice(before).map((r) => r.answer), [401]);
  assert.deepEqual((await h('tickets')).map((t) => t.syncState), ['pending']);
  assert.deepEqual(consoleErrors(), []);
});

test('pulls cursor pages, marks the entity with the first page time and applies later deletions', { timeout: 60_000 }, async () => {
  const company = server.cloud.state.companies.find((c) => c.id === 101);
  const added = Array.from({ length: 1200 }, (_, i) => ({
    id: stableUuid(`101:customer:bulk-${i}`),
    code: String(5000 + i),
    name: `customer ${i}`,
    mobile: '',
    mande: String(i),
    updatedAt: new Date(Date.UTC(2026, 0, 20) + i).toISOString(),
  }));
  company.entities.customer.push(...added);
  // Each pull answer moves the server's clock on by a second.
  const t0 = Date.UTC(2026, 1, 1);
  server.cloud.clock.set(t0);
  const stepClock = setInterval(() => {
    const answered = server.cloud.state.requests.filter((r) => r.path === kPullPath && r.answer !== null).length;
    server.cloud.clock.set(t0 + answered * 1000);
  }, 5);
  try {
    await openLoggedIn();
    await h('start');
    await until('ready', async () => (await h('snapshot')).state === 'ready');
    // Runs after the passes the start-up asked for.
    await h('pullAll');
    const customerPulls = () => server.cloud.state.requests.filter((r) => r.path === kPullPath && r.query.entity === 'customer');
    const pulls = customerPulls();
    assert.deepEqual(pulls.slice(0, 3).map((r) => [r.query.since ?? null, r.query.cursor ? 'cursor' : null]), [
      [null, null],
      [null, 'cursor'],
      [null, 'cursor'],
    ]);
    assert.ok(pulls[2].at > pulls[0].at, 'the clock moved between pages');
    // Each later pass asks from the time of the first page of the pass before it.
    const passStarts = pulls.filter((r) => !r.query.cursor);
    assert.ok(passStarts.length >= 2);
    for (let i = 1; i < passStarts.length; i++) assert.equal(passStarts[i].query.since, passStarts[i - 1].at);
    const first = await h('reference');
    assert.equal(first.customer.length, 1205);
    assert.ok(first.tanzimat !== null);
    const firstPageTime = passStarts.at(-1).at;
    assert.equal(first.lastPull.customer.since, firstPageTime);

    // On the server: three customers deleted, one renamed, one added, after the mark.
    const later = new Date(t0 + 3_600_000).toISOString();
    const rows = company.entities.customer;
    for (const i of [0, 1, 2]) rows[5 + i] = { id: added[i].id, deleted: true, updatedAt: later };
    rows[8] = { ...rows[8], name: 'renamed', updatedAt: later };
    rows.push({ id: stableUuid('101:customer:new'), name: 'new', updatedAt: later });
    clearInterval(stepClock);
    server.cloud.clock.set(t0 + 7_200_000);
    const before = customerPulls().length;
    await h('pullAll');
    assert.deepEqual(customerPulls().slice(before).map((r) => r.query.since), [firstPageTime]);
    const second = await h('reference');
    const names = new Map(second.customer.map((c) => [c.id, c.name]));
    assert.equal(second.customer.length, 1205 - 3 + 1);
    for (const i of [0, 1, 2]) assert.equal(names.has(added[i].id), false);
    assert.equal(names.get(added[3].id), 'renamed');
    assert.equal(names.get(stableUuid('101:customer:new')), 'new');
    assert.deepEqual(consoleErrors(), []);
  } finally {
    clearInterval(stepClock);
  }
});

test('a page reloaded while the server holds a stored push resumes it: every ticket exactly once, none lost', { timeout: 120_000 }, async () => {
  const { page } = browser;
  await openLoggedIn();
  const ids = await h('seedQueue', 250, kShen);
  server.holdPushAnswers(1);
  await h('start');
  await until('the first batch stored by the server', () => server.cloud.state.pushed.size === 100);
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });

  // Before synchronisation resumes: the sent batch may not change, the rest is plainly waiting.
  const held = await h('tickets');
  const firstBatch = new Set(pushes()[0].body.barnameha.map((p) => p.clientUuid));
  for (const t of held) assert.deepEqual(t.rows, [firstBatch.has(t.clientUuid) ? 'pending:inFlight' : 'pending'], t.clientUuid);
  const texts = await page.evaluate(() => window.syncHarness.texts);
  const inFlight = [...firstBatch][0];
  assert.deepEqual(await h('reopen', inFlight), { ok: false, error: texts.inFlight });

  await h('start');
  await until('every ticket sent', () => allSent(250), 60_000);
  assert.equal(await h('unsent'), 0);

  // The server's record: one stored ticket per client id, each answered once as new.
  const stored = server.cloud.state.pushed;
  assert.equal(stored.size, 250);
  const local = await h('tickets');
  for (const t of local) assert.equal(t.serverId, stored.get(`101:${t.clientUuid}`)?.serverId, t.clientUuid);
  const sends = new Map();
  for (const request of pushes()) for (const p of request.body.barnameha) sends.set(p.clientUuid, (sends.get(p.clientUuid) ?? 0) + 1);
  for (const id of ids) assert.equal(sends.get(id), firstBatch.has(id) ? 2 : 1, id);
  assert.ok(pushes().every((r) => r.body.barnameha.length <= 100));
  assert.deepEqual(await h('reopen', inFlight), { ok: false, error: texts.syncedLocked });
  assert.deepEqual(consoleErrors(), []);
});
