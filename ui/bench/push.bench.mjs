// Bench: 1,000 queued tickets pushed by the sync service in Chromium to our fake cloud on loopback.
// Prints, for each of three runs, the push requests made, their batch sizes and the time from the start
// of synchronisation to an empty queue. Run with `npm run bench:push` (or `make bench-ui`); BENCH_PORT
// picks the loopback port (0, a free one, unless set).
import { launch, until } from '../e2e/browser.mjs';
import { stableUuid } from '../e2e/fake-cloud/seed.mjs';
import { bundleHarnesses, ensureAngularHarness, kHarnessOut } from '../e2e/harness-build.mjs';
import { fakeCloud } from '../e2e/fake-cloud/client.mjs';
import { openSyncHarness, startSyncServer } from '../e2e/sync-server.mjs';

const kQueued = 1000;
const kRuns = 3;
const kPushPath = '/api/v1/customer/ridedur/app/push';
const kShen = stableUuid('101:kala:shen');

await bundleHarnesses();
await ensureAngularHarness('sync-harness');
const server = await startSyncServer({ root: kHarnessOut, port: Number(process.env.BENCH_PORT ?? 0) });
const control = fakeCloud(server.base);
const browser = await launch();
try {
  const { page } = browser;
  console.log(`push of ${kQueued} queued tickets to the fake cloud on loopback`);
  for (let run = 1; run <= kRuns; run++) {
    await control.reset();
    await openSyncHarness(page, server.base);
    const token = await control.issueToken('operator');
    const ms = await page.evaluate(
      async ({ token, queued, kala }) => {
        const h = window.syncHarness;
        await h.seedLogin(token);
        await h.seedQueue(queued, kala);
        const start = performance.now();
        await h.start();
        for (let i = 0; i < 60_000 && (await h.unsent()) > 0; i++) await new Promise((r) => setTimeout(r, 5));
        if ((await h.unsent()) > 0) throw new Error('the queue did not empty');
        return performance.now() - start;
      },
      { token, queued: kQueued, kala: kShen },
    );
    await until('the last answer read', async () => !(await page.evaluate(() => window.syncHarness.snapshot().syncing)));
    const pushes = server.cloud.state.requests.filter((r) => r.path === kPushPath);
    const sizes = pushes.map((r) => r.body.barnameha.length);
    const taken = server.cloud.state.pushed.size;
    console.log(
      `  run ${run}: ${ms.toFixed(0)} ms to an empty queue, ${pushes.length} push requests (batches ${sizes.join(', ')}), ${taken} tickets stored by the server`,
    );
    if (taken !== kQueued) throw new Error(`the server stored ${taken} tickets`);
  }
} finally {
  await browser.close();
  await server.close();
}
