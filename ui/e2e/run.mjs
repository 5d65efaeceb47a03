// Runs the end-to-end suite: builds the pages when the build is missing or older than its sources,
// bundles the store's and the agent client's test pages, serves both on http://localhost:4410 and runs the specs in
// Chromium with node's test runner. Exits with the runner's code.
import { spawn, spawnSync } from 'node:child_process';
import { copyFile, mkdir, readdir, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

import { serveStatic } from './server.mjs';

const kUi = join(dirname(fileURLToPath(import.meta.url)), '..');
const kDist = join(kUi, 'dist', 'browser');
const kOut = join(kUi, 'e2e', '.out');
// Another development origin that the agent allows (4400, 4200) lets two suites run side by side.
const kPort = Number(process.env.E2E_PORT ?? 4410);
const kSpecs = ['e2e/app.e2e.mjs', 'e2e/store.e2e.mjs', 'e2e/agent.e2e.mjs'];

async function newestChange(path) {
  const info = await stat(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let newest = info.mtimeMs;
  for (const entry of await readdir(path)) newest = Math.max(newest, await newestChange(join(path, entry)));
  return newest;
}

async function ensureBuild() {
  const built = await stat(join(kDist, 'index.html')).then((s) => s.mtimeMs, () => 0);
  const inputs = ['src', 'angular.json', 'package.json', 'tsconfig.json', 'tsconfig.app.json'];
  let newest = 0;
  for (const input of inputs) newest = Math.max(newest, await newestChange(join(kUi, input)));
  if (built >= newest) return;
  console.log('e2e: building the pages');
  const result = spawnSync('npm', ['run', 'build'], { cwd: kUi, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('the production build failed');
}

async function bundleHarness() {
  await mkdir(kOut, { recursive: true });
  for (const name of ['store', 'agent']) {
    await build({
      entryPoints: [join(kUi, 'e2e', `${name}-harness.ts`)],
      outfile: join(kOut, `${name}-harness.js`),
      bundle: true,
      format: 'esm',
      target: 'es2022',
      tsconfig: join(kUi, 'tsconfig.json'),
      logLevel: 'warning',
    });
    await copyFile(join(kUi, 'e2e', `${name}.html`), join(kOut, `${name}.html`));
  }
}

await ensureBuild();
await bundleHarness();
const server = await serveStatic({ root: kDist, port: kPort, mounts: { '/__e2e/': kOut } });
const code = await new Promise((resolve) => {
  const child = spawn(process.execPath, ['--test', '--test-reporter=spec', ...kSpecs], {
    cwd: kUi,
    stdio: 'inherit',
    env: { ...process.env, E2E_BASE_URL: `http://localhost:${kPort}` },
  });
  child.on('exit', (status, signal) => resolve(status ?? (signal ? 1 : 0)));
});
server.close();
process.exit(code);
