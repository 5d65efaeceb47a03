// Runs the end-to-end suite: builds the pages when the build is missing or older than its sources,
// bundles the store, ticket and agent client test pages and builds the cloud and sync test pages, serves them on http://localhost:4410
// with the fake cloud under /api/ (and its control under /__fake/), and runs the specs in Chromium
// with node's test runner. Exits with the runner's code.
//
// The suite runs in a network namespace of its own where one can be made, so the fixed page port and
// the agents it starts share nothing with the machine; the namespace has a linked interface with no
// route out, so Chromium counts itself online as on a workstation (offline, the pages keep quiet about
// failed requests that the suite checks). E2E_OWN_NETWORK=0 runs it in the machine's network.
import { spawn, spawnSync } from 'node:child_process';
import { stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { createFakeCloud } from './fake-cloud/server.mjs';
import { bundleHarnesses, ensureAngularHarness, kHarnessOut, newestOf } from './harness-build.mjs';
import { serveStatic } from './server.mjs';

const kUi = join(dirname(fileURLToPath(import.meta.url)), '..');
const kOwnNetwork = join(kUi, '..', 'desktop', 'tests', 'window', 'own_network.sh');
const kDist = join(kUi, 'dist', 'browser');
const kOut = kHarnessOut;
// Another development origin that the agent allows (4400, 4200) lets two suites run side by side.
const kPort = Number(process.env.E2E_PORT ?? 4410);
const kAllSpecs = [
  'e2e/app.e2e.mjs',
  'e2e/store.e2e.mjs',
  'e2e/tickets.e2e.mjs',
  'e2e/fake-cloud/server.test.mjs',
  'e2e/fake-desktop.test.mjs',
  'e2e/app-imports.test.mjs',
  'e2e/cloud.e2e.mjs',
  'e2e/agent.e2e.mjs',
  'e2e/sync.e2e.mjs',
  'e2e/pages.e2e.mjs',
  'e2e/receipts.e2e.mjs',
  'e2e/ridedur.e2e.mjs',
  'e2e/settings.e2e.mjs',
  'e2e/shell.e2e.mjs',
  'e2e/weighing.e2e.mjs',
];
// E2E_SPECS, a comma-separated list, runs only those.
const kSpecs = process.env.E2E_SPECS ? process.env.E2E_SPECS.split(',') : kAllSpecs;

/** Runs this runner again inside a network of its own; false where none can be made. */
function runInOwnNetwork() {
  if (process.env.E2E_OWN_NETWORK === '0' || process.env.E2E_IN_OWN_NETWORK) return false;
  const probe = spawnSync(kOwnNetwork, ['--link', 'true'], { stdio: 'ignore' });
  if (probe.status !== 0) {
    console.log('e2e: no network namespace can be made here; running in the machine\'s network');
    return false;
  }
  const result = spawnSync(kOwnNetwork, ['--link', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, E2E_IN_OWN_NETWORK: '1' },
  });
  process.exit(result.status ?? 1);
}

async function ensureBuild() {
  const built = await stat(join(kDist, 'index.html')).then((s) => s.mtimeMs, () => 0);
  if (built >= (await newestOf(['src', 'angular.json', 'package.json', 'tsconfig.json', 'tsconfig.app.json']))) return;
  console.log('e2e: building the pages');
  const result = spawnSync('npm', ['run', 'build'], { cwd: kUi, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('the production build failed');
}

runInOwnNetwork();
await ensureBuild();
await bundleHarnesses();
await ensureAngularHarness('harness');
await ensureAngularHarness('sync-harness');
await ensureAngularHarness('ridedur-harness');
await ensureAngularHarness('weighing-harness');
const cloud = createFakeCloud();
const server = await serveStatic({ root: kDist, port: kPort, mounts: { '/__e2e/': kHarnessOut }, handle: cloud.handle });
const code = await new Promise((resolve) => {
  const child = spawn(process.execPath, ['--test', '--test-concurrency=1', '--test-reporter=spec', ...kSpecs], {
    cwd: kUi,
    stdio: 'inherit',
    env: { ...process.env, E2E_BASE_URL: `http://localhost:${kPort}` },
  });
  child.on('exit', (status, signal) => resolve(status ?? (signal ? 1 : 0)));
});
cloud.close();
server.close();
process.exit(code);
