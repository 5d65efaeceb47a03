#!/usr/bin/env node
// What the weighing page costs in the real program (a test build): the agent's indicator simulator,
// started by this script on 127.0.0.1:7799 at 10 Hz, sends either a new weight in every frame
// ("changing": its noise scenario) or one weight all the time ("constant": its empty scenario), and the
// program's own agent reads it. Each start logs in, shows the weighing page and lets
// weighing_page_probe.js mark a quiet window of --seconds in which the probe does nothing; over that
// window this script reads the CPU time (/proc/PID/stat) of the program, its web and network processes,
// the agent and the X server, and at its end their PSS (/proc/PID/smaps_rollup). A watched window
// follows in which the probe times animation frames and the main thread's longest task (from the
// lateness of a timer chain). A blank page in the same GTK and WebKitGTK (desktop_blank_page) is measured
// the same way beside it. Every run does the blank page, the changing weight and the constant one, or
// those that --only names.
//   own_network.sh with-keyring.sh node weighing_page_bench.mjs --program PATH --blank PATH
//       [--runs N] [--seconds S] [--frame-seconds S] [--theme light|dark] [--shots] [--only NAMES] [--out DIR]
// --only takes a comma-separated choice of blank, changing and constant (all three by default), e.g. to
// compare changes of the idle cost with --only constant.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { exitOf, openRun, runProbe } from '../tests/real-program/operator-parts.mjs';
import { Children, programEnvironment, requireKeyringSession, startScreen, until } from '../tests/real-program/session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const kRuns = ['blank', 'changing', 'constant'];
const chosen = (only) => only.split(',').filter((name) => name !== '');
const { opts, say, out } = openRun({
  who: 'weighing-page-bench',
  usage: 'weighing_page_bench.mjs --program PATH --blank PATH [--runs N] [--seconds S] [--frame-seconds S] [--theme light|dark] [--shots] [--only NAMES] [--out DIR]',
  tmpName: 'weighing-page-bench',
  options: {
    blank: { type: 'string' },
    runs: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '30' },
    'frame-seconds': { type: 'string', default: '10' },
    theme: { type: 'string', default: 'light' },
    shots: { type: 'boolean', default: false },
    only: { type: 'string', default: kRuns.join(',') },
  },
  valid: (given) => !!given.program && !!given.blank && Number(given.runs) >= 1 && Number(given.seconds) >= 5 &&
    ['light', 'dark'].includes(given.theme) && chosen(given.only).length > 0 &&
    chosen(given.only).every((name) => kRuns.includes(name)),
});
requireKeyringSession('weighing_page_bench');
const program = realpathSync(resolve(opts.program));
const agentBinary = join(dirname(program), 'kesto-baskool-agent');
const runs = Number(opts.runs);
const seconds = Number(opts.seconds);
const ticksPerSecond = 100;

// The indicator simulator's scenario of each run of the program.
const kScenarios = { changing: 'noise', constant: 'empty' };
// The runs in the order they are made: the blank page, then the program with each indicator scenario.
const measuredNames = kRuns.filter((name) => chosen(opts.only).includes(name));
const programNames = measuredNames.filter((name) => name in kScenarios);

// The processes: "pid (comm) state ppid ...", the name read between its brackets as it may hold spaces.
function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}
function argsOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}
function childrenOf(parent) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => statOf(pid)?.ppid === parent);
}
/** The measured processes under `root` (the program or the blank page), each a list of pids. */
function processesOf(root, xserver) {
  const own = childrenOf(root);
  const named = (prefix) => own.filter((pid) => statOf(pid)?.comm.startsWith(prefix));
  return {
    program: [root],
    web: named('WebKitWebProces'),
    network: named('WebKitNetworkP'),
    // The agent runs its configuration ("-config FILE run"); the indicator is this script's child.
    agent: named('kesto-baskool-a').filter((pid) => argsOf(pid).at(-1) === 'run'),
    xserver: xserver ? [xserver] : [],
  };
}
function ticksOf(groups) {
  return Object.fromEntries(Object.entries(groups).map(([name, pids]) => [name, pids.reduce((a, pid) => a + (statOf(pid)?.ticks ?? 0), 0)]));
}
function pssOf(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
  } catch {
    return 0;
  }
}
/** The CPU ticks of each thread of the program and its web processes, by "process/thread name". */
function threadTicksOf(groups) {
  const found = {};
  for (const [group, pids] of Object.entries(groups)) {
    if (group !== 'program' && group !== 'web') continue;
    for (const pid of pids) {
      let tids = [];
      try {
        tids = readdirSync(`/proc/${pid}/task`);
      } catch {
        // Gone meanwhile.
      }
      for (const tid of tids) {
        const stat = statOf(`${pid}/task/${tid}`);
        if (stat) found[`${group}/${stat.comm}`] = (found[`${group}/${stat.comm}`] ?? 0) + stat.ticks;
      }
    }
  }
  return found;
}
/** CPU as % of one core per group over the window, and PSS in MiB at its end; the busiest threads. */
function measured(groups, before, startedAt, threadsBefore) {
  const after = ticksOf(groups);
  const wall = (Date.now() - startedAt) / 1000;
  const threadsAfter = threadTicksOf(groups);
  const threads = Object.entries(threadsAfter)
    .map(([name, ticks]) => [name, (100 * (ticks - (threadsBefore[name] ?? 0))) / ticksPerSecond / wall])
    .filter(([, share]) => share >= 0.5).sort((a, b) => b[1] - a[1]).slice(0, 8);
  const cpu = Object.fromEntries(Object.keys(groups).map((name) => [name, (100 * (after[name] - before[name])) / ticksPerSecond / wall]));
  const pss = Object.fromEntries(Object.entries(groups).map(([name, pids]) => [name, pids.reduce((a, pid) => a + pssOf(pid), 0)]));
  return { wall, cpu, pss, threads, count: Object.fromEntries(Object.entries(groups).map(([name, pids]) => [name, pids.length])) };
}

/** One start of the program on the weighing page with the indicator playing `scenario`. */
async function programRun(name, run) {
  const indicator = spawn(agentBinary, ['sim-scale', '-listen', '127.0.0.1:7799', '-format', 'status_kg', '-scenario', kScenarios[name], '-hz', '10'],
    { stdio: 'ignore' });
  indicator.on('error', (e) => say(`the indicator simulator did not start: ${e.message}`));
  const runOut = join(out, `${name}-${run}`);
  let programPid = null;
  let xserver = null;
  let window = null;
  const result = { quiet: null, watched: null, mainThread: null, shown: null };
  const runner = runProbe({
    program,
    probe: join(here, 'weighing_page_probe.js'),
    probePath: join(out, `probe-${name}-${run}.js`),
    fill: { SECONDS: String(seconds), FRAME_SECONDS: opts['frame-seconds'], THEME: opts.theme, SHOT: opts.shots ? `${name}-${opts.theme}-${run}` : '' },
    out: runOut,
    timeout: String(seconds + Number(opts['frame-seconds']) + 400),
    minPass: '1',
    onLine(line) {
      const started = /program pid (\d+)/.exec(line);
      if (started) {
        programPid = Number(started[1]);
        xserver = childrenOf(statOf(programPid)?.ppid ?? 0).find((pid) => statOf(pid)?.comm === 'Xvfb') ?? null;
      }
      const edge = /PROBE log window (\{.*\})$/.exec(line);
      if (edge) {
        const mark = JSON.parse(edge[1]);
        if (mark.edge === 'start') {
          const groups = processesOf(programPid, xserver);
          window = { groups, before: ticksOf(groups), threads: threadTicksOf(groups), startedAt: Date.now() };
          if (mark.shown) result.shown = mark.shown;
        } else if (window) {
          result[mark.name] = measured(window.groups, window.before, window.startedAt, window.threads);
          window = null;
        }
        return;
      }
      const thread = /PROBE log main-thread (\{.*\})$/.exec(line);
      if (thread) result.mainThread = JSON.parse(thread[1]);
      else if (/PROBE (FAIL|done)|run-real-program:/.test(line)) console.log(line);
    },
  });
  const code = await exitOf(runner);
  indicator.kill('SIGKILL');
  if (code !== 0 || !result.quiet) throw new Error(`the ${name} run ${run} failed (${code}); logs in ${runOut}`);
  return result;
}

/** The blank page on a private X server, measured over the same window once it has drawn. */
async function blankRun(run) {
  const children = new Children(out);
  try {
    const display = await startScreen(children);
    const xserver = children.list[0].pid;
    const blank = children.start(resolve(opts.blank), [], `blank-${run}.log`, programEnvironment(display));
    // Its console line reaches the pipe only at its end, so the page counts as drawn a while after its
    // web process has started.
    await until('the blank page\'s web process', () => childrenOf(blank.pid).some((pid) => statOf(pid)?.comm.startsWith('WebKitWebProces')), 120000);
    await new Promise((r) => setTimeout(r, 10000));
    const groups = processesOf(blank.pid, xserver);
    const before = ticksOf(groups);
    const threads = threadTicksOf(groups);
    const startedAt = Date.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    return { quiet: measured(groups, before, startedAt, threads) };
  } finally {
    await children.stop();
  }
}

const kGroups = ['program', 'web', 'network', 'agent'];
const fixed = (v, n = 2) => (v === null || v === undefined || Number.isNaN(v) ? '-' : v.toFixed(n));
/** CPU and PSS of the program, its web and network processes and the agent together. */
function totals(r) {
  return { total: kGroups.reduce((a, g) => a + r.quiet.cpu[g], 0), pss: kGroups.reduce((a, g) => a + r.quiet.pss[g], 0) };
}
function describe(name, run, r) {
  const q = r.quiet;
  const { total, pss } = totals(r);
  say(`run ${run} ${name.padEnd(8)} CPU % of a core over ${q.wall.toFixed(1)} s: ` +
    kGroups.map((g) => `${g} ${fixed(q.cpu[g])}`).join(', ') + `; total ${fixed(total)} (Xvfb ${fixed(q.cpu.xserver)})`);
  say(`run ${run} ${name.padEnd(8)} PSS MiB: ` + kGroups.map((g) => `${g} ${fixed(q.pss[g], 1)}`).join(', ') +
    `; total ${fixed(pss, 1)}` + (q.count.web > 1 ? ` (${q.count.web} web processes)` : ''));
  if (q.threads.length > 0) say(`run ${run} ${name.padEnd(8)} busiest threads (%): ${q.threads.map(([t, v]) => `${t} ${fixed(v, 1)}`).join(', ')}`);
  if (r.mainThread) {
    const m = r.mainThread;
    const w = r.watched;
    say(`run ${run} ${name.padEnd(8)} main thread over ${m.seconds} s: frames p50 ${fixed(m.frameP50, 1)} ms, p90 ${fixed(m.frameP90, 1)} ms, ` +
      `longest ${fixed(m.frameMax, 1)} ms; longest task (timer lateness) ${fixed(m.longestTimerLateness, 1)} ms, ` +
      `${m.timerLatenessOver50} over 50 ms (${fixed(m.timerLatenessOver50Sum / 1000, 2)} s); ` +
      (m.longtaskSupported ? `longtask entries ${m.longtasks}, longest ${fixed(m.longestLongtask, 1)} ms` : 'no "longtask" entries in this engine') +
      (w ? `; web CPU while watched ${fixed(w.cpu.web)} %` : ''));
  }
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const row = { run };
    if (measuredNames.includes('blank')) row.blank = await blankRun(run);
    for (const name of programNames) row[name] = await programRun(name, run);
    results.push(row);
    const shown = programNames.filter((name) => row[name].shown).map((name) => `"${row[name].shown}" ${name}`);
    say(`run ${run}/${runs}${shown.length > 0 ? ` (shown: ${shown.join(', ')})` : ''}`);
    for (const name of measuredNames) describe(name, run, row[name]);
  }
} catch (e) {
  say(e.message);
  process.exit(1);
}
say(`summary over ${runs} run(s) (min-max): CPU % of a core for program + web + network + agent; PSS MiB of the same`);
for (const name of measuredNames) {
  const all = results.map((row) => totals(row[name]));
  const span = (pick, n) => `${fixed(Math.min(...all.map(pick)), n)}-${fixed(Math.max(...all.map(pick)), n)}`;
  const web = results.map((row) => row[name].quiet.cpu.web);
  say(`  ${name.padEnd(8)} CPU ${span((a) => a.total)} (web ${fixed(Math.min(...web))}-${fixed(Math.max(...web))}), PSS ${span((a) => a.pss, 1)}`);
}
writeFileSync(join(out, 'result.json'), JSON.stringify(results, null, 1));
say(`results in ${join(out, 'result.json')}`);
