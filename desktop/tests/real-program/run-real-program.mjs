#!/usr/bin/env node
// Runs the real program (a test build) with its real pages under a private X server, against our fake
// accounting server on a free loopback port, with a probe script in its main window; see README.md.
//   with-keyring.sh node run-real-program.mjs --program PATH --probe FILE [--out DIR] [--timeout S]
//       [--min-pass N] [--env NAME=VALUE]... [--quiet]
// Exits 0 when the probe printed "PROBE done" with no "PROBE FAIL" (and at least --min-pass passes).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, createWriteStream, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const fakeCloudMain = resolve(here, '../../../ui/e2e/fake-cloud/main.mjs');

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
for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS']) {
  if (!process.env[name]) {
    console.error(`run-real-program: ${name} is not set; run inside desktop/tests/commands/with-keyring.sh`);
    process.exit(2);
  }
}

const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), 'real-program.')));
mkdirSync(out, { recursive: true });
const say = (text) => console.log(`run-real-program: ${text}`);
const children = [];
let finished = false;
let control = null;

function stopAll() {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
}
function finish(code, why) {
  if (finished) return;
  finished = true;
  if (why) say(why);
  stopAll();
  control?.close();
  // Give the children a moment to go; then whatever is left is killed.
  setTimeout(() => {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    process.exit(code);
  }, 500).unref();
  setTimeout(() => process.exit(code), 600);
}
process.on('SIGINT', () => finish(130, 'interrupted'));
process.on('SIGTERM', () => finish(143, 'terminated'));

function started(command, args, logName, env = process.env, extraFds = []) {
  const log = createWriteStream(join(out, logName));
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe', ...extraFds] });
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  children.push(child);
  return child;
}

async function until(what, test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not happen within ${ms / 1000} s`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// 1. The X server picks a free display itself and writes its number once it accepts clients.
const xvfb = started('Xvfb', ['-displayfd', '3', '-screen', '0', `${opts.size}x24`, '-nolisten', 'tcp'], 'xvfb.log',
  process.env, ['pipe']);
let displayText = '';
xvfb.stdio[3].on('data', (chunk) => (displayText += chunk.toString()));
let display;
try {
  display = ':' + (await until('Xvfb start', () => (displayText.includes('\n') ? displayText.trim() : ''), 20000));
} catch (e) {
  finish(1, String(e.message));
  await new Promise(() => {});
}
const xenv = { ...process.env, DISPLAY: display };
started('openbox', ['--sm-disable'], 'openbox.log', xenv);

// 2. The fake accounting server, standalone on a free loopback port.
const portFile = join(out, 'cloud.port');
started(process.execPath, [fakeCloudMain, '--port', '0', '--port-file', portFile], 'cloud.log');
let cloudUrl;
try {
  const port = await until('fake cloud start', () => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), 20000);
  cloudUrl = `http://127.0.0.1:${port}`;
} catch (e) {
  finish(1, String(e.message));
  await new Promise(() => {});
}

// 3. The runner's own loopback service: screenshots of the whole screen on the probe's request.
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

// 4. The program, with the kit and the probe as its probe script.
const probePath = join(out, 'probe.js');
const kit = readFileSync(join(here, 'probe-kit.js'), 'utf8').replace('@CLOUD_URL@', cloudUrl).replace('@CONTROL_URL@', controlUrl);
writeFileSync(probePath, `${kit}\n${readFileSync(opts.probe, 'utf8')}`);
const programEnv = {
  ...xenv,
  GDK_BACKEND: 'x11',
  NO_AT_BRIDGE: '1',
  GTK_A11Y: 'none',
  LIBGL_ALWAYS_SOFTWARE: '1',
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
  VELMORA_TEST_PROBE: probePath,
  KESTO_FAKE_CLOUD_URL: cloudUrl,
};
for (const pair of opts.env) {
  const eq = pair.indexOf('=');
  if (eq <= 0) {
    finish(2, `--env wants NAME=VALUE, not ${pair}`);
    await new Promise(() => {});
  }
  programEnv[pair.slice(0, eq)] = pair.slice(eq + 1);
}
say(`display ${display}, fake cloud ${cloudUrl}, output in ${out}`);
const programLog = join(out, 'program.log');
const app = started(resolve(opts.program), [], 'program.log', programEnv);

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
app.stdout.on('data', onData);
app.stderr.on('data', onData);

function check() {
  const done = /PROBE done (\S+)/.exec(text);
  if (!done) return;
  const passed = (text.match(/PROBE pass /g) ?? []).length;
  const failed = (text.match(/PROBE FAIL /g) ?? []).length;
  const wanted = Number(opts['min-pass']);
  if (failed > 0) finish(1, `${failed} probe case(s) failed, ${passed} passed; logs in ${out}`);
  else if (passed < wanted) finish(1, `only ${passed} probe case(s) passed, ${wanted} wanted; logs in ${out}`);
  else finish(0, `${passed} probe case(s) passed; screenshots and logs in ${out}`);
}
app.on('exit', (code, signal) => {
  if (!finished) finish(1, `the program ended (${signal ?? code}) before the probe was done; see ${programLog}`);
});
setTimeout(() => finish(1, `the probe was not done within ${opts.timeout} s; see ${programLog}`), Number(opts.timeout) * 1000).unref();
