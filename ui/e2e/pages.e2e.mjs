// The login and company pages of the built interface in Chromium, against the fake cloud on the same
// origin: the first page of a logged-out operator, the captcha and the login's request, every failure
// shown and followed by a new captcha, the company choice with a late preview, and the workspace.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { kBaseUrl, launch } from './browser.mjs';
import { fakeCloud } from './fake-cloud/client.mjs';
import { textsOf } from './texts.mjs';

const cloud = fakeCloud(kBaseUrl);
const T = await textsOf('session/texts.ts');
const C = await textsOf('cloud/texts.ts');
const H = await textsOf('help/texts.ts');

/** Console errors and failed requests, less the cancellations the HTTP client makes once an answer is read. */
const realErrors = (errors) => errors.filter((e) => !/^request: .*\/api\/.* net::ERR_ABORTED$/.test(e));

let browser;
beforeEach(async () => {
  await cloud.reset();
  browser = await launch();
  // The interface talks to the fake cloud on its own origin.
  await browser.context.addInitScript((base) => localStorage.setItem('kesto-ridedur.serverUrl', base), kBaseUrl);
});
afterEach(async () => {
  await browser?.close();
});

/** The captcha the page shows now: its id and the code the fake cloud expects. */
async function shownCaptcha(page) {
  await page.locator('img.captcha-image').waitFor();
  const held = await cloud.captchas();
  const ids = Object.keys(held);
  const id = ids[ids.length - 1];
  return { id, code: held[id] };
}

async function fillLogin(page, username, password, captcha) {
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await page.fill('input[name=captcha]', captcha);
}

async function openLogin(page) {
  await page.goto(`${kBaseUrl}/`, { waitUntil: 'load' });
  await page.waitForURL(`${kBaseUrl}/login`);
  await page.locator('app-login').waitFor();
}

async function loginAsOperator(page) {
  const { code } = await shownCaptcha(page);
  await fillLogin(page, 'operator', 'baskool-1404', code);
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
}

test('a logged-out operator sees the login page first, focused on the user name', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  assert.equal(await page.locator('h1').textContent(), T.kLoginTitle);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'username');
  assert.equal(await page.locator('img.captcha-image').getAttribute('alt'), T.kCaptchaLabel);
  assert.equal(await page.locator('button[aria-label]').getAttribute('aria-label'), T.kNewCaptchaLabel);
  assert.equal((await page.locator('button[type=submit]').textContent())?.trim(), T.kLoginButton);
  assert.deepEqual(realErrors(errors), []);
});

test('the company page and the workspace send a logged-out operator to the login page', { timeout: 60_000 }, async () => {
  const { page } = browser;
  for (const path of ['/company', '/ridedur', '/no-such-page']) {
    await page.goto(`${kBaseUrl}${path}`, { waitUntil: 'load' });
    await page.waitForURL(`${kBaseUrl}/login`);
  }
});

test('the login sends exactly the four keys, trims the user name and captcha, and moves to the company page', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  const { id, code } = await shownCaptcha(page);
  await cloud.clearRequests();
  await fillLogin(page, '  operator ', 'baskool-1404', ` ${code}  `);
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
  const logins = (await cloud.requests()).filter((r) => r.endpoint === 'login');
  assert.equal(logins.length, 1);
  assert.deepEqual(logins[0].body, { username: 'operator', password: 'baskool-1404', captcha: code, captchaId: id });
  assert.deepEqual(realErrors(errors), []);
});

test('a user name of spaces only sends nothing', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await openLogin(page);
  const { code } = await shownCaptcha(page);
  await cloud.clearRequests();
  await fillLogin(page, '   ', 'baskool-1404', code);
  await page.click('button[type=submit]');
  await page.waitForTimeout(300);
  assert.deepEqual((await cloud.requests()).filter((r) => r.endpoint === 'login'), []);
});

test('every failed login shows its text, empties the captcha field and shows a new captcha', { timeout: 120_000 }, async () => {
  const cases = [
    { name: 'a wrong captcha (400 with an empty message)', captcha: 'wrong', text: T.kCredentialsText },
    { name: 'a wrong password (400 without a message)', password: 'nope', text: T.kCredentialsText },
    { name: "the server's own message", script: { status: 400, body: { message: 'کاربر غیرفعال است' } }, text: 'کاربر غیرفعال است' },
    { name: "the server's error field", script: { status: 401, body: { error: 'قفل شده' } }, text: 'قفل شده' },
    { name: 'a 500 with an empty body', script: { status: 500 }, text: T.kLoginFailedText },
    // The browser repeats a request whose kept-alive connection drops: every attempt is dropped.
    { name: 'a dropped connection', script: { drop: true, times: 20 }, text: T.kNetworkText },
  ];
  const { page } = browser;
  await openLogin(page);
  for (const c of cases) {
    const before = await shownCaptcha(page);
    const oldImage = await page.locator('img.captcha-image').getAttribute('src');
    if (c.script) await cloud.script('login', c.script);
    await fillLogin(page, 'operator', c.password ?? 'baskool-1404', c.captcha ?? before.code);
    await page.click('button[type=submit]');
    // A new captcha image follows every failure, after its text is set.
    await page.waitForFunction((old) => {
      const img = document.querySelector('img.captcha-image');
      return img !== null && img.getAttribute('src') !== old;
    }, oldImage).catch(() => assert.fail(`no new captcha after ${c.name}`));
    assert.equal(await page.locator('p[role=alert]').textContent(), c.text, c.name);
    await cloud.unscript();
    const after = await shownCaptcha(page);
    assert.notEqual(after.id, before.id, c.name);
    assert.equal(await page.inputValue('input[name=captcha]'), '', c.name);
    assert.equal(await page.inputValue('input[name=username]'), 'operator', c.name);
  }
  // The next attempt, with the new captcha, logs in.
  const { code } = await shownCaptcha(page);
  await page.fill('input[name=password]', 'baskool-1404');
  await page.fill('input[name=captcha]', code);
  await page.click('button[type=submit]');
  await page.waitForURL(`${kBaseUrl}/company`);
});

test('a failed captcha request shows its text and the form stays usable', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await cloud.script('captcha', { status: 503 });
  await page.goto(`${kBaseUrl}/login`, { waitUntil: 'load' });
  const alert = page.locator('p[role=alert]');
  await alert.waitFor();
  assert.equal(await alert.textContent(), T.kLoginFailedText);
  assert.equal(await page.locator('img.captcha-image').count(), 0);
  await page.click('button[aria-label]');
  await page.locator('img.captcha-image').waitFor();
});

test('choosing a company: a late preview is dropped, the last choice wins, and the workspace opens', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  await loginAsOperator(page);
  const company = page.locator('select[name=company]');
  await company.waitFor();
  const submit = page.locator('button[type=submit]');
  assert.equal(await submit.isDisabled(), true);
  // Company 102 refuses the app (403) but answers late; by then 101 is chosen.
  await cloud.script('bootstrap', { delayMs: 1500 });
  await company.selectOption('102');
  await page.waitForFunction(() => document.querySelector('select[name=company]')?.hasAttribute('disabled') === false).catch(() => {});
  await page.waitForTimeout(100);
  await company.selectOption('101');
  const year = page.locator('select[name=salMali]');
  await year.waitFor();
  await page.waitForTimeout(2000);
  assert.equal(await page.locator('p[role=alert]').count(), 0, 'the late refusal of 102 is not shown');
  assert.equal(await year.inputValue(), '1404', "the server's current year is chosen");
  assert.equal(await submit.isDisabled(), false);
  assert.equal((await submit.textContent())?.trim(), T.kContinue);
  await submit.click();
  await page.waitForURL(`${kBaseUrl}/ridedur`);
  await page.locator('app-baskool-page').waitFor();
  // The late refusal of 102 is the one failed answer; no agent answers this browser (its polls fail).
  const agentPolls = (e) => e.includes('127.0.0.1:7790');
  assert.deepEqual(realErrors(errors).filter((e) => !e.includes('status of 403') && !e.startsWith('http 403') && !agentPolls(e)), []);
});

test('a company without the app shows the denial text and leaves submit disabled', { timeout: 60_000 }, async () => {
  const { page } = browser;
  await openLogin(page);
  await loginAsOperator(page);
  await page.locator('select[name=company]').selectOption('102');
  const alert = page.locator('p[role=alert]');
  await alert.waitFor();
  assert.equal(await alert.textContent(), C.kBootstrapDeniedText);
  assert.equal(await page.locator('select[name=salMali]').count(), 0);
  assert.equal(await page.locator('button[type=submit]').isDisabled(), true);
  await page.locator('select[name=company]').selectOption('');
  assert.equal(await alert.count(), 0);
});

test('a company answer without any fiscal year leaves the year list empty and submit disabled', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  await loginAsOperator(page);
  await cloud.script('bootstrap', { status: 200, body: { salMali: null, company: { id: 101, name: 'x' } } });
  await page.locator('select[name=company]').selectOption('101');
  await page.waitForFunction(() => document.querySelector('select[name=company]')?.hasAttribute('disabled') === false);
  await page.waitForTimeout(200);
  assert.equal(await page.locator('select[name=salMali]').count(), 0);
  assert.equal(await page.locator('p[role=alert]').count(), 0);
  assert.equal(await page.locator('button[type=submit]').isDisabled(), true);
  assert.deepEqual(realErrors(errors), []);
});

/** The ids of the help cards that are open now. */
const openHelpCards = (page) => page.$$eval('app-help-page details', (cards) => cards.filter((c) => c.open).map((c) => c.id));

/**
 * Where the card of `selector` and the shell's page area (what scrolls, below the banners and the header)
 * are: the card's top in the view, the area's scroll and whether it is at its end. Answers null while
 * the card is neither at the top of the view nor as near as the page's length allows, unless `now`.
 * Runs in the page, whose policy allows no script from strings: it is passed as a function.
 */
function scrollState({ selector, now }) {
  const area = document.querySelector('app-root main');
  // From the top of the scrolled area, not of the window: a banner that comes above it later (the agent
  // out of reach, on a busy machine after the scroll) moves the whole area down, not the card in it.
  const top = Math.round(document.querySelector(selector).getBoundingClientRect().top - area.getBoundingClientRect().top);
  const y = area.scrollTop;
  const bottom = y + area.clientHeight >= area.scrollHeight - 2;
  return now || (y > 0 && top >= 0 && (top <= 40 || bottom)) ? { top, y, bottom } : null;
}

/**
 * Waits until the smooth scroll has brought the card of `selector` to the top of the view, or as near as
 * the page's length allows (up to 10 s: a loaded machine draws the scroll's frames late), and answers
 * where it is then.
 */
async function scrolledToTop(page, selector) {
  await page.waitForFunction(scrollState, { selector, now: false }, { timeout: 10_000 }).catch(() => {});
  return page.evaluate(scrollState, { selector, now: true });
}

test('the help page of a logged-out operator: its heading, the way back to the login page, every card closed', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  await page.click(`a[href="/help"]`);
  await page.waitForURL(`${kBaseUrl}/help`);
  await page.locator('app-help-page details#help-keys').waitFor();
  assert.equal(await page.locator('app-help-page h1').textContent(), H.kHelpTitle);
  assert.equal(await page.locator('nav').getAttribute('aria-label'), H.kTocLabel);
  assert.deepEqual(await openHelpCards(page), []);
  // A table-of-contents link opens its card and stays on the page's address.
  await page.click('nav a[href="#help-keys"]');
  assert.deepEqual(await openHelpCards(page), ['help-keys']);
  assert.equal(page.url(), `${kBaseUrl}/help`);
  assert.equal(await page.locator('#help-keys tr').count(), 6);
  await page.click(`text=${H.kBackToLogin}`);
  await page.waitForURL(`${kBaseUrl}/login`);
  assert.deepEqual(realErrors(errors), []);
});

const helpDeepLinks = [
  { name: 'a section id opens that section and scrolls it to the top', s: 'demo', open: ['help-demo'] },
  { name: '"keys" opens the shortcut card', s: 'keys', open: ['help-keys'] },
  { name: 'an id of no section leaves every card closed', s: 'nothing', open: [] },
  { name: 'a hostile id of quotes throws nothing and opens nothing', s: `'"`, open: [] },
  { name: 'an id shaped like a selector list opens nothing', s: 'demo"], details, a[x="', open: [] },
];
for (const { name, s, open } of helpDeepLinks) {
  test(`help deep link: ${name}`, { timeout: 60_000 }, async () => {
    const { page, errors } = browser;
    await page.setViewportSize({ width: 1280, height: 600 });
    await page.goto(`${kBaseUrl}/help?s=${encodeURIComponent(s)}`, { waitUntil: 'load' });
    await page.locator('app-help-page details#help-keys').waitFor();
    if (open.length > 0) await page.waitForFunction((id) => document.getElementById(id)?.open === true, open[0]);
    else await page.waitForTimeout(300);
    assert.deepEqual(await openHelpCards(page), open);
    if (open.length > 0) {
      // At the top of the view, or as near as the page's length allows.
      const { top, ...scroll } = await scrolledToTop(page, `#${open[0]}`);
      assert.ok(scroll.y > 0 && top >= 0 && (top <= 40 || scroll.bottom), `the card's top is at ${top}, the scroll at ${JSON.stringify(scroll)}`);
    } else {
      assert.equal(await page.evaluate(() => document.querySelector('app-root main').scrollTop), 0);
    }
    assert.deepEqual(realErrors(errors), []);
  });
}

test('the help page of a logged-in operator has no link back to the login page', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  await openLogin(page);
  await loginAsOperator(page);
  await page.goto(`${kBaseUrl}/help?s=permissions`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('help-permissions')?.open === true);
  assert.equal(await page.locator(`text=${H.kBackToLogin}`).count(), 0);
  assert.deepEqual(realErrors(errors), []);
});
