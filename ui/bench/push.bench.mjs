// Bench: queued tickets pushed by the sync service in Chromium to our fake cloud on loopback.
// Takes the queue sizes as arguments (1,000 and 10,000 when none are given) and prints, for each size
// and each of BENCH_RUNS runs (3 unless set), the push requests made, their batch sizes and the time
// from the start of synchronisation to an empty queue, then the median of the runs and how each size
// compares with the first. Run with `npm run bench:push -- 1000 10000` (or `make bench-ui`);
// BENCH_PORT picks the loopback port (0, a free one, unless set).
// Each queue is seeded as that many tickets with their outbox rows, so the database grows with the queue,
// and every pass writes its rows and tickets back. The time therefore includes IndexedDB's own cost per
// row written, which grows with the size of the database: in Chromium (LevelDB, whose compaction and
// lookups cost more as the database grows) faster than in the program's WebKitGTK (SQLite). The figures
// are Chromium's, not the program's; the pages the program shows beside a push (the weighing page rereads
// its lists after each pass) are left out.
import { launch, until } from '../e2e/browser.mjs';
import { stableUuid } from '../e2e/fake-cloud/seed.mjs';
import { bundleHarnesses, ensureAngularHarness, kHarnessOut } from '../e2e/harness-build.mjs';
import { fakeCloud } from '../e2e/fake-cloud/client.mjs';
import { openSyncHarness, startSyncServer } from '../e2e/sync-server.mjs';

const kSizes = process.argv.slice(2).map(Number);
if (kSizes.some((n) => !Number.isInteger(n) || n < 1)) throw new Error(`queue sizes must be positive integers: ${process.argv.slice(2)}`);
if (kSizes.length === 0) kSizes.push(1000, 10_000);
const kRuns = Number(process.env.BENCH_RUNS ?? 3);
const kPushPath = '/api/v1/customer/ridedur/app/push';
const kShen = stableUuid('101:kala:shen');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** One run: the queue seeded, synchronisation started, the time until the queue is empty. */
async function pushRun(page, control, server, queued) {
  await control.reset();
  await openSyncHarness(page, server.base);
  const token = await control.issueToken('operator');
  await page.evaluate(
    async ({ token, queued, kala }) => {
      await window.syncHarness.seedLogin(token);
      await window.syncHarness.seedQueue(queued, kala);
    },
    { token, queued, kala: kShen },
  );
  // The server's own count is watched from here, so the waiting takes nothing from the page's
  // database; once the server holds every ticket, the page is asked until its queue is empty.
  const start = performance.now();
  await page.evaluate(() => window.syncHarness.start());
  const deadline = start + 3_600_000;
  while (server.cloud.state.pushed.size < queued && performance.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  while ((await page.evaluate(() => window.syncHarness.unsent())) > 0 && performance.now() < deadline) {
    await new Promise((r) => setTimeout(r, 5));
  }
  const ms = performance.now() - start;
  if ((await page.evaluate(() => window.syncHarness.unsent())) > 0) throw new Error('the queue did not empty');
  await until('the last answer read', async () => !(await page.evaluate(() => window.syncHarness.snapshot().syncing)));
  const pushes = server.cloud.state.requests.filter((r) => r.path === kPushPath);
  const taken = server.cloud.state.pushed.size;
  if (taken !== queued) throw new Error(`the server stored ${taken} tickets`);
  return { ms, pushes: pushes.length, sizes: pushes.map((r) => r.body.barnameha.length) };
}

function batches(sizes) {
  const counts = new Map();
  for (const size of sizes) counts.set(size, (counts.get(size) ?? 0) + 1);
  return [...counts].map(([size, n]) => `${n} × ${size}`).join(', ');
}

await bundleHarnesses();
await ensureAngularHarness('sync-harness');
const server = await startSyncServer({ root: kHarnessOut, port: Number(process.env.BENCH_PORT ?? 0) });
const control = fakeCloud(server.base);
const browser = await launch();
const medians = [];
try {
  for (const queued of kSizes) {
    console.log(`push of ${queued} queued tickets to the fake cloud on loopback`);
    const times = [];
    for (let run = 1; run <= kRuns; run++) {
      const { ms, pushes, sizes } = await pushRun(browser.page, control, server, queued);
      times.push(ms);
      console.log(`  run ${run}: ${ms.toFixed(0)} ms to an empty queue, ${pushes} push requests (batches ${batches(sizes)})`);
    }
    medians.push([queued, median(times)]);
    console.log(`  median ${median(times).toFixed(0)} ms (${(median(times) / queued).toFixed(2)} ms a ticket)`);
  }
  const [first, firstMs] = medians[0];
  for (const [queued, ms] of medians.slice(1)) {
    console.log(`${queued} against ${first}: ${(ms / firstMs).toFixed(1)} times the time for ${(queued / first).toFixed(1)} times the tickets`);
  }
} finally {
  await browser.close();
  await server.close();
}
