// Bench: a first weighing captured through the ticket service into Chromium's IndexedDB while the
// ticket table holds 10,000 tickets. Prints p50 and p95 over 200 captures against the 50 ms target.
// Run with `npm run bench` (or `make bench-ui` from the top); BENCH_PORT picks the loopback port.
import { launch, openTestPage } from '../e2e/browser.mjs';
import { bundleHarnesses, kHarnessOut } from '../e2e/harness-build.mjs';
import { serveStatic } from '../e2e/server.mjs';
import { nearestRank } from './figures.mjs';

const kPort = Number(process.env.BENCH_PORT ?? 4401);
const kStored = 10_000;
const kCaptures = 200;
const kTargetP95Ms = 50;

await bundleHarnesses();
const server = await serveStatic({ root: kHarnessOut, port: kPort, mounts: { '/__e2e/': kHarnessOut } });
const browser = await launch();
try {
  const { page } = browser;
  await openTestPage(page, `http://localhost:${kPort}/__e2e/tickets.html`);
  const times = await page.evaluate(
    async ({ stored, captures }) => {
      const h = window.ticketsHarness;
      await h.reset();
      await h.seedTickets(stored);
      const service = h.service();
      const out = [];
      for (let i = 0; i < captures; i++) {
        const plate = `${String(10 + Math.floor(i / 10)).padStart(2, '0')}ط${100 + i}44`;
        const opened = await service.open({ raw: plate, confidence: 80 });
        if (!opened.ok) throw new Error(opened.error);
        h.setLive(30_000 + i);
        const start = performance.now();
        const answer = await service.capture(opened.barname.clientUuid, 1);
        out.push(performance.now() - start);
        if (!answer.ok) throw new Error(answer.error);
      }
      if ((await h.db().barname.count()) !== stored + captures) throw new Error('tickets went missing');
      return out;
    },
    { stored: kStored, captures: kCaptures },
  );
  const sorted = [...times].sort((a, b) => a - b);
  const p50 = nearestRank(times, 0.5);
  const p95 = nearestRank(times, 0.95);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  console.log(`first-weighing capture, ${kStored} stored tickets, ${kCaptures} captures`);
  console.log(`  p50 ${p50.toFixed(2)} ms   p95 ${p95.toFixed(2)} ms   mean ${mean.toFixed(2)} ms   max ${sorted.at(-1).toFixed(2)} ms`);
  console.log(`  target p95 <= ${kTargetP95Ms} ms: ${p95 <= kTargetP95Ms ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  server.close();
}
