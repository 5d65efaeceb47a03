#!/usr/bin/env node
// Times an 80 mm roll receipt of a two-weighing ticket from its page to its ESC/POS raster bytes in the
// real program's WebKitGTK. First the raster path is readied as the weighing page does once it is up
// (the print service's preparation page converted once, timed apart: the operator does not wait for
// it); 5 s later, less than weighing a first truck takes, comes the first receipt, timed on its own
// (target: at most 100 ms), then 4 more warm-up runs and 50 timed ones, of which it prints the median
// and the 95th percentile (target: median at most 100 ms). The page script is the receipts test page,
// bundled from ui/ and run as the probe of a test build through the real-program runner.
//   node desktop/bench/receipt_raster.mjs PROGRAM
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { median, nearestRank } from '../../ui/bench/figures.mjs';

const kTop = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const kRuns = 50;
const kWarmUp = 5;
const kTargetMedianMs = 100;
const kTargetFirstMs = 100;

const program = process.argv[2];
if (!program) {
  console.error('usage: receipt_raster.mjs PROGRAM (a test build of velmora-baskool)');
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), 'receipt-bench.'));
const bundled = spawnSync(process.execPath, [join(kTop, 'ui/e2e/probe-bundle.mjs'), join(dir, 'harness.js')], { stdio: 'inherit' });
if (bundled.status !== 0) process.exit(1);
const body = `
probe.run(async () => {
  const h = window.receiptsHarness;
  const round = (times) => times.map((t) => Math.round(t * 10) / 10);
  probe.log('prepare', round([await h.timePreparation(72, 203)]));
  await new Promise((resolve) => setTimeout(resolve, 5000));
  probe.log('first', round(await h.timeThermalJob(1, 72, 203)));
  probe.log('warmup', round(await h.timeThermalJob(${kWarmUp - 1}, 72, 203)));
  probe.log('times', round(await h.timeThermalJob(${kRuns}, 72, 203)));
  probe.log('bytes', (await h.thermalJob(72, 203)).length);
  probe.done();
});
`;
const probe = join(dir, 'probe.js');
writeFileSync(probe, `${readFileSync(join(dir, 'harness.js'), 'utf8')}\n${body}`);

const runner = spawn(
  join(kTop, 'desktop/tests/commands/with-keyring.sh'),
  [process.execPath, join(kTop, 'desktop/tests/real-program/run-real-program.mjs'), '--program', resolve(program), '--probe', probe,
    '--out', join(dir, 'run'), '--quiet', '--timeout', '300'],
  { stdio: ['ignore', 'pipe', 'inherit'] },
);
let output = '';
runner.stdout.on('data', (chunk) => (output += chunk.toString()));
const code = await new Promise((done) => runner.on('exit', (status) => done(status ?? 1)));
const logged = (name) => {
  const match = new RegExp(`PROBE log ${name} (.*)`).exec(output);
  return match ? JSON.parse(match[1]) : null;
};
const times = logged('times');
if (code !== 0 || !Array.isArray(times) || times.length !== kRuns) {
  console.error(output);
  console.error(`receipt raster bench: the run failed (exit ${code}); logs in ${dir}`);
  process.exit(1);
}
const sorted = [...times].sort((a, b) => a - b);
const mid = median(times);
console.log(`receipt raster (80 mm roll, 72 mm at 203 dpi, two weighings), ${kRuns} runs in WebKitGTK:`);
const [first] = logged('first');
console.log(`  readying the raster path when the weighing page is up: ${logged('prepare')[0]} ms`);
console.log(`  first receipt ${first} ms; target <= ${kTargetFirstMs} ms: ${first <= kTargetFirstMs ? 'met' : 'NOT met'}`);
console.log(`  warm-up ${logged('warmup').join(', ')} ms`);
console.log(`  median ${mid.toFixed(1)} ms, p95 ${nearestRank(times, 0.95).toFixed(1)} ms, min ${sorted[0]} ms, max ${sorted.at(-1)} ms`);
console.log(`  job ${logged('bytes')} bytes; target median <= ${kTargetMedianMs} ms: ${mid <= kTargetMedianMs ? 'met' : 'NOT met'}`);
