// The ticket service against Chromium's real IndexedDB: a finalised ticket and its outbox row are
// written together, and neither is left behind by a refused write or a page closed mid-way.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch, openTestPage } from './browser.mjs';

const kHarness = `${kBaseUrl}/__e2e/tickets.html`;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});


test('finalising stores the ticket with its outbox row, and a reload finds both', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const id = await page.evaluate(async () => {
    const h = window.ticketsHarness;
    await h.reset();
    const t = await h.weighed('12ب34567');
    const answer = await h.service().finalizeAndQueue(t.clientUuid);
    if (!answer.ok) throw new Error(answer.error);
    return t.clientUuid;
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const tickets = await page.evaluate(() => window.ticketsHarness.tickets());
  assert.deepEqual(tickets, [{ clientUuid: id, status: 'nahayi', syncState: 'pending', outbox: ['pending:nahayi'] }]);
  assert.deepEqual(errors, []);
});

test('a refused write leaves neither the change nor a row', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const result = await page.evaluate(async () => {
    const h = window.ticketsHarness;
    await h.reset();
    const t = await h.weighed('12ب34567');
    const allow = h.refuseOutboxInserts();
    const failed = await h.service().finalizeAndQueue(t.clientUuid).then(
      (answer) => `answered ${JSON.stringify(answer)}`,
      (error) => `rejected ${error.message}`,
    );
    const afterFailure = await h.tickets();
    await h.service().capture(t.clientUuid, 1, 39000);
    const cancelled = await h.service().cancel(t.clientUuid, 'left the yard').then(
      (answer) => `answered ${JSON.stringify(answer)}`,
      (error) => `rejected ${error.message}`,
    );
    const afterCancel = await h.tickets();
    allow();
    const finalized = await h.service().finalizeAndQueue(t.clientUuid);
    return { failed, afterFailure, cancelled, afterCancel, finalized: finalized.ok, end: await h.tickets() };
  });
  assert.match(result.failed, /^rejected .*outbox insert refused/);
  assert.deepEqual(result.afterFailure.map((t) => [t.status, t.syncState, t.outbox]), [['baz', 'local', []]]);
  assert.match(result.cancelled, /^rejected /);
  assert.deepEqual(result.afterCancel.map((t) => [t.status, t.syncState, t.outbox]), [['baz', 'local', []]]);
  assert.equal(result.finalized, true);
  assert.deepEqual(result.end.map((t) => [t.status, t.syncState, t.outbox]), [['nahayi', 'pending', ['pending:nahayi']]]);
  assert.deepEqual(errors, []);
});

test('a page closed while tickets are being queued leaves each ticket whole', { timeout: 120_000 }, async (t) => {
  const { context, page } = browser;
  await openTestPage(page, kHarness);
  const count = 300;
  await page.evaluate(async (n) => {
    const h = window.ticketsHarness;
    await h.reset();
    const ids = await h.seedWeighed(n);
    const service = h.service();
    for (const id of ids) void service.finalizeAndQueue(id).catch(() => undefined);
    const db = h.db();
    for (let i = 0; i < 5000 && (await db.outbox.count()) < 25; i++) await new Promise((r) => setTimeout(r, 1));
  }, count);
  await page.close({ runBeforeUnload: false });

  const next = await context.newPage();
  browser.page = next;
  await openTestPage(next, kHarness);
  const tickets = await next.evaluate(() => window.ticketsHarness.tickets());
  assert.equal(tickets.length, count);
  let queued = 0;
  for (const ticket of tickets) {
    const shape = [ticket.status, ticket.syncState, ticket.outbox];
    if (ticket.status === 'nahayi') {
      queued++;
      assert.deepEqual(shape, ['nahayi', 'pending', ['pending:nahayi']], ticket.clientUuid);
    } else {
      assert.deepEqual(shape, ['baz', 'local', []], ticket.clientUuid);
    }
  }
  t.diagnostic(`${queued} of ${count} tickets were queued before the page closed`);
  assert.ok(queued >= 25 && queued < count, 'the close came while tickets were being queued');
});
