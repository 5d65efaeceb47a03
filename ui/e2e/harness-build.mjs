// Bundles the test-only pages (the store, ticket and agent client harnesses) into e2e/.out/ and builds the Angular
// test pages (the cloud and sync harnesses) there, where the suite and the benches serve them under /__e2e/.
import { spawnSync } from 'node:child_process';
import { copyFile, mkdir, readdir, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

const kUi = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Where the bundled test pages lie. */
export const kHarnessOut = join(kUi, 'e2e', '.out');

const kHarnesses = [
  ['store-harness.ts', 'store.html'],
  ['tickets-harness.ts', 'tickets.html'],
  ['agent-harness.ts', 'agent.html'],
  ['receipts-harness.ts', 'receipts.html'],
];

/** Bundles every harness script beside its page. */
export async function bundleHarnesses() {
  await mkdir(kHarnessOut, { recursive: true });
  for (const [script, page] of kHarnesses) {
    await build({
      entryPoints: [join(kUi, 'e2e', script)],
      outfile: join(kHarnessOut, script.replace(/\.ts$/, '.js')),
      bundle: true,
      format: 'esm',
      target: 'es2022',
      tsconfig: join(kUi, 'tsconfig.json'),
      logLevel: 'warning',
    });
    await copyFile(join(kUi, 'e2e', page), join(kHarnessOut, page));
  }
}

/** The latest change time of a file or of anything under a folder. */
export async function newestChange(path) {
  const info = await stat(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let newest = info.mtimeMs;
  for (const entry of await readdir(path)) newest = Math.max(newest, await newestChange(join(path, entry)));
  return newest;
}

/** The latest change among paths relative to ui/. */
export async function newestOf(inputs) {
  let newest = 0;
  for (const input of inputs) newest = Math.max(newest, await newestChange(join(kUi, input)));
  return newest;
}

/**
 * Builds the Angular test page of the workspace e2e/`name` into e2e/.out/`name` when the build is
 * missing or older than its sources: its services run compiled ahead of time under the content
 * security policy, as in the interface.
 */
export async function ensureAngularHarness(name) {
  const built = await stat(join(kHarnessOut, name, 'index.html')).then((s) => s.mtimeMs, () => 0);
  if (built >= (await newestOf(['src', join('e2e', name), 'package.json', 'tsconfig.json']))) return;
  console.log(`e2e: building the test page ${name}`);
  const result = spawnSync(join(kUi, 'node_modules', '.bin', 'ng'), ['build'], { cwd: join(kUi, 'e2e', name), stdio: 'inherit' });
  if (result.status !== 0) throw new Error(`the test page ${name} did not build`);
}
