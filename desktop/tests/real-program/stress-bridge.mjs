#!/usr/bin/env node
// A bounded stress of the program's command bridge: the test build with its real pages, started --runs
// times, each run under a private X server with the fake cloud. In every run the page (probe
// bridge_stress_probe.js) leaves bridge calls in flight across several reloads, sits idle past the time
// WebKit keeps its script context, and then has its web process killed (SIGKILL) with calls under way,
// --kills times when the page is brought back; then the window is closed as the operator would and the
// program must end by itself with code 0. A run that ends otherwise (a signal, a core, a hang) is a
// finding: its core dumps, or the live process of a hang, are read with gdb into the run's folder.
//   with-keyring.sh node stress-bridge.mjs --program PATH [--runs N] [--reloads N] [--kills N]
//       [--idle-ms MS] [--load CPUS] [--out DIR]
// Belongs in a network of its own (../window/own_network.sh). Exits 0 when every run was clean.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { openRun } from './operator-parts.mjs';
import { Children, programEnvironment, requireKeyringSession, startFakeCloud, startScreen } from './session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { opts, say, out } = openRun({
  who: 'stress-bridge',
  usage: 'stress-bridge.mjs --program PATH [--runs N] [--reloads N] [--kills N] [--idle-ms MS] [--load CPUS] [--out DIR]',
  tmpName: 'stress-bridge',
  options: {
    runs: { type: 'string', default: '3' },
    reloads: { type: 'string', default: '4' },
    kills: { type: 'string', default: '2' },
    'idle-ms': { type: 'string', default: '11000' },
    load: { type: 'string', default: '0' },
    'run-timeout': { type: 'string', default: '300' },
  },
});
requireKeyringSession('stress-bridge');
const program = resolve(opts.program);
const runs = Number(opts.runs);
const reloads = Number(opts.reloads);
const kills = Number(opts.kills);
const idleMs = Number(opts['idle-ms']);
const runTimeoutMs = Number(opts['run-timeout']) * 1000;
// How long a killed page has to come back before the window is closed without it.
const kBackMs = 20000;
// How long the program has to end once its window was closed.
const kEndMs = 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let load = null;
if (Number(opts.load) > 0) {
  load = spawn('stress-ng', ['--cpu', opts.load, '--quiet'], { stdio: 'ignore', detached: true });
  load.on('error', (e) => say(`stress-ng not started: ${e.message}`));
}
const stopLoad = () => load && Children.signal(load, 'SIGKILL');
process.on('exit', stopLoad);
// The processes of the run under way, stopped with it when the stress is stopped.
let current = null;
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    stopLoad();
    await current?.stop();
    process.exit(1);
  });
}

// The web processes the program started (WebKitWebProcess children of its pid).
function webProcesses(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (ppid === pid && name.startsWith('WebKitWebProces')) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function gdb(args, file) {
  const run = spawnSync('gdb', ['-batch', '-nx', '-ex', 'set pagination off', ...args], { encoding: 'utf8', timeout: 120000 });
  writeFileSync(file, (run.stdout ?? '') + (run.stderr ?? ''));
  return run.stdout ?? '';
}

// The first frames of the thread that stopped the process, from gdb's "bt" output.
const headOf = (text) => text.split('\n').filter((l) => /^#\d/.test(l)).slice(0, 8).join('\n');

async function oneRun(index) {
  const dir = join(out, `run-${String(index).padStart(3, '0')}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  // Core dumps ("core" pattern) land in the program's working folder.
  process.chdir(dir);
  const children = new Children(dir);
  current = children;
  const result = { run: index, steps: 0, kills: 0, webProcessesKilled: 0 };
  let control = null;
  try {
    const display = await startScreen(children);
    const cloudUrl = await startFakeCloud(children);
    let app = null;
    let lastStepAt = 0;
    let closeAsked = false;
    let lastKillAt = 0;
    control = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const reply = (value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (url.pathname === '/step') {
        const n = ++result.steps;
        lastStepAt = Date.now();
        if (n === 1) return reply({ n, action: 'setup' });
        if (n <= 1 + reloads) return reply({ n, action: 'burst-reload' });
        if (result.kills < kills) return reply({ n, action: 'burst-kill', idleMs: result.kills === 0 ? idleMs : 0 });
        closeAsked = true;
        return reply({ n, action: 'close' });
      }
      if (url.pathname === '/kill' && req.method === 'POST') {
        reply(null);
        result.kills++;
        lastKillAt = Date.now();
        // A little later, while the calls the page made meanwhile are under way.
        setTimeout(() => {
          for (const pid of app ? webProcesses(app.pid) : []) {
            try {
              process.kill(pid, 'SIGKILL');
              result.webProcessesKilled++;
            } catch {
              // already gone
            }
          }
        }, 50 + Math.floor(Math.random() * 350));
        return;
      }
      if (url.pathname === '/slow') {
        const ms = Math.min(Number(url.searchParams.get('ms')) || 0, 5000);
        const kb = Math.min(Number(url.searchParams.get('kb')) || 1, 4096);
        setTimeout(() => {
          res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
          res.end(Buffer.alloc(kb * 1024, 0x61 + (ms % 26)));
        }, ms);
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((r) => control.listen(0, '127.0.0.1', r));
    const controlUrl = `http://127.0.0.1:${control.address().port}`;
    const probePath = join(dir, 'probe.js');
    const kit = readFileSync(join(here, 'probe-kit.js'), 'utf8').replace('@CLOUD_URL@', cloudUrl).replace('@CONTROL_URL@', controlUrl);
    const stress = readFileSync(join(here, 'bridge_stress_probe.js'), 'utf8').replace('@CONTROL_URL@', controlUrl);
    writeFileSync(probePath, `${kit}\n${stress}`);

    app = children.start('prlimit', ['--core=unlimited', '--', program], 'program.log',
      programEnvironment(display, { VELMORA_TEST_PROBE: probePath, KESTO_FAKE_CLOUD_URL: cloudUrl, CUPS_SERVER: '/nonexistent/cups.sock' }));
    let text = '';
    app.stdout.on('data', (c) => (text += c.toString()));
    app.stderr.on('data', (c) => (text += c.toString()));
    const ended = new Promise((r) => app.once('exit', (code, signal) => r({ code, signal })));
    let end = null;
    ended.then((e) => (end = e));

    const started = Date.now();
    let closedAt = 0;
    while (!end && Date.now() - started < runTimeoutMs) {
      await sleep(200);
      if (closedAt) {
        if (Date.now() - closedAt > kEndMs) break;
        continue;
      }
      const pageNotBack = result.kills > 0 && lastStepAt < lastKillAt && Date.now() - lastKillAt > kBackMs;
      if ((closeAsked && Date.now() - lastStepAt > 1000) || pageNotBack) {
        result.pageBack = result.kills > 1 || !pageNotBack;
        const windows = spawnSync('wmctrl', ['-l'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
        for (const line of (windows.stdout ?? '').split('\n')) {
          const id = line.split(/\s+/)[0];
          if (id) spawnSync('wmctrl', ['-i', '-c', id], { env: { ...process.env, DISPLAY: display } });
        }
        closedAt = Date.now();
      }
    }
    if (!end) {
      result.finding = closedAt ? 'did not end after its window was closed' : 'did not get through the run in time';
      const trace = gdb(['-p', String(app.pid), '-ex', 'thread apply all bt 30'], join(dir, 'hang-backtrace.txt'));
      result.backtrace = headOf(trace);
    } else if (end.signal || end.code !== 0) {
      result.finding = `the program ended with ${end.signal ?? `code ${end.code}`}`;
    }
    result.probeFailures = (text.match(/PROBE FAIL .*/g) ?? []).slice(0, 3);
    if (!result.finding && result.kills === 0) result.finding = 'the run ended before its web process was killed';
    if (!result.finding && result.probeFailures.length) result.finding = 'the probe failed';
  } catch (e) {
    result.finding = `the run could not be set up: ${e.message}`;
  } finally {
    control?.close();
    await children.stop();
  }
  const cores = readdirSync(dir).filter((name) => /^core(\.\d+)?$/.test(name));
  for (const core of cores) {
    const trace = gdb([program, join(dir, core), '-ex', 'bt 40', '-ex', 'info sharedlibrary', '-ex', 'thread apply all bt 30'],
      join(dir, `${core}-backtrace.txt`));
    result.finding ??= 'a core dump';
    result.backtrace = headOf(trace);
    // The core itself is large and read now; its backtrace stays.
    rmSync(join(dir, core), { force: true });
  }
  result.cores = cores.length;
  return result;
}

// Faults the kernel logged meanwhile (a process of any run, the web process among them), where the
// kernel log can be read; its times are seconds since boot.
const uptime = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
const startedAt = uptime();
function kernelFaults() {
  const log = spawnSync('dmesg', [], { encoding: 'utf8' });
  if (log.status !== 0) return null;
  return log.stdout.split('\n').filter((line) => {
    const at = Number((/^\[\s*([\d.]+)\]/.exec(line) ?? [])[1]);
    return at >= startedAt && /general protection|segfault|trap |Oops/.test(line);
  });
}

const results = [];
for (let i = 1; i <= runs; i++) {
  const r = await oneRun(i);
  results.push(r);
  say(`run ${i}/${runs}: ${r.finding ?? 'clean'} (page loads ${r.steps}, kills ${r.kills}, web processes killed ${r.webProcessesKilled}` +
    `${r.pageBack === undefined ? '' : r.pageBack ? ', page came back' : ', page not back'})`);
  if (r.backtrace) console.log(r.backtrace);
  for (const f of r.probeFailures ?? []) console.log(`  ${f}`);
}
process.chdir(out);
stopLoad();
const found = results.filter((r) => r.finding);
writeFileSync(join(out, 'summary.json'), JSON.stringify(results, null, 2));
const faults = kernelFaults();
if (faults === null) say('the kernel log cannot be read here');
else say(`kernel log since the start: ${faults.length ? faults.join('\n') : 'no fault'}`);
say(`${runs} run(s): ${runs - found.length} clean, ${found.length} with a finding; logs in ${out}`);
process.exit(found.length ? 1 : 0);
