#!/usr/bin/env node
// Runs the real program (a test build) with its real pages under a private X server, against our fake
// accounting server on a free loopback port, with a probe script in its main window; see README.md.
//   with-keyring.sh node run-real-program.mjs --program PATH --probe FILE [--out DIR] [--timeout S]
//       [--min-pass N] [--env NAME=VALUE]... [--size WxH] [--quiet]
// Exits 0 when the probe printed "PROBE done" with no "PROBE FAIL" (and at least --min-pass passes) and
// the page reported no uncaught error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Children, programEnvironment, requireKeyringSession, startFakeCloud, startScreen } from './session-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    probe: { type: 'string' },
    out: { type: 'string' },
    timeout: { type: 'string', default: '240' },
    'min-pass': { type: 'string', default: '0' },
    env: { type: 'string', multiple: true, default: [] },
    size: { type: 'string', default: '1600x1000' },
    quiet: { type: 'boolean', default: false },
  },
});
if (!opts.program || !opts.probe) {
  console.error('usage: run-real-program.mjs --program PATH --probe FILE [--out DIR] [--timeout S] [--min-pass N] [--env K=V]...');
  process.exit(2);
}
const extraEnv = {};
for (const pair of opts.env) {
  const eq = pair.indexOf('=');
  if (eq <= 0) {
    console.error(`run-real-program: --env wants NAME=VALUE, not ${pair}`);
    process.exit(2);
  }
  extraEnv[pair.slice(0, eq)] = pair.slice(eq + 1);
}
requireKeyringSession('run-real-program');

const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), 'real-program.')));
mkdirSync(out, { recursive: true });
// Only this run's screenshots: those of an earlier run in the same folder go.
for (const name of readdirSync(out)) if (name.endsWith('.png')) rmSync(join(out, name));
const say = (text) => console.log(`run-real-program: ${text}`);
const children = new Children(out);
let control = null;
let finished = false;

async function finish(code, why) {
  if (finished) return;
  finished = true;
  if (why) say(why);
  control?.close();
  await children.stop();
  process.exit(code);
}
process.on('SIGINT', () => finish(130, 'interrupted'));
process.on('SIGTERM', () => finish(143, 'terminated'));

let display;
let cloudUrl;
try {
  display = await startScreen(children, opts.size);
  cloudUrl = await startFakeCloud(children);
} catch (e) {
  await finish(1, String(e.message));
}

// The runner's own loopback service: screenshots of the whole screen on the probe's request.
const shotName = /^[A-Za-z0-9._-]{1,80}$/;
control = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const reply = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.method !== 'POST' || req.url !== '/shot') return reply(404, { error: 'unknown' });
    let name;
    try {
      name = JSON.parse(body).name;
    } catch {
      return reply(400, { error: 'not JSON' });
    }
    if (typeof name !== 'string' || !shotName.test(name)) return reply(400, { error: 'a shot name is letters, digits, ".", "_" or "-"' });
    const path = join(out, `${name}.png`);
    const taken = spawnSync('import', ['-display', display, '-window', 'root', path], { encoding: 'utf8', timeout: 30000 });
    if (taken.status !== 0) return reply(500, { error: taken.stderr || 'import failed' });
    return reply(200, { path });
  });
});
await new Promise((r) => control.listen(0, '127.0.0.1', r));
const controlUrl = `http://127.0.0.1:${control.address().port}`;

// The program, with the kit and the probe as its probe script.
const probePath = join(out, 'probe.js');
const kit = readFileSync(join(here, 'probe-kit.js'), 'utf8').replace('@CLOUD_URL@', cloudUrl).replace('@CONTROL_URL@', controlUrl);
writeFileSync(probePath, `${kit}\n${readFileSync(opts.probe, 'utf8')}`);
say(`display ${display}, fake cloud ${cloudUrl}, output in ${out}`);
const programLog = join(out, 'program.log');
const app = children.start(resolve(opts.program), [], 'program.log',
  programEnvironment(display, { VELMORA_TEST_PROBE: probePath, KESTO_FAKE_CLOUD_URL: cloudUrl, ...extraEnv }));

let text = '';
let pending = '';
const onData = (chunk) => {
  text += chunk.toString();
  pending += chunk.toString();
  const lines = pending.split('\n');
  pending = lines.pop();
  for (const line of lines) if (!opts.quiet || line.includes('PROBE ')) console.log(line.replace(/^.*?(PROBE )/, '$1'));
  check();
};
say(`program pid ${app.pid}`);
app.stdout.on('data', onData);
app.stderr.on('data', onData);

// An error the page did not catch, as the interface's error handler ("ERROR ...") or WebKit reports it.
// The interface's own error lines start with their tag ("[sync] ...") and are not counted.
const pageError = /CONSOLE ERROR (ERROR |Unhandled Promise Rejection|(Uncaught )?[A-Z][A-Za-z]*Error\b).*/g;

function check() {
  if (!/PROBE done (\S+)/.test(text)) return;
  const passed = (text.match(/PROBE pass /g) ?? []).length;
  const failed = (text.match(/PROBE FAIL /g) ?? []).length;
  const wanted = Number(opts['min-pass']);
  const errors = text.match(pageError) ?? [];
  if (errors.length > 0) finish(1, `${errors.length} uncaught page error(s), the first: ${errors[0]}; logs in ${out}`);
  else if (failed > 0) finish(1, `${failed} probe case(s) failed, ${passed} passed; logs in ${out}`);
  else if (passed < wanted) finish(1, `only ${passed} probe case(s) passed, ${wanted} wanted; logs in ${out}`);
  else finish(0, `${passed} probe case(s) passed; screenshots and logs in ${out}`);
}
app.on('exit', (code, signal) => {
  if (!finished) finish(1, `the program ended (${signal ?? code}) before the probe was done; see ${programLog}`);
});
setTimeout(() => finish(1, `the probe was not done within ${opts.timeout} s; see ${programLog}`), Number(opts.timeout) * 1000).unref();
