// Runs the end-to-end suite: builds the pages when the build is missing or older than its sources,
// bundles the store and ticket test pages and builds the cloud test page, serves them on http://localhost:4410
// with the fake cloud under /api/ (and its control under /__fake/), and runs the specs in Chromium
// with node's test runner. Exits with the runner's code.
import { spawn, spawnSync } from 'node:child_process';
import { readdir, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { createFakeCloud } from './fake-cloud/server.mjs';
import { bundleHarnesses, kHarnessOut } from './harness-build.mjs';
import { serveStatic } from './server.mjs';

const kUi = join(dirname(fileURLToPath(import.meta.url)), '..');
const kDist = join(kUi, 'dist', 'browser');
const kOut = kHarnessOut;
// Another development origin that the agent allows (4400, 4200) lets two suites run side by side.
const kPort = Number(process.env.E2E_PORT ?? 4410);
const kSpecs = process.env.E2E_SPECS ? process.env.E2E_SPECS.split(',') : ['e2e/app.e2e.mjs', 'e2e/store.e2e.mjs', 'e2e/tickets.e2e.mjs', 'e2e/fake-cloud/server.test.mjs', 'e2e/cloud.e2e.mjs'];
const kHarness = join(kUi, 'e2e', 'harness');

async function newestChange(path) {
  const info = await stat(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let newest = info.mtimeMs;
  for (const entry of await readdir(path)) newest = Math.max(newest, await newestChange(join(path, entry)));
  return newest;
}

async function newestOf(inputs) {
  let newest = 0;
  for (const input of inputs) newest = Math.max(newest, await newestChange(join(kUi, input)));
  return newest;
}

async function ensureBuild() {
  const built = await stat(join(kDist, 'index.html')).then((s) => s.mtimeMs, () => 0);
  if (built >= (await newestOf(['src', 'angular.json', 'package.json', 'tsconfig.json', 'tsconfig.app.json']))) return;
  console.log('e2e: building the pages');
  const result = spawnSync('npm', ['run', 'build'], { cwd: kUi, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('the production build failed');
}

// The cloud test page is an Angular build of its own (a workspace in e2e/harness), so the services
// run compiled ahead of time under the content security policy, as in the interface.
async function ensureHarness() {
  const built = await stat(join(kOut, 'harness', 'index.html')).then((s) => s.mtimeMs, () => 0);
  if (built >= (await newestOf(['src', 'e2e/harness', 'package.json', 'tsconfig.json']))) return;
  console.log('e2e: building the cloud test page');
  const result = spawnSync(join(kUi, 'node_modules', '.bin', 'ng'), ['build'], { cwd: kHarness, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('the cloud test page did not build');
}

await ensureBuild();
await bundleHarnesses();
await ensureHarness();
const cloud = createFakeCloud();
const server = await serveStatic({ root: kDist, port: kPort, mounts: { '/__e2e/': kOut }, handle: cloud.handle });
const code = await new Promise((resolve) => {
  const child = spawn(process.execPath, ['--test', '--test-reporter=spec', ...kSpecs], {
    cwd: kUi,
    stdio: 'inherit',
    env: { ...process.env, E2E_BASE_URL: `http://localhost:${kPort}` },
  });
  child.on('exit', (status, signal) => resolve(status ?? (signal ? 1 : 0)));
});
cloud.close();
server.close();
process.exit(code);
