// Bench: queued tickets pushed by the sync service in Chromium to our fake cloud on loopback.
// Takes the queue sizes as arguments (1,000 and 10,000 when none are given) and prints, for each size
// and each of BENCH_RUNS runs (3 unless set), the push requests made, their batch sizes, the time
// from the start of synchronisation to an empty queue and the time a pass of each of its steps over the
// first and the last tenth of the passes (what grows with the queue is the step whose figures differ),
// then the median of the runs and how each size compares with the first. After each run three more
// tickets are queued one at a time, as on an ordinary day behind that history, and the time from each
// queueing to the end of its push is printed with the time of one count of the unsent rows. Run with
// `npm run bench:push -- 1000 10000` (or `make bench-ui`); BENCH_PORT picks the loopback port (0, a
// free one, unless set).
// Each queue is seeded as that many tickets with their outbox rows, so the database grows with the queue,
// and every pass writes its rows and tickets back. The time therefore includes IndexedDB's own cost per
// row written, which grows with the size of the database: in Chromium (LevelDB, whose compaction and
// lookups cost more as the database grows) faster than in the program's WebKitGTK (SQLite). The figures
// are Chromium's, not the program's; the pages the program shows beside a push (the weighing page rereads
// its lists after each pass) are left out. `make bench-push` pushes the same queues in the program.
// BENCH_STORED=N holds the database at N tickets whatever the queue: the queued tickets are the newest,
// and the others are the history the workstation already pushed, each ticket "sent" with its outbox row
// answered, as a push leaves them. Every size then runs against a database of one size:
// `BENCH_STORED=100000 npm run bench:push -- 1000 10000`. N must be at least the largest queue; seeding
// the history is not timed. What still grows with a longer queue is IndexedDB's, not the push's: a pass
// reads its batch, marks it and writes its outbox rows (in id order) in the same time from the first
// pass to the last; reading its tickets back and writing them go by the ticket's client id, a random
// UUID, so each pass touches pages all over the store, and in Chromium these scattered reads and writes
// cost more when more tickets were written lately (more queued, or more of the store rewritten by the
// run; the same rewrite in a bare IndexedDB store slows too). Their step figures, "answer: ticket get" and
// "answer: ticket put", are the ones whose last tenth differs from the first.
import { launch, until } from '../e2e/browser.mjs';
import { stableUuid } from '../e2e/fake-cloud/seed.mjs';
import { bundleHarnesses, ensureAngularHarness, kHarnessOut } from '../e2e/harness-build.mjs';
import { fakeCloud } from '../e2e/fake-cloud/client.mjs';
import { openSyncHarness, startSyncServer } from '../e2e/sync-server.mjs';
import { median } from './figures.mjs';

const kSizes = process.argv.slice(2).map(Number);
if (kSizes.some((n) => !Number.isInteger(n) || n < 1)) throw new Error(`queue sizes must be positive integers: ${process.argv.slice(2)}`);
if (kSizes.length === 0) kSizes.push(1000, 10_000);
const kRuns = Number(process.env.BENCH_RUNS ?? 3);
const kStored = process.env.BENCH_STORED === undefined ? null : Number(process.env.BENCH_STORED);
if (kStored !== null && !(Number.isInteger(kStored) && kStored >= Math.max(...kSizes))) {
  throw new Error(`BENCH_STORED must be a whole number of tickets no smaller than the largest queue: ${process.env.BENCH_STORED}`);
}
const kPushPath = '/api/v1/customer/ridedur/app/push';
const kShen = stableUuid('101:kala:shen');

/**
 * One run: the queue seeded (behind `sent` tickets already pushed), synchronisation started, the time
 * until the queue is empty.
 */
async function pushRun(page, control, server, queued, sent) {
  await control.reset();
  await openSyncHarness(page, server.base);
  const token = await control.issueToken('operator');
  await page.evaluate(
    async ({ token, queued, sent, kala }) => {
      await window.syncHarness.seedLogin(token);
      if (sent > 0) await window.syncHarness.seedSent(sent, kala);
      await window.syncHarness.seedQueue(queued, kala, sent);
    },
    { token, queued, sent, kala: kShen },
  );
  // The server's own count is watched from here, so the waiting takes nothing from the page's
  // database; once the server holds every ticket, the page is asked until its queue is empty.
  await page.evaluate(() => window.syncHarness.timePasses());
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
  if (sent > 0) {
    const held = await page.evaluate(() => window.syncHarness.stored());
    if (held.tickets !== sent + queued || held.sent !== sent + queued) {
      throw new Error(`the database held ${held.tickets} tickets, ${held.sent} of them sent, after the push`);
    }
  }
  const steps = await page.evaluate(() => window.syncHarness.passSteps());
  const daily = await dailyPushes(page, server, 3);
  return { ms, pushes: pushes.length, sizes: pushes.map((r) => r.body.barnameha.length), steps, daily };
}

/**
 * After the queue: `count` tickets queued one at a time as finalising queues them, each timed from its
 * queueing to the end of its push pass, then one count of the unsent rows, as the login and logout make
 * it. These are the passes of an ordinary day, behind all the tickets pushed before.
 */
async function dailyPushes(page, server, count) {
  const pushes = [];
  for (let i = 0; i < count; i++) {
    const taken = server.cloud.state.pushed.size;
    const start = performance.now();
    await page.evaluate((kala) => window.syncHarness.enqueue(kala), kShen);
    while (server.cloud.state.pushed.size === taken) await new Promise((r) => setTimeout(r, 2));
    while (await page.evaluate(() => window.syncHarness.snapshot().syncing)) await new Promise((r) => setTimeout(r, 2));
    pushes.push(performance.now() - start);
  }
  const start = performance.now();
  const unsent = await page.evaluate(() => window.syncHarness.unsent());
  if (unsent !== 0) throw new Error(`${unsent} rows unsent after the daily pushes`);
  return { pushes, countMs: performance.now() - start };
}

const kStepOrder = ['batch read', 'in flight', 'request', 'answer', 'answer: outbox put', 'answer: ticket get', 'answer: ticket put', 'sync mark', 'left check', 'pass'];

/**
 * Each step's mean time a pass over the first and the last tenth of the passes (at least one pass
 * each), so a step whose time grows with the queue shows as the one whose two figures differ.
 */
function stepGrowth(passes) {
  const tenth = Math.max(1, Math.round(passes.length / 10));
  const mean = (part, step) => part.reduce((sum, p) => sum + (p[step] ?? 0), 0) / part.length;
  const first = passes.slice(0, tenth);
  const last = passes.slice(-tenth);
  const names = [...kStepOrder, ...new Set(passes.flatMap((p) => Object.keys(p)).filter((k) => !kStepOrder.includes(k)))];
  return names
    .filter((step) => passes.some((p) => p[step] !== undefined))
    .map((step) => `${step} ${mean(first, step).toFixed(1)} → ${mean(last, step).toFixed(1)}`)
    .join(', ');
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
    const sent = kStored === null ? 0 : kStored - queued;
    const among = kStored === null ? '' : ` among ${kStored} stored`;
    console.log(`push of ${queued} queued tickets${among} to the fake cloud on loopback`);
    const times = [];
    for (let run = 1; run <= kRuns; run++) {
      const { ms, pushes, sizes, steps, daily } = await pushRun(browser.page, control, server, queued, sent);
      times.push(ms);
      console.log(`  run ${run}: ${ms.toFixed(0)} ms to an empty queue, ${pushes} push requests (batches ${batches(sizes)})`);
      console.log(`    ms a pass, first tenth → last tenth of ${steps.length} passes: ${stepGrowth(steps)}`);
      const each = daily.pushes.map((t) => t.toFixed(0)).join(', ');
      console.log(`    then one ticket at a time: ${each} ms from queueing to the end of its pass; a count of the unsent rows ${daily.countMs.toFixed(0)} ms`);
    }
    const mid = median(times);
    medians.push([queued, mid]);
    console.log(`  median ${mid.toFixed(0)} ms (${(mid / queued).toFixed(2)} ms a ticket)`);
  }
  const [first, firstMs] = medians[0];
  for (const [queued, ms] of medians.slice(1)) {
    console.log(`${queued} against ${first}: ${(ms / firstMs).toFixed(1)} times the time for ${(queued / first).toFixed(1)} times the tickets`);
  }
} finally {
  await browser.close();
  await server.close();
}
