// The weighing page in Chromium on its test page, which mounts the page itself over stored data: real
// key presses in the plate entry, the ticket form's fields stored on leaving them (read back from the
// store), the search-and-pick lists, the money fields' caret, the locks per permission, the price
// preview and the balance, the form's buttons and the yard; the weight display following the real
// agent and its indicator simulator, its figures on the ghost's; and screenshots in both themes.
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
/** Waits until the page has drawn what the last change asked for (two frames). */
const settle = () => browser.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const events = () => browser.page.evaluate(() => window.weighingHarness.events());
const named = async (name) => (await events()).filter((e) => e.name === name).map((e) => e.value);
const state = () => browser.page.evaluate(() => window.weighingHarness.state());
const stored = (uuid = 'uuid-1') => browser.page.evaluate((u) => window.weighingHarness.ticket(u), uuid);
/** Waits until the stored ticket holds `fields`; answers it. */
const storedWith = (fields, uuid = 'uuid-1') =>
  until(`the stored ticket with ${JSON.stringify(fields)}`, async () => {
    const t = await stored(uuid);
    return t && Object.entries(fields).every(([k, v]) => JSON.stringify(t[k]) === JSON.stringify(v)) ? t : null;
  });
/** Stores tickets as a pull would; the page shows them (and the one on the form) from the store. */
const storeTickets = async (tickets) => {
  await browser.page.evaluate((t) => window.weighingHarness.store(t), tickets);
  await settle();
};
const setLive = (record) => browser.page.evaluate((r) => window.weighingHarness.live(r), record);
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

/** A new page visit over the stored data `layout` (see the test page), with the agent at `agent` if given. */
async function fresh(layout = {}, { agent } = {}) {
  await openTestPage(browser.page, agent ? `${kPage}?agent=${encodeURIComponent(agent)}` : kPage);
  await browser.page.evaluate((l) => window.weighingHarness.open(l), layout);
  await browser.page.locator('app-baskool-page').waitFor();
  await settle();
}

/** The agent's live record with the scale at `kg` and the camera's `plate`. */
const liveRecord = ({ kg = 0, stable = true, plate = null } = {}) => ({
  deviceName: 'kesto-baskool-app', plateHealth: 'پلاکخوان فعال', now: kT2, agentVersion: '1',
  scale: { name: 'باسکول اصلی', connected: true, weightKg: kg, stable, lastAt: kT2, rawFrame: `ST,GS,${kg} kg`, health: 'متصل', parseErrors: 0 },
  plate,
});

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
    await until('the waiting plate', async () => (await state()).waiting === `12${beh}345-67`);
    assert.deepEqual(await named('waiting'), [`12${beh}345-67`]);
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
    await browser.page.keyboard.type(`12${beh}34567`);
    await browser.page.keyboard.press('Enter');
    await until('the waiting plate', async () => (await state()).waiting !== null);
    await box(T.kD2Label).click();
    await browser.page.keyboard.type('12');
    await browser.page.keyboard.press('Escape');
    assert.equal(await box(T.kD2Label).inputValue(), '');
    assert.equal(await focusedLabel(), T.kD2Label);
    assert.deepEqual(await named('pageEscape'), []);
    assert.equal((await state()).waiting, `12${beh}345-67`, 'the waiting plate stays');
    await browser.page.keyboard.press('Escape');
    assert.equal((await named('pageEscape')).length, 1);
    await until('the page to take the waiting plate off the form', async () => (await state()).waiting === null);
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
    await until('the first waiting plate', async () => (await state()).waiting === `12${beh}345-67`);
    await free.fill('ABCDEFGHIJ'.repeat(7));
    await free.press('Enter');
    await until('the second waiting plate', async () => (await state()).waiting?.startsWith('ABCDEFGHIJ'));
    // The field holds at most 64; a pasted text past that is cut the same way.
    await browser.page.evaluate((t) => navigator.clipboard.writeText(t), 'Z'.repeat(70));
    await free.click();
    await browser.page.keyboard.press('Control+V');
    await free.press('Enter');
    await until('the last waiting plate', async () => (await state()).waiting === 'Z'.repeat(64));
    const sent = await named('waiting');
    assert.deepEqual(sent, [`12${beh}345-67`, 'ABCDEFGHIJ'.repeat(7).slice(0, 64), 'Z'.repeat(64)]);
  });
});

describe('plate box', () => {
  const camera = (plate) => liveRecord({ plate });
  test('a camera plate that differs from the form offers itself; the same one up to normalising does not', async () => {
    await fresh({ khodro: [kVehicle], live: camera({ raw: '44ج55566', confidence: 87, camera: 'gate', at: kT2, seq: 3 }) });
    const page = browser.page;
    // The plate typed in the plate box waits on the form; the vehicle is found by it.
    await page.getByLabel(T.kD2Label, { exact: true }).click();
    await page.keyboard.type(`12${beh}34567`);
    await page.keyboard.press('Enter');
    const name = `${T.kPlateLabelPrefix}${fa('12')} ${beh} ${fa('345')}${T.kPlateLabelIran}${fa('67')}`;
    await page.getByRole('img', { name, exact: true }).first().waitFor();
    await page.getByText(T.kCameraRead).waitFor();
    await page.getByRole('button', { name: T.kUseThisPlate }).click();
    await until('the camera plate waiting on the form', async () => (await state()).waiting === '44ج55566');
    // The agent's next sighting (a new sequence number) of the same plate written otherwise.
    await setLive(camera({ raw: fa('44 ج 555 66'), confidence: null, camera: '', at: kT2, seq: 4 }));
    await until('the new camera answer', async () => (await state()).camera === fa('44 ج 555 66'));
    await settle();
    assert.equal(await page.getByText(T.kCameraRead).count(), 0);
  });

  test('the reference empty weight is judged at the first weighing', async () => {
    const onForm = ticket({ plaqueRaw: `12${beh}34567`, zamanAval: kT1 });
    await fresh({ khodro: [{ ...kVehicle, khaliExpiresAt: '2024-03-01T08:05:00.000Z' }], tickets: [onForm], onForm: 'uuid-1' });
    const chip = browser.page.locator('app-baskool-plate .chip.expired');
    await chip.waitFor();
    assert.match(await chip.innerText(), new RegExp(T.kExpired));
    await storeTickets([{ ...onForm, zamanAval: '2024-03-01T08:00:00.000Z' }]);
    await chip.waitFor({ state: 'detached' });
  });
});

describe('ticket form', () => {
  const field = (name) => browser.page.locator(`app-baskool-form [name="${name}"]`);
  const base = { tickets: [ticket()], onForm: 'uuid-1', khodro: [kVehicle], kala: kKala, kalaTanzim: kTanzim, customers: kCustomers, naghdiId: 'cash', can: kAllowed };

  test('a text field stores its change when the focus leaves it, and shows the stored text again when refused', async () => {
    await fresh(base);
    await field('noeKhodro').fill('  اسکانیا ');
    await settle();
    assert.equal((await stored()).noeKhodro, null);
    await field('noeKhodro').press('Tab');
    await storedWith({ noeKhodro: 'اسکانیا' });
    // Finalised elsewhere meanwhile: the store refuses the change and the field shows the stored text.
    await browser.page.evaluate((t) => window.weighingHarness.storeQuietly([t]), { ...(await stored()), status: 'nahayi' });
    await field('address').fill('x');
    await field('address').press('Tab');
    await until('the stored address back', async () => (await valueOf('app-baskool-form [name="address"]')) === '');
    assert.equal((await stored()).address, null);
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
    await storedWith({ moshtariId: 'c37' });
    await until('the buyer shown', async () => (await buyer.inputValue()) === `مشتری ${fa(37)}`);
    // Goods by code: the goods name appears beside the field and the required mark goes.
    await page.getByPlaceholder(T.kKalaSearch).focus();
    await page.keyboard.type('102');
    await until('one goods row', async () => (await list.locator('.row').count()) === 1);
    await page.keyboard.press('Enter');
    await storedWith({ kalaId: 'k2' });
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
    await storedWith({ mablaghVahed: '1394567' });
    assert.equal(await price.inputValue(), fa('1,394,567'));
    // Switching the discount type stores the type and a zero discount in one change.
    await storeTickets([{ ...(await stored()), takhfif: '5000' }]);
    await field('takhfifNoe').selectOption('darsadi');
    await storedWith({ takhfifNoe: 'darsadi', takhfif: '0' });
    // The percent field takes the Persian decimal point.
    await field('maliatDarsad').fill('۹٫۵');
    await field('maliatDarsad').press('Tab');
    await storedWith({ maliatDarsad: '9.5' });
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
    await storeTickets([ticket({ daryafti: '5000' })]);
    await until('the amount editable', async () => !(await field('daryafti').isDisabled()));
    await field('daryafti').fill('');
    await field('daryafti').press('Tab');
    await storedWith({ daryafti: '0' });
    await until('the field locked again', () => field('daryafti').isDisabled());

    await fresh({ ...base, can: kAllowed, tickets: [ticket({ syncState: 'sent', status: 'nahayi' })] });
    const enabled = await page.locator('app-baskool-form :is(input, select, button.toggle):not([disabled])').count();
    assert.equal(enabled, 0);
    assert.equal(await page.getByRole('button', { name: new RegExp(T.kFinalizeAndPrint) }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: new RegExp(T.kCloseForm) }).isDisabled(), false);
    assert.equal(await page.locator('app-baskool-form .form.locked').count(), 1);
  });

  test('price preview, previous balance and settlement', async () => {
    await fresh({
      ...base,
      tickets: [ticket({ kalaId: 'k1', vaznDovom: 14200, zamanDovom: kT2, manbaDovom: 'dasti', mablaghVahed: '1250000', maliatDarsad: '10', moshtariId: 'c5' })],
      customers: kCustomers.map((c) => (c.id === 'c5' ? { ...c, mande: '-2500000', mandeAt: kT2 } : c)),
    });
    const page = browser.page;
    const block = page.locator('app-baskool-form .amounts');
    // 24,450 kg at 1,250,000 a tonne: 30,562,500 for the goods, 10 % tax.
    assert.match(await block.innerText(), new RegExp(`${fa('30,562,500')} / ${fa('3,056,250')}`));
    assert.match(await block.locator('.total').innerText(), new RegExp(fa('33,618,750')));
    assert.match(await page.locator('app-baskool-form .weights').innerText(), new RegExp(fa('24,450')));
    const balance = page.locator('.balance');
    await balance.waitFor();
    assert.match(await balance.innerText(), new RegExp(`${fa('2,500,000')} ${T.kBestankar}`));
    assert.equal(await balance.evaluate((el) => el.classList.contains('balance--bestankar')), true);
    await page.getByRole('button', { name: T.kCredit, exact: true }).click();
    await storedWith({ noeTasviye: 'nesie' });
    // A walk-in buyer is always cash.
    await storeTickets([ticket({ moshtariId: 'cash' })]);
    const credit = page.getByRole('button', { name: T.kCredit, exact: true });
    await until('credit refused', () => credit.isDisabled());
    assert.equal(await credit.getAttribute('title'), T.kWalkInAlwaysCash);
  });

  test('the form buttons weigh, mark the reference empty weight, finalise and print', async () => {
    // The first weight was typed; the second is taken from the scale with its raw frame. The queue
    // for the server takes only a ticket whose ids are real ones.
    const uuid = (n) => `7d9f2c1e-4b3a-4c5d-8e6f-0a1b2c3d4e5${n}`;
    const id = uuid(0);
    await fresh({
      ...base,
      kala: [{ ...kKala[0], id: uuid(1) }],
      kalaTanzim: [{ ...kTanzim[0], id: uuid(2), kalaId: uuid(1) }],
      khodro: [{ ...kVehicle, id: uuid(3), ranandeCustomerId: null }],
      customers: [{ ...kCustomers[0], id: uuid(4) }],
      naghdiId: uuid(4),
      tickets: [ticket({ clientUuid: id, kalaId: uuid(1), khodroId: uuid(3), moshtariId: uuid(4), manbaAval: 'dasti' })],
      onForm: id,
      live: liveRecord({ kg: 14200 }),
    });
    const page = browser.page;
    await until('a weight that may be taken', async () => (await page.locator('app-baskool-weight-display .reason').count()) === 0 && (await page.locator('app-baskool-weight-display .pill.stable').count()) === 1);
    await page.getByRole('button', { name: new RegExp(T.kCaptureSecond) }).click();
    await storedWith({ vaznDovom: 14200, manbaDovom: 'ridedur' }, id);
    await page.getByText(T.kStoreAsReference).click();
    await until('the box ticked', async () => (await state()).zakhire === true);
    // A field changed after the box is ticked leaves it ticked.
    await field('yaddasht').fill('x2');
    await field('yaddasht').press('Tab');
    await storedWith({ yaddasht: 'x2' }, id);
    assert.equal((await state()).zakhire, true);
    await page.getByRole('button', { name: new RegExp(T.kFinalizeAndPrint) }).click();
    const answer = await until('the finalising answered', async () => {
      const now = await state();
      return now.notice !== '' || now.error !== '' ? now : null;
    });
    assert.equal(answer.error, '');
    await storedWith({ status: 'nahayi', zakhireVaznKhali: true }, id);
    await until('the receipt printed', async () => (await browser.page.evaluate(() => window.weighingHarness.prints())).length === 1);
    assert.deepEqual((await browser.page.evaluate(() => window.weighingHarness.prints())).map((p) => p.shomare), ['APP-17']);
    assert.equal((await state()).current, null);
  });
});

describe('yard', () => {
  test('rows pick, Down and Up move, the focus operation finds the ticket on the form; today rows offer what applies', async () => {
    const yard = [
      ticket({ clientUuid: 'y1', shomare: 'APP-1', createdAt: '2024-03-01T07:00:00.000Z' }),
      ticket({ clientUuid: 'y2', shomare: 'APP-2', createdAt: '2024-03-01T07:10:00.000Z', vaznAval: null, zamanAval: null, manbaAval: null, stableAval: null }),
      ticket({ clientUuid: 'y3', shomare: 'APP-3', createdAt: '2024-03-01T07:20:00.000Z' }),
    ];
    const tickets = [
      ticket({ clientUuid: 'd1', shomare: 'APP-5', status: 'nahayi', syncState: 'error', syncMessage: 'رد شد', jam: '1500000', tarikh: '2024-03-01T09:50:00.000Z', updatedAt: '2024-03-01T09:50:00.000Z' }),
      ticket({ clientUuid: 'd2', shomare: 'APP-6', status: 'batel', syncState: 'pending', tarikh: '2024-03-01T09:40:00.000Z', updatedAt: '2024-03-01T09:40:00.000Z' }),
      ticket({ clientUuid: 'd3', shomare: 'DEMO-1', status: 'nahayi', syncState: 'local', demo: true, tarikh: '2024-03-01T09:30:00.000Z', updatedAt: '2024-03-01T09:30:00.000Z' }),
    ];
    await fresh({ tickets: [...yard, ...tickets], onForm: 'y2' });
    const page = browser.page;
    const rows = page.locator('.today');
    await until('the today list', async () => (await rows.count()) === 3);
    await page.keyboard.press('F11');
    const selected = () => page.evaluate(() => document.activeElement?.getAttribute('aria-selected'));
    assert.equal(await selected(), 'true');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until('y3 on the form', async () => (await state()).current?.clientUuid === 'y3');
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
    await fresh({}, { agent: agentUrl });
    const text = () => panel().innerText();
    await until('the no-agent state', async () => (await text()).includes(T.kLinkOff));
    assert.equal(await panel().locator('[data-testid="lcd"]').textContent(), '---,---');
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
    await openTestPage(browser.page, kPage);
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
      khodro: [kVehicle], kala: kKala, kalaTanzim: kTanzim, naghdiId: 'cash', can: { ...kAllowed, daryaft: false },
      customers: kCustomers.map((c) => (c.id === 'c5' ? { ...c, mande: '2500000', mandeAt: null } : c)),
      live: { ...liveRecord({ kg: 14200, stable: false }), plate: { raw: '44ج55566', confidence: 87, camera: 'gate', at: kT2, seq: 3 } },
      onForm: 'uuid-1',
      tickets: [
        ticket({ kalaId: 'k2', vaznDovom: 14200, zamanDovom: kT2, manbaDovom: 'dasti', mablaghVahed: '1250000', maliatDarsad: '10', moshtariId: 'c5', ranandeCustomerId: 'c3', daryafti: '5000', createdAt: '2024-03-01T07:10:00.000Z' }),
        ticket({ clientUuid: 'y1', shomare: 'APP-15', plaqueRaw: 'TEMP-77', plaqueNormal: 'TEMP77', createdAt: '2024-03-01T07:00:00.000Z' }),
        ticket({ clientUuid: 'y3', shomare: 'APP-18', vaznAval: null, zamanAval: null, manbaAval: null, stableAval: null, plaqueRaw: null, plaqueNormal: '', createdAt: '2024-03-01T07:20:00.000Z' }),
        ticket({ clientUuid: 'd1', shomare: 'APP-5', status: 'nahayi', syncState: 'error', syncMessage: 'کالا در سرور پیدا نشد', jam: '33618750', updatedAt: '2024-03-01T09:50:00.000Z' }),
        ticket({ clientUuid: 'd2', shomare: 'APP-6', status: 'batel', syncState: 'local', updatedAt: '2024-03-01T09:40:00.000Z' }),
        ticket({ clientUuid: 'd4', shomare: 'APP-4', status: 'nahayi', syncState: 'sent', jam: '12000000', updatedAt: '2024-03-01T09:30:00.000Z' }),
      ],
    };
    /** The page with everything drawn: the agent's answer, the yard, the today list and the balance. */
    const drawn = async () => {
      await until('the live weight', async () => (await page.locator('app-baskool-weight-display .link').textContent()) === T.kLinkOk);
      await until('the yard and the today list', async () => (await page.locator('.today').count()) === 3);
      await page.locator('.balance').waitFor();
      await page.evaluate(() => document.fonts.ready);
      await settle();
    };
    for (const theme of ['light', 'dark']) {
      await fresh(full);
      await page.evaluate((t) => window.weighingHarness.theme(t), theme);
      await drawn();
      await page.screenshot({ path: join(kShots, `parts-${theme}.png`), fullPage: true });
      await page.getByLabel(T.kLetterLabel, { exact: true }).click();
      await page.locator('app-baskool-plate').screenshot({ path: join(kShots, `plate-${theme}.png`) });
      // Esc closes the form; a typed plate of no open ticket then waits for its first weighing while the agent is gone.
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await until('the form closed', async () => (await state()).current === null);
      await setLive(null);
      await page.getByLabel(T.kD2Label, { exact: true }).click();
      await page.keyboard.type(`13${beh}45678`);
      await page.keyboard.press('Enter');
      await until('the waiting plate and the agent gone', async () => (await state()).waiting !== null && (await page.locator('app-baskool-weight-display .link').textContent()) === T.kLinkOff);
      await settle();
      await page.locator('app-baskool-page .main').screenshot({ path: join(kShots, `waiting-${theme}.png`) });
    }
    // No Persian text is clipped: every element's text fits its box, also in a narrower window.
    for (const width of [1366, 1024]) {
    await page.setViewportSize({ width, height: 900 });
    await fresh(full);
    await drawn();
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

describe('weight display figures', () => {
  /** Each character of the read-out and of the ghost with the middle of its box, from the right end. */
  const figures = () =>
    browser.page.locator('app-baskool-weight-display').evaluate((panel) => {
      const boxes = (el) => {
        const out = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          for (let i = 0; i < node.data.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const box = range.getBoundingClientRect();
            out.push({ ch: node.data[i], middle: (box.left + box.right) / 2, width: box.width });
          }
        }
        return out.reverse();
      };
      return { digits: boxes(panel.querySelector('[data-testid="lcd"]')), ghost: boxes(panel.querySelector('.ghost')) };
    });

  test('every figure, dash and minus sign of the weight sits on the ghost figure under it', async () => {
    await fresh({ live: liveRecord({ kg: 0 }) });
    const page = browser.page;
    const lcd = page.locator('app-baskool-weight-display [data-testid="lcd"]');
    // The read-out without an agent is all dashes; then weights of every length, and below zero.
    await setLive(null);
    await until('the dashes', async () => (await lcd.textContent()) === '---,---');
    const shown = [['---,---', await figures()]];
    for (const kg of [30000, 7, 111111, 1, 480, -5, -1234, 1234567]) {
      await setLive(liveRecord({ kg, stable: kg >= 0 }));
      const latin = String(kg);
      await until(`${kg} kg shown`, async () => (await lcd.textContent()).replace(/[۰-۹]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'.indexOf(d)).replace(/[^0-9-]/g, '') === latin);
      await settle();
      shown.push([latin, await figures()]);
    }
    await mkdir(kShots, { recursive: true });
    await page.locator('app-baskool-weight-display').screenshot({ path: join(kShots, 'weight-figures.png') });
    for (const [what, { digits, ghost }] of shown) {
      assert.equal(ghost.length, 7, 'the ghost is seven characters');
      const pairs = digits.slice(0, ghost.length).map((d, i) => [d, ghost[i]]).filter(([d]) => d.ch.trim() !== '');
      assert.ok(pairs.length > 0);
      for (const [d, g] of pairs) {
        assert.equal(d.ch === ',', g.ch === ',', `${what}: a comma only over the ghost's comma`);
        assert.ok(Math.abs(d.middle - g.middle) <= 0.5, `${what}: «${d.ch}» at ${d.middle.toFixed(1)} sits on «${g.ch}» at ${g.middle.toFixed(1)}`);
      }
      // Beyond the ghost the figures keep its pitch: a group of three figures and a comma spans as much.
      for (let i = ghost.length; i < digits.length; i++) {
        const j = 4 + (i % 4);
        if (j >= ghost.length) continue;
        const span = digits[i - 4].middle - digits[i].middle;
        assert.ok(Math.abs(span - (ghost[j - 4].middle - ghost[j].middle)) <= 0.5, `${what}: «${digits[i].ch}» keeps the ghost's pitch`);
      }
    }
  });
});
