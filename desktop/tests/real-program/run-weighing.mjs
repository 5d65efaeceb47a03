#!/usr/bin/env node
// A truck weighed in the real program: run-real-program.mjs runs the program with the weighing probe,
// while this script plays the operator's keyboard with xdotool (the probe asks for keys with
// "PROBE log key" and "PROBE log type" lines) and a private cupsd whose raw queue "Roll80" (our 80 mm
// roll description, the default printer) hands every job to a listener here. Passes when the probe
// passes and the receipt arrives as an ESC/POS job.
// Another probe that types through the same keyboard and ends with one receipt may be given instead.
//   own_network.sh with-keyring.sh node run-weighing.mjs --program PATH [--out DIR] [--timeout S]
//     [--probe FILE] [--min-pass N]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { removeCups, spoolerEnvironment, startCups, startPrinter } from './raw-queue.mjs';
import { Children, until } from './session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    out: { type: 'string' },
    timeout: { type: 'string', default: '280' },
    probe: { type: 'string', default: join(here, 'weighing_probe.js') },
    'min-pass': { type: 'string', default: '6' },
  },
});
if (!opts.program) {
  console.error('usage: run-weighing.mjs --program PATH [--out DIR] [--timeout S] [--probe FILE] [--min-pass N]');
  process.exit(2);
}
const say = (text) => console.log(`run-weighing: ${text}`);
const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), 'real-weighing.')));
mkdirSync(out, { recursive: true });
const children = new Children(out);

let finished = false;
let cups = null;
async function finish(code, why) {
  if (finished) return;
  finished = true;
  if (why) say(why);
  await children.stop();
  // The spooler's own logs stay with the run's.
  if (cups) removeCups(cups, out);
  process.exit(code);
}
process.on('SIGINT', () => finish(130, 'interrupted'));
process.on('SIGTERM', () => finish(143, 'terminated'));

const printer = await startPrinter();
try {
  cups = await startCups(children, printer.port);
} catch (e) {
  await finish(1, String(e.message));
}

// The operator's keyboard on the program's window.
let display = null;
const xdotool = (args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20000 });

// Characters the probes type that the server's US keymap lacks: the Persian and Arabic-Indic digits and a
// few Persian letters. xdotool would bind each to a spare key for a moment as it types it, and the program,
// which reads the keymap again after each such change, then loses or repeats characters; so they get keys
// of their own (two to a key, the second with Shift) once, before the first key press.
const kExtraCharacters = [...'۰۱۲۳۴۵۶۷۸۹٠١٢٣٤٥٦٧٨٩', '\u0628', '\u062a', '\u0631', '\u0644', '\u06cc'];
let keymapDone = false;
function addKeys() {
  keymapDone = true;
  const file = join(out, 'keymap.xkb');
  const dumped = spawnSync('xkbcomp', ['-w', '0', '-xkb', display, file], { encoding: 'utf8', timeout: 20000 });
  if (dumped.status !== 0) return say(`xkbcomp could not read the keymap: ${dumped.stderr}`);
  const map = readFileSync(file, 'utf8');
  const symbolsAt = map.indexOf('xkb_symbols');
  const names = [...map.slice(0, map.indexOf('xkb_types')).matchAll(/^\s*<(\w+)>\s*=\s*(\d+);/gm)].map((m) => m[1]);
  const used = new Set([...map.slice(symbolsAt).matchAll(/key\s+<(\w+)>/g)].map((m) => m[1]));
  const free = names.filter((n) => !used.has(n));
  const hex = (c) => 'U' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
  const lines = [];
  for (let i = 0; i < kExtraCharacters.length && lines.length < free.length; i += 2) {
    const pair = kExtraCharacters.slice(i, i + 2).map(hex);
    lines.push(`    key <${free[lines.length]}> { type= "${pair.length === 2 ? 'TWO_LEVEL' : 'ONE_LEVEL'}", [ ${pair.join(', ')} ] };`);
  }
  const end = map.indexOf('\n};', symbolsAt);
  writeFileSync(file, map.slice(0, end) + '\n' + lines.join('\n') + map.slice(end));
  const loaded = spawnSync('xkbcomp', ['-w', '0', file, display], { encoding: 'utf8', timeout: 20000 });
  say(`keys for ${lines.length * 2} more characters: ${loaded.status === 0 ? 'loaded' : loaded.stderr}`);
}

function press(request) {
  if (!keymapDone) addKeys();
  const found = xdotool(['search', '--onlyvisible', '--class', 'ir.velmora.baskool']);
  const window = found.stdout.trim().split('\n').filter(Boolean).pop();
  if (window) xdotool(['windowactivate', '--sync', window]);
  const done = request.kind === 'type'
    ? xdotool(['type', '--delay', '100', request.text])
    : xdotool(['key', '--delay', '60', ...request.keys]);
  say(`xdotool ${request.kind} ${request.kind === 'type' ? request.text : request.keys.join(' ')} → ${done.status}`);
}

// The probe waits for the receipt before it ends the run: how many jobs arrived, on a loopback address.
const jobsServer = createHttpServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ count: printer.jobs.length, sizes: printer.jobs.map((j) => j.length) }));
});
await new Promise((r) => jobsServer.listen(0, '127.0.0.1', r));
const probePath = join(out, 'weighing-probe.js');
writeFileSync(probePath, readFileSync(resolve(opts.probe), 'utf8').replaceAll('@JOBS_URL@', `http://127.0.0.1:${jobsServer.address().port}/jobs`));

const runner = spawn(process.execPath, [
  join(here, 'run-real-program.mjs'),
  '--program', opts.program,
  '--probe', probePath,
  '--out', out,
  '--timeout', opts.timeout,
  '--min-pass', opts['min-pass'],
  '--quiet',
], { env: spoolerEnvironment(cups.server), stdio: ['ignore', 'pipe', 'inherit'] });
let pending = '';
runner.stdout.on('data', (chunk) => {
  pending += chunk.toString();
  const lines = pending.split('\n');
  pending = lines.pop();
  for (const line of lines) {
    console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && display === null) display = shown[1];
    const asked = /PROBE log (key|type) (.*)$/.exec(line);
    if (asked) {
      const value = JSON.parse(asked[2]);
      press(asked[1] === 'type' ? { kind: 'type', text: value } : { kind: 'key', keys: value });
    }
  }
});
const code = await new Promise((r) => runner.on('exit', (status) => r(status ?? 1)));
jobsServer.close();
if (code !== 0) await finish(code, `the program run failed (${code}); logs in ${out}`);

// The receipt the program printed after F9, as the spooler handed it to the printer.
try {
  await until('the receipt on the raw queue', () => printer.jobs.length > 0, 10000);
} catch (e) {
  await finish(1, String(e.message));
}
const job = printer.jobs[0];
writeFileSync(join(out, 'receipt.bin'), job);
const escAt = job[0] === 0x1b && job[1] === 0x40;
const raster = job.includes(Buffer.from([0x1d, 0x76, 0x30]));
say(`receipt: ${job.length} bytes, starts with ESC @: ${escAt}, raster image (GS v 0): ${raster}`);
await finish(printer.jobs.length === 1 && escAt && raster && job.length > 1000 ? 0 : 1,
  printer.jobs.length === 1 ? undefined : `${printer.jobs.length} jobs arrived, one wanted`);
