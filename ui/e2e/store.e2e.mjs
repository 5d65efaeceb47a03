// The local store against Chromium's real IndexedDB: a new database, the same data after a reload,
// and the upgrade of databases that the first and the second schema left behind.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch, openTestPage } from './browser.mjs';

const kHarness = `${kBaseUrl}/__e2e/store.html`;

const kSchema3 = {
  meta: { keyPath: 'key', autoIncrement: false, indexes: [] },
  ridedurKhodro: { keyPath: 'id', autoIncrement: false, indexes: ['plaqueNormal', 'updatedAt'] },
  ridedurMaghsad: { keyPath: 'id', autoIncrement: false, indexes: ['updatedAt'] },
  ridedurKalaTanzim: { keyPath: 'id', autoIncrement: false, indexes: ['kalaId', 'updatedAt'] },
  kala: { keyPath: 'id', autoIncrement: false, indexes: ['name', 'updatedAt'] },
  customer: { keyPath: 'id', autoIncrement: false, indexes: ['mobile', 'name', 'updatedAt'] },
  barname: { keyPath: 'clientUuid', autoIncrement: false, indexes: ['plaqueNormal', 'status', 'syncState', 'tarikh', 'updatedAt'] },
  demoBarname: { keyPath: 'clientUuid', autoIncrement: false, indexes: ['plaqueNormal', 'status', 'tarikh', 'updatedAt'] },
  outbox: {
    keyPath: 'id',
    autoIncrement: true,
    indexes: ['[status+createdAt]', '[status+kind]', 'clientUuid', 'createdAt', 'kind', 'status'],
  },
  counters: { keyPath: 'name', autoIncrement: false, indexes: [] },
};

const kTicket = {
  clientUuid: '6f1c2a9e-0000-4000-8000-000000000001',
  shomare: 'APP-1',
  status: 'nahayi',
  syncState: 'pending',
  karbarId: null,
  plaqueNormal: '12b34567',
  tarikh: '2024-01-01T08:00:00.000Z',
  readings: [],
  pelakEvents: [],
  createdAt: '2024-01-01T08:00:00.000Z',
  updatedAt: '2024-01-01T08:00:00.000Z',
};

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});


test('creates the database at version 30 and keeps a ticket with its outbox row', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const result = await page.evaluate(async (ticket) => {
    const h = window.storeHarness;
    await h.deleteDatabase();
    const store = h.store();
    const outboxId = await store.saveBarnameWithOutbox(ticket, {
      kind: 'barname',
      clientUuid: ticket.clientUuid,
      payload: { clientUuid: ticket.clientUuid },
      status: 'pending',
      message: null,
      attempts: 0,
      createdAt: ticket.updatedAt,
      updatedAt: ticket.updatedAt,
    });
    const counter = [await store.nextCounter('barname'), await store.nextCounter('barname')];
    await store.adoptDataOwner('company-1');
    await store.setPrintSettings({ receiptPrinter: 'roll', sheetPrinter: '', receiptWidthMm: 58 });
    await store.putKala([{ id: 'k1', name: 'sand' }]);
    const failed = await store
      .saveBarnameWithOutbox({ ...ticket, clientUuid: 'broken' }, { kind: 'barname', payload: { f: () => 1 } })
      .then(() => 'stored', (e) => e.name);
    h.close();
    return {
      outboxId,
      counter,
      failed,
      broken: await h.store().getBarname('broken'),
      unsent: await h.store().countUnsentOutbox(),
      schema: await h.schema(),
    };
  }, kTicket);
  assert.equal(result.outboxId, 1);
  assert.deepEqual(result.counter, [1, 2]);
  assert.equal(result.failed, 'DataCloneError');
  assert.equal(result.broken, null);
  assert.equal(result.unsent, 1);
  assert.equal(result.schema.version, 30);
  assert.deepEqual(result.schema.stores, kSchema3);
  assert.deepEqual(errors, []);
});

test('reopens the same data after a reload', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const result = await page.evaluate(async (clientUuid) => {
    const store = window.storeHarness.store();
    return {
      ticket: await store.getBarname(clientUuid),
      outbox: (await store.listOutbox()).map((row) => [row.id, row.status]),
      next: await store.nextCounter('barname'),
      owner: await store.getDataOwner(),
      print: await store.getPrintSettings(),
      kala: await store.listKala(),
    };
  }, kTicket.clientUuid);
  assert.deepEqual(result.ticket, kTicket);
  assert.deepEqual(result.outbox, [[1, 'pending']]);
  assert.equal(result.next, 3);
  assert.equal(result.owner, 'company-1');
  assert.deepEqual(result.print, { receiptPrinter: 'roll', sheetPrinter: '', receiptWidthMm: 58 });
  assert.deepEqual(result.kala, [{ id: 'k1', name: 'sand' }]);
  assert.deepEqual(errors, []);
});

test('upgrades a database left at schema 1, keeping its meta rows', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const session = { username: 'operator', companyId: 'company-1', salMaliId: 'year-1' };
  const before = await page.evaluate(async (sessionValue) => {
    const h = window.storeHarness;
    await h.createSchema1([
      { key: 'session', value: sessionValue },
      { key: 'demoMode', value: true },
      { key: 'printSettings', value: { receiptPrinter: 'old' } },
    ]);
    return h.schema();
  }, session);
  assert.deepEqual(before, { version: 10, stores: { meta: kSchema3.meta } });

  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const result = await page.evaluate(async () => {
    const h = window.storeHarness;
    const store = h.store();
    const demo = await store.getDemoMode();
    const print = await store.getPrintSettings();
    const sessionRow = await h.db().meta.get('session');
    const first = await store.nextCounter('barname');
    h.close();
    return { demo, print, sessionRow, first, schema: await h.schema() };
  });
  assert.equal(result.demo, true);
  assert.deepEqual(result.print, { receiptPrinter: 'old', sheetPrinter: '', receiptWidthMm: 80 });
  assert.deepEqual(result.sessionRow, { key: 'session', value: session });
  assert.equal(result.first, 1);
  assert.equal(result.schema.version, 30);
  assert.deepEqual(result.schema.stores, kSchema3);
  assert.deepEqual(errors, []);
});

test('upgrades a database left at schema 2 and reads its outbox through the new indexes', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const row = (clientUuid, fields) => ({
    kind: 'barname',
    clientUuid,
    payload: { clientUuid },
    status: 'pending',
    message: null,
    attempts: 0,
    createdAt: '2024-01-02T00:00:00.000Z',
    updatedAt: '2024-01-02T00:00:00.000Z',
    ...fields,
  });
  const rows = [
    row('late', { createdAt: '2024-01-03T00:00:00.000Z' }),
    row('sent', { createdAt: '2024-01-01T00:00:00.000Z', status: 'sent' }),
    row('tie-1', {}),
    row('refused-ticket', { createdAt: '2024-01-01T00:00:00.000Z', status: 'error' }),
    row('tie-2', {}),
    row('refused-receipt', { kind: 'receipt', createdAt: '2024-01-04T00:00:00.000Z', status: 'error' }),
    row('first', { createdAt: '2024-01-01T12:00:00.000Z' }),
  ];
  const before = await page.evaluate(async ({ ticket, rows }) => {
    const h = window.storeHarness;
    await h.createSchema2([ticket], rows);
    return h.schema();
  }, { ticket: kTicket, rows });
  assert.equal(before.version, 20);
  assert.deepEqual(before.stores.outbox.indexes, ['clientUuid', 'createdAt', 'kind', 'status']);

  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const result = await page.evaluate(async (clientUuid) => {
    const h = window.storeHarness;
    const store = h.store();
    const ids = (list) => list.map((r) => r.clientUuid);
    const read = {
      pending: ids(await store.listPendingOutbox(10)),
      firstTwo: ids(await store.listPendingOutbox(2)),
      refused: ids(await store.listRefusedOutbox('barname')),
      unsent: await store.countUnsentOutbox(),
      ticket: await store.getBarname(clientUuid),
    };
    h.close();
    return { ...read, schema: await h.schema() };
  }, kTicket.clientUuid);
  assert.deepEqual(result.pending, ['first', 'tie-1', 'tie-2', 'late']);
  assert.deepEqual(result.firstTwo, ['first', 'tie-1']);
  assert.deepEqual(result.refused, ['refused-receipt']);
  assert.equal(result.unsent, 6);
  assert.deepEqual(result.ticket, kTicket);
  assert.equal(result.schema.version, 30);
  assert.deepEqual(result.schema.stores, kSchema3);
  assert.deepEqual(errors, []);
});
