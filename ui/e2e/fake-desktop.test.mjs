// The fake desktop program plays the program's commands and no others: its command names are read
// against the program's command table and the framework facilities in the desktop sources, so
// neither can change without the other.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { desktopCommands } from './fake-desktop.mjs';

const kDesktopSrc = new URL('../../desktop/src/', import.meta.url).pathname;

/** The names of the program's own command table, and the size its array is declared with. */
async function commandTable() {
  const source = await readFile(join(kDesktopSrc, 'lib', 'dispatch.cpp'), 'utf8');
  const table = /std::array<Entry,\s*(\d+)>\s*kTable\{\{([\s\S]*?)\}\};/.exec(source);
  assert.ok(table, 'the command table in lib/dispatch.cpp');
  const names = [...table[2].matchAll(/\{\s*"([^"]+)"\s*,/g)].map((m) => m[1]);
  return { declared: Number(table[1]), names };
}

/** The framework facilities by name, each with the text of the sources that define it. */
async function facilities() {
  const dir = join(kDesktopSrc, 'framework');
  const files = (await readdir(dir)).filter((f) => /\.(h|cpp)$/.test(f));
  const texts = new Map(await Promise.all(files.map(async (f) => [f, await readFile(join(dir, f), 'utf8')])));
  const found = new Map();
  for (const [file, text] of texts) {
    for (const m of text.matchAll(/Name\(\) const override \{ return "([^"]+)"; \}/g)) {
      const stem = file.replace(/\.(h|cpp)$/, '');
      found.set(m[1], (texts.get(`${stem}.h`) ?? '') + (texts.get(`${stem}.cpp`) ?? ''));
    }
  }
  return found;
}

const fakeNames = () => Object.keys(desktopCommands({ printers: [], secrets: new Map(), jobs: [] }, {}));

test("the fake's own commands are exactly the program's command table", async () => {
  const { declared, names } = await commandTable();
  assert.equal(names.length, declared, 'every entry of the table was read');
  const own = fakeNames().filter((name) => !name.startsWith('plugin:'));
  assert.deepEqual([...own].sort(), [...names].sort());
});

test('every facility command the fake answers is one the framework offers', async () => {
  const offered = await facilities();
  assert.ok(offered.has('app') && offered.has('window'), 'the built-in facilities were found');
  const calls = fakeNames().filter((name) => name.startsWith('plugin:'));
  assert.ok(calls.length > 0);
  for (const name of calls) {
    const [, group, op] = /^plugin:([^|]+)\|(.+)$/.exec(name) ?? [];
    assert.ok(offered.has(group), `${name}: the framework has a facility "${group}"`);
    assert.ok(offered.get(group).includes(`"${op}"`), `${name}: the facility "${group}" handles "${op}"`);
  }
});
