// Bundles a test page script (the receipts one unless another is named) as one classic script, for the
// desktop program's tests and benches, which run it as their probe in the program's main window:
//   node e2e/probe-bundle.mjs OUT.js [SCRIPT.ts]
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

const kUi = join(dirname(fileURLToPath(import.meta.url)), '..');
await build({
  entryPoints: [process.argv[3] ? resolve(process.argv[3]) : join(kUi, 'e2e', 'receipts-harness.ts')],
  outfile: process.argv[2],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  tsconfig: join(kUi, 'tsconfig.json'),
  logLevel: 'warning',
});
