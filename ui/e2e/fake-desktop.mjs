// The desktop program as the interface sees it, played by the test for the built pages in Chromium:
// the bridge object the program puts on the window, whose commands, native HTTP and child processes
// are carried out here in node. Native HTTP leaves from node, as it leaves from the program, so the
// agent sees no page origin; the agent's fixed loopback ports are mapped to the test's free ports,
// and the agent children are the real agent program started with the files the interface wrote.
import { spawn } from 'node:child_process';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { join } from 'node:path';

/** The fixed addresses the interface uses for the agent, its push receiver and the demo indicator. */
const kFixedPorts = [7790, 7791, 7799];

function mapPorts(text, map) {
  let out = text;
  for (const [from, to] of map) out = out.split(`127.0.0.1:${from}`).join(`127.0.0.1:${to}`);
  return out;
}

function httpCall(url, { method = 'GET', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, timeout: 5000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const plain = {};
        for (const [key, value] of Object.entries(res.headers)) if (typeof value === 'string') plain[key] = value;
        resolve({ status: res.statusCode ?? 0, headers: plain, body: Buffer.concat(chunks).toString('utf8') });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => reject(new Error(`error sending request: ${e.message}`)));
    if (body !== undefined && body !== null) req.write(body);
    req.end();
  });
}

/** The bridge inside the page: every call goes to the node side through the exposed functions. */
function pageBridge() {
  const listeners = new Map();
  const children = new Map();
  window.__fakeDesktopChild = (id, kind, data) => {
    const handlers = children.get(id);
    if (!handlers) return;
    if (kind === 'stderr') handlers.onStderr?.(data);
    if (kind === 'stdout') handlers.onStdout?.(data);
    if (kind === 'error') handlers.onError?.(data);
    if (kind === 'close') {
      children.delete(id);
      handlers.onClose?.(data);
    }
  };
  const unwrap = async (promise) => {
    const answer = await promise;
    if (answer.error !== undefined) throw answer.error;
    return answer.value;
  };
  window.__VELMORA__ = {
    invoke: (cmd, args) => unwrap(window.__fakeDesktopInvoke(cmd, args ?? {})),
    listen: async (event, callback) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return async () => listeners.get(event)?.delete(callback);
    },
    emit: async () => null,
    fetch: async (input, init = {}) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const headers = {};
      new Headers(init.headers ?? {}).forEach((value, key) => (headers[key] = value));
      const call = unwrap(window.__fakeDesktopFetch(url, { method: init.method ?? 'GET', headers, body: init.body ?? null }));
      const signal = init.signal;
      const aborted = new Promise((_, reject) => {
        if (signal?.aborted) reject(signal.reason ?? new DOMException('aborted', 'AbortError'));
        signal?.addEventListener('abort', () => reject(signal.reason ?? new DOMException('aborted', 'AbortError')));
      });
      const answer = await Promise.race([call, aborted]);
      return new Response(answer.status === 204 ? null : answer.body, { status: answer.status, headers: answer.headers });
    },
    spawn: async (program, args, handlers = {}) => {
      const id = await unwrap(window.__fakeDesktopSpawn(program, args));
      children.set(id, handlers);
      return { id, pid: id, kill: () => unwrap(window.__fakeDesktopKill(id)), write: async () => undefined };
    },
  };
}

/** What `printer_info` answers for a printer of the list: an 80 mm roll at 203 dpi. */
const kRollInfo = { paperWidthMm: 80, printableWidthMm: 72, offsetLeftMm: 4, dpi: 203 };

/**
 * The program's commands as the fake plays them, by name: exactly the program's own command table
 * (fake-desktop.test.mjs checks the names against the program's sources) and the framework
 * facilities the interface calls. `state` holds the printers, the secrets and the print jobs;
 * `files` reads, writes and removes the agent files.
 */
export function desktopCommands(state, files) {
  const printerOf = (name) => {
    const resolved = name ?? state.printers[0];
    if (resolved === undefined) throw new Error('no default printer');
    if (!state.printers.includes(resolved)) throw new Error(`printer «${resolved}» not found`);
    return resolved;
  };
  return {
    print_raw: async ({ printerName, data }) => {
      state.jobs.push({ cmd: 'print_raw', printerName: printerOf(printerName), bytes: data.length });
      return null;
    },
    print_html: async ({ html, printerName, widthMm }) => {
      state.jobs.push({ cmd: 'print_html', printerName: printerOf(printerName), html, widthMm });
      return null;
    },
    secret_get: async ({ key }) => state.secrets.get(key) ?? null,
    // An absent or null value removes the secret.
    secret_set: async ({ key, value }) => {
      if (value === undefined || value === null) state.secrets.delete(key);
      else state.secrets.set(key, value);
      return null;
    },
    // Acts only for a print window with a waiting job, which the fake never opens.
    print_ready: async () => null,
    printer_info: async ({ printerName }) => ({ name: printerOf(printerName), ...kRollInfo }),
    list_printers: async () => state.printers,
    agent_config_read: async ({ name }) => files.read(name),
    agent_config_write: async ({ name, json }) => files.write(name, json),
    agent_config_remove: async ({ name }) => {
      await files.remove(name);
      return null;
    },
    'plugin:app|version': async () => '0.1.0',
    'plugin:window|destroy': async () => null,
  };
}

/**
 * Installs the fake desktop program into a browser context before any page loads. `agentBin` is the
 * real agent program; `dir` holds the agent files; `ports` maps the agent's fixed ports (7790 the
 * agent, 7791 its push receiver, 7799 the demo indicator) to free ones. Answers its state: the agent
 * files by name, the started children, the printers `list_printers` answers, the stored secrets and
 * the print jobs.
 * `commands` holds the command handlers (`async (args) => result`; a throw is the command's error),
 * which a test may add to or replace.
 */
export async function installFakeDesktop(context, { agentBin, dir, ports, printers = [] }) {
  const toFree = kFixedPorts.map((p) => [p, ports[p]]).filter(([, to]) => to !== undefined);
  const toFixed = toFree.map(([a, b]) => [b, a]);
  const state = { printers, secrets: new Map(), jobs: [], children: new Map(), spawned: [], nextId: 1, pages: new Set() };
  const fileOf = (name) => join(dir, name === 'demo' ? 'config-demo.json' : 'config.json');
  const files = {
    read: async (name) => {
      const text = await readFile(fileOf(name), 'utf8').catch(() => null);
      return text === null ? null : mapPorts(text, toFixed);
    },
    write: async (name, json) => {
      await writeFile(fileOf(name), mapPorts(json, toFree));
      return fileOf(name);
    },
    remove: (name) => rm(fileOf(name), { force: true }),
  };

  const commands = desktopCommands(state, files);
  state.commands = commands;

  const deliver = (id, kind, data) => {
    for (const page of state.pages) {
      page.evaluate(([i, k, d]) => window.__fakeDesktopChild?.(i, k, d), [id, kind, data]).catch(() => undefined);
    }
  };

  await context.exposeFunction('__fakeDesktopInvoke', async (cmd, args) => {
    const command = commands[cmd];
    if (command === undefined) return { error: `unknown command ${cmd}` };
    try {
      return { value: await command(args) };
    } catch (e) {
      return { error: String(e?.message ?? e) };
    }
  });
  await context.exposeFunction('__fakeDesktopFetch', async (url, init) => {
    try {
      return { value: await httpCall(mapPorts(url, toFree), init) };
    } catch (e) {
      return { error: String(e?.message ?? e) };
    }
  });
  await context.exposeFunction('__fakeDesktopSpawn', async (program, args) => {
    if (!program.endsWith('kesto-baskool-agent')) return { error: `program not allowed: ${program}` };
    const id = state.nextId++;
    const child = spawn(agentBin, args.map((a) => mapPorts(a, toFree)), { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    child.log = '';
    state.children.set(id, child);
    state.spawned.push({ id, args, child });
    let tail = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      child.log += text;
      const lines = (tail + text).split('\n');
      tail = lines.pop();
      for (const line of lines) deliver(id, 'stderr', line);
    });
    child.stdout.resume();
    child.on('exit', (code, signal) => {
      state.children.delete(id);
      deliver(id, 'close', { code, signal: signal === null ? null : 9 });
    });
    return { value: id };
  });
  await context.exposeFunction('__fakeDesktopKill', async (id) => {
    const child = state.children.get(id);
    if (child !== undefined && child.exitCode === null) {
      await new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGKILL');
      });
    }
    return { value: null };
  });
  await context.addInitScript(pageBridge);
  context.on('page', (page) => state.pages.add(page));
  for (const page of context.pages()) state.pages.add(page);

  /** Ends every child still running. */
  state.killAll = async () => {
    await Promise.all(
      [...state.children.values()].map(
        (child) =>
          new Promise((resolve) => {
            if (child.exitCode !== null || child.signalCode !== null) return resolve();
            child.once('exit', resolve);
            child.kill('SIGKILL');
          }),
      ),
    );
  };
  return state;
}
