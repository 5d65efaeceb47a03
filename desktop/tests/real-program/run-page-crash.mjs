#!/usr/bin/env node
// The page's web process killed in the real program: run-real-program.mjs runs the program with the
// page-crash probe, while this script plays the operator's keyboard with xdotool ("PROBE log key" and
// "PROBE log type" lines), plays the indicator with the agent's own simulator on 127.0.0.1:7799, and
// kills WebKit's web processes of the program with SIGKILL when the probe asks ("PROBE log kill-page"). The probe reads what happened from this script's loopback service
// (at the address it writes in place of @STATE_URL@): how many kills there were, and the program's
// agent processes at the first kill and now, so it knows where it is after the page came back.
//   own_network.sh with-keyring.sh node run-page-crash.mjs --program PATH [--out DIR] [--timeout S]
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, Keyboard, keyRequest, openRun, runProbe } from './operator-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { opts, say, out } = openRun({
  who: 'run-page-crash',
  usage: 'run-page-crash.mjs --program PATH [--out DIR] [--timeout S]',
  tmpName: 'real-page-crash',
  options: { timeout: { type: 'string', default: '280' } },
});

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
const keyboard = new Keyboard({ say });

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

const runner = runProbe({
  program: opts.program,
  probe: join(here, 'page_crash_probe.js'),
  probePath: join(out, 'page-crash-probe.js'),
  fill: { STATE_URL: `http://127.0.0.1:${state.address().port}/state` },
  out,
  timeout: opts.timeout,
  minPass: '12',
  onLine(line) {
    console.log(line);
    const shown = /display (:\d+)/.exec(line);
    if (shown && keyboard.display === null) keyboard.display = shown[1];
    const started = /program pid (\d+)/.exec(line);
    if (started) programPid = Number(started[1]);
    if (/PROBE log kill-page /.test(line)) killPage();
    const asked = keyRequest(line);
    if (asked) keyboard.press(asked);
  },
});
const code = await exitOf(runner);
state.close();
indicator.kill('SIGKILL');
// The program's own log says why each page ended; two kills, two pages loaded again.
const log = readFileSync(join(out, 'program.log'), 'utf8');
const again = (log.match(/the page of window "main" ended: it crashed; loading the page again \(\d of at most 3 in 60 s\)/g) ?? []).length;
say(`the program logged ${again} page(s) loaded again after ${kills.length} kill(s)`);
process.exit(code === 0 && kills.length === 2 && again === 2 ? 0 : 1);
