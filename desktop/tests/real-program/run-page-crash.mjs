#!/usr/bin/env node
// The page's web process killed in the real program: run-real-program.mjs runs the program with the
// page-crash probe, while this script plays the operator's keyboard with xdotool ("PROBE log key" and
// "PROBE log type" lines), plays the indicator with the agent's own simulator on 127.0.0.1:7799, and
// kills WebKit's web processes of the program with SIGKILL when the probe asks ("PROBE log kill-page"). The probe reads what happened from this script's loopback service
// (at the address it writes in place of @STATE_URL@): how many kills there were, and the program's
// agent processes at the first kill and now, so it knows where it is after the page came back.
//   own_network.sh with-keyring.sh node run-page-crash.mjs --program PATH [--out DIR] [--timeout S]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    out: { type: 'string' },
    timeout: { type: 'string', default: '280' },
  },
});
if (!opts.program) {
  console.error('usage: run-page-crash.mjs --program PATH [--out DIR] [--timeout S]');
  process.exit(2);
}
const say = (text) => console.log(`run-page-crash: ${text}`);
const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), 'real-page-crash.')));
mkdirSync(out, { recursive: true });

/** The direct children of `parent` whose process name starts with `name`, as {pid, args}. */
function children(parent, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // "pid (comm) state ppid ...": the name may hold spaces, so it is read between its brackets.
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== parent || !comm.startsWith(name)) continue;
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1);
      found.push({ pid: Number(entry), args });
    } catch {
      // Gone meanwhile.
    }
  }
  return found.sort((a, b) => a.pid - b.pid);
}

let display = null;
let programPid = null;
const kills = [];
// The agent and its simulators are the program's children under the agent's executable name.
const agents = () => (programPid ? children(programPid, 'kesto-baskool-a') : []);

function killPage() {
  const pages = children(programPid, 'WebKitWebProces');
  for (const page of pages) process.kill(page.pid, 'SIGKILL');
  kills.push({ pages: pages.map((p) => p.pid), agents: agents() });
  say(`kill ${kills.length}: SIGKILL to web process(es) ${pages.map((p) => p.pid).join(', ') || 'none'}; agent processes ${JSON.stringify(kills.at(-1).agents)}`);
}

// The operator's keyboard on the program's window.
const xdotool = (args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20000 });
function press(request) {
  const found = xdotool(['search', '--onlyvisible', '--class', 'ir.velmora.baskool']);
  const window = found.stdout.trim().split('\n').filter(Boolean).pop();
  if (window) xdotool(['windowactivate', '--sync', window]);
  const done = request.kind === 'type'
    ? xdotool(['type', '--delay', '60', request.text])
    : xdotool(['key', '--delay', '60', ...request.keys]);
  say(`xdotool ${request.kind} ${request.kind === 'type' ? request.text : request.keys.join(' ')} → ${done.status}`);
}

// The indicator: the agent's simulator, started from beside the program, a child of this script and
// not of the program, so that the program's agent children are the agent alone.
const indicator = spawn(join(dirname(resolve(opts.program)), 'kesto-baskool-agent'),
  ['sim-scale', '-listen', '127.0.0.1:7799', '-format', 'status_kg', '-scenario', 'truck', '-hz', '5'],
  { stdio: 'ignore' });
indicator.on('error', (e) => say(`the indicator simulator did not start: ${e.message}`));

const state = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ kills: kills.length, agentsAtFirstKill: kills[0]?.agents ?? null, agents: agents() }));
});
await new Promise((r) => state.listen(0, '127.0.0.1', r));
const probePath = join(out, 'page-crash-probe.js');
writeFileSync(probePath, readFileSync(join(here, 'page_crash_probe.js'), 'utf8').replaceAll('@STATE_URL@', `http://127.0.0.1:${state.address().port}/state`));

const runner = spawn(process.execPath, [
  join(here, 'run-real-program.mjs'),
  '--program', opts.program,
  '--probe', probePath,
  '--out', out,
  '--timeout', opts.timeout,
  '--min-pass', '12',
  '--quiet',
], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
let pending = '';
runner.stdout.on('data', (chunk) => {
  pending += chunk.toString();
  const lines = pending.split('\n');
  pending = lines.pop();
  for (const line of lines) {
    console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && display === null) display = shown[1];
    const started = /program pid (\d+)/.exec(line);
    if (started) programPid = Number(started[1]);
    const asked = /PROBE log (key|type|kill-page) (.*)$/.exec(line);
    if (!asked) continue;
    if (asked[1] === 'kill-page') killPage();
    else {
      const value = JSON.parse(asked[2]);
      press(asked[1] === 'type' ? { kind: 'type', text: value } : { kind: 'key', keys: value });
    }
  }
});
const code = await new Promise((r) => runner.on('exit', (status) => r(status ?? 1)));
state.close();
indicator.kill('SIGKILL');
// The program's own log says why each page ended; two kills, two pages loaded again.
const log = readFileSync(join(out, 'program.log'), 'utf8');
const again = (log.match(/the page of window "main" ended: it crashed; loading the page again \(\d of at most 3 in 60 s\)/g) ?? []).length;
say(`the program logged ${again} page(s) loaded again after ${kills.length} kill(s)`);
process.exit(code === 0 && kills.length === 2 && again === 2 ? 0 : 1);
