// The interface's own Persian texts, read from its constants files so the specs compare the exact bytes.
import { readFile } from 'node:fs/promises';

/** Every `export const kName = '...'` (or "...") of a constants file under src/app, by name. */
export async function textsOf(relativePath) {
  const source = await readFile(new URL(`../src/app/${relativePath}`, import.meta.url), 'utf8');
  const out = {};
  for (const [, name, , value] of source.matchAll(/^export const (k\w+) = (['"])((?:(?!\2)[^\\]|\\.)*)\2;$/gm)) {
    out[name] = value.replace(/\\(.)/g, '$1');
  }
  return out;
}
