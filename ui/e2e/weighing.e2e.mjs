// The weighing page's parts in Chromium on their test page: real key presses in the plate entry, the
// ticket form's fields committed on leaving them, the search-and-pick lists, the money fields' caret,
// the locks per permission, the price preview and the balance; the weight display following the
// real agent and its indicator simulator; and screenshots of the parts in both themes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { kBaseUrl, launch, openTestPage, until } from './browser.mjs';

const kAgent = process.env.KESTO_AGENT_BIN ?? new URL('../../build/dev/agent/main/kesto-baskool-agent', import.meta.url).pathname;
const kShots = new URL('./.out/screens/', import.meta.url).pathname;
const kPage = `${kBaseUrl}/__e2e/weighing-harness/`;

const beh = '\u0628';
const fa = (latin) => String(latin).replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));

const kT0 = '2024-03-01T08:00:00.000Z';
const kT1 = '2024-03-01T08:10:00.000Z';
const kT2 = '2024-03-01T09:30:00.000Z';

/** An open ticket on the form; fields replace the defaults. */
function ticket(fields = {}) {
  return {
    clientUuid: 'uuid-1', shomare: 'APP-17', status: 'baz', syncState: 'local', karbarId: null, cancelReason: null,
    tarikh: kT0, khodroId: 'v1', plaqueRaw: `12${beh}34567`, plaqueConfidence: 90, plaqueNormal: `12${beh}34567`,
    ranandeCustomerId: null, noeKhodro: null, moshtariId: 'cash', namKharidar: null, kalaId: null, maghsadId: null,
    address: null, yaddasht: null, sharh: null, projectId: null, ravesh: 'do_marhale',
    vaznAval: 38650, zamanAval: kT1, manbaAval: 'ridedur', stableAval: true,
    vaznDovom: null, zamanDovom: null, manbaDovom: null, stableDovom: null, vaznKhaliMarja: null,
    mablaghVahed: '0', takhfifNoe: 'mablaghi', takhfif: '0', maliatDarsad: '0', avarez: '0', haghTozin: '0',
    kerayehMoshtari: '0', pardakhtiKamyon: '0', noeTasviye: 'naghdi', daryafti: '0', zakhireVaznKhali: false,
    readings: [], pelakEvents: [], createdAt: kT0, updatedAt: kT1, ...fields,
  };
}

const kCustomers = Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, name: `مشتری ${fa(i)}`, code: `K${i}`, mobile: `0912000${String(i).padStart(4, '0')}` }));
const kKala = [
  { id: 'k1', name: 'شن', code: '101' },
  { id: 'k2', name: 'ماسه', code: '102' },
  { id: 'k3', name: 'خاک', code: '103' },
];
const kTanzim = [
  { id: 't1', kalaId: 'k1', vahed: 'ton' },
  { id: 't2', kalaId: 'k2', vahed: 'metr_mokaab', chegaliKgM3: 1600 },
];
const kVehicle = {
  id: 'v1', plaque: `12 ${beh} 345 ایران 67`, plaqueNormal: `12${beh}34567`, noeKarbari: 'کامیون', ranandeCustomerId: 'c3',
  ranandeName: 'رضا', khaliVaznKg: 14200, khaliExpiresAt: '2024-06-01T00:00:00.000Z',
};
const kAllowed = { barnameCreate: true, vaznDasti: true, vaznKhali: true, gheymat: true, tanzimDastgah: false, daryaft: true, pardakht: true };
const kNone = { barnameCreate: true, vaznDasti: false, vaznKhali: false, gheymat: false, tanzimDastgah: false, daryaft: false, pardakht: false };

let browser;
let T;
/** Waits until the parts have drawn what the last change asked for (two frames). */
const settle = () => browser.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const set = async (changes) => {
  await browser.page.evaluate((c) => window.weighingHarness.set(c), changes);
  await settle();
};
const events = () => browser.page.evaluate(() => window.weighingHarness.events());
const named = async (name) => (await events()).filter((e) => e.name === name).map((e) => e.value);
const focusedLabel = () => browser.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.getAttribute('name'));
const valueOf = (selector) => browser.page.locator(selector).inputValue();

before(async () => {
  browser = await launch({ bypassCSP: true });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kBaseUrl });
  await browser.page.setViewportSize({ width: 1366, height: 900 });
  await openTestPage(browser.page, kPage);
  T = await browser.page.evaluate(() => window.weighingHarness.texts);
});
after(async () => {
  await browser?.close();
});

async function fresh(changes = {}) {
  await browser.page.reload();
  await browser.page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  await set(changes);
}

describe('plate entry', () => {
  const box = (label) => browser.page.getByLabel(label, { exact: true });
  beforeEach(() => fresh());

  test('typing a whole plate moves through the boxes and Enter hands it on', async () => {
    await box(T.kD2Label).click();
    await browser.page.keyboard.type('12');
    assert.equal(await focusedLabel(), T.kLetterLabel);
    await browser.page.keyboard.type('b');
    assert.equal(await box(T.kLetterLabel).inputValue(), beh);
    assert.equal(await focusedLabel(), T.kD3Label);
    await browser.page.keyboard.type('345');
    assert.equal(await focusedLabel(), T.kRegionLabel);
    await browser.page.keyboard.type('67');
    assert.equal(await box(T.kD2Label).inputValue(), fa('12'));
    await settle();
    assert.equal(await browser.page.locator('.hint').innerText(), T.kHintComplete);
    await browser.page.keyboard.press('Enter');
    assert.deepEqual(await named('manualPlate'), [`12${beh}345-67`]);
    assert.equal(await box(T.kD2Label).inputValue(), '');
  });

  test('a digit in the letter box goes on to the three digits only after a letter', async () => {
    await box(T.kLetterLabel).click();
    await browser.page.keyboard.type('5');
    assert.equal(await box(T.kLetterLabel).inputValue(), '');
    assert.equal(await box(T.kD3Label).inputValue(), '');
    assert.equal(await focusedLabel(), T.kLetterLabel);
    await browser.page.keyboard.type('x');
    assert.equal(await box(T.kLetterLabel).inputValue(), '', 'a key that is no plate letter clears the box');
    await browser.page.keyboard.type('\u0627');
    assert.equal(await box(T.kLetterLabel).inputValue(), T.kPickerLetters[0], 'bare alef gives the full alef');
    await box(T.kLetterLabel).click();
    await browser.page.keyboard.type('5');
    assert.equal(await box(T.kD3Label).inputValue(), fa('5'));
    assert.equal(await focusedLabel(), T.kD3Label);
  });

  test('Backspace in an empty box steps back and removes what stands there', async () => {
    await box(T.kD2Label).click();
    await browser.page.keyboard.type(`12${beh}`);
    assert.equal(await focusedLabel(), T.kD3Label);
    await browser.page.keyboard.press('Backspace');
    assert.equal(await focusedLabel(), T.kLetterLabel);
    assert.equal(await box(T.kLetterLabel).inputValue(), '');
    await browser.page.keyboard.press('Backspace');
    assert.equal(await focusedLabel(), T.kD2Label);
    assert.equal(await box(T.kD2Label).inputValue(), fa('1'));
  });

  test('Esc clears a half-typed plate and stays there; in an empty entry it reaches the page', async () => {
    await box(T.kD2Label).click();
    await browser.page.keyboard.type('12');
    await browser.page.keyboard.press('Escape');
    assert.equal(await box(T.kD2Label).inputValue(), '');
    assert.equal(await focusedLabel(), T.kD2Label);
    assert.deepEqual(await named('pageEscape'), []);
    await browser.page.keyboard.press('Escape');
    assert.equal((await named('pageEscape')).length, 1);
  });

  test('a whole plate pasted into any box fills all four; digits pasted into a box are cut to its width', async () => {
    for (const [into, text] of [[T.kD3Label, fa(`12${beh}34567`)], [T.kLetterLabel, `12 ${beh} 345 ایران 67`]]) {
      await box(T.kD2Label).click();
      await browser.page.keyboard.press('Escape');
      await browser.page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await box(into).click();
      await browser.page.keyboard.press('Control+V');
      assert.deepEqual(
        await Promise.all([T.kD2Label, T.kLetterLabel, T.kD3Label, T.kRegionLabel].map((l) => box(l).inputValue())),
        [fa('12'), beh, fa('345'), fa('67')],
        `pasted into ${into}`,
      );
      assert.equal(await focusedLabel(), T.kRegionLabel);
    }
    await browser.page.getByRole('button', { name: T.kClearPlateLabel }).click();
    await browser.page.evaluate(() => navigator.clipboard.writeText('3456'));
    await box(T.kD3Label).click();
    await browser.page.keyboard.press('Control+V');
    assert.equal(await box(T.kD3Label).inputValue(), fa('345'));
  });

  test('the letter picker opens with the letter box and picks by mouse', async () => {
    await box(T.kLetterLabel).click();
    const picker = browser.page.getByRole('group', { name: T.kLetterPicker });
    await picker.waitFor();
    assert.equal(await picker.getByRole('button').count(), 24);
    await picker.getByRole('button', { name: T.kPickerLetters[10], exact: true }).click();
    assert.equal(await box(T.kLetterLabel).inputValue(), T.kPickerLetters[10]);
    assert.equal(await focusedLabel(), T.kD3Label);
    await picker.waitFor({ state: 'detached' });
  });

  test('free text: a standard plate is sent in its standard form, a long text cut to 64 characters', async () => {
    // Complete parts move into the free text; switching back keeps the parts.
    await box(T.kD2Label).click();
    await browser.page.keyboard.type(`12${beh}34567`);
    await browser.page.getByRole('button', { name: T.kNonStandardPlate }).click();
    const free = browser.page.getByPlaceholder(T.kFreePlaceholder);
    assert.equal(await free.inputValue(), `12${beh}345-67`);
    await browser.page.getByRole('button', { name: T.kStandardPlate }).click();
    assert.equal(await box(T.kRegionLabel).inputValue(), fa('67'));
    await browser.page.getByRole('button', { name: T.kNonStandardPlate }).click();
    await free.fill(`12 ${beh} 345 67`);
    await free.press('Enter');
    await free.fill('ABCDEFGHIJ'.repeat(7));
    await free.press('Enter');
    // The field holds at most 64; a pasted text past that is cut the same way.
    await browser.page.evaluate((t) => navigator.clipboard.writeText(t), 'Z'.repeat(70));
    await free.click();
    await browser.page.keyboard.press('Control+V');
    await free.press('Enter');
    const sent = await named('manualPlate');
    assert.deepEqual(sent, [`12${beh}345-67`, 'ABCDEFGHIJ'.repeat(7).slice(0, 64), 'Z'.repeat(64)]);
  });
});

describe('plate box', () => {
  const live = (plate) => ({
    deviceName: 'kesto-baskool-app', plateHealth: 'پلاکخوان فعال', now: kT2, agentVersion: '1',
    scale: { name: 'باسکول اصلی', connected: true, weightKg: 0, stable: true, lastAt: kT2, rawFrame: '', health: 'متصل', parseErrors: 0 },
    plate,
  });
  test('a camera plate that differs from the form offers itself; the same one up to normalising does not', async () => {
    await fresh({ formPlate: `12${beh}345-67`, khodro: kVehicle, live: live({ raw: '44ج55566', confidence: 87, camera: 'gate', at: kT2, seq: 3 }) });
    const page = browser.page;
    const name = `${T.kPlateLabelPrefix}${fa('12')} ${beh} ${fa('345')}${T.kPlateLabelIran}${fa('67')}`;
    assert.equal(await page.getByRole('img', { name, exact: true }).count(), 1);
    assert.equal(await page.getByText(T.kCameraRead).count(), 1);
    await page.getByRole('button', { name: T.kUseThisPlate }).click();
    assert.equal((await named('useCamera')).length, 1);
    await set({ live: live({ raw: fa(`12 ${beh} 345 67`), confidence: null, camera: '', at: kT2, seq: 4 }) });
    assert.equal(await page.getByText(T.kCameraRead).count(), 0);
  });

  test('the reference empty weight is judged at the first weighing', async () => {
    await fresh({ formPlate: `12${beh}34567`, khodro: { ...kVehicle, khaliExpiresAt: '2024-03-01T08:05:00.000Z' }, tareAt: kT1 });
    const chip = browser.page.locator('app-baskool-plate .chip.expired');
    assert.match(await chip.innerText(), new RegExp(T.kExpired));
    await set({ tareAt: '2024-03-01T08:00:00.000Z' });
    assert.equal(await chip.count(), 0);
  });
});

describe('ticket form', () => {
  const field = (name) => browser.page.locator(`app-baskool-form [name="${name}"]`);
  const base = { ticket: ticket(), khodro: kVehicle, kala: kKala, kalaTanzim: kTanzim, customers: kCustomers, naghdiId: 'cash', can: kAllowed };

  test('a text field stores its change when the focus leaves it, and shows the stored text again when refused', async () => {
    await fresh(base);
    await field('noeKhodro').fill('  اسکانیا ');
    assert.deepEqual(await named('patch'), []);
    await field('noeKhodro').press('Tab');
    assert.deepEqual(await named('patch'), [{ clientUuid: 'uuid-1', changes: { noeKhodro: 'اسکانیا' } }]);
    await set({ refusePatches: true });
    await field('address').fill('x');
    await field('address').press('Tab');
    await until('the stored address back', async () => (await valueOf('app-baskool-form [name="address"]')) === '');
  });

  test('the buyer list shows 30 rows, Enter picks an exact code beyond them, Esc closes only the list', async () => {
    await fresh(base);
    const page = browser.page;
    const buyer = page.getByPlaceholder(T.kBuyerSearch);
    await buyer.focus();
    const list = page.locator('app-pick-typeahead [role="listbox"]');
    await list.waitFor();
    assert.equal(await list.locator('.row:not(.row--default)').count(), 30);
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    assert.deepEqual(await named('pageEscape'), []);
    await page.keyboard.type('K37');
    await until('one row', async () => (await list.locator('.row:not(.row--default)').count()) === 1);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual((await named('patch')).at(-1), { clientUuid: 'uuid-1', changes: { moshtariId: 'c37' } });
    await settle();
    assert.equal(await buyer.inputValue(), `مشتری ${fa(37)}`);
    // Goods by code: the goods name appears beside the field and the required mark goes.
    await page.getByPlaceholder(T.kKalaSearch).focus();
    await page.keyboard.type('102');
    await until('one goods row', async () => (await list.locator('.row').count()) === 1);
    await page.keyboard.press('Enter');
    await settle();
    assert.equal(await page.locator('.kala-name').innerText(), 'ماسه');
    assert.equal(await page.getByText(T.kRequired, { exact: true }).count(), 0);
  });

  test('money fields regroup as typed with the caret kept after the same digits, and drop a minus', async () => {
    await fresh(base);
    const page = browser.page;
    const price = field('mablaghVahed');
    await price.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('1234567');
    assert.equal(await price.inputValue(), fa('1,234,567'));
    // The caret after the "3" (three digits), then one more digit typed there.
    await price.evaluate((el) => el.setSelectionRange(4, 4));
    await page.keyboard.type('9');
    assert.equal(await price.inputValue(), fa('12,394,567'));
    assert.equal(await price.evaluate((el) => el.selectionStart), 5);
    // Backspace right after a "," removes it and the digit before it.
    await price.evaluate((el) => el.setSelectionRange(3, 3));
    await page.keyboard.press('Backspace');
    assert.equal(await price.inputValue(), fa('1,394,567'));
    assert.equal(await price.evaluate((el) => el.selectionStart), 1);
    await page.keyboard.press('Home');
    await page.keyboard.type('-');
    assert.equal(await price.inputValue(), fa('1,394,567'));
    await price.press('Tab');
    assert.deepEqual((await named('patch')).at(-1).changes, { mablaghVahed: '1394567' });
    assert.equal(await price.inputValue(), fa('1,394,567'));
    // Switching the discount type stores the type and a zero discount in one change.
    await field('takhfifNoe').selectOption('darsadi');
    assert.deepEqual((await named('patch')).at(-1).changes, { takhfifNoe: 'darsadi', takhfif: '0' });
    // The percent field takes the Persian decimal point.
    await field('maliatDarsad').fill('۹٫۵');
    await field('maliatDarsad').press('Tab');
    assert.deepEqual((await named('patch')).at(-1).changes, { maliatDarsad: '9.5' });
  });

  test('locks follow the permissions; a locked ticket shows every control disabled', async () => {
    await fresh({ ...base, can: kNone });
    const page = browser.page;
    assert.equal(await field('mablaghVahed').isDisabled(), true);
    assert.equal(await field('daryafti').isDisabled(), true);
    assert.equal(await page.getByText(T.kNoQuickReceiptPermission).count(), 1);
    assert.equal(await page.getByRole('button', { name: T.kManual, exact: true }).count(), 0);
    assert.equal(await page.getByText(T.kStoreAsReference).count(), 0);
    // A positive amount stays editable so that it can be cleared.
    await set({ ticket: ticket({ daryafti: '5000' }) });
    assert.equal(await field('daryafti').isDisabled(), false);
    await field('daryafti').fill('');
    await field('daryafti').press('Tab');
    assert.deepEqual((await named('patch')).at(-1).changes, { daryafti: '0' });
    await until('the field locked again', () => field('daryafti').isDisabled());

    await set({ can: kAllowed, ticket: ticket({ syncState: 'sent', status: 'nahayi' }) });
    const enabled = await page.locator('app-baskool-form :is(input, select, button.toggle):not([disabled])').count();
    assert.equal(enabled, 0);
    assert.equal(await page.getByRole('button', { name: new RegExp(T.kFinalizeAndPrint) }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: new RegExp(T.kCloseForm) }).isDisabled(), false);
    assert.equal(await page.locator('app-baskool-form .form.locked').count(), 1);
  });

  test('price preview, previous balance and settlement', async () => {
    await fresh({
      ...base,
      ticket: ticket({ kalaId: 'k1', vaznDovom: 14200, zamanDovom: kT2, manbaDovom: 'dasti', mablaghVahed: '1250000', maliatDarsad: '10', moshtariId: 'c5' }),
      mande: { mande: '-2500000', asOf: kT2 },
    });
    const page = browser.page;
    const block = page.locator('app-baskool-form .amounts');
    // 24,450 kg at 1,250,000 a tonne: 30,562,500 for the goods, 10 % tax.
    assert.match(await block.innerText(), new RegExp(`${fa('30,562,500')} / ${fa('3,056,250')}`));
    assert.match(await block.locator('.total').innerText(), new RegExp(fa('33,618,750')));
    assert.match(await page.locator('app-baskool-form .weights').innerText(), new RegExp(fa('24,450')));
    const balance = page.locator('.balance');
    assert.match(await balance.innerText(), new RegExp(`${fa('2,500,000')} ${T.kBestankar}`));
    assert.equal(await balance.evaluate((el) => el.classList.contains('balance--bestankar')), true);
    await page.getByRole('button', { name: T.kCredit, exact: true }).click();
    await settle();
    assert.deepEqual((await named('patch')).at(-1).changes, { noeTasviye: 'nesie' });
    // A walk-in buyer is always cash.
    await set({ ticket: ticket({ moshtariId: 'cash' }) });
    const credit = page.getByRole('button', { name: T.kCredit, exact: true });
    assert.equal(await credit.isDisabled(), true);
    assert.equal(await credit.getAttribute('title'), T.kWalkInAlwaysCash);
  });

  test('the form buttons call the page actions', async () => {
    await fresh(base);
    const page = browser.page;
    await page.getByRole('button', { name: new RegExp(T.kCaptureSecond) }).click();
    await page.getByRole('button', { name: new RegExp(T.kFinalizeAndPrint) }).click();
    await page.getByText(T.kStoreAsReference).click();
    assert.deepEqual((await events()).map((e) => [e.name, e.value]), [['capture', 2], ['finalize', null], ['setZakhire', true]]);
  });
});

describe('yard', () => {
  test('rows pick, Down and Up move, the focus operation finds the ticket on the form; today rows offer what applies', async () => {
    const yard = [ticket({ clientUuid: 'y1' }), ticket({ clientUuid: 'y2', vaznAval: undefined, zamanAval: undefined }), ticket({ clientUuid: 'y3' })];
    const tickets = [
      ticket({ clientUuid: 'd1', shomare: 'APP-5', status: 'nahayi', syncState: 'error', syncMessage: 'رد شد', jam: '1500000' }),
      ticket({ clientUuid: 'd2', shomare: 'APP-6', status: 'batel', syncState: 'pending' }),
      ticket({ clientUuid: 'd3', shomare: 'DEMO-1', status: 'nahayi', syncState: 'local', demo: true }),
    ];
    await fresh({ yard, tickets, currentUuid: 'y2' });
    const page = browser.page;
    await page.evaluate(() => window.weighingHarness.focusYard());
    const selected = () => page.evaluate(() => document.activeElement?.getAttribute('aria-selected'));
    assert.equal(await selected(), 'true');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await named('pick'), ['y3']);
    const rows = page.locator('.today');
    assert.match(await rows.nth(0).innerText(), /رد شد/);
    assert.deepEqual(await rows.nth(0).getByRole('button').allInnerTexts(), [T.kReprint, T.kReopen, T.kCancelLocal]);
    assert.match(await rows.nth(1).innerText(), new RegExp(T.kBatelPrefix + T.kStatePending));
    assert.deepEqual(await rows.nth(2).getByRole('button').allInnerTexts(), [T.kReprint]);
    assert.match(await rows.nth(2).innerText(), new RegExp(T.kDemoBadge));
  });
});

describe('weight display against the real agent', { skip: !existsSync(kAgent) && `no agent at ${kAgent}` }, () => {
  const children = [];
  let dir;
  after(async () => {
    for (const child of children) child.kill('SIGKILL');
    if (dir) await rm(dir, { recursive: true, force: true });
  });
  const run = (args) => {
    const child = spawn(kAgent, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr.resume();
    children.push(child);
    return child;
  };
  const freePort = () =>
    new Promise((resolve, reject) => {
      const server = createServer();
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
  const panel = () => browser.page.locator('app-baskool-weight-display');

  test('no agent, then the agent without a scale, then a stable reading', { timeout: 120_000 }, async () => {
    await fresh();
    const ports = { agent: await freePort(), scale: await freePort() };
    dir = await mkdtemp(join(tmpdir(), 'velmora-e2e-weigh-'));
    const config = join(dir, 'config.json');
    await writeFile(config, JSON.stringify({
      deviceName: 'kesto-baskool-app',
      listen: `127.0.0.1:${ports.agent}`,
      scale: { enabled: true, transport: 'tcp', tcpAddr: `127.0.0.1:${ports.scale}`, profile: { name: 'generic_status_kg' } },
      plate: { mode: 'off' },
    }));
    const agentUrl = `http://127.0.0.1:${ports.agent}`;
    // The agent's answers reach the page through the test: the suite's port need not be an origin the
    // agent allows (agent.e2e.mjs checks the origins); this test looks at what the display makes of them.
    await browser.page.route(`${agentUrl}/**`, async (route) => {
      const headers = { ...route.request().headers() };
      delete headers.origin;
      let response;
      try {
        response = await route.fetch({ headers, timeout: 2000 });
      } catch {
        await route.abort('connectionrefused');
        return;
      }
      await route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': '*' } });
    });
    await browser.page.evaluate((url) => window.weighingHarness.startAgent(url), agentUrl);
    const text = () => panel().innerText();
    await until('the no-agent state', async () => (await text()).includes(T.kLinkOff));
    assert.equal(await panel().locator('[data-testid="lcd"]').innerText(), '---,---');
    assert.match(await text(), new RegExp(T.kNoData));
    assert.equal(await panel().locator('.panel.refused').count(), 1);

    run(['-config', config, 'run']);
    await until('the agent without its scale', async () => (await text()).includes(T.kLinkWarn));
    assert.equal(await panel().locator('.panel.refused').count(), 1);

    run(['sim-scale', '-listen', `127.0.0.1:${ports.scale}`, '-format', 'status_kg', '-scenario', 'truck', '-hz', '10']);
    const stable = await until('a stable truck weight', async () => {
      const snapshot = await panel().evaluate((el) => ({
        link: el.querySelector('.link')?.textContent,
        pill: el.querySelector('.pill.stable')?.textContent ?? null,
        lcd: el.querySelector('[data-testid="lcd"]')?.textContent ?? '',
        reason: el.querySelector('.reason')?.textContent ?? '',
        refused: el.querySelector('.panel.refused') !== null,
      }));
      return snapshot.pill !== null && snapshot.reason === '' && /[۱-۹]/.test(snapshot.lcd) ? snapshot : null;
    }, 90_000);
    assert.equal(stable.link, T.kLinkOk);
    assert.equal(stable.pill, T.kStable);
    assert.equal(stable.refused, false);
    assert.ok([...stable.lcd].length >= 7, `the read-out ${JSON.stringify(stable.lcd)} is seven characters or more`);
    await mkdir(kShots, { recursive: true });
    await panel().screenshot({ path: join(kShots, 'weight-live.png') });
    await browser.page.evaluate(() => window.weighingHarness.stopAgent());
    await browser.page.unrouteAll({ behavior: 'ignoreErrors' });
  });
});

describe('screenshots', () => {
  test('the parts in light and dark themes', async () => {
    await mkdir(kShots, { recursive: true });
    const page = browser.page;
    // No colour transitions half way through a theme change in the pictures.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const full = {
      ticket: ticket({ kalaId: 'k2', vaznDovom: 14200, zamanDovom: kT2, manbaDovom: 'dasti', mablaghVahed: '1250000', maliatDarsad: '10', moshtariId: 'c5', ranandeCustomerId: 'c3', daryafti: '5000' }),
      khodro: kVehicle, kala: kKala, kalaTanzim: kTanzim, customers: kCustomers, naghdiId: 'cash', can: { ...kAllowed, daryaft: false },
      mande: { mande: '2500000', asOf: null }, formPlate: `12${beh}34567`, tareAt: kT1,
      live: {
        deviceName: 'kesto-baskool-app', plateHealth: 'پلاکخوان فعال', now: kT2, agentVersion: '1',
        scale: { name: 'باسکول اصلی', connected: true, weightKg: 14200, stable: false, lastAt: kT2, rawFrame: '', health: 'متصل', parseErrors: 0 },
        plate: { raw: '44ج55566', confidence: 87, camera: 'gate', at: kT2, seq: 3 },
      },
      online: true,
      yard: [ticket({ clientUuid: 'y1' }), ticket({ clientUuid: 'uuid-1', plaqueRaw: 'TEMP-77', moshtariId: 'c5' }), ticket({ clientUuid: 'y3', vaznAval: undefined, zamanAval: undefined, plaqueRaw: null })],
      currentUuid: 'uuid-1',
      tickets: [
        ticket({ clientUuid: 'd1', shomare: 'APP-5', status: 'nahayi', syncState: 'error', syncMessage: 'کالا در سرور پیدا نشد', jam: '33618750' }),
        ticket({ clientUuid: 'd2', shomare: 'APP-6', status: 'batel', syncState: 'local' }),
        ticket({ clientUuid: 'd4', shomare: 'APP-4', status: 'nahayi', syncState: 'sent', jam: '12000000' }),
      ],
    };
    for (const theme of ['light', 'dark']) {
      await fresh(full);
      await page.evaluate((t) => window.weighingHarness.theme(t), theme);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(kShots, `parts-${theme}.png`), fullPage: true });
      await page.getByLabel(T.kLetterLabel, { exact: true }).click();
      await page.locator('app-baskool-plate').screenshot({ path: join(kShots, `plate-${theme}.png`) });
      await set({ ticket: null, draftPlate: `12${beh}34567`, live: null, online: false });
      await page.locator('.main').screenshot({ path: join(kShots, `waiting-${theme}.png`) });
    }
    // No Persian text is clipped: every element's text fits its box, also in a narrower window.
    for (const width of [1366, 1024]) {
    await page.setViewportSize({ width, height: 900 });
    await fresh(full);
    if (width !== 1366) await page.screenshot({ path: join(kShots, `parts-${width}.png`), fullPage: true });
    const clipped = await page.evaluate(() =>
      [...document.querySelectorAll('app-baskool-form *, app-baskool-plate *, app-baskool-yard *, app-baskool-weight-display *')]
        .filter((el) => el.children.length === 0 && /[\u0600-\u06ff]/.test(el.textContent ?? ''))
        .filter((el) => getComputedStyle(el).textOverflow !== 'ellipsis' && (el.scrollWidth > el.clientWidth + 1) && el.clientWidth > 0)
        .map((el) => el.textContent),
    );
    assert.deepEqual(clipped, [], `at ${width} px`);
    }
    await page.setViewportSize({ width: 1366, height: 900 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('app-baskool-form')).direction), 'rtl');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('app-plate-view .plate')).direction), 'ltr');
  });
});
