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
  const source = await readFile(join(kDesktopSrc, 'program', 'command_table.cpp'), 'utf8');
  const table = /std::array<Entry,\s*(\d+)>\s*kTable\{\{([\s\S]*?)\}\};/.exec(source);
  assert.ok(table, 'the command table in program/command_table.cpp');
  const names = [...table[2].matchAll(/\{\s*"([^"]+)"\s*,/g)].map((m) => m[1]);
  return { declared: Number(table[1]), names };
}

/** The framework facilities, its core's and its plug-ins', by name, each with the text of its sources. */
async function facilities() {
  const dirs = ['framework', join('framework', 'plugins')].map((d) => join(kDesktopSrc, d));
  const listed = await Promise.all(dirs.map(async (dir) => (await readdir(dir)).map((f) => join(dir, f))));
  const files = listed.flat().filter((f) => /\.(h|cpp)$/.test(f));
  const texts = new Map(await Promise.all(files.map(async (f) => [f, await readFile(f, 'utf8')])));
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
