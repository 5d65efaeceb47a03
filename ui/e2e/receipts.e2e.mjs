// Receipts in Chromium: the roll receipt drawn into an ESC/POS raster, its bands read back as a PBM and
// checked by ImageMagick (size, nothing black below the trim) and tesseract (title, number and net
// weight lines); and the print dialog way of a plain browser under the content security policy.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch, openTestPage } from './browser.mjs';
import { assertReadsAsReceipt, decodeEscPos, inspectRaster } from './raster-check.mjs';
import { textsOf } from './texts.mjs';

const kTexts = await textsOf('receipts/texts.ts');
const kHarness = `${kBaseUrl}/__e2e/receipts.html`;

let browser;
let dir;
before(async () => {
  browser = await launch();
  dir = await mkdtemp(join(tmpdir(), 'velmora-receipt-'));
});
after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

test('an 80 mm receipt becomes a trimmed raster that reads back as the receipt', { timeout: 120_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const job = await page.evaluate(() => window.receiptsHarness.thermalJob(72, 203));
  const raster = decodeEscPos(job);
  assert.equal(raster.width, 568);
  assert.equal(raster.cut, true);
  assert.ok(raster.height > 500, `a two-weighing receipt is tall, not ${raster.height} rows`);
  assert.deepEqual(raster.bandRows.slice(0, -1), raster.bandRows.slice(0, -1).map(() => 240));
  assert.equal(await page.evaluate(() => window.receiptsHarness.frames()), 0, 'the render frame is removed');

  const seen = inspectRaster(raster, dir, 'chromium-80mm');
  assert.deepEqual([seen.width, seen.height], [568, raster.height]);
  assert.equal(seen.inkBottom, raster.height - 16, 'exactly 16 white rows below the last black row');
  assert.ok(seen.inkTop < 40, `the header starts near the top, not at row ${seen.inkTop}`);
  assertReadsAsReceipt(seen);
  // The digits are proven by drawing, not by OCR: the receipt drawn with only its number or its net
  // weight showing lies exactly on the whole receipt's dots.
  for (const text of ['APP-۱۰۲۴', '۲۴,۴۵۰']) {
    const drawn = await page.evaluate((t) => window.receiptsHarness.showsText(t), text);
    assert.equal(drawn.nodes, 1, `the receipt holds ${text} once`);
    assert.ok(drawn.dots > 50, `${text} is drawn (${drawn.dots} dots)`);
    assert.deepEqual([drawn.outside, drawn.differ], [0, 0], `${text} lies on the receipt's own dots`);
  }
  assert.deepEqual(errors, []);
});

test('a receipt without its net-weight line fails the check of its digits', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const drawn = await page.evaluate(
    ([t, label]) => window.receiptsHarness.showsText(t, 72, 203, label),
    ['۲۴,۴۵۰', kTexts.kRowNet],
  );
  assert.deepEqual([drawn.nodes, drawn.dots], [0, 0]);
  assert.deepEqual(errors, []);
});

test('a 58 mm receipt is 376 dots wide, and a 15 mm one is refused', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const raster = decodeEscPos(await page.evaluate(() => window.receiptsHarness.thermalJob(48, 203)));
  assert.equal(raster.width, 376);
  const seen = inspectRaster(raster, dir, 'chromium-58mm');
  assert.equal(seen.inkBottom, raster.height - 16);
  const refused = await page.evaluate(() =>
    window.receiptsHarness.thermalJob(15, 203).then(
      () => 'converted',
      (e) => e.message,
    ),
  );
  assert.equal(refused, 'printed width too small');
  assert.deepEqual(errors, []);
});

test('in a plain browser the receipt page prints itself through the frame, with no inline handler for the policy to refuse', { timeout: 60_000 }, async () => {
  const { page, errors } = browser;
  errors.length = 0;
  await openTestPage(page, kHarness);
  const seen = await page.evaluate(async () => {
    const calls = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.tagName !== 'IFRAME') continue;
          const win = node.contentWindow;
          win.print = () => {
            const doc = node.contentDocument;
            calls.push({ title: doc.querySelector('.title')?.textContent, ready: doc.readyState, fonts: doc.fonts.status, page: doc.querySelector('style').textContent.slice(0, 40) });
            win.dispatchEvent(new Event('afterprint'));
          };
        }
      }
    }).observe(document.body, { childList: true });
    const started = performance.now();
    await window.receiptsHarness.print({ receiptPrinter: '', sheetPrinter: '', receiptWidthMm: 80 }, 'a5');
    const answered = performance.now() - started;
    // The frame goes 300 ms after the dialog closed: wait for that, within a bound.
    for (const until = performance.now() + 5000; window.receiptsHarness.frames() > 0 && performance.now() < until; ) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return { calls, answered, frames: window.receiptsHarness.frames() };
  });
  assert.equal(seen.calls.length, 1);
  assert.equal(seen.calls[0].ready, 'complete');
  assert.equal(seen.calls[0].title, kTexts.kTitle);
  assert.equal(seen.calls[0].fonts, 'loaded');
  assert.match(seen.calls[0].page, /^@page\{size:A5;margin:6mm\}/);
  assert.ok(seen.answered < 3000, `answered after the dialog closed, not the 4 s backstop (${seen.answered} ms)`);
  assert.equal(seen.frames, 0, 'the frame is gone after the dialog closed');
  assert.deepEqual(errors, []);
});
