// The interface's own files never import the test doubles of src/testing: the release build leaves
// that folder out, and a page that reached into it would carry fakes into the program. Spec files may.
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { test } from 'node:test';

import ts from 'typescript';

const kSrc = new URL('../src/', import.meta.url).pathname;

/** Every .ts file under `dir`, spec files left out. */
async function interfaceFiles(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await interfaceFiles(path)));
    else if (entry.name.endsWith('.ts') && !entry.name.endsWith('.spec.ts')) found.push(path);
  }
  return found;
}

/**
 * The imports of the files under `src`/app that lead into `src`/testing, as "file: specifier". The
 * compiler's own scan finds them (static, type-only, re-exports, side-effect and dynamic imports),
 * so a path in a comment or a string is not taken for one.
 */
async function testingImports(src) {
  const app = join(src, 'app');
  const testing = join(src, 'testing');
  const found = [];
  for (const file of await interfaceFiles(app)) {
    const { importedFiles } = ts.preProcessFile(await readFile(file, 'utf8'), true, true);
    for (const { fileName } of importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const target = resolve(dirname(file), fileName);
      if (target === testing || target.startsWith(testing + sep)) found.push(`${relative(src, file)}: ${fileName}`);
    }
  }
  return found;
}

test('no file of the interface imports from src/testing', async () => {
  assert.ok((await interfaceFiles(join(kSrc, 'app'))).length > 50, 'the interface files were found');
  assert.deepEqual(await testingImports(kSrc), []);
});

test('an import of src/testing is found in every form it takes, and only outside spec files', async () => {
  const cases = [
    { name: 'a named import', file: 'app/a.ts', text: "import { openTicket } from '../testing/ticket-fixtures';", found: true },
    { name: 'from a deeper folder', file: 'app/x/y/a.ts', text: "import { until } from '../../../testing/sync-test-support';", found: true },
    { name: 'a type-only import', file: 'app/a.ts', text: "import type { FakeServer } from '../testing/sync-test-support';", found: true },
    { name: 'a re-export', file: 'app/a.ts', text: "export { kCash } from '../testing/ticket-fixtures';", found: true },
    { name: 'a side-effect import', file: 'app/a.ts', text: "import '../testing/fake-indexed-db';", found: true },
    { name: 'a dynamic import', file: 'app/a.ts', text: "const m = () => import('../testing/receipt-fixtures');", found: true },
    { name: 'the folder itself', file: 'app/a.ts', text: "import * as t from '../testing';", found: true },
    { name: 'an import in a spec file', file: 'app/a.spec.ts', text: "import { openTicket } from '../testing/ticket-fixtures';", found: false },
    { name: 'a path in a comment', file: 'app/a.ts', text: "// see '../testing/ticket-fixtures'\nexport const a = 1;", found: false },
    { name: 'a path in a string', file: 'app/a.ts', text: "export const a = '../testing/ticket-fixtures';", found: false },
    { name: 'a folder of the interface named alike', file: 'app/a.ts', text: "import { b } from './testing/b';", found: false },
  ];
  const root = await mkdtemp(join(tmpdir(), 'app-imports-'));
  try {
    for (const c of cases) {
      const src = join(root, String(cases.indexOf(c)));
      await mkdir(join(src, 'testing'), { recursive: true });
      await mkdir(dirname(join(src, c.file)), { recursive: true });
      await writeFile(join(src, c.file), c.text + '\n');
      const found = await testingImports(src);
      assert.equal(found.length, c.found ? 1 : 0, `${c.name}: ${JSON.stringify(found)}`);
    }
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
