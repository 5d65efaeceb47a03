#!/usr/bin/env node
// F2 to the first weight stored, in the real program (a test build: probes run only there) under a
// private X server with software drawing, in real work (not demo): the agent reads the agent's own
// indicator simulator ("truck" scenario, 5 frames a second) on 127.0.0.1:7799, started here; the
// database holds --stored final tickets (the last --today of them today) and --yard open ones, seeded
// through the interface's own schema; then --weighings times, with the form empty and a steady weight
// shown, xdotool presses F2 on the program's window, and capture_keys_probe.js times from the keydown to
// the later of the frame that draws the new ticket's first weight and a read of the database that finds
// it stored. The keydown's time is when the probe's listener (on the window, in the capturing phase, so
// before the page's own handler) heard it: WebKitGTK's own time stamp of a key event comes from the X
// server's event time and lies up to some 150 ms before or after that on the page's clock, so it is
// only kept in the samples. Prints each sample, the median and the p95 against the targets (median
// 50 ms, p95 100 ms), and the medians of the steps: the form showing the weight in the DOM, the frame
// that draws it begun (its animation frame callbacks) and that frame drawn.
// Left out: the time from the key press to the keydown in the page (the X server, GTK, WebKit's UI
// process and a page busy with an earlier task; the report gives the time from starting xdotool for the
// key to the keydown, which holds xdotool's own start); the time the screen's compositor takes to show
// the drawn frame;
// waiting for a steady weight (F2 is pressed only during a steady spell, refusals are counted and not
// timed); a waiting camera plate (F2 opens tickets without a plate); the yard grows by one ticket a
// weighing (each is taken off the form with Escape and stays in the yard).
//   own_network.sh with-keyring.sh node capture_keys.mjs --program PATH [--weighings N] [--stored N]
//     [--yard N] [--today N] [--out DIR]
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, finishing, Keyboard, keyRequest, openRun, runProbe } from '../tests/real-program/operator-parts.mjs';
import { Children } from '../tests/real-program/session-parts.mjs';
import { median, nearestRank } from '../../ui/bench/figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '../..');
const kTargetMedianMs = 50;
const kTargetP95Ms = 100;

const { opts, say, out } = openRun({
  who: 'capture-bench',
  usage: 'capture_keys.mjs --program PATH [--weighings N] [--stored N] [--yard N] [--today N] [--out DIR]',
  tmpName: 'capture-bench',
  options: {
    weighings: { type: 'string', default: '30' },
    stored: { type: 'string', default: '10000' },
    yard: { type: 'string', default: '20' },
    today: { type: 'string', default: '40' },
  },
  valid: (given) => !!given.program && Number(given.weighings) >= 1 && Number(given.stored) >= Number(given.today ?? 40),
});
const program = resolve(opts.program);
const children = new Children(out);
const finish = finishing(say, children);

// The seeding script, bundled from the interface's sources, goes before the probe.
const seedScript = join(out, 'capture-seed.js');
const bundled = spawnSync(process.execPath, [join(top, 'ui/e2e/probe-bundle.mjs'), seedScript, join(top, 'ui/bench/capture-seed.ts')],
  { stdio: 'inherit' });
if (bundled.status !== 0) await finish(1, 'the seeding script did not bundle');
const probeSource = join(out, 'capture-probe-source.js');
writeFileSync(probeSource, `${readFileSync(seedScript, 'utf8')}\n${readFileSync(join(here, 'capture_keys_probe.js'), 'utf8')}`);

// The indicator: the agent's simulator from beside the program, a child of this script.
children.start(join(dirname(program), 'kesto-baskool-agent'),
  ['sim-scale', '-listen', '127.0.0.1:7799', '-format', 'status_kg', '-scenario', 'truck', '-hz', '5'], 'indicator.log');

const keyboard = new Keyboard();
const samples = [];
const refusals = [];
// When xdotool was started for each F2, on the wall clock (milliseconds since the epoch), and the page's
// time origin on the same clock, for the time from the start of xdotool to the keydown.
const sentAt = [];
let timeOrigin = null;
const wallNow = () => performance.timeOrigin + performance.now();
const runner = runProbe({
  program,
  probe: probeSource,
  probePath: join(out, 'capture-probe.js'),
  fill: { WEIGHINGS: opts.weighings, STORED: opts.stored, YARD: opts.yard, TODAY: opts.today },
  out,
  timeout: String(600 + Number(opts.weighings) * 20),
  minPass: '2',
  onLine(line) {
    const asked = keyRequest(line);
    if (!asked) console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && keyboard.display === null) keyboard.display = shown[1];
    if (asked?.kind === 'key' && asked.keys[0] === 'F2') sentAt.push(wallNow());
    if (asked) keyboard.press(asked);
    const origin = /PROBE log time-origin (.*)$/.exec(line);
    if (origin) timeOrigin = JSON.parse(origin[1]);
    const sample = /PROBE log sample (.*)$/.exec(line);
    if (sample) samples.push(timed(JSON.parse(sample[1]), sentAt.at(-1)));
    const refused = /PROBE log refused (.*)$/.exec(line);
    if (refused) refusals.push(JSON.parse(refused[1]));
  },
});
/** A sample's times from its keydown (as the listener heard it), with the time from the start of xdotool. */
function timed(raw, sent) {
  const from = (t) => Math.round((t - raw.heard) * 10) / 10;
  const sentOnPage = timeOrigin !== null && sent !== undefined ? sent - timeOrigin : NaN;
  return {
    n: raw.n,
    shomare: raw.shomare,
    kg: raw.kg,
    ms: from(Math.max(raw.drawn, raw.stored)),
    shown: from(raw.shown),
    frame: from(raw.frame),
    drawn: from(raw.drawn),
    stored: from(raw.stored),
    fromXdotool: Math.round((raw.heard - sentOnPage) * 10) / 10,
    raw,
  };
}

const code = await exitOf(runner);
if (code !== 0 || samples.length !== Number(opts.weighings)) {
  await finish(1, `the program run failed (exit ${code}, ${samples.length} of ${opts.weighings} samples); logs in ${out}`);
}

const sorted = (pick) => samples.map(pick).sort((a, b) => a - b);
const total = sorted((s) => s.ms);
writeFileSync(join(out, 'samples.json'), JSON.stringify({ options: opts, samples, refusals }, null, 1));
say(`F2 to the first weight stored and drawn, ${opts.weighings} weighings, ${opts.stored} stored tickets, ${opts.yard} in the yard at the start:`);
say(`  samples (ms): ${samples.map((s) => s.ms).join(', ')}`);
say(`  median ${median(total).toFixed(1)} ms, p95 ${nearestRank(total, 0.95).toFixed(1)} ms, min ${total[0]} ms, max ${total.at(-1)} ms`);
say(`  medians from the key: shown ${median(sorted((s) => s.shown)).toFixed(1)} ms, its frame begun ${median(sorted((s) => s.frame)).toFixed(1)} ms, ` +
  `drawn ${median(sorted((s) => s.drawn)).toFixed(1)} ms, ` +
  `stored ${median(sorted((s) => s.stored)).toFixed(1)} ms; from starting xdotool to the keydown ${median(sorted((s) => s.fromXdotool)).toFixed(1)} ms (not counted)`);
say(`  ${refusals.length} F2 refused and not timed${refusals.length ? `: ${refusals.join(' | ')}` : ''}`);
const met = median(total) <= kTargetMedianMs && nearestRank(total, 0.95) <= kTargetP95Ms;
say(`  target median <= ${kTargetMedianMs} ms and p95 <= ${kTargetP95Ms} ms: ${met ? 'met' : 'NOT met'}; samples in ${join(out, 'samples.json')}`);
await finish(0);
