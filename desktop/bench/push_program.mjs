#!/usr/bin/env node
// The outbox pushed by the real program (a test build: probes run only there) to the fake cloud on
// loopback, under a private X server, each start in a D-Bus session and keyring of its own: for each
// queue size and each of --runs starts, the program's database gets --stored tickets in all (those
// beyond the queue already taken by the server, as a workstation's history leaves them; none unless
// given) and the queue's waiting ones, through the interface's own schema; the page is loaded again and
// its synchronisation pushes the queue at start-up. push_program_probe.js times from the fake cloud's
// arrival of the first push to the database holding no waiting row. Prints each run, the median of each
// size and how many times the size before's median each size's is, against the target: ten times the
// queue in at most ten times the time. The figures are the program's WebKitGTK (its IndexedDB on
// SQLite); `npm run bench:push` times the same push in Chromium.
// Left out: the pulls start-up makes beside the first push (they run at once, the push does not wait
// for them), and the seeding; the page redrawing its lists after each pass counts in.
//   own_network.sh node push_program.mjs --program PATH [--sizes 1000,10000] [--runs N]
//     [--stored N] [--out DIR]
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, openRun, runProbe } from '../tests/real-program/operator-parts.mjs';
import { median } from '../../ui/bench/figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '../..');
const withKeyring = join(here, '../tests/commands/with-keyring.sh');

const { opts, say, out } = openRun({
  who: 'push-program-bench',
  usage: 'push_program.mjs --program PATH [--sizes 1000,10000] [--runs N] [--stored N] [--out DIR]',
  tmpName: 'push-program-bench',
  options: {
    sizes: { type: 'string', default: '1000,10000' },
    runs: { type: 'string', default: '3' },
    stored: { type: 'string', default: '0' },
  },
  valid: (given) => {
    const sizes = String(given.sizes ?? '1000,10000').split(',').map(Number);
    const stored = Number(given.stored ?? 0);
    return !!given.program && sizes.every((n) => Number.isInteger(n) && n > 0) && Number(given.runs ?? 3) >= 1 &&
      Number.isInteger(stored) && (stored === 0 || stored >= Math.max(...sizes));
  },
});
const program = resolve(opts.program);
const sizes = opts.sizes.split(',').map(Number);
const runs = Number(opts.runs);
const stored = Number(opts.stored);

// The seeding script, bundled from the interface's sources, goes before the probe.
const seedScript = join(out, 'push-seed.js');
const bundled = spawnSync(process.execPath, [join(top, 'ui/e2e/probe-bundle.mjs'), seedScript, join(top, 'ui/bench/push-seed.ts')],
  { stdio: 'inherit' });
if (bundled.status !== 0) {
  say('the seeding script did not bundle');
  process.exit(1);
}
const probeSource = join(out, 'push-probe-source.js');
writeFileSync(probeSource, `${readFileSync(seedScript, 'utf8')}\n${readFileSync(join(here, 'push_program_probe.js'), 'utf8')}`);

/** One start of the program with a queue of `queued` tickets behind `sent` ones: the probe's result. */
async function pushRun(queued, sent, run) {
  const runOut = join(out, `${queued}-${run}`);
  let result = null;
  const runner = runProbe({
    program,
    probe: probeSource,
    probePath: join(out, `push-probe-${queued}-${run}.js`),
    fill: { QUEUED: String(queued), SENT: String(sent) },
    out: runOut,
    // Every start in a session of its own: no database, settings or saved login from the one before.
    wrap: [withKeyring],
    // Seeding and pushing grow with the rows: a minute a thousand at most, on top of the start.
    timeout: String(300 + Math.ceil((queued + sent) / 1000) * 60),
    minPass: '4',
    onLine(line) {
      const found = /PROBE log result (.*)$/.exec(line);
      if (!found) {
        if (/PROBE (FAIL|log seeded)|run-real-program:.*(failed|passed)/.test(line)) console.log(line);
        return;
      }
      try {
        result = JSON.parse(found[1]);
      } catch {
        console.log(`the probe's result is not whole JSON: ${found[1].slice(0, 200)}`);
      }
    },
  });
  const code = await exitOf(runner);
  if (code !== 0 || result === null) throw new Error(`the run of ${queued} queued tickets failed (exit ${code}); logs in ${runOut}`);
  return result;
}

const batches = (counts) => Object.entries(counts).map(([n, c]) => `${c} × ${n}`).join(', ');

const results = [];
try {
  for (const queued of sizes) {
    const sent = stored === 0 ? 0 : stored - queued;
    for (let run = 1; run <= runs; run++) {
      const r = await pushRun(queued, sent, run);
      results.push(r);
      say(`${queued} queued behind ${sent} sent, run ${run}: ${r.ms} ms to no waiting row (last answer sent at ${r.lastAnswerMs} ms), ` +
        `${r.requests} push requests (${batches(r.batches)})`);
    }
  }
} catch (e) {
  say(e.message);
  process.exit(1);
}
writeFileSync(join(out, 'result.json'), JSON.stringify(results, null, 1));
const timesBySize = sizes.map((queued) => results.filter((r) => r.queued === queued).map((r) => r.ms));
const medians = timesBySize.map(median);
say(`summary (median of ${runs} run(s) each), from the first push's arrival to no waiting row:`);
let met = true;
for (const [i, queued] of sizes.entries()) {
  const own = timesBySize[i];
  let line = `  ${queued} queued: median ${medians[i]} ms (runs ${own.join(' / ')})`;
  if (i > 0) {
    // At most as many times the time as the queue is times the one before: 10× for 10× the queue.
    const grown = queued / sizes[i - 1];
    const step = medians[i] / medians[i - 1];
    line += `; ${step.toFixed(1)}× the ${sizes[i - 1]}${i > 1 ? `, ${(medians[i] / medians[0]).toFixed(1)}× the ${sizes[0]}` : ''} (target ≤ ${grown}×)`;
    if (step > grown) met = false;
  }
  say(line);
}
say(`results in ${join(out, 'result.json')}${sizes.length > 1 ? `; target ${met ? 'met' : 'NOT met'}` : ''}`);
