// The settings page and the technician page of the built interface in Chromium, inside a desktop
// program played by the test (fake-desktop.mjs) and against the fake cloud on the suite's origin and
// the real agent fed by its indicator simulator: which cards each session may use, the server address
// checks, the printer choice kept, the hardware saved with the agent restarted, and the frame profile
// tested and saved on the agent and kept across a restart.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, test } from 'node:test';

import { kBaseUrl, launch, until } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';
import { installFakeDesktop } from './fake-desktop.mjs';
import { freePort } from './free-port.mjs';
import { textsOf } from './texts.mjs';

const kAgent = process.env.KESTO_AGENT_BIN ?? new URL('../../build/dev/agent/main/kesto-baskool-agent', import.meta.url).pathname;
const skip = !existsSync(kAgent) && `no agent at ${kAgent}`;
const cloud = fakeCloud(kBaseUrl);
const S = await textsOf('settings/texts.ts');
const T = await textsOf('technician/texts.ts');
const kServerKey = 'kesto-ridedur.serverUrl';

/** Console errors and failed requests, less the requests a navigation cancels. */
const realErrors = (errors) => errors.filter((e) => !/^request: .* net::ERR_ABORTED$/.test(e));

let simPort;
let sim;
before(async () => {
  if (skip) return;
  simPort = await freePort();
  sim = spawn(kAgent, ['sim-scale', '-listen', `127.0.0.1:${simPort}`, '-format', 'status_kg', '-scenario', 'truck', '-hz', '5'], {
    stdio: 'ignore',
  });
});
after(() => sim?.kill('SIGKILL'));

let browser;
let desktop;
let dir;
beforeEach(async () => {
  if (skip) return;
  await cloud.reset();
  await cloud.requireCaptcha(false);
  dir = await mkdtemp(join(tmpdir(), 'velmora-e2e-settings-'));
  browser = await launch();
  // The technician test types the simulator's own port; demo mode starts its own on the mapped 7799.
  const ports = { 7790: await freePort(), 7791: await freePort(), 7799: await freePort() };
  desktop = await installFakeDesktop(browser.context, { agentBin: kAgent, dir, ports, printers: ['Receipt-80', 'Office-A4'] });
});
afterEach(async () => {
  await desktop?.killAll();
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** The interface talks to the fake cloud on its own origin, as if the operator had saved it. */
async function useFakeCloud(page) {
  await page.goto(`${kBaseUrl}/help`, { waitUntil: 'load' });
  await page.evaluate(([key, base]) => localStorage.setItem(key, base), [kServerKey, kBaseUrl]);
}

async function login(page, username, password) {
  await useFakeCloud(page);
  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  await page.locator('app-login').waitFor();
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
  await page.locator('select[name=company]').selectOption('101');
  await page.locator('select[name=salMali]').waitFor();
  await page.locator('button[type=submit]:not([disabled])').click();
  await page.waitForURL(`${kBaseUrl}/ridedur`);
}

async function openSettings(page) {
  await page.goto(`${kBaseUrl}/settings`, { waitUntil: 'load' });
  await page.locator('app-settings-page [data-card=version] [data-field=version]').waitFor();
}

const card = (page, name) => page.locator(`app-settings-page [data-card=${name}]`);

/** What each card offers: its locked note, or null while usable. */
async function cardAccess(page) {
  const out = {};
  for (const name of ['server', 'hardware', 'printers', 'demo', 'theme', 'version']) {
    const locked = card(page, name).locator('p.locked');
    out[name] = (await locked.count()) > 0 ? await locked.textContent() : null;
  }
  out.serverEditable = await card(page, 'server').locator('input[name=server]').isEnabled();
  out.serverSave = await card(page, 'server').locator('button[name=saveServer]').count();
  return out;
}

test('which settings cards each session may use', { skip, timeout: 120_000 }, async () => {
  const { page, errors } = browser;
  const usable = { server: null, hardware: null, printers: null, demo: null, theme: null, version: null };
  await openSettings(page);
  assert.deepEqual(await cardAccess(page), {
    ...usable, hardware: S.kLockedLoggedOut, printers: S.kLockedLoggedOut, demo: S.kLockedLoggedOut, serverEditable: true, serverSave: 1,
  }, 'logged out');
  assert.equal(await page.locator('app-settings-page a[href="/login"]').textContent(), S.kBackToLoginLink);
  assert.equal(await card(page, 'version').locator('[data-field=version]').textContent(), '0.1.0');

  // The operator of company 101 lacks the device settings permission.
  await login(page, 'operator', 'baskool-1404');
  await openSettings(page);
  assert.deepEqual(await cardAccess(page), {
    ...usable, hardware: S.kLockedNoPermission, demo: S.kLockedNoPermission, serverEditable: false, serverSave: 0,
  }, 'without the device permission');
  assert.ok((await card(page, 'server').locator('p.hint').textContent()).includes(S.kServerLoggedInHint.trim()));
  assert.equal(await page.locator('app-settings-page a[href="/login"]').count(), 0);
  await page.goto(`${kBaseUrl}/ridedur/tanzim`, { waitUntil: 'load' });
  await page.waitForURL(`${kBaseUrl}/ridedur`);
  assert.deepEqual(realErrors(errors), []);
});

test('the device settings permission opens the scale, demo and technician sections', { skip, timeout: 120_000 }, async () => {
  const { page, errors } = browser;
  await login(page, 'modir', 'modir-1404');
  await openSettings(page);
  const access = await cardAccess(page);
  assert.deepEqual(access, {
    server: null, hardware: null, printers: null, demo: null, theme: null, version: null, serverEditable: false, serverSave: 0,
  });
  assert.equal(await card(page, 'demo').locator('button[name=enterDemo]').isEnabled(), true);
  await page.goto(`${kBaseUrl}/ridedur/tanzim`, { waitUntil: 'load' });
  await page.locator('app-baskool-tanzim-page h1').waitFor();
  assert.equal(await page.locator('app-baskool-tanzim-page h1').textContent(), T.kTitle);
  assert.deepEqual(realErrors(errors), []);
});

test('the server address is cleaned, refused or reset to the default, and a stored one is kept as it is', { skip, timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openSettings(page);
  const input = card(page, 'server').locator('input[name=server]');
  const message = card(page, 'server').locator('[data-msg=server]');
  const cases = [
    { name: 'trailing slashes removed', typed: ' https://acc.example.ir:8443/api/// ', stored: 'https://acc.example.ir:8443/api' },
    { name: 'a query refused', typed: 'https://acc.example.ir/?tenant=2', refused: true },
    { name: 'a fragment refused', typed: 'https://acc.example.ir/#x', refused: true },
    { name: 'a user part refused', typed: 'https://admin:secret@acc.example.ir', refused: true },
    { name: 'another scheme refused', typed: 'ftp://acc.example.ir', refused: true },
    { name: 'no scheme refused', typed: 'acc.example.ir', refused: true },
    { name: 'empty restores the default', typed: '   ', stored: null },
  ];
  let before = null;
  for (const c of cases) {
    await input.fill(c.typed);
    const shown = c.refused ? S.kServerUrlInvalid : c.stored === null ? S.kServerDefaultUsed : S.kServerSavedHead + c.stored + S.kServerSavedTail;
    await card(page, 'server').locator('button[name=saveServer]').click();
    await until(c.name, async () => (await message.count()) > 0 && (await message.textContent()) === shown, 5000);
    const stored = await page.evaluate((key) => localStorage.getItem(key), kServerKey);
    if (c.refused) {
      assert.equal(await message.getAttribute('role'), 'alert', c.name);
      assert.equal(stored, before, `${c.name}: the stored address is unchanged`);
      assert.equal(await input.inputValue(), c.typed, c.name);
      continue;
    }
    assert.equal(await message.getAttribute('role'), 'status', c.name);
    assert.equal(stored, c.stored, c.name);
    assert.equal(await input.inputValue(), c.stored ?? '', c.name);
    before = stored;
  }
  // An address stored before the check refused queries stays as it was and is still shown.
  await page.evaluate((key) => localStorage.setItem(key, 'https://old.example.ir/?tenant=1'), kServerKey);
  await openSettings(page);
  assert.equal(await input.inputValue(), 'https://old.example.ir/?tenant=1');
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), kServerKey), 'https://old.example.ir/?tenant=1');
  assert.deepEqual(realErrors(errors), []);
});

test('the printer choice is stored at once and shown again when the page opens', { skip, timeout: 90_000 }, async () => {
  const { page, errors } = browser;
  await login(page, 'operator', 'baskool-1404');
  await openSettings(page);
  const printers = card(page, 'printers');
  const receipt = printers.locator('select[name=receiptPrinter]');
  await page.waitForFunction(() => document.querySelectorAll('select[name=receiptPrinter] option').length === 3);
  assert.deepEqual(await receipt.locator('option').allTextContents(), [S.kDefaultPrinterChoice, 'Receipt-80', 'Office-A4']);
  assert.equal(await receipt.inputValue(), '');
  await receipt.selectOption('Receipt-80');
  await printers.locator('select[name=receiptWidthMm]').selectOption('58');
  await printers.locator('select[name=sheetPrinter]').selectOption('Office-A4');
  await page.waitForTimeout(200);
  await openSettings(page);
  await page.waitForFunction(() => document.querySelectorAll('select[name=receiptPrinter] option').length === 3);
  assert.equal(await receipt.inputValue(), 'Receipt-80');
  assert.equal(await printers.locator('select[name=receiptWidthMm]').inputValue(), '58');
  assert.equal(await printers.locator('select[name=sheetPrinter]').inputValue(), 'Office-A4');
  assert.equal(await printers.locator('.note').count(), 0, 'no browser note inside the desktop program');
  assert.deepEqual(realErrors(errors), []);
});

/** Whole kilograms as the interface shows them: grouped by "," in Persian digits. */
const persianKg = (kg) => kg.toLocaleString('en-US').replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));

const tanzim = (page, selector) => page.locator(`app-baskool-tanzim-page ${selector}`);

/**
 * Moves to another page of the running interface without loading it again, as the header's links
 * do, so the agent process manager keeps the agent it started.
 */
async function navigate(page, path) {
  await page.evaluate((to) => {
    history.pushState(null, '', to);
    dispatchEvent(new PopStateEvent('popstate', { state: null }));
  }, path);
  await page.waitForURL(`${kBaseUrl}${path}`);
}

async function openTanzim(page) {
  await navigate(page, '/ridedur/tanzim');
  await tanzim(page, '[data-field=current-profile]').waitFor().catch(async (e) => {
    await page.screenshot({ path: '/tmp/tanzim-fail.png', fullPage: true });
    throw e;
  });
}

/** Saves the hardware form and waits for the agent to answer again. */
async function saveHardware(page) {
  const before = desktop.spawned.length;
  await card(page, 'hardware').locator('button[name=saveHardware]').click();
  const message = card(page, 'hardware').locator('[data-msg=hardware]');
  await message.waitFor({ timeout: 30_000 });
  assert.equal(await message.textContent(), S.kSavedAndRestarted, desktop.spawned.at(-1)?.child.log);
  assert.equal(desktop.spawned.length, before + 1, 'the agent was started again');
}

test('the technician page reads the real agent, tests a profile on text and hex samples and saves it', { skip, timeout: 180_000 }, async () => {
  const { page, errors } = browser;
  await login(page, 'modir', 'modir-1404');
  await openSettings(page);
  const hardware = card(page, 'hardware');
  await page.waitForFunction(() => document.querySelectorAll('select[name=profileName] option').length >= 4);
  await hardware.locator('input[name=transport][value=tcp]').check();
  await hardware.locator('input[name=tcpAddr]').fill(`127.0.0.1:${simPort}`);
  await hardware.locator('select[name=profileName]').selectOption('generic_status_kg');
  await saveHardware(page);

  await openTanzim(page);
  assert.equal(await tanzim(page, '[data-field=current-profile]').textContent(), 'generic_status_kg');
  assert.ok((await tanzim(page, '[data-card=current] dl').textContent()).includes(`127.0.0.1:${simPort}`));
  // Frames arrive every second, newest first, parsed by the agent's profile.
  const rows = tanzim(page, 'table.frames tbody tr');
  await until('sniffed frames', async () => (await rows.count()) >= 3);
  assert.equal(await rows.first().locator('td').nth(3).textContent(), T.kParsed);
  assert.match(await rows.first().locator('td').nth(1).textContent(), /^(ST|US),GS,\s*[+-]?\d+\s*kg$/);

  // A typed text sample with its escapes, tested against the preset chosen on the form.
  await tanzim(page, 'select[name=preset]').selectOption('generic_status_kg');
  await tanzim(page, 'textarea[name=testInput]').fill('ST,GS,+0012340kg\\r\\n');
  await tanzim(page, 'button[name=test]').click();
  const result = tanzim(page, '[data-field=test-result]');
  await result.waitFor();
  assert.equal((await result.textContent()).replace(/\s+/g, ' ').trim(), `${T.kWeightLabel} ۱۲,۳۴۰ ${T.kKgDash} ${T.kStable}`);

  // A bad hexadecimal sample is refused before anything is sent.
  await tanzim(page, 'input[name=mode][value=hex]').check();
  await tanzim(page, 'textarea[name=testInput]').fill('0x53 GG');
  await tanzim(page, 'button[name=test]').click();
  assert.equal(await tanzim(page, 'p[role=alert]').textContent(), T.kBadHex);

  // A sniffed frame taken to the test as hex parses too.
  // The newest row may change under the click: the frame is read back from the test input.
  const shownHex = await rows.allTextContents();
  await rows.first().locator('button[name=useFrame]').click();
  const input = tanzim(page, 'textarea[name=testInput]');
  const hex = await until('a frame in the test', async () => {
    const value = await input.inputValue();
    return /^[0-9a-f]+$/i.test(value) ? value : null;
  }, 5000);
  assert.ok((await rows.allTextContents()).concat(shownHex).some((row) => row.includes(hex)), hex);
  assert.equal(await tanzim(page, 'input[name=mode][value=hex]').isChecked(), true);
  const frameKg = Number(Buffer.from(hex, 'hex').toString('latin1').match(/[+-]?\d+/)[0]);
  await tanzim(page, 'button[name=test]').click();
  await until('the frame tested', async () => (await result.count()) > 0 && (await result.textContent()).includes(persianKg(frameKg)));

  // Editing a field leaves the preset; the agent refuses a broken pattern with its own messages.
  await tanzim(page, 'input[name=frameRegex]').fill('(');
  await until('the preset left', async () => (await tanzim(page, 'select[name=preset]').inputValue()) === '', 5000);
  await tanzim(page, 'button[name=save]').click();
  const refusal = tanzim(page, 'p[role=alert]');
  await until('the refusal', async () => (await refusal.count()) > 0 && !(await refusal.textContent()).includes(T.kBadHex));
  assert.ok(!(await refusal.textContent()).startsWith('HTTP '), await refusal.textContent());

  // A profile of our own, saved on the agent and shown as the agent stored it.
  await tanzim(page, 'select[name=preset]').selectOption('generic_status_kg');
  await tanzim(page, 'input[name=name]').fill('e2e_status');
  await tanzim(page, 'input[name=stableCount]').fill('۲');
  await tanzim(page, 'button[name=save]').click();
  await tanzim(page, 'p[role=status]').waitFor();
  assert.equal(await tanzim(page, 'p[role=status]').textContent(), T.kProfileSaved);
  await until('the saved profile shown', async () => (await tanzim(page, '[data-field=current-profile]').textContent()) === 'e2e_status');
  assert.equal(await tanzim(page, 'input[name=stableCount]').inputValue(), '2');
  const file = JSON.parse(await readFile(join(dir, 'config.json'), 'utf8'));
  assert.equal(file.scale.profile.name, 'e2e_status');

  // The agent restarted from the settings page keeps the profile the technician saved.
  await navigate(page, '/settings');
  await card(page, 'hardware').locator('button[name=saveHardware]:not([disabled])').waitFor();
  await saveHardware(page);
  await openTanzim(page);
  await until('the profile after the restart', async () => (await tanzim(page, '[data-field=current-profile]').textContent()) === 'e2e_status');
  assert.equal(await tanzim(page, 'input[name=stableCount]').inputValue(), '2');
  await until('frames after the restart', async () => (await rows.count()) >= 1);
  assert.deepEqual(realErrors(errors), []);
});

test('the version card checks for an update, offers the version found and shows a failed install', { skip, timeout: 60_000 }, async () => {
  const { page } = browser;
  const U = await textsOf('update/texts.ts');
  let checks = 0;
  desktop.commands['plugin:updater|check'] = async () => {
    checks += 1;
    if (checks === 1) throw new Error('could not fetch a valid release JSON from the remote: 404 Not Found');
    return { rid: 7, version: '0.2.0', currentVersion: '0.1.0', date: null, body: null };
  };
  desktop.commands['plugin:updater|download_and_install'] = async () => {
    throw new Error('signature verification failed');
  };
  await openSettings(page);
  const version = card(page, 'version');
  const note = version.locator('[data-msg=update]');
  await version.locator('button[name=checkUpdate]').click();
  await until('the failed check', async () => (await note.count()) > 0 && (await note.textContent()) === S.kCheckResultPrefix + U.kUpdateNotPublished);
  assert.equal(await version.locator('button[name=install]').count(), 0);
  await version.locator('button[name=checkUpdate]').click();
  await until('the update found', async () => (await note.textContent()) === S.kCheckResultPrefix + S.kUpdateFound);
  const install = version.locator('button[name=install]');
  assert.equal((await install.textContent()).replace(/\s+/g, ' ').trim(), `${S.kInstallHead}0.2.0${S.kInstallTail}`.replace(/\s+/g, ' ').trim());
  await install.click();
  await version.locator('p[role=alert]').waitFor();
  assert.equal(await version.locator('p[role=alert]').textContent(), U.kUpdateInstallFailed);
  assert.equal(await install.isEnabled(), true, 'the operator can try again');
});

test('demo mode entered from the settings page runs the simulators, keeps the technician from saving, and is left again', { skip, timeout: 120_000 }, async () => {
  const { page, errors } = browser;
  await login(page, 'modir', 'modir-1404');
  await navigate(page, '/settings');
  const demo = card(page, 'demo');
  await demo.locator('button[name=enterDemo]:not([disabled])').click();
  await demo.locator('button[name=leaveDemo]').waitFor({ timeout: 60_000 });
  const started = desktop.spawned.map((s) => s.args[0]);
  assert.deepEqual(started.slice(-3), ['-config', 'sim-scale', 'sim-plate'], JSON.stringify(started));

  // The demo agent reads its own simulator; the technician may look but not save.
  await openTanzim(page);
  assert.equal(await tanzim(page, '[data-field=current-profile]').textContent(), 'generic_status_kg');
  assert.equal(await tanzim(page, 'button[name=save]').isDisabled(), true);
  assert.equal(await tanzim(page, '[data-card=profile] p.note').textContent(), T.kDemoNoSave);
  await until('demo frames', async () => (await tanzim(page, 'table.frames tbody tr').count()) >= 1);

  await navigate(page, '/settings');
  await demo.locator('button[name=leaveDemo]:not([disabled])').click();
  await demo.locator('button[name=enterDemo]').waitFor({ timeout: 60_000 });
  await until('the simulators stopped', async () => desktop.children.size === 1);
  assert.deepEqual(realErrors(errors), []);
});
