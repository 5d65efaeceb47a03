#!/usr/bin/env node
// A busy shift in the real program (a test build, demo mode) for --minutes: a truck weighed every 30 s
// through the keys (shift_soak_probe.js asks, xdotool presses), a camera plate with a ~300 KB picture
// pushed to the agent's plate receiver every 15 s, each receipt printed to a private raw CUPS queue. The
// memory of the program's own process (RSS and PSS from smaps_rollup), of its web process and of the
// agent is sampled every minute; the report gives the lowest per 5 minutes and the slope of the main
// process after its first 5 minutes. Samples go to memory.csv in the output folder.
//   own_network.sh with-keyring.sh node shift_soak.mjs --program PATH [--minutes N] [--out DIR]
import { existsSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, request } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, finishing, Keyboard, keyRequest, openRun, runProbe } from '../tests/real-program/operator-parts.mjs';
import { removeCups, spoolerEnvironment, startCups, startPrinter } from '../tests/real-program/raw-queue.mjs';
import { Children } from '../tests/real-program/session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { opts, say, out } = openRun({
  who: 'shift-soak',
  usage: 'shift_soak.mjs --program PATH [--minutes N (at least 1)] [--out DIR]',
  tmpName: 'shift-soak',
  options: {
    minutes: { type: 'string', default: '30' },
    'ticket-seconds': { type: 'string', default: '30' },
    'plate-seconds': { type: 'string', default: '15' },
    'sample-seconds': { type: 'string', default: '60' },
  },
  valid: (given) => !!given.program && Number(given.minutes) >= 1,
});
const minutes = Number(opts.minutes);
const children = new Children(out);
const program = realpathSync(resolve(opts.program));

let cups = null;
const timers = [];
const finish = finishing(say, children, {
  before: () => timers.forEach(clearInterval),
  after: () => cups && removeCups(cups, out),
});

const printer = await startPrinter();
try {
  cups = await startCups(children, printer.port);
} catch (e) {
  await finish(1, String(e.message));
}

// The operator's keyboard on the program's window.
const keyboard = new Keyboard();

// How many receipts reached the printer, for the probe (on loopback, through the program's native HTTP).
const jobsServer = createHttpServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ count: printer.jobs.length }));
});
await new Promise((r) => jobsServer.listen(0, '127.0.0.1', r));

// The processes of the run: the program is the runner's child named after it; its web process and the
// agent are its children.
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}
function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}
function argsOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}
function descendants(root) {
  const pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
  const found = [];
  let frontier = [root];
  while (frontier.length > 0) {
    const next = pids.filter((pid) => frontier.includes(parentOf(pid)));
    found.push(...next);
    frontier = next;
  }
  return found;
}
function processes(runnerPid) {
  const all = descendants(runnerPid);
  const main = all.find((pid) => exeOf(pid) === program);
  if (!main) return null;
  const own = all.filter((pid) => parentOf(pid) === main);
  return {
    main,
    web: own.find((pid) => exeOf(pid).endsWith('/WebKitWebProcess')),
    // The agent runs its configuration ("-config FILE run"); the simulators are the same executable.
    agent: own.find((pid) => exeOf(pid).endsWith('/kesto-baskool-agent') && argsOf(pid).at(-1) === 'run'),
  };
}
/** The resident size in MB of the main heap (glibc's main arena, "[heap]" in smaps), or NaN. */
function heapOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    const at = text.search(/ \[heap\]\n/);
    if (at < 0) return NaN;
    return Number(/^Rss:\s+(\d+) kB/m.exec(text.slice(at))[1]) / 1024;
  } catch {
    return NaN;
  }
}
/** RSS and PSS of a process in MB, from smaps_rollup. */
function memoryOf(pid) {
  if (!pid) return null;
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)[1]) / 1024;
    return { rss: field('Rss'), pss: field('Pss') };
  } catch {
    return null;
  }
}

// A camera at the gate: a multipart event with the plate and a picture of about 300 KB, as a
// Hikvision-style camera pushes it, with the demo configuration's token.
const picture = Buffer.alloc(300 * 1024);
for (let i = 0; i < picture.length; i++) picture[i] = (i * 2654435761) >>> 24;
picture.set([0xff, 0xd8, 0xff, 0xe0], 0);
function demoToken() {
  const data = process.env.XDG_DATA_HOME;
  for (const name of existsSync(data) ? readdirSync(data) : []) {
    const file = join(data, name, 'agent', 'config-demo.json');
    if (existsSync(file)) return JSON.parse(readFileSync(file, 'utf8')).plate?.token ?? null;
  }
  return null;
}
let plates = 0;
let platesRefused = 0;
function pushPlate() {
  const token = demoToken();
  if (!token) return;
  const n = plates + platesRefused;
  // Two digits, a letter (be), three digits and two: a different plate every time.
  const plate = `${11 + (n % 80)}\u0628${101 + (n % 800)}${11 + ((n * 7) % 80)}`;
  const boundary = 'MIME_boundary';
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="event"\r\nContent-Type: application/json\r\n\r\n` +
      JSON.stringify({ plate, confidence: 0.93, camera: 'gate' }) + '\r\n'),
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="pic"; filename="car.jpg"\r\nContent-Type: image/jpeg\r\n\r\n`),
    picture,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  const req = request({
    host: '127.0.0.1', port: 7791, path: '/plate', method: 'POST',
    headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}`, 'Content-Length': body.length, 'X-Ridedur-Token': token },
  }, (res) => {
    res.resume();
    if (res.statusCode === 200) plates++;
    else platesRefused++;
  });
  req.on('error', () => platesRefused++);
  req.end(body);
}

const samples = [];
let shiftStarted = null;
const runner = runProbe({
  program,
  probe: join(here, 'shift_soak_probe.js'),
  probePath: join(out, 'shift-probe.js'),
  fill: {
    JOBS_URL: `http://127.0.0.1:${jobsServer.address().port}/jobs`,
    MINUTES: String(minutes),
    TICKET_SECONDS: opts['ticket-seconds'],
  },
  out,
  timeout: String(minutes * 60 + 600),
  minPass: '1',
  env: spoolerEnvironment(cups.server),
  onLine(line) {
    const asked = keyRequest(line);
    if (!asked) console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && keyboard.display === null) keyboard.display = shown[1];
    if (asked) keyboard.press(asked);
    if (line.includes('PROBE log shift-started') && shiftStarted === null) {
      shiftStarted = Date.now();
      sample();
      timers.push(setInterval(sample, Number(opts['sample-seconds']) * 1000));
      timers.push(setInterval(pushPlate, Number(opts['plate-seconds']) * 1000));
    }
  },
});

function sample() {
  const found = processes(runner.pid);
  if (!found) return;
  const row = { minute: (Date.now() - shiftStarted) / 60000, main: memoryOf(found.main), web: memoryOf(found.web), agent: memoryOf(found.agent) };
  if (!row.main) return;
  row.main.heap = heapOf(found.main);
  samples.push(row);
  const mb = (m) => (m ? `${m.rss.toFixed(1)}/${m.pss.toFixed(1)}` : '-');
  say(`minute ${row.minute.toFixed(1)}: RSS/PSS MB main ${mb(row.main)} (heap ${row.main.heap.toFixed(1)}), web ${mb(row.web)}, agent ${mb(row.agent)}; ` +
    `receipts ${printer.jobs.length}, plates ${plates} (${platesRefused} refused)`);
}

const code = await exitOf(runner);
jobsServer.close();
for (const timer of timers) clearInterval(timer);

// The report: the lowest RSS and PSS of each 5 minutes, and least-squares slopes after the first 5.
writeFileSync(join(out, 'memory.csv'), 'minute,main_rss_mb,main_pss_mb,main_heap_mb,web_rss_mb,web_pss_mb,agent_rss_mb,agent_pss_mb\n' +
  samples.map((s) => [s.minute.toFixed(2), s.main.rss, s.main.pss, s.main.heap, s.web?.rss ?? '', s.web?.pss ?? '', s.agent?.rss ?? '', s.agent?.pss ?? '']
    .map((v) => (typeof v === 'number' ? v.toFixed(1) : v)).join(',')).join('\n') + '\n');
function slope(points) {
  if (points.length < 2) return NaN;
  const n = points.length;
  const mx = points.reduce((a, p) => a + p[0], 0) / n;
  const my = points.reduce((a, p) => a + p[1], 0) / n;
  const sxy = points.reduce((a, p) => a + (p[0] - mx) * (p[1] - my), 0);
  const sxx = points.reduce((a, p) => a + (p[0] - mx) ** 2, 0);
  return sxx === 0 ? NaN : (sxy / sxx) * 60;
}
say(`main process, lowest per 5 minutes (MB):`);
say(`  minutes   RSS     PSS    heap   web RSS  agent RSS`);
for (let from = 0; from < minutes; from += 5) {
  const window = samples.filter((s) => s.minute >= from && s.minute < from + 5);
  if (window.length === 0) continue;
  const low = (pick) => Math.min(...window.map(pick).filter((v) => Number.isFinite(v))).toFixed(1);
  say(`  ${String(from).padStart(2)}-${String(from + 5).padEnd(4)}  ${low((s) => s.main.rss).padStart(6)}  ${low((s) => s.main.pss).padStart(6)}  ${low((s) => s.main.heap).padStart(6)}  ` +
    `${low((s) => s.web?.rss ?? NaN).padStart(7)}  ${low((s) => s.agent?.rss ?? NaN).padStart(7)}`);
}
const settled = samples.filter((s) => s.minute >= 5);
const per = (pick) => slope(settled.filter((s) => Number.isFinite(pick(s))).map((s) => [s.minute, pick(s)])).toFixed(1);
say(`slope after minute 5 (MB/h): main RSS ${per((s) => s.main.rss)}, main PSS ${per((s) => s.main.pss)}, main heap ${per((s) => s.main.heap)}, ` +
  `web RSS ${per((s) => s.web?.rss ?? NaN)}, agent RSS ${per((s) => s.agent?.rss ?? NaN)}`);
say(`${samples.length} samples, ${printer.jobs.length} receipts, ${plates} plates pushed (${platesRefused} refused); samples in ${join(out, 'memory.csv')}`);
await finish(code, code === 0 ? undefined : `the program run failed (${code}); logs in ${out}`);
