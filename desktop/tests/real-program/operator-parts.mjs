// The parts of the scripts that play an operator around run-real-program.mjs (run-weighing.mjs,
// run-page-crash.mjs, run-print-dialog.mjs and the shift soak bench): the opening of such a script
// (stress-bridge.mjs opens with it too), its end, the keyboard they play with xdotool, and the probe run
// whose lines they follow.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const realProgramRunner = join(dirname(fileURLToPath(import.meta.url)), 'run-real-program.mjs');

/**
 * The opening of a script named `who`: its options (`--program` and `--out` besides `options`), exiting
 * with `usage` unless `valid`; `say` prints a line of it; `out` is the output folder, made, a new
 * temporary one named after `tmpName` when `--out` is absent.
 */
export function openRun({ who, usage, tmpName, options = {}, valid = (opts) => !!opts.program }) {
  const { values: opts } = parseArgs({ options: { program: { type: 'string' }, out: { type: 'string' }, ...options } });
  if (!valid(opts)) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  const say = (text) => console.log(`${who}: ${text}`);
  const out = resolve(opts.out ?? mkdtempSync(join(tmpdir(), `${tmpName}.`)));
  mkdirSync(out, { recursive: true });
  return { opts, say, out };
}

/**
 * The end of a run, once, also on SIGINT and SIGTERM: `finish(code, why)` says why, runs `before`, stops
 * every child of `children`, runs `after` and exits with `code`.
 */
export function finishing(say, children, { before = () => {}, after = () => {} } = {}) {
  let finished = false;
  const finish = async (code, why) => {
    if (finished) return;
    finished = true;
    if (why) say(why);
    before();
    await children.stop();
    after();
    process.exit(code);
  };
  process.on('SIGINT', () => finish(130, 'interrupted'));
  process.on('SIGTERM', () => finish(143, 'terminated'));
  return finish;
}

// Characters the probes type that the server's US keymap lacks: the Persian and Arabic-Indic digits and a
// few Persian letters. xdotool would bind each to a spare key for a moment as it types it, and the program,
// which reads the keymap again after each such change, then loses or repeats characters; so they get keys
// of their own (two to a key, the second with Shift) once, before the first key press.
const kExtraCharacters = [...'۰۱۲۳۴۵۶۷۸۹٠١٢٣٤٥٦٧٨٩', '\u0628', '\u062a', '\u0631', '\u0644', '\u06cc'];

/**
 * The operator's keyboard on the program's window, played with xdotool on `display` (set once the probe
 * run names it). `press` takes what a probe asked for ({kind: 'key', keys} or {kind: 'type', text});
 * `typeDelayMs` is xdotool's pause between typed characters; with `keymapFile` the extra characters get
 * keys of their own in a keymap written there; with `say`, every press is reported.
 */
export class Keyboard {
  constructor({ typeDelayMs = 60, keymapFile = null, say = null } = {}) {
    this.display = null;
    this.typeDelayMs = typeDelayMs;
    this.keymapFile = keymapFile;
    this.say = say;
  }

  xdotool(args) {
    return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8', timeout: 20000 });
  }

  /** The visible windows that `xdotool search` finds with `args`. */
  windowsOf(...args) {
    return this.xdotool(['search', '--onlyvisible', ...args]).stdout.trim().split('\n').filter(Boolean);
  }

  press(request) {
    if (this.keymapFile) this.addKeys();
    const window = this.windowsOf('--class', 'ir.velmora.baskool').pop();
    if (window) this.xdotool(['windowactivate', '--sync', window]);
    const done = request.kind === 'type'
      ? this.xdotool(['type', '--delay', String(this.typeDelayMs), request.text])
      : this.xdotool(['key', '--delay', '60', ...request.keys]);
    this.say?.(`xdotool ${request.kind} ${request.kind === 'type' ? request.text : request.keys.join(' ')} → ${done.status}`);
  }

  /** Gives the extra characters keys of their own in the display's keymap; once. */
  addKeys() {
    const file = this.keymapFile;
    this.keymapFile = null;
    const dumped = spawnSync('xkbcomp', ['-w', '0', '-xkb', this.display, file], { encoding: 'utf8', timeout: 20000 });
    if (dumped.status !== 0) return this.say?.(`xkbcomp could not read the keymap: ${dumped.stderr}`);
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
    const loaded = spawnSync('xkbcomp', ['-w', '0', file, this.display], { encoding: 'utf8', timeout: 20000 });
    this.say?.(`keys for ${lines.length * 2} more characters: ${loaded.status === 0 ? 'loaded' : loaded.stderr}`);
  }
}

/** The key press or typed text a probe's line asks for ("PROBE log key [...]", "PROBE log type "...""), or null. */
export function keyRequest(line) {
  const asked = /PROBE log (key|type) (.*)$/.exec(line);
  if (!asked) return null;
  const value = JSON.parse(asked[2]);
  return asked[1] === 'type' ? { kind: 'type', text: value } : { kind: 'key', keys: value };
}

/**
 * run-real-program.mjs with `probe` (written to `probePath` with each `@NAME@` of `fill` replaced), its
 * output quiet but for the probe's lines, each whole line of which is handed to `onLine`; `wrap` is a
 * command that runs it (with-keyring.sh, for a session of its own).
 */
export function runProbe({ program, probe, probePath, fill = {}, out, timeout, minPass, env = process.env, wrap = [], onLine }) {
  let text = readFileSync(probe, 'utf8');
  for (const [name, value] of Object.entries(fill)) text = text.replaceAll(`@${name}@`, value);
  writeFileSync(probePath, text);
  const command = [...wrap, process.execPath];
  const runner = spawn(command[0], [
    ...command.slice(1),
    realProgramRunner,
    '--program', program,
    '--probe', probePath,
    '--out', out,
    '--timeout', timeout,
    '--min-pass', minPass,
    '--quiet',
  ], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let pending = '';
  runner.stdout.on('data', (chunk) => {
    pending += chunk.toString();
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) onLine(line);
  });
  return runner;
}

/** Resolves with the exit code of `child` (1 when a signal ended it). */
export function exitOf(child) {
  return new Promise((r) => child.on('exit', (status) => r(status ?? 1)));
}
