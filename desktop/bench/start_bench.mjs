#!/usr/bin/env node
// The desktop program's cold start to its login page drawn, beside a blank page in the same GTK and
// WebKitGTK in the same run: each start is a new process on a private X server, timed from its launch
// to the first frame that holds the page (the login form; the blank page's one word), read from the
// page's own clock. The program's starts use one profile whose stored server address is our fake cloud
// on loopback, as on an operator's PC after the first day. Runs alternate, so both see the same load.
//   own_network.sh with-keyring.sh node start_bench.mjs --program PATH --blank PATH [--runs N] [--out DIR]
// Prints each run, the medians and their ratio; the target is a ratio of at most 2.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import {
  Children,
  programEnvironment,
  requireKeyringSession,
  startFakeCloud,
  startScreen,
  until,
} from '../tests/real-program/session-parts.mjs';
import { median } from '../../ui/bench/figures.mjs';

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    blank: { type: 'string' },
    runs: { type: 'string', default: '9' },
    out: { type: 'string' },
  },
});
if (!opts.program || !opts.blank) {
  console.error('usage: start_bench.mjs --program PATH --blank PATH [--runs N] [--out DIR]');
  process.exit(2);
}
requireKeyringSession('start_bench');
const runs = Math.max(1, Math.min(50, Number.parseInt(opts.runs, 10) || 9));
const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), 'start-bench.')));
mkdirSync(out, { recursive: true });
const children = new Children(out);

// The login form's first drawn frame: two animation frames after it exists. The probe runs once the
// page has loaded; should the form already be there by then, the figure is that later moment.
const drawnProbe = `(() => {
  if (window.__benchRan) return;
  window.__benchRan = true;
  const report = (already) => requestAnimationFrame(() => requestAnimationFrame(() =>
    console.log('BENCH drawn ' + JSON.stringify({at: Math.round(performance.timeOrigin + performance.now()), already}))));
  const found = () => document.querySelector('app-login form');
  if (found()) return report(true);
  const watch = new MutationObserver(() => {
    if (!found()) return;
    watch.disconnect();
    report(false);
  });
  watch.observe(document.documentElement, {childList: true, subtree: true});
})();`;
// The first start stores the fake cloud's address, then the window closes.
const seedProbe = (cloud) => `(() => {
  if (window.__benchRan) return;
  window.__benchRan = true;
  localStorage.setItem('kesto-ridedur.serverUrl', ${JSON.stringify(cloud)});
  setTimeout(() => console.log('BENCH seeded'), 500);
})();`;

/** Starts `command`, waits for a console line matching `pattern`, ends the process; answers the match. */
async function startAndWait(command, env, pattern, logName) {
  const launched = Date.now();
  const child = children.start(command, [], logName, env);
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk.toString()));
  child.stderr.on('data', (chunk) => (text += chunk.toString()));
  try {
    const match = await until(`${logName}: ${pattern}`, () => {
      if (!Children.running(child)) throw new Error(`${command} ended early; see ${join(out, logName)}`);
      return pattern.exec(text);
    }, 120000);
    return { launched, match };
  } finally {
    await Children.stopOne(child);
    children.list.splice(children.list.indexOf(child), 1);
  }
}

try {
  const display = await startScreen(children);
  const cloud = await startFakeCloud(children);
  const seedPath = join(out, 'seed.js');
  const drawnPath = join(out, 'drawn.js');
  writeFileSync(seedPath, seedProbe(cloud));
  writeFileSync(drawnPath, drawnProbe);
  await startAndWait(resolve(opts.program), programEnvironment(display, { VELMORA_TEST_PROBE: seedPath }), /BENCH seeded/, 'seed.log');

  const program = [];
  const blank = [];
  let already = 0;
  for (let i = 0; i < runs; i++) {
    const b = await startAndWait(resolve(opts.blank), programEnvironment(display), /BLANK drawn (\d+)/, `blank-${i}.log`);
    blank.push(Number(b.match[1]) - b.launched);
    const p = await startAndWait(resolve(opts.program), programEnvironment(display, { VELMORA_TEST_PROBE: drawnPath }),
      /BENCH drawn (\{.*\})/, `program-${i}.log`);
    const seen = JSON.parse(p.match[1]);
    if (seen.already) already++;
    program.push(seen.at - p.launched);
    console.log(`start_bench: run ${i + 1}/${runs}: blank page ${blank[i]} ms, login page ${program[i]} ms`);
  }
  const m = { blank: median(blank), program: median(program) };
  const ratio = m.program / m.blank;
  console.log(`start_bench: median over ${runs} starts: blank page ${m.blank} ms, login page ${m.program} ms, ratio ${ratio.toFixed(2)} (target <= 2)`);
  if (already > 0) console.log(`start_bench: in ${already} run(s) the form was there before the probe ran; those figures are upper bounds`);
  writeFileSync(join(out, 'result.json'), JSON.stringify({ runs, blank, program, median: m, ratio }, null, 1));
  await children.stop();
  process.exit(0);
} catch (e) {
  console.error(`start_bench: ${e.message}`);
  await children.stop();
  process.exit(1);
}
