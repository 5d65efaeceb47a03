// The interface's agent client in Chromium against the real agent, fed by its own indicator and camera
// simulators: the live record published, a stable weight accepted by the reading rule, every plate
// announced (the first one too, since polling started before any plate), and an agent refusal seen
// with the agent's own text, through the agent's cross-origin checks.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { kBaseUrl, launch } from './browser.mjs';
import { freePort } from './free-port.mjs';

const kAgent = process.env.KESTO_AGENT_BIN ?? new URL('../../build/dev/agent/main/kesto-baskool-agent', import.meta.url).pathname;
const kToken = 'e2e-token-0123456789abcdef';

const children = [];
function run(args) {
  const child = spawn(kAgent, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.setEncoding('utf8');
  child.log = '';
  child.stderr.on('data', (text) => (child.log += text));
  children.push(child);
  return child;
}

async function until(what, check, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let browser;
let dir;
let ports;
before(async () => {
  browser = await launch({ bypassCSP: true });
  dir = await mkdtemp(join(tmpdir(), 'velmora-e2e-agent-'));
  ports = { agent: await freePort(), scale: await freePort(), plate: await freePort() };
});
after(async () => {
  for (const child of children) child.kill('SIGKILL');
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

test('the agent client follows the real agent and its simulators', { skip: !existsSync(kAgent) && `no agent at ${kAgent}`, timeout: 120_000 }, async () => {
  const config = join(dir, 'config.json');
  await writeFile(
    config,
    JSON.stringify({
      deviceName: 'kesto-baskool-app',
      listen: `127.0.0.1:${ports.agent}`,
      scale: { enabled: true, transport: 'tcp', tcpAddr: `127.0.0.1:${ports.scale}`, profile: { name: 'generic_status_kg' } },
      plate: { mode: 'push', listen: `127.0.0.1:${ports.plate}`, token: kToken, allowedIps: [] },
    }),
  );
  run(['sim-scale', '-listen', `127.0.0.1:${ports.scale}`, '-format', 'status_kg', '-scenario', 'truck', '-hz', '10']);
  const agent = run(['-config', config, 'run']);
  // The page's first poll must find the agent listening: a refused connection is a console error, which
  // this test counts. A slow start (a sanitized build on a loaded machine) is waited for here.
  await until('the agent listening', () =>
    fetch(`http://127.0.0.1:${ports.agent}/live`).then((answer) => answer.body?.cancel().then(() => true) ?? true, () => false),
  );

  const { page, errors } = browser;
  await page.goto(`${kBaseUrl}/__e2e/agent.html`);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  await page.evaluate((url) => window.agentHarness.start(url), `http://127.0.0.1:${ports.agent}`);
  const snapshot = () => page.evaluate(() => window.agentHarness.snapshot());

  const first = await until('the live record', async () => ((await snapshot()).online ? snapshot() : null));
  assert.equal(first.live.deviceName, 'kesto-baskool-app');
  assert.equal(first.live.plate, null);
  // The empty scale first, then the truck's weight once it has settled.
  const accepted = await until('a stable truck weight', async () => {
    const s = await snapshot();
    return s.reading.ok && s.reading.value.vaznKg > 0 ? s : null;
  }, 60_000);
  assert.equal(accepted.reading.value.agentDevice, 'kesto-baskool-app');

  run(['sim-plate', '-url', `http://127.0.0.1:${ports.plate}/plate`, '-token', kToken, '-plates', '11ب22233,44ج55566', '-every', '1s']);
  const seen = await until('two plate events', async () => {
    const s = await snapshot();
    return s.events.length >= 2 ? s.events : null;
  });
  assert.deepEqual(seen.slice(0, 2).map((e) => [e.raw, e.camera]), [['11ب22233', 'sim-cam'], ['44ج55566', 'sim-cam']]);

  assert.deepEqual(errors, []);
  // The browser reports the refusal it is meant to get.
  const refused = await page.evaluate(() => window.agentHarness.post('/profile', { name: 'x', frameRegex: '(' }));
  assert.equal(refused.status, 400, JSON.stringify(refused));
  assert.ok(refused.message.length > 0 && !refused.message.startsWith('HTTP '), refused.message);

  await page.evaluate(() => window.agentHarness.stop());
  assert.equal(agent.exitCode, null, agent.log);
});
