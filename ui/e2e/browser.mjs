// Debian's Chromium driven by playwright-core, with a new empty profile for each launch.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

/** Where the pages are served while the suite runs; see run.mjs. */
export const kBaseUrl = process.env.E2E_BASE_URL ?? 'http://localhost:4410';

const kFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Starts Chromium with a fresh profile and gives its context and a page whose console errors and
 * uncaught exceptions are collected in `errors`. `close` ends the browser and removes the profile.
 * `bypassCSP` sets the pages' content security policy aside, for test pages that reach a loopback
 * agent with the browser's own fetch (in the desktop program native HTTP carries those requests).
 */
export async function launch({ bypassCSP = false } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'velmora-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: kFlags,
    timeout: 60_000,
    bypassCSP,
  });
  context.setDefaultTimeout(10_000);
  const errors = [];
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`http ${response.status()}: ${response.url()}`);
  });
  page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => errors.push(`request: ${request.url()} ${request.failure()?.errorText}`));
  const close = async () => {
    await context.close();
    await rm(profile, { recursive: true, force: true });
  };
  return { context, page, errors, close };
}

/** Opens a test page under /__e2e/ and waits until its script marks the page ready. */
export async function openTestPage(page, url) {
  const response = await page.goto(url, { waitUntil: 'load' });
  if (response?.status() !== 200) throw new Error(`${url} answered ${response?.status()}`);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
}

/** Polls `check` every 50 ms until it gives a true value, which it returns; fails after `timeoutMs`. */
export async function until(what, check, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
