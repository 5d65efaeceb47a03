// The roll receipt drawn into an ESC/POS raster by Chromium: the job's bands read back as a PBM and
// checked by ImageMagick (size, nothing black below the trim) and tesseract (ticket number and net weight).
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch, openTestPage } from './browser.mjs';
import { assertReadsAsReceipt, decodeEscPos, inspectRaster } from './raster-check.mjs';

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
