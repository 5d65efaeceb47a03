// The weighing page in Chromium with the real agent: an indicator played by the test over TCP (exact
// weights, stable or not), plates pushed to the agent's push receiver, the fake accounting server on
// the page's origin and printing through the fake desktop commands. Keys are pressed as the operator
// presses them; the stored tickets, their outbox rows, the pushed tickets and the print jobs are read
// back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import { kBaseUrl, launch, openTestPage, until } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';
import { stableUuid } from './fake-cloud/seed.mjs';
import { textsOf } from './texts.mjs';

const kAgent = process.env.KESTO_AGENT_BIN ?? new URL('../../build/dev/agent/main/kesto-baskool-agent', import.meta.url).pathname;
const kSkip = !existsSync(kAgent) && `no agent at ${kAgent}`;
const kToken = 'e2e-ridedur-token-0123456789';
const kShots = process.env.E2E_SHOTS ?? '';
const cloud = fakeCloud(kBaseUrl);

const P = await textsOf('ridedur/page/texts.ts');
const W = await textsOf('ridedur/form/texts.ts');
const A = await textsOf('agent/texts.ts');
const TK = await textsOf('tickets/texts.ts');

const id101 = (kind, name) => stableUuid(`101:${kind}:${name}`);
const kShen = id101('kala', 'shen');
const kDay = 24 * 3600_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The indicator: every connection gets the current weight ten times a second in the status-kg frame. */
function startIndicator(port) {
  const state = { kg: 0, stable: true };
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
  });
  const timer = setInterval(() => {
    const frame = `${state.stable ? 'ST' : 'US'},GS,${String(state.kg).padStart(8)} kg\r\n`;
    for (const socket of sockets) socket.write(frame);
  }, 100);
  return new Promise((resolve) =>
    server.listen(port, '127.0.0.1', () =>
      resolve({
        set(kg, stable = true) {
          state.kg = kg;
          state.stable = stable;
        },
        close() {
          clearInterval(timer);
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      }),
    ),
  );
}

let agent;
let indicator;
let dir;
let ports;

before(async () => {
  if (kSkip) return;
  dir = await mkdtemp(join(tmpdir(), 'velmora-e2e-ridedur-'));
  ports = { agent: await freePort(), scale: await freePort(), plate: await freePort() };
  indicator = await startIndicator(ports.scale);
  const config = join(dir, 'config.json');
  await writeFile(
    config,
    JSON.stringify({
      deviceName: 'kesto-baskool-app',
      listen: `127.0.0.1:${ports.agent}`,
      dataDir: join(dir, 'data'),
      scale: { enabled: true, transport: 'tcp', tcpAddr: `127.0.0.1:${ports.scale}`, profile: { name: 'generic_status_kg' } },
      plate: { mode: 'push', listen: `127.0.0.1:${ports.plate}`, token: kToken, allowedIps: [] },
    }),
  );
  agent = spawn(kAgent, ['-config', config, 'run'], { stdio: ['ignore', 'ignore', 'pipe'] });
  agent.log = '';
  agent.stderr.setEncoding('utf8');
  agent.stderr.on('data', (text) => (agent.log += text));
});

after(async () => {
  agent?.kill('SIGTERM');
  indicator?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** A camera sighting pushed to the agent, as a generic camera sends it. */
async function pushPlate(plate) {
  const res = await fetch(`http://127.0.0.1:${ports.plate}/plate`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ridedur-Token': kToken },
    body: JSON.stringify({ camera: 'gate-1', confidence: 91, plate }),
  });
  assert.ok(res.ok, `push answered ${res.status}: ${await res.text()}`);
}

let browser;
let page;

/**
 * A fresh browser and company data; the agent's requests leave the page as native HTTP does in the
 * desktop program (without the page's Origin), so the suite's port need not be one the agent allows.
 */
async function openPage({ vehicles = [], width = 1440, height = 900 } = {}) {
  await cloud.reset();
  for (const row of vehicles) await cloud.change(101, 'ridedurKhodro', row);
  const token = await cloud.issueToken('modir');
  const boot = await fetch(`${kBaseUrl}/api/v1/customer/ridedur/app/bootstrap`, {
    headers: { Authorization: `Bearer ${token}`, companyId: '101', salMaliId: '1404' },
  }).then((r) => r.json());
  browser = await launch({ bypassCSP: true });
  page = browser.page;
  await page.setViewportSize({ width, height });
  const origin = new URL(kBaseUrl).origin;
  await browser.context.route(`http://127.0.0.1:${ports.agent}/**`, async (route) => {
    const headers = { ...route.request().headers() };
    delete headers.origin;
    const response = await route.fetch({ headers });
    await route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': origin } });
  });
  await openTestPage(page, `${kBaseUrl}/__e2e/ridedur-harness/?agent=${encodeURIComponent(`http://127.0.0.1:${ports.agent}`)}`);
  await page.evaluate(([t, data]) => window.ridedurHarness.seedLogin(t, 'modir', data), [token, boot]);
  await page.evaluate(() => window.ridedurHarness.start());
  await page.locator('app-baskool-page').waitFor();
  await until('the first pull', () => page.evaluate(() => window.ridedurHarness.snapshot().lastSyncAt !== null));
}

afterEach(async () => {
  await browser?.close();
  browser = null;
});

const harness = (fn, arg) => page.evaluate(fn, arg);
const form = () => harness(() => window.ridedurHarness.form());
const tickets = () => harness(() => window.ridedurHarness.tickets());
const jobs = () => harness(() => window.ridedurHarness.jobs());
const errorLine = () => page.locator('app-baskool-page .message[role=alert] .message-text');
const noticeLine = () => page.locator('app-baskool-page .message[role=status] .message-text');

/** Sets the scale and waits until the page may take exactly that weight (or gives the reason). */
async function scale(kg, stable = true) {
  indicator.set(kg, stable);
  return until(`the scale at ${kg} kg`, async () => {
    const rule = await harness(() => window.ridedurHarness.weight());
    if (stable) return rule.ok && rule.value.vaznKg === kg ? rule : null;
    // Before the page's first reading the rule refuses too, with another reason: wait for this one.
    return !rule.ok && rule.error === A.kNotStable ? rule : null;
  });
}

/** A plate the camera reads; waits until the page has put it on the form (waiting plate or ticket). */
async function plateArrives(plate, check) {
  await pushPlate(plate);
  await until(`the plate ${plate} on the page`, check);
}

async function press(key) {
  await page.keyboard.press(key);
}

async function pickGoods(code) {
  const field = page.locator(`app-baskool-form input[placeholder="${W.kKalaSearch}"]`);
  await field.click();
  await field.fill(code);
  await field.press('Enter');
  await until('the goods on the ticket', async () => (await form()).current?.kalaId);
}

async function shot(name) {
  if (!kShots) return;
  await mkdir(kShots, { recursive: true });
  // Colour transitions of a theme switched just before end first.
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(kShots, `${name}.png`) });
}

test('a two-weighing ticket from the plate event to F9: stored, queued, pushed and printed', { skip: kSkip, timeout: 120_000 }, async () => {
  await openPage();
  await scale(38650);
  const plate = '11ب22233';
  await plateArrives(plate, async () => (await page.locator('app-baskool-form').textContent()).includes(W.kStartWithFirstWeight));
  assert.equal((await tickets()).length, 0, 'no ticket before the first weighing');
  await shot('waiting-plate');

  await press('F2');
  const first = await until('the first weighing', async () => (await form()).current?.vaznAval === 38650 && (await form()).current);
  assert.equal(first.shomare, 'APP-1');
  assert.equal(first.plaqueNormal, plate);
  assert.deepEqual(first.pelakEvents.map((e) => [e.raw, e.camera]), [[plate, 'gate-1']]);

  await pickGoods('101');
  await scale(14200);
  await press('F3');
  await until('the second weighing', async () => (await form()).current?.vaznDovom === 14200);
  await shot('two-weighings-light');
  await harness(() => window.ridedurHarness.setTheme('dark'));
  await shot('two-weighings-dark');
  await harness(() => window.ridedurHarness.setTheme('light'));

  await press('F9');
  await noticeLine().waitFor();
  assert.equal(await noticeLine().textContent(), `${P.kTicketWord}APP-1${P.kFinalizedEnd}`);
  assert.equal((await form()).current, null);
  const [stored] = await tickets();
  assert.equal(stored.status, 'nahayi');
  assert.equal(stored.vaznKhales, 24450);
  assert.deepEqual(stored.readings.map((r) => [r.step, r.vaznKg, r.rawFrame.trim(), r.agentDevice]), [
    [1, 38650, 'ST,GS,   38650 kg', 'kesto-baskool-app'],
    [2, 14200, 'ST,GS,   14200 kg', 'kesto-baskool-app'],
  ]);
  assert.equal(stored.outbox.length, 1);

  const printed = await until('the receipt', async () => ((await jobs()).length > 0 ? jobs() : null));
  assert.equal(printed.length, 1);
  assert.equal(printed[0].cmd, 'print_raw');
  assert.equal(printed[0].printerName, 'Roll-80');
  assert.ok(printed[0].bytes > 1000, `a raster job of ${printed[0].bytes} bytes`);
  assert.deepEqual(await harness(() => window.ridedurHarness.jobHead(0, 2)), [0x1b, 0x40], 'the job starts with ESC @');

  const sent = await until('the ticket on the server', async () => {
    const state = await cloud.state();
    return state.pushed.find((p) => JSON.stringify(p).includes(stored.clientUuid));
  });
  assert.ok(sent);
  await until('the ticket marked sent', async () => (await tickets())[0].syncState === 'sent');
  await shot('finalised-light');
  await harness(() => window.ridedurHarness.setTheme('dark'));
  await shot('finalised-dark');
  // Pulls that synchronisation itself abandons for a newer one are not failures.
  assert.deepEqual(browser.errors.filter((e) => !/^request: .*\/api\/.* net::ERR_ABORTED$/.test(e)), []);
});

test('one weighing against a valid reference empty weight; an expired one is refused', { skip: kSkip, timeout: 120_000 }, async () => {
  const valid = { id: id101('khodro', 'e2e-valid'), plaque: '22د33344', plaqueNormal: '22د33344', noeKarbari: 'خاور', ranandeCustomerId: null, ranandeName: 'کامران صادقی', khaliVaznKg: 14200, khaliExpiresAt: new Date(Date.now() + 30 * kDay).toISOString(), noeMalekiat: 'melki', malekCustomerId: null };
  const expired = { ...valid, id: id101('khodro', 'e2e-expired'), plaque: '33ج44455', plaqueNormal: '33ج44455', khaliExpiresAt: new Date(Date.now() - kDay).toISOString() };
  await openPage({ vehicles: [valid, expired] });
  await scale(38650);

  await plateArrives(valid.plaqueNormal, async () => (await page.locator('app-baskool-plate').textContent()).includes('کامران صادقی'));
  await press('F2');
  await until('the first weighing', async () => (await form()).current?.vaznAval === 38650);
  await pickGoods('101');
  await press('F4');
  await until('the one-weighing method', async () => (await form()).current?.ravesh === 'tak_marhale');
  assert.equal((await form()).current.vaznKhaliMarja, 14200);
  await press('F9');
  await noticeLine().waitFor();
  const done = (await tickets()).find((t) => t.plaqueNormal === valid.plaqueNormal);
  assert.equal(done.status, 'nahayi');
  assert.equal(done.ravesh, 'tak_marhale');
  assert.equal(done.vaznKhales, 24450);

  await plateArrives(expired.plaqueNormal, async () => (await form()).current === null && (await page.locator('app-baskool-form').textContent()).includes(W.kStartWithFirstWeight));
  await press('F2');
  await until('the first weighing', async () => (await form()).current?.vaznAval === 38650);
  await press('F4');
  await errorLine().waitFor();
  assert.equal(await errorLine().textContent(), TK.kReferenceEmptyWeightExpired);
  assert.equal((await form()).current.ravesh, 'do_marhale');
  await shot('expired-reference-light');
});

test('refusals show their texts and store nothing', { skip: kSkip, timeout: 120_000 }, async () => {
  await openPage();
  await scale(38650, false);
  await press('F2');
  await errorLine().waitFor();
  assert.equal(await errorLine().textContent(), A.kNotStable);
  assert.equal((await tickets()).length, 0, 'an unstable weight makes no ticket');

  await page.getByRole('button', { name: P.kCloseMessageLabel }).click();
  await press('F3');
  await errorLine().waitFor();
  assert.equal(await errorLine().textContent(), P.kFirstWeightFirst);
  assert.equal((await tickets()).length, 0);

  await scale(38650);
  await press('F2');
  await until('the first weighing', async () => (await form()).current?.vaznAval === 38650);
  await scale(14200);
  await press('F3');
  await until('the second weighing', async () => (await form()).current?.vaznDovom === 14200);
  const before = (await tickets())[0];
  await press('F9');
  await until('the refusal', async () => (await errorLine().count()) > 0 && (await errorLine().textContent()) === TK.kGoodsRequired);
  const after = (await tickets())[0];
  assert.deepEqual(after, before, 'the refused finalising stores nothing');
  assert.deepEqual(after.outbox, []);
  assert.deepEqual(await jobs(), []);
  await shot('refusal-light');
  await harness(() => window.ridedurHarness.setTheme('dark'));
  await shot('refusal-dark');
});

test('a new plate while a ticket is on the form asks first; Esc keeps everything; a plate during the dialog is dropped', { skip: kSkip, timeout: 120_000 }, async () => {
  await openPage();
  await scale(38650);
  await plateArrives('44ج55566', async () => (await page.locator('app-baskool-form').textContent()).includes(W.kStartWithFirstWeight));
  await press('F2');
  const first = await until('the first ticket', async () => (await form()).current?.vaznAval === 38650 && (await form()).current);
  await pickGoods('101');

  const dialog = page.locator('app-confirm-dialog [role=alertdialog]');
  await pushPlate('55د66677');
  await dialog.waitFor();
  assert.equal(
    await dialog.locator('#confirm-message').textContent(),
    `${P.kPlateWord}55د66677${P.kPlateSwitchNewMiddle}APP-1${P.kPlateSwitchNewEnd}`,
  );
  await shot('plate-switch-light');
  if (kShots) await dialog.screenshot({ path: join(kShots, 'plate-switch-dialog-light.png') });
  await harness(() => window.ridedurHarness.setTheme('dark'));
  await shot('plate-switch-dark');
  if (kShots) await dialog.screenshot({ path: join(kShots, 'plate-switch-dialog-dark.png') });
  await harness(() => window.ridedurHarness.setTheme('light'));

  // A plate while the dialog is open is dropped: the question stays about the first one.
  await pushPlate('66ه77788');
  await page.waitForTimeout(1500);
  assert.equal(await dialog.count(), 1);
  assert.ok((await dialog.locator('#confirm-message').textContent()).includes('55د66677'));

  await press('Escape');
  await dialog.waitFor({ state: 'detached' });
  const kept = (await form()).current;
  assert.equal(kept.clientUuid, first.clientUuid);
  assert.equal(kept.kalaId, kShen);
  assert.equal((await page.locator('app-baskool-form').textContent()).includes(W.kStartWithFirstWeight), false);

  await pushPlate('77ی88899');
  await dialog.waitFor();
  await press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await until('the new plate waiting', async () => (await form()).current === null);
  assert.deepEqual((await form()).yard, ['APP-1'], 'the ticket that left the form stays in the yard');
  assert.equal((await tickets()).length, 1);

  // F11 moves the focus into the yard list, from a text field too.
  await page.locator('app-baskool-plate app-plate-input input').first().focus();
  await press('F11');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('app-baskool-yard') !== null), true);
});

test('F2 held down takes one reading; a manual second weight and a cancellation through their dialogs', { skip: kSkip, timeout: 120_000 }, async () => {
  await openPage();
  await scale(38650);
  await page.keyboard.down('F2');
  await page.keyboard.down('F2');
  await page.keyboard.down('F2');
  await page.keyboard.up('F2');
  await until('the first weighing', async () => (await form()).current?.vaznAval === 38650);
  await page.waitForTimeout(500);
  const all = await tickets();
  assert.equal(all.length, 1);
  assert.equal(all[0].readings.length, 1);
  assert.equal(await page.locator('app-confirm-dialog').count(), 0, 'no question about weighing again');

  // The second weight typed by hand: a bad text keeps the dialog open, Esc closes it, a good one is stored.
  await page.locator('app-baskool-form .wrow').nth(1).getByRole('button', { name: W.kManual }).click();
  const manual = page.locator('app-baskool-page form[role=dialog]');
  await manual.waitFor();
  assert.equal(await manual.locator('h2').textContent(), `${P.kManualTitle}${P.kStepName2}`);
  await page.keyboard.type('12.5');
  await page.keyboard.press('Enter');
  await errorLine().waitFor();
  await shot('manual-dialog-light');
  assert.equal(await errorLine().textContent(), P.kManualInvalid);
  assert.equal(await manual.count(), 1);
  await page.keyboard.press('Escape');
  await manual.waitFor({ state: 'detached' });
  assert.notEqual((await form()).current, null, 'Esc closed the dialog only');
  await page.locator('app-baskool-form .wrow').nth(1).getByRole('button', { name: W.kManual }).click();
  await manual.waitFor();
  await page.keyboard.type('۱۲٬۳۴۰');
  await page.keyboard.press('Enter');
  await until('the typed second weight', async () => (await form()).current?.vaznDovom === 12340);
  assert.equal((await form()).current.manbaDovom, 'dasti');

  // Cancelling asks for a reason; a blank one cannot be sent.
  await page.getByRole('button', { name: W.kCancelTicket }).click();
  const reason = page.locator('app-baskool-page form[role=dialog]');
  await reason.waitFor();
  assert.equal(await reason.locator('h2').textContent(), `${P.kCancelTitle}APP-1`);
  assert.equal(await reason.locator('button[type=submit]').isDisabled(), true);
  await page.keyboard.type('  وزن اشتباه ');
  await harness(() => window.ridedurHarness.setTheme('dark'));
  await shot('reason-dialog-dark');
  await page.keyboard.press('Enter');
  await noticeLine().waitFor();
  assert.equal(await noticeLine().textContent(), `${P.kTicketWord}APP-1${P.kCancelledEnd}`);
  const [cancelled] = await tickets();
  assert.equal(cancelled.status, 'batel');
  assert.equal(cancelled.cancelReason, 'وزن اشتباه');
});

test('work done while the server is away is pushed once it is back', { skip: kSkip, timeout: 150_000 }, async () => {
  await openPage();
  await cloud.script('push', { drop: true, times: 1000 });
  await scale(38650);
  await press('F2');
  await until('the first weighing', async () => (await form()).current?.vaznAval === 38650);
  await pickGoods('101');
  await scale(14200);
  await press('F3');
  await until('the second weighing', async () => (await form()).current?.vaznDovom === 14200);
  await press('F9');
  await noticeLine().waitFor();
  await until('a push attempt', async () => (await cloud.requests()).some((r) => r.endpoint === 'push'));
  const [waiting] = await tickets();
  assert.equal(waiting.status, 'nahayi');
  assert.notEqual(waiting.syncState, 'sent');
  assert.deepEqual(waiting.outbox, ['pending']);

  await cloud.unscript();
  await until('the ticket sent', async () => (await tickets())[0].syncState === 'sent', 60_000);
  const state = await cloud.state();
  assert.equal(state.pushed.filter((p) => JSON.stringify(p).includes(waiting.clientUuid)).length, 1);
  assert.equal(await harness(() => window.ridedurHarness.unsent()), 0);
});

test('the narrow layout stacks the page in one column', { skip: kSkip, timeout: 60_000 }, async () => {
  await openPage({ width: 900, height: 1400 });
  await scale(38650);
  await plateArrives('88ط99911', async () => (await page.locator('app-baskool-form').textContent()).includes(W.kStartWithFirstWeight));
  const order = ['app-baskool-weight-display', 'app-baskool-plate', 'app-baskool-form', 'app-baskool-yard'];
  const boxes = [];
  for (const selector of order) boxes.push(await page.locator(selector).boundingBox());
  for (let i = 1; i < boxes.length; ++i) {
    assert.ok(boxes[i].y >= boxes[i - 1].y + boxes[i - 1].height - 1, `${order[i]} lies below ${order[i - 1]}`);
  }
  for (const [i, box] of boxes.entries()) {
    assert.ok(Math.abs(box.width - boxes[0].width) <= 2, `${order[i]} takes the column's whole width`);
  }
  assert.ok(boxes[3].height >= 320, 'the yard keeps its least height');
  await shot('narrow-light');
});
