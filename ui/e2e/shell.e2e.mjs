// The application shell of the built interface in Chromium, against the fake cloud on the same origin:
// the start-up order (with a stand-in for the desktop program's bridge), the header, each banner, the
// logout refused while tickets are unsent, and leaving demo mode with and without demo tickets.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { kBaseUrl, launch, until } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';
import { textsOf } from './texts.mjs';

const cloud = fakeCloud(kBaseUrl);
const S = await textsOf('shell/texts.ts');
const A = await textsOf('agent/texts.ts');
const P = await textsOf('session/texts.ts');

/**
 * Console errors and failed requests, less the cancellations the HTTP client makes once an answer is
 * read and the weighing page's polls of the agent, which a plain browser's content security policy
 * refuses (inside the desktop program native HTTP carries them).
 */
const realErrors = (errors) =>
  errors.filter((e) => !/^request: .* net::ERR_ABORTED$/.test(e) && !e.includes('http://127.0.0.1:7790/'));

let browser;
beforeEach(async () => {
  await cloud.reset();
  await cloud.requireCaptcha(false);
  browser = await launch();
  await browser.context.addInitScript((base) => localStorage.setItem('kesto-ridedur.serverUrl', base), kBaseUrl);
});
afterEach(async () => {
  await browser?.close();
});

/** Logs in as `username` (captchas are off) and chooses company 101, landing on the workspace. */
async function loginToWorkspace(page, username = 'operator', password = 'baskool-1404') {
  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await page.fill('input[name=captcha]', 'x');
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
  await page.locator('select[name=company]').selectOption('101');
  await page.locator('select[name=salMali]').waitFor();
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/ridedur`);
  await page.locator('header.shell-header').waitFor();
}

/** Writes rows into the interface's database from the page, through a connection of its own. */
async function putRows(page, table, rows) {
  await page.evaluate(
    ({ table, rows }) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('kesto-baskool');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction(table, 'readwrite');
          for (const row of rows) tx.objectStore(table).put(row);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    { table, rows },
  );
}

const navTexts = (page) => page.locator('nav.shell-nav a').allTextContents();

test('the header shows the operator, company and links; the theme button switches and names the other theme', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await page.emulateMedia({ colorScheme: 'light' });
  await loginToWorkspace(page);
  const operator = (await page.locator('header .operator').textContent()) ?? '';
  assert.ok(operator.includes(' · '), `operator line: ${operator}`);
  assert.equal(await page.locator('header .product').textContent(), S.kProductName);
  // The operator has no device permission: no technician link.
  assert.deepEqual(await navTexts(page), [S.kNavRidedur, S.kNavSettings, S.kNavHelp]);
  assert.equal(await page.locator('nav.shell-nav a.active').textContent(), S.kNavRidedur);
  assert.equal(await page.locator('header .offline').count(), 0);

  const toggle = page.locator('button.theme-toggle');
  assert.equal(await toggle.getAttribute('aria-label'), S.kDarkThemeLabel);
  await toggle.click();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  await page.locator(`button.theme-toggle[aria-label="${S.kLightThemeLabel}"]`).waitFor();
  assert.equal(await toggle.getAttribute('title'), S.kLightThemeLabel);

  await page.click(`nav.shell-nav a:text-is("${S.kNavHelp}")`);
  await page.waitForURL(`${kBaseUrl}/help`);
  assert.equal(await page.locator('nav.shell-nav a.active').textContent(), S.kNavHelp);
  assert.deepEqual(realErrors(errors), []);
});

test('with the device permission the header links the technician page, marked active only there', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await loginToWorkspace(page, 'modir', 'modir-1404');
  assert.deepEqual(await navTexts(page), [S.kNavRidedur, S.kNavTechnician, S.kNavSettings, S.kNavHelp]);
  await page.click(`nav.shell-nav a:text-is("${S.kNavTechnician}")`);
  await page.waitForURL(`${kBaseUrl}/ridedur/tanzim`);
  assert.deepEqual(await page.locator('nav.shell-nav a.active').allTextContents(), [S.kNavTechnician]);
});

test('logged out there is no header; in needCompany the header has neither the workspace nor the technician link', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await page.goto(`${kBaseUrl}/help`, { waitUntil: 'load' });
  await page.locator('app-help-page').waitFor({ state: 'attached' });
  assert.equal(await page.locator('header.shell-header').count(), 0);

  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  await page.fill('input[name=username]', 'modir');
  await page.fill('input[name=password]', 'modir-1404');
  await page.fill('input[name=captcha]', 'x');
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
  await page.locator('header.shell-header').waitFor();
  assert.deepEqual(await navTexts(page), [S.kNavSettings, S.kNavHelp]);
});

test('logout is refused while a ticket is unsent, the refusal stays, and without one it goes to the login page', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await loginToWorkspace(page);
  const now = new Date().toISOString();
  // A ticket the server rejected: unsent, and not pushed again until it changes.
  await putRows(page, 'outbox', [
    { id: 1, kind: 'barname', clientUuid: 'c0ffee00-0000-4000-8000-000000000001', payload: {}, status: 'error', message: 'رد شد', attempts: 1, createdAt: now, updatedAt: now },
  ]);
  await page.click('button.logout');
  const refusal = page.locator('.logout-error');
  await refusal.waitFor();
  assert.equal(await refusal.textContent(), P.kLogoutRefusalText);
  assert.equal(page.url(), `${kBaseUrl}/ridedur`);
  await page.click(`nav.shell-nav a:text-is("${S.kNavHelp}")`);
  await page.waitForURL(`${kBaseUrl}/help`);
  assert.equal(await refusal.count(), 1, 'the refusal stays until the next attempt');
  assert.equal((await cloud.requests()).filter((r) => r.endpoint === 'logout').length, 0);

  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const open = indexedDB.open('kesto-baskool');
        open.onsuccess = () => {
          const tx = open.result.transaction('outbox', 'readwrite');
          tx.objectStore('outbox').clear();
          tx.oncomplete = () => resolve(open.result.close());
        };
      }),
  );
  await page.click('button.logout');
  await page.waitForURL(`${kBaseUrl}/login`);
  assert.equal(await page.locator('header.shell-header').count(), 0);
  assert.equal(await page.locator('.logout-error').count(), 0);
  assert.equal((await cloud.requests()).filter((r) => r.endpoint === 'logout').length, 1);
  assert.deepEqual(realErrors(errors), []);
});

test('an expired login keeps the page with its banner, then the closed window sends the operator to the login page', { timeout: 90_000 }, async () => {
  const { page } = browser;
  await page.clock.install();
  await loginToWorkspace(page);
  // The server forgets the token; the bootstrap at the next start is answered 401.
  await cloud.revoke();
  await page.reload({ waitUntil: 'load' });
  const expired = page.locator('.shell-alert.expired');
  await expired.waitFor();
  assert.equal(page.url(), `${kBaseUrl}/ridedur`);
  assert.equal(await expired.locator('a.login-again').textContent(), S.kLoginAgainLink);
  assert.equal((await expired.textContent())?.replace(S.kLoginAgainLink, '').trim(), S.kExpiredText);
  // Eight days later the session's clock sees the offline window closed.
  await page.clock.fastForward(8 * 24 * 3600 * 1000);
  await page.clock.runFor(61_000);
  await page.waitForURL(`${kBaseUrl}/login`);
});

test('a cached login without the server starts offline with the badge', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await loginToWorkspace(page);
  await cloud.script('bootstrap', { status: 503, times: 5 });
  await page.reload({ waitUntil: 'load' });
  await page.locator('header .offline').waitFor();
  assert.equal(await page.locator('header .offline').textContent(), S.kOfflineBadge);
  assert.equal(page.url(), `${kBaseUrl}/ridedur`);
});

test('the demo banner shows even on the login page; leaving asks about demo tickets and keeps them on "no"', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  await page.locator('app-login').waitFor();
  await putRows(page, 'meta', [{ key: 'demoMode', value: true }]);
  await putRows(page, 'demoBarname', [{ clientUuid: 'd0000000-0000-4000-8000-000000000001', status: 'nahayi', plaqueNormal: '12ب34567', updatedAt: '2026-01-01T00:00:00.000Z', tarikh: '2026-01-01T00:00:00.000Z' }]);
  await page.reload({ waitUntil: 'load' });
  const banner = page.locator('.demo-banner');
  await banner.waitFor();
  assert.equal(await banner.getAttribute('role'), 'status');
  assert.equal(await banner.locator('strong').textContent(), A.kDemoBannerText);
  const leave = banner.locator('button');
  assert.equal(await leave.textContent(), S.kLeaveDemoButton);

  await leave.click();
  const dialog = page.locator('[role=alertdialog]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').textContent(), `۱ ${A.kLeaveDemoQuestionTail}`);
  assert.equal(await leave.isDisabled(), true, 'disabled while leaving');
  await page.keyboard.press('Escape');
  await until('the banner button to come back', async () => !(await leave.isDisabled()));
  assert.equal(await banner.count(), 1, 'demo mode stays on');
  assert.equal(await dialog.count(), 0);

  await leave.click();
  await dialog.waitFor();
  await page.keyboard.press('Enter');
  await banner.waitFor({ state: 'detached' });
  const left = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const open = indexedDB.open('kesto-baskool');
        open.onsuccess = () => {
          const tx = open.result.transaction(['meta', 'demoBarname']);
          const flag = tx.objectStore('meta').get('demoMode');
          const count = tx.objectStore('demoBarname').count();
          tx.oncomplete = () => resolve({ flag: flag.result?.value, count: count.result });
        };
      }),
  );
  assert.deepEqual(left, { flag: false, count: 0 });
  await page.reload({ waitUntil: 'load' });
  await page.locator('app-login').waitFor();
  assert.equal(await page.locator('.demo-banner').count(), 0);
  assert.deepEqual(realErrors(errors), []);
});

test('demo mode without demo tickets is left at once', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  await page.locator('app-login').waitFor();
  await putRows(page, 'meta', [{ key: 'demoMode', value: true }]);
  await page.reload({ waitUntil: 'load' });
  await page.locator('.demo-banner button').click();
  await page.locator('.demo-banner').waitFor({ state: 'detached' });
  assert.equal(await page.locator('[role=alertdialog]').count(), 0);
});

/**
 * A stand-in for the desktop program's bridge, put on the window before the pages load: it records
 * the commands in order, holds the stored token's read for `secretDelayMs`, answers an update check
 * with `update`, has no agent to reach and fails to start one.
 */
function fakeBridge({ secretDelayMs = 0, update = null }) {
  const calls = [];
  window.__bridgeCalls = calls;
  window.__VELMORA__ = {
    async invoke(cmd, args) {
      calls.push(cmd);
      if (cmd === 'secret_get') {
        await new Promise((resolve) => setTimeout(resolve, secretDelayMs));
        calls.push('secret_get answered');
        return null;
      }
      if (cmd === 'secret_set') return null;
      if (cmd === 'plugin:updater|check') return update;
      if (cmd === 'agent_config_read') return null;
      if (cmd === 'agent_config_write') return '/tmp/agent/config.json';
      throw 'unknown command';
    },
    async listen() {
      return async () => undefined;
    },
    async emit() {
      return null;
    },
    fetch() {
      return Promise.reject(new TypeError('connection refused'));
    },
    async spawn() {
      calls.push('spawn');
      throw 'program not found';
    },
  };
}

test('inside the desktop program the agent starts before the login is restored, no page shows until then, and a failed agent is announced', { timeout: 60_000 }, async () => {
  const { page, context } = browser;
  await context.addInitScript(fakeBridge, { secretDelayMs: 1500 });
  await page.goto(`${kBaseUrl}/ridedur`, { waitUntil: 'load' });
  const calls = () => page.evaluate(() => [...window.__bridgeCalls]);
  // The agent's start goes on while the session is still being restored, and no page is drawn meanwhile.
  await until('the agent start to read its file', async () => (await calls()).includes('agent_config_read'));
  const early = await calls();
  assert.ok(early.includes('secret_get') && !early.includes('secret_get answered'), `calls: ${early}`);
  assert.equal(await page.locator('app-root main').count(), 0);
  await page.waitForURL(`${kBaseUrl}/login`);
  const order = await calls();
  assert.ok(order.indexOf('agent_config_read') < order.indexOf('secret_get answered'), `order: ${order}`);
  const alert = page.locator('.agent-alert');
  await alert.waitFor();
  assert.equal(await alert.getAttribute('role'), 'alert');
  assert.equal(await alert.textContent(), A.kStartFailedPrefix + 'program not found');
  assert.equal(await page.locator('header.shell-header').count(), 0, 'the alert shows while logged out');
});

test('an update found by the check at 20 s shows the badge linking to the settings page', { timeout: 60_000 }, async () => {
  const { page, context } = browser;
  await context.addInitScript(fakeBridge, {
    update: { rid: 7, version: '0.2.0', currentVersion: '0.1.0', date: null, body: null },
  });
  await page.clock.install();
  await loginToWorkspace(page);
  assert.equal(await page.locator('header .update-badge').count(), 0);
  await page.clock.runFor(21_000);
  const badge = page.locator('header a.update-badge');
  await badge.waitFor();
  assert.equal(await badge.textContent(), `${S.kNewVersionPrefix} 0.2.0`);
  await badge.click();
  await page.waitForURL(`${kBaseUrl}/settings`);
});
