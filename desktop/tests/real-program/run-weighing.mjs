#!/usr/bin/env node
// A truck weighed in the real program: run-real-program.mjs runs the program with the weighing probe,
// while this script plays the operator's keyboard with xdotool (the probe asks for keys with
// "PROBE log key" and "PROBE log type" lines) and a private cupsd whose raw queue "Roll80" (our 80 mm
// roll description, the default printer) hands every job to a listener here. Passes when the probe
// passes and the receipt arrives as an ESC/POS job.
// Another probe that types through the same keyboard and ends with one receipt may be given instead.
//   own_network.sh with-keyring.sh node run-weighing.mjs --program PATH [--out DIR] [--timeout S]
//     [--probe FILE] [--min-pass N]
import { writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, finishing, Keyboard, keyRequest, openRun, runProbe } from './operator-parts.mjs';
import { removeCups, spoolerEnvironment, startCups, startPrinter } from './raw-queue.mjs';
import { Children, until } from './session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { opts, say, out } = openRun({
  who: 'run-weighing',
  usage: 'run-weighing.mjs --program PATH [--out DIR] [--timeout S] [--probe FILE] [--min-pass N]',
  tmpName: 'real-weighing',
  options: {
    timeout: { type: 'string', default: '280' },
    probe: { type: 'string', default: join(here, 'weighing_probe.js') },
    'min-pass': { type: 'string', default: '6' },
  },
});
const children = new Children(out);

let cups = null;
// The spooler's own logs stay with the run's.
const finish = finishing(say, children, { after: () => cups && removeCups(cups, out) });

const printer = await startPrinter();
try {
  cups = await startCups(children, printer.port);
} catch (e) {
  await finish(1, String(e.message));
}

// The operator's keyboard on the program's window, with keys of their own for the Persian and
// Arabic-Indic digits and letters the probes type.
const keyboard = new Keyboard({ typeDelayMs: 100, keymapFile: join(out, 'keymap.xkb'), say });

// The probe waits for the receipt before it ends the run: how many jobs arrived, on a loopback address.
const jobsServer = createHttpServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ count: printer.jobs.length, sizes: printer.jobs.map((j) => j.length) }));
});
await new Promise((r) => jobsServer.listen(0, '127.0.0.1', r));

const runner = runProbe({
  program: opts.program,
  probe: resolve(opts.probe),
  probePath: join(out, 'weighing-probe.js'),
  fill: { JOBS_URL: `http://127.0.0.1:${jobsServer.address().port}/jobs` },
  out,
  timeout: opts.timeout,
  minPass: opts['min-pass'],
  env: spoolerEnvironment(cups.server),
  onLine(line) {
    console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && keyboard.display === null) keyboard.display = shown[1];
    const asked = keyRequest(line);
    if (asked) keyboard.press(asked);
  },
});
const code = await exitOf(runner);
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
