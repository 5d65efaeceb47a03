// Bundles the test-only pages (the store, ticket and agent client harnesses) into e2e/.out/, where the suite and
// the benches serve them under /__e2e/.
import { copyFile, mkdir } from 'node:fs/promises';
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
