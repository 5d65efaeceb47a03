// Reads an ESC/POS raster job back into its bitmap and checks it with programs we did not write:
// ImageMagick (size, and the box of the black dots, so no stray black row lies below the trim) and
// tesseract with its Persian data (the text on the receipt). Used by the end-to-end suite and, as
// `node e2e/raster-check.mjs JOB OUTDIR`, by the desktop program's receipt tests, where it prints one
// JSON line.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { textsOf } from './texts.mjs';

/**
 * The bitmap of an ESC/POS job written as ESC @, GS v 0 bands, ESC d 4 and an optional GS V 66 0;
 * throws on any other command, a band of another width, or bytes missing.
 */
export function decodeEscPos(job) {
  const bytes = Uint8Array.from(job);
  if (bytes[0] !== 0x1b || bytes[1] !== 0x40) throw new Error('the job does not start with ESC @');
  let at = 2;
  let width = 0;
  const bands = [];
  while (bytes[at] === 0x1d && bytes[at + 1] === 0x76) {
    if (bytes[at + 2] !== 0x30 || bytes[at + 3] !== 0) throw new Error(`GS v 0 with mode ${bytes[at + 3]} at ${at}`);
    const perRow = bytes[at + 4] | (bytes[at + 5] << 8);
    const rows = bytes[at + 6] | (bytes[at + 7] << 8);
    if (width !== 0 && perRow * 8 !== width) throw new Error(`a band ${perRow * 8} dots wide after ${width}`);
    width = perRow * 8;
    const end = at + 8 + perRow * rows;
    if (end > bytes.length) throw new Error('a band runs past the end of the job');
    bands.push({ rows, bits: bytes.subarray(at + 8, end) });
    at = end;
  }
  if (bands.length === 0) throw new Error('the job holds no raster band');
  if (bytes[at] !== 0x1b || bytes[at + 1] !== 0x64 || bytes[at + 2] !== 4) throw new Error(`no ESC d 4 at ${at}`);
  at += 3;
  let cut = false;
  if (at < bytes.length) {
    const tail = Array.from(bytes.subarray(at));
    if (tail.join(',') !== '29,86,66,0') throw new Error(`unexpected bytes after the feed: ${tail.slice(0, 8)}`);
    cut = true;
  }
  const height = bands.reduce((sum, band) => sum + band.rows, 0);
  const bits = new Uint8Array((width / 8) * height);
  let offset = 0;
  for (const band of bands) {
    bits.set(band.bits, offset);
    offset += band.bits.length;
  }
  return { width, height, bits, cut, bandRows: bands.map((band) => band.rows) };
}

/** SHA-256 of the bitmap's bytes, in hex. */
export function bitsDigest(bits) {
  return createHash('sha256').update(bits).digest('hex');
}

/** The bitmap as a binary PBM file: its bit layout is the raster's (leftmost dot high, 1 black). */
export function toPbm({ width, height, bits }) {
  return Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`), Buffer.from(bits)]);
}

// tesseract's OpenMP threads spin against each other on a busy machine (a page took over a minute at
// load 30); one thread reads a receipt in about a second.
function run(command, args) {
  const env = { ...process.env, OMP_THREAD_LIMIT: '1' };
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000, env });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr || result.error}`);
  return result.stdout.trim();
}

/**
 * Checks a raster in `dir`: ImageMagick's size of the PBM, the box of its black dots (`inkBottom` is
 * the row after the last black one), and the text tesseract reads from it (2× scaled, with a border).
 */
export function inspectRaster(raster, dir, name = 'receipt') {
  const pbm = join(dir, `${name}.pbm`);
  const png = join(dir, `${name}.png`);
  writeFileSync(pbm, toPbm(raster));
  const [width, height] = run('identify', ['-format', '%w %h', pbm]).split(' ').map(Number);
  // %@ is the box that -trim would keep: everything that is not the white of the corners.
  const box = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(run('convert', [pbm, '-format', '%@', 'info:']));
  const inkTop = box ? Number(box[4]) : null;
  const inkBottom = box ? Number(box[4]) + Number(box[2]) : null;
  run('convert', [pbm, '-scale', '200%', '-bordercolor', 'white', '-border', '24', png]);
  const text = run('tesseract', [png, 'stdout', '-l', 'fas', '--psm', '6']);
  return { width, height, inkTop, inkBottom, text, lines: text.split('\n').filter((line) => line.trim() !== ''), png };
}

const kTexts = await textsOf('receipts/texts.ts');

/**
 * What tesseract must read from a receipt: the title and the words of the number and net-weight lines.
 * Debian's Persian model reads the words reliably, but its reading of Persian digits at receipt sizes
 * differs from machine to machine (۲ for ۳, ۴ for ۸, a group lost), so digits are proven by drawing
 * instead (the receipts harness's `showsText`, and the desktop tests' bitmap digest).
 */
export function receiptReading(seen) {
  const net = kTexts.kRowNet.split(' ')[1];
  return {
    title: seen.lines.some((line) => line.includes(kTexts.kTitle)),
    number: seen.lines.some((line) => line.startsWith(kTexts.kRowNumber) && !line.startsWith(kTexts.kRowPlate)),
    net: seen.lines.some((line) => line.includes(net)),
  };
}

/** Fails unless tesseract read the receipt's title, number and net weight lines (see `receiptReading`). */
export function assertReadsAsReceipt(seen) {
  const reading = receiptReading(seen);
  if (!reading.title || !reading.number || !reading.net) {
    throw new Error(`tesseract did not read the receipt (${JSON.stringify(reading)}):\n${seen.text}`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [job, dir] = process.argv.slice(2);
  const raster = decodeEscPos(readFileSync(job));
  const seen = inspectRaster(raster, dir);
  console.log(
    JSON.stringify({ ...seen, reading: receiptReading(seen), cut: raster.cut, bandRows: raster.bandRows, digest: bitsDigest(raster.bits) }),
  );
}
