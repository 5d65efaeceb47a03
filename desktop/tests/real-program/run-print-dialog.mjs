#!/usr/bin/env node
// The print dialog held open over the weighing page of the real program: run-real-program.mjs runs the
// program with print_dialog_probe.js, while this script plays the indicator (TCP, the status-kg frame),
// the camera (pushes to the agent's receiver), the operator's keys (xdotool, asked for with "PROBE log
// key" and "PROBE log type") and the dialog. No printer exists (a spooler address nobody answers), so
// the receipt after F9 ends in GTK's print dialog. From the moment the dialog shows, the indicator
// changes its weight every 600 ms, a second plate is pushed and the server takes pushes again; the
// probe reads what the dialog-open page shows, asking this script's state at @STATE_URL@. The dialog is
// closed with Escape once the probe asks (at least 20 s after it opened) or after 90 s at the latest.
// Passes when the probe passes and the program's log holds no GTK critical or warning from the moment
// the dialog opened.
//   own_network.sh with-keyring.sh node run-print-dialog.mjs --program PATH [--out DIR] [--timeout S]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort } from '../../../ui/e2e/free-port.mjs';
import { exitOf, Keyboard, keyRequest, openRun, runProbe } from './operator-parts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { opts, say, out } = openRun({
  who: 'run-print-dialog',
  usage: 'run-print-dialog.mjs --program PATH [--out DIR] [--timeout S]',
  tmpName: 'real-print-dialog',
  options: { timeout: { type: 'string', default: '280' } },
});
const kToken = 'real-print-dialog-token-0123456789';
const kHoldMs = 20000;
const kLongestHoldMs = 90000;

/** The indicator: every connection gets the current weight ten times a second in the status-kg frame. */
function startIndicator() {
  const state = { kg: 0, stable: true };
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
  });
  const timer = setInterval(() => {
    const frame = `${state.stable ? 'ST' : 'US'},GS,${String(state.kg).padStart(8)} kg\r\n`;
    for (const socket of sockets) socket.write(frame);
  }, 100);
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({
        port: server.address().port,
        set(kg, stable = true) {
          state.kg = kg;
          state.stable = stable;
        },
        close() {
          clearInterval(timer);
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      }),
    ),
  );
}

const indicator = await startIndicator();
const platePort = await freePort();
let cloudUrl = null;

/** A camera sighting pushed to the agent, as a generic camera sends it. */
async function pushPlate(plate) {
  try {
    const res = await fetch(`http://127.0.0.1:${platePort}/plate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Ridedur-Token': kToken },
      body: JSON.stringify({ camera: 'gate-1', confidence: 91, plate }),
    });
    say(`plate ${plate} pushed → ${res.status}`);
  } catch (e) {
    say(`plate ${plate} not pushed: ${e.message}`);
  }
}

// The operator's keyboard on the program's window (or on the dialog).
const keyboard = new Keyboard({ say });

// The dialog: watched from F9 on; while it is open the indicator walks, a plate comes, pushes are taken.
const dialog = { open: false, openedAt: 0, closedAt: 0, window: null, walk: [], logAt: 0 };
let programLogText = () => '';
let watcher = null;
let walker = null;
function watchForDialog() {
  if (watcher) return;
  watcher = setInterval(() => {
    const found = keyboard.windowsOf('--name', '^Print$').pop();
    if (found && !dialog.open && !dialog.closedAt) {
      dialog.open = true;
      dialog.window = found;
      dialog.openedAt = Date.now();
      dialog.logAt = programLogText().length;
      say('the print dialog is open');
      startWalking();
      setTimeout(() => pushPlate('22د33344'), 2000);
      fetch(`${cloudUrl}/__fake/unscript`, { method: 'POST' }).then((r) => say(`pushes taken again → ${r.status}`), () => undefined);
      setTimeout(() => closeDialog('90 s passed without the probe asking'), kLongestHoldMs);
    } else if (!found && dialog.open) {
      dialog.open = false;
      dialog.closedAt = Date.now();
      clearInterval(walker);
      say(`the print dialog closed after ${((dialog.closedAt - dialog.openedAt) / 1000).toFixed(1)} s`);
    }
  }, 200);
}
function startWalking() {
  let kg = 20000;
  walker = setInterval(() => {
    kg += 10;
    indicator.set(kg, true);
    dialog.walk.push(kg);
  }, 600);
}
function closeDialog(why) {
  if (!dialog.open) return;
  say(`Escape on the dialog: ${why}`);
  keyboard.xdotool(['windowactivate', '--sync', dialog.window]);
  keyboard.xdotool(['key', 'Escape']);
}

// The probe reads what this script did.
const stateServer = createHttpServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({
    dialogOpen: dialog.open,
    openForMs: dialog.open ? Date.now() - dialog.openedAt : 0,
    closedAt: dialog.closedAt,
    walk: dialog.walk,
  }));
});
await new Promise((r) => stateServer.listen(0, '127.0.0.1', r));

// No printer: the spooler's address is a socket nobody listens on.
const spoolerDir = mkdtempSync(join(tmpdir(), 'velmora-no-cups-'));
const env = { ...process.env, CUPS_SERVER: join(spoolerDir, 'cups.sock') };
delete env.PRINTER;
delete env.LPDEST;

const runner = runProbe({
  program: opts.program,
  probe: join(here, 'print_dialog_probe.js'),
  probePath: join(out, 'print-dialog-probe.js'),
  fill: {
    STATE_URL: `http://127.0.0.1:${stateServer.address().port}/state`,
    SCALE_PORT: String(indicator.port),
    PLATE_PORT: String(platePort),
  },
  out,
  timeout: opts.timeout,
  minPass: '12',
  env,
  onLine(line) {
    console.log(line);
    const shown = /display (:\d+), fake cloud (\S+),/.exec(line);
    if (shown && keyboard.display === null) {
      keyboard.display = shown[1];
      cloudUrl = shown[2];
    }
    const asked = /PROBE log (scale|plate|escape) (.*)$/.exec(line);
    if (asked) {
      const value = JSON.parse(asked[2]);
      if (asked[1] === 'scale') {
        indicator.set(value[0], value[1]);
      } else if (asked[1] === 'plate') {
        void pushPlate(value);
      } else {
        const held = Date.now() - dialog.openedAt;
        if (held >= kHoldMs) closeDialog('the probe asked');
        else setTimeout(() => closeDialog('the probe asked'), kHoldMs - held);
      }
    }
    const pressed = keyRequest(line);
    if (pressed?.kind === 'key' && pressed.keys.includes('F9')) watchForDialog();
    if (pressed) keyboard.press(pressed);
  },
});
programLogText = () => {
  try {
    return readFileSync(join(out, 'program.log'), 'utf8');
  } catch {
    return '';
  }
};
const code = await exitOf(runner);
clearInterval(watcher);
clearInterval(walker);
stateServer.close();
indicator.close();
rmSync(spoolerDir, { recursive: true, force: true });

let failed = code !== 0 ? `the program run failed (${code}); logs in ${out}` : null;
if (!dialog.openedAt) failed ??= 'no print dialog appeared';
// What GTK said from the dialog's opening to the program's end.
const gtkSaid = programLogText().slice(dialog.logAt).split('\n').filter((l) => /Gtk-(CRITICAL|WARNING)/.test(l));
if (gtkSaid.length > 0) {
  say(`GTK complained after the dialog opened:\n  ${gtkSaid.join('\n  ')}`);
  failed ??= 'GTK criticals or warnings in the log';
}
if (failed) say(failed);
process.exit(failed ? 1 : 0);
