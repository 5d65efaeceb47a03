#!/usr/bin/env node
// A camera's plate from its push to the weighing page, in the real program (a test build: release builds
// run no probe). Each of --runs starts of the program gets a keyring, folders and database of its own
// (with-keyring.sh) and runs plate_latency_probe.js: the operator logs in through the keys (xdotool), the
// hardware settings point the agent at this script's indicator (TCP, a steady 13,000 kg ten times a
// second; with --walking-weight a new weight in every frame while the plates come) and its camera, and
// once the page shows the weight the camera pushes --plates + 1 plates, each a different one, at gaps
// drawn between --gap-min and --gap-max ms, so that pushes fall at every phase of the page's "/live" poll.
// A push is the multipart event a Hikvision camera sends its alarm server: the ANPR XML of the agent's
// test fixture with the plate put in, and a --picture-kb KB picture.
//
// Times, all on the machine's wall clock (Date.now() here and in the page, both read CLOCK_REALTIME of
// the same kernel, to the millisecond):
//   push → live:  from the push's first byte sent to the first "/live" answer of the agent that holds the
//                 plate (this script asks "/live" right after the push is answered, then every 2 ms);
//   push → DOM:   to the page's MutationObserver callback in which the plate box and the waiting card
//                 show it;
//   push → frame: to the next animation frame after that, the frame that draws it;
//   push → drawn: to the animation frame after that one, by when the plate has been drawn.
// The first plate warms up and is left out. Reported per run and over all runs: median, p95 (nearest
// rank), max and how many took longer than the page's 250 ms poll and 50 ms. Every sighting goes to
// plates.csv in the output folder.
//   own_network.sh node plate_latency.mjs --program PATH [--runs N] [--plates N] [--out DIR]
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort } from '../../ui/e2e/free-port.mjs';
import { Keyboard, keyRequest, openRun } from '../tests/real-program/operator-parts.mjs';
import { Children } from '../tests/real-program/session-parts.mjs';
import { median, nearestRank } from '../../ui/bench/figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const { opts, say, out } = openRun({
  who: 'plate-latency',
  usage: 'plate_latency.mjs --program PATH [--runs N] [--plates N] [--gap-min MS] [--gap-max MS] [--picture-kb KB] [--walking-weight] [--out DIR]',
  tmpName: 'plate-latency',
  options: {
    runs: { type: 'string', default: '3' },
    plates: { type: 'string', default: '30' },
    'gap-min': { type: 'string', default: '700' },
    'gap-max': { type: 'string', default: '1500' },
    'picture-kb': { type: 'string', default: '300' },
    seed: { type: 'string', default: '29' },
    'walking-weight': { type: 'boolean', default: false },
  },
  valid: (given) => !!given.program && Number(given.runs) >= 1 && Number(given.plates) >= 1,
});
const program = resolve(opts.program);
const kToken = 'plate-latency-token-0123456789abcdef';
const kPollMs = 250;
const kLimitMs = kPollMs + 50;

/** A small seeded generator (mulberry32), so that runs with the same seed push at the same gaps. */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * The indicator: every connection gets 13,000 kg ten times a second in the status-kg frame; once
 * `walk()` is called, with --walking-weight, a weight 10 kg higher in every frame, as while a truck
 * drives on.
 */
function startIndicator() {
  let kg = 13000;
  let step = 0;
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
  });
  const timer = setInterval(() => {
    kg += step;
    for (const socket of sockets) socket.write(`ST,GS,${String(kg).padStart(8)} kg\r\n`);
  }, 100);
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({
        port: server.address().port,
        walk() {
          step = 10;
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

// The camera's event: the fixture's ANPR notification with our plate, and a picture.
const eventXml = readFileSync(join(root, 'agent/tests/plate/fixtures/hikvision-anpr-plate-detected.xml'), 'utf8');
const picture = Buffer.alloc(Number(opts['picture-kb']) * 1024);
for (let i = 0; i < picture.length; i++) picture[i] = (i * 2654435761) >>> 24;
picture.set([0xff, 0xd8, 0xff, 0xe0], 0);
function cameraEvent(plate) {
  const xml = Buffer.from(eventXml.replace(/<licensePlate>[^<]*<\/licensePlate>/, `<licensePlate>${plate}</licensePlate>`));
  const boundary = 'MIME_boundary';
  return {
    type: `multipart/form-data; boundary=${boundary}`,
    body: Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="anpr.xml"; filename="anpr.xml"\r\n` +
        `Content-Type: application/xml\r\nContent-Length: ${xml.length}\r\n\r\n`),
      xml,
      Buffer.from(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="licensePlatePicture.jpg"; filename="licensePlatePicture.jpg"\r\n` +
        `Content-Type: image/jpeg\r\nContent-Length: ${picture.length}\r\nContent-ID: 2\r\n\r\n`),
      picture,
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]),
  };
}

/** One HTTP exchange on loopback; resolves with the status, the body and the time the answer ended. */
function exchange({ port, path, method = 'GET', headers = {}, body = null }) {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => done({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8'), at: Date.now() }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

/** Pushes `plate` as the camera does; resolves with when it was sent, answered, and in "/live". */
async function pushPlate(platePort, plate) {
  const { type, body } = cameraEvent(plate);
  const sent = Date.now();
  const answer = await exchange({
    port: platePort, path: '/plate', method: 'POST', body,
    headers: { 'Content-Type': type, 'Content-Length': body.length, 'X-Ridedur-Token': kToken },
  });
  let live = null;
  for (let tries = 0; live === null && tries < 500; tries++) {
    const got = await exchange({ port: 7790, path: '/live' }).catch(() => null);
    if (got && got.status === 200 && JSON.parse(got.body).plate?.raw === plate) live = got.at;
    else await new Promise((r) => setTimeout(r, 2));
  }
  return { sent, answered: answer.at, status: answer.status, live };
}

/** Two digits, the letter be, three digits and two: a different plate for each index. */
const plateOf = (n) => `${11 + (n % 80)}\u0628${101 + ((n * 37) % 800)}${11 + ((n * 7) % 80)}`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** One start of the program; resolves with its sightings ({i, plate, sent, live, dom, frame}). */
async function oneRun(run) {
  const dir = join(out, `run-${run}`);
  const indicator = await startIndicator();
  const platePort = await freePort();
  const count = Number(opts.plates) + 1;
  const plates = Array.from({ length: count }, (_, i) => plateOf(run * 97 + i));
  const next = random(Number(opts.seed) * 1000 + run);
  const gapMin = Number(opts['gap-min']);
  const gapMax = Number(opts['gap-max']);
  const pushes = new Map();
  const shown = new Map();
  const keyboard = new Keyboard();

  let probeText = readFileSync(join(here, 'plate_latency_probe.js'), 'utf8');
  const fill = { PLATES: JSON.stringify(plates), TOKEN: kToken, SCALE_PORT: String(indicator.port), PLATE_PORT: String(platePort) };
  for (const [name, value] of Object.entries(fill)) probeText = probeText.replaceAll(`@${name}@`, value);
  const probePath = join(out, `plate-latency-probe-${run}.js`);
  writeFileSync(probePath, probeText);

  let pushing = null;
  async function pushAll() {
    for (let i = 0; i < count; i++) {
      await sleep(gapMin + next() * (gapMax - gapMin));
      try {
        pushes.set(i, await pushPlate(platePort, plates[i]));
      } catch (e) {
        say(`run ${run}: plate ${plates[i]} not pushed: ${e.message}`);
      }
    }
  }

  // Each run in a keyring, folders and database of its own, so that every start begins at the login.
  const runner = spawn(join(root, 'desktop/tests/commands/with-keyring.sh'), [
    process.execPath, join(root, 'desktop/tests/real-program/run-real-program.mjs'),
    '--program', program, '--probe', probePath, '--out', dir,
    '--timeout', String(600 + count * 5), '--min-pass', '1', '--quiet',
  ], { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  current = runner;
  let pending = '';
  runner.stdout.on('data', (chunk) => {
    pending += chunk.toString();
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const asked = keyRequest(line);
      const display = /display (:\d+)/.exec(line);
      if (display && keyboard.display === null) keyboard.display = display[1];
      if (asked) {
        keyboard.press(asked);
        continue;
      }
      const sighting = /PROBE log shown (.*)$/.exec(line);
      if (sighting) {
        const s = JSON.parse(sighting[1]);
        shown.set(s.i, s);
        continue;
      }
      console.log(line);
      if (line.includes('PROBE log ready') && pushing === null) {
        if (opts['walking-weight']) indicator.walk();
        pushing = pushAll();
      }
    }
  });
  const code = await new Promise((r) => runner.on('exit', (status) => r(status ?? 1)));
  current = null;
  await pushing;
  indicator.close();
  if (code !== 0) say(`run ${run}: the program run failed (${code}); logs in ${dir}`);
  const rows = [];
  for (let i = 1; i < count; i++) {
    const push = pushes.get(i);
    const seen = shown.get(i);
    rows.push({
      run, i, plate: plates[i],
      status: push?.status ?? null,
      answered: push ? push.answered - push.sent : null,
      live: push?.live != null ? push.live - push.sent : null,
      dom: push && seen ? seen.dom - push.sent : null,
      frame: push && seen?.frame != null ? seen.frame - push.sent : null,
      drawn: push && seen?.drawn != null ? seen.drawn - push.sent : null,
    });
  }
  return { code, rows };
}

let current = null;
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    // The run is a process group of its own: the keyring's session, the runner and the program.
    if (current) Children.signal(current, 'SIGTERM');
    process.exit(signal === 'SIGINT' ? 130 : 143);
  });
}

/** Median, p95 (nearest rank), max and count over the limit of the numbers, with how many are missing. */
function figures(values) {
  const got = values.filter((v) => v !== null).sort((a, b) => a - b);
  return {
    n: got.length, missing: values.length - got.length,
    median: median(got), p95: nearestRank(got, 0.95), max: got.at(-1), over: got.filter((v) => v > kLimitMs).length,
  };
}
function line(what, values) {
  const f = figures(values);
  if (f.n === 0) return `${what.padEnd(13)} no values (${f.missing} missing)`;
  return `${what.padEnd(13)} median ${String(f.median).padStart(5)} ms  p95 ${String(f.p95).padStart(4)} ms  max ${String(f.max).padStart(4)} ms  ` +
    `over ${kLimitMs} ms: ${f.over} of ${f.n}` + (f.missing ? ` (${f.missing} not seen)` : '');
}

const all = [];
let failed = 0;
for (let run = 1; run <= Number(opts.runs); run++) {
  const { code, rows } = await oneRun(run);
  if (code !== 0) failed++;
  all.push(...rows);
  say(`run ${run}:`);
  say(`  ${line('push → live', rows.map((r) => r.live))}`);
  say(`  ${line('push → DOM', rows.map((r) => r.dom))}`);
  say(`  ${line('push → frame', rows.map((r) => r.frame))}`);
  say(`  ${line('push → drawn', rows.map((r) => r.drawn))}`);
}
writeFileSync(join(out, 'plates.csv'), 'run,index,plate,push_status,push_answered_ms,live_ms,dom_ms,frame_ms,drawn_ms\n' +
  all.map((r) => [r.run, r.i, r.plate, r.status, r.answered, r.live, r.dom, r.frame, r.drawn].map((v) => v ?? '').join(',')).join('\n') + '\n');
say(`all ${Number(opts.runs)} runs, ${all.length} plates (the poll is ${kPollMs} ms; the limit ${kLimitMs} ms):`);
say(`  ${line('push → live', all.map((r) => r.live))}`);
say(`  ${line('push → DOM', all.map((r) => r.dom))}`);
say(`  ${line('push → frame', all.map((r) => r.frame))}`);
say(`  ${line('push → drawn', all.map((r) => r.drawn))}`);
say(`every sighting in ${join(out, 'plates.csv')}`);
process.exit(failed > 0 ? 1 : 0);
