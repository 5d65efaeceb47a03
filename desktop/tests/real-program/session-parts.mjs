// The parts of a private operator's session that the real-program runner and the start-up bench share:
// a child-process list that is stopped as a whole, a private X server with openbox, our fake
// accounting server on a free loopback port, and the environment the program runs in.
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const fakeCloudMain = resolve(dirname(fileURLToPath(import.meta.url)), '../../../ui/e2e/fake-cloud/main.mjs');

/** Resolves with what `test` answers once it is truthy (polled every 50 ms); rejects after `ms`. */
export async function until(what, test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not happen within ${ms / 1000} s`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The processes a run started, each with its output in a log file of `out`; `stop` ends them all. */
export class Children {
  constructor(out) {
    this.out = out;
    this.list = [];
  }

  /** Starts a command in a process group of its own, so that its own children are stopped with it. */
  start(command, args, logName, env = process.env, extraFds = []) {
    const log = createWriteStream(join(this.out, logName));
    const child = spawn(command, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe', ...extraFds] });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    this.list.push(child);
    return child;
  }

  static running(child) {
    return child.exitCode === null && child.signalCode === null;
  }

  /** Sends `signal` to the process group of `child`. */
  static signal(child, signal) {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // Already gone.
    }
  }

  /** Ends one process group: SIGTERM, then SIGKILL after `graceMs`; resolves once the leader is gone. */
  static async stopOne(child, graceMs = 3000) {
    if (!Children.running(child)) {
      Children.signal(child, 'SIGKILL');
      return;
    }
    const gone = new Promise((r) => child.once('exit', r));
    Children.signal(child, 'SIGTERM');
    const timer = setTimeout(() => Children.signal(child, 'SIGKILL'), graceMs);
    await gone;
    clearTimeout(timer);
    Children.signal(child, 'SIGKILL');
  }

  /** Ends every process group, the last started first. */
  async stop() {
    for (const child of [...this.list].reverse()) await Children.stopOne(child, 1000);
  }
}

/** A private X server on a display it picks itself (`-displayfd`), with openbox; resolves with ":N". */
export async function startScreen(children, size = '1600x1000') {
  const xvfb = children.start('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], 'xvfb.log',
    process.env, ['pipe']);
  let text = '';
  xvfb.stdio[3].on('data', (chunk) => (text += chunk.toString()));
  const display = ':' + (await until('Xvfb start', () => (text.includes('\n') ? text.trim() : ''), 20000));
  children.start('openbox', ['--sm-disable'], 'openbox.log', { ...process.env, DISPLAY: display });
  return display;
}

/** Our fake accounting server, standalone on a free loopback port; resolves with its address. */
export async function startFakeCloud(children) {
  const portFile = join(children.out, 'cloud.port');
  // A port file left by an earlier run in the same folder would name a server that is gone.
  rmSync(portFile, { force: true });
  children.start(process.execPath, [fakeCloudMain, '--port', '0', '--port-file', portFile], 'cloud.log');
  const port = await until('fake cloud start', () => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), 20000);
  return `http://127.0.0.1:${port}`;
}

/**
 * The environment of the program (or another GTK program) on `display`: X11, software drawing, no
 * sandbox, no accessibility bus. GTK's bridge stays off with NO_AT_BRIDGE and GTK_A11Y, but WebKit's web
 * process joins the bus on its own, and starts its registry, unless its address is given as empty.
 */
export function programEnvironment(display, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    WEBKIT_A11Y_BUS_ADDRESS: '',
    LIBGL_ALWAYS_SOFTWARE: '1',
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
    ...extra,
  };
}

/** Fails unless the D-Bus session, keyring and XDG folders of with-keyring.sh are there. */
export function requireKeyringSession(who) {
  for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS']) {
    if (!process.env[name]) {
      console.error(`${who}: ${name} is not set; run inside desktop/tests/commands/with-keyring.sh`);
      process.exit(2);
    }
  }
}
