// The built entry page in Chromium under the desktop program's content security policy.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch } from './browser.mjs';

const kDist = new URL('../dist/browser/', import.meta.url);

/** Console errors and failed requests, less the requests a navigation or the HTTP client cancels (the login page loads its chunk and captcha). */
const realErrors = (errors) => errors.filter((e) => !/^request: .* net::ERR_ABORTED$/.test(e));

let browser;
before(async () => {
  browser = await launch();
  // The logged-out interface opens on the login page, which asks the fake cloud on this origin for a captcha.
  await browser.context.addInitScript((base) => localStorage.setItem('kesto-ridedur.serverUrl', base), kBaseUrl);
});
after(async () => {
  await browser?.close();
});

test('the built entry page carries no inline script or inline event handler', async () => {
  const html = await readFile(new URL('index.html', kDist), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.ok(scripts.length > 0, 'the page loads its scripts');
  for (const [, attributes, body] of scripts) {
    assert.match(attributes, /\bsrc=/, 'every script is a file');
    assert.equal(body.trim(), '', 'no script body');
  }
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler');
});

test('the entry page opens without a console error', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  const response = await page.goto(`${kBaseUrl}/`, { waitUntil: 'load' });
  assert.equal(response?.status(), 200);
  assert.match(response?.headers()['content-security-policy'] ?? '', /script-src 'self'/);
  await page.waitForSelector('app-root main', { state: 'attached' });
  assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
  assert.equal(await page.locator('html').getAttribute('lang'), 'fa');
  const source = await readFile(new URL('../src/index.html', import.meta.url), 'utf8');
  assert.equal(await page.title(), /<title>([^<]*)<\/title>/.exec(source)?.[1]);
  assert.deepEqual(realErrors(errors), []);
});

test('a reload on a route of the interface shows the interface', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  const response = await page.goto(`${kBaseUrl}/settings`, { waitUntil: 'load' });
  assert.equal(response?.status(), 200);
  await page.waitForSelector('app-root main', { state: 'attached' });
  assert.deepEqual(realErrors(errors), []);
});

test('the three Vazirmatn weights load from the fonts folder', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await page.goto(`${kBaseUrl}/`, { waitUntil: 'load' });
  const loaded = await page.evaluate(async () => {
    const out = [];
    for (const weight of [400, 500, 700]) {
      const faces = await document.fonts.load(`${weight} 16px Vazirmatn`);
      out.push(faces.map((f) => `${f.family}/${f.weight}/${f.status}`).join(','));
    }
    return out;
  });
  assert.deepEqual(loaded, ['Vazirmatn/400/loaded', 'Vazirmatn/500/loaded', 'Vazirmatn/700/loaded']);
  for (const name of ['Regular', 'Medium', 'Bold']) {
    const response = await page.request.get(`${kBaseUrl}/fonts/Vazirmatn-${name}.woff2`);
    assert.equal(response.status(), 200, name);
    assert.equal(response.headers()['content-type'], 'font/woff2');
  }
  assert.deepEqual(realErrors(errors), []);
});

test('the theme follows the emulated system scheme until one is stored, and is set before the interface runs', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  const rootTheme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(`${kBaseUrl}/`, { waitUntil: 'load' });
  await page.evaluate(() => localStorage.removeItem('pos-theme'));
  // The interface's scripts are modules, which run after parsing: the start-up script's mark is
  // already on the root when the document has been parsed, before any of them.
  await page.goto(`${kBaseUrl}/`, { waitUntil: 'commit' });
  await page.waitForFunction(() => document.readyState !== 'loading');
  assert.equal(await rootTheme(), 'dark');
  await page.waitForSelector('app-root main', { state: 'attached' });
  assert.equal(await background(), 'rgb(17, 23, 30)');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  assert.equal(await background(), 'rgb(243, 245, 247)');

  await page.evaluate(() => localStorage.setItem('pos-theme', 'dark'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('app-root main', { state: 'attached' });
  assert.equal(await rootTheme(), 'dark', 'a stored choice wins over the light system');
  await page.evaluate(() => localStorage.setItem('pos-theme', 'Dark'));
  await page.reload({ waitUntil: 'load' });
  assert.equal(await rootTheme(), 'light', 'an unknown stored text follows the system');
  await page.evaluate(() => localStorage.removeItem('pos-theme'));
  assert.deepEqual(realErrors(errors), []);
});
