import { Raster, escPosRasterBytes, htmlToEscPos, rasterDots, rewriteStyles, thresholdPixels } from './escpos-raster';
import { kWidthTooSmall } from './texts';

describe('rasterDots', () => {
  it.each<[number, number, number]>([
    [72, 203, 568],
    [48, 203, 376],
    [72.1, 203, 576],
    [72, 180, 504],
    [194, 300, 2288],
  ])('%s mm at %s dpi gives %s dots', (mm, dpi, dots) => {
    expect(rasterDots(mm, dpi)).toBe(dots);
  });

  it.each<[number, number]>([
    [15, 203],
    [Number.NaN, 203],
    [72, 0],
  ])('%s mm at %s dpi is too small', (mm, dpi) => {
    expect(() => rasterDots(mm, dpi)).toThrow(kWidthTooSmall);
  });

  it('refuses before drawing anything', async () => {
    const frames = document.querySelectorAll('iframe').length;
    await expect(htmlToEscPos('<p>x</p>', { widthMm: 15, dpi: 203, cut: true })).rejects.toThrow(kWidthTooSmall);
    expect(document.querySelectorAll('iframe').length).toBe(frames);
  });
});

describe('rewriteStyles', () => {
  it.each<[string, string, string]>([
    ['drops @page rules', '@page{size:80mm auto;margin:0}*{x:1}@page  {margin:6mm}', '*{x:1}'],
    ['html, body becomes the root', 'html,body{margin:0}html ,\n body{a:b}', '.rr{margin:0}.rr{a:b}'],
    ['body becomes the root', 'body{width:72mm} body.bk-sheet td{x:y}', '.rr{width:72mm} .rr.bk-sheet td{x:y}'],
    ['tbody and bodyx stay', 'tbody{a:b}.bodyx{c:d}', 'tbody{a:b}.bodyx{c:d}'],
    ['html alone stays', 'html{a:b}', 'html{a:b}'],
  ])('%s', (_name, css, expected) => {
    expect(rewriteStyles(css)).toBe(expected);
  });
});

/** RGBA pixels of `rows` × `dots`, white and opaque, with `paint` setting some of them. */
function pixels(dots: number, rows: number, paint: (set: (x: number, y: number, rgba: number[]) => void) => void): Uint8ClampedArray {
  const data = new Uint8ClampedArray(dots * rows * 4).fill(255);
  paint((x, y, rgba) => data.set(rgba, (y * dots + x) * 4));
  return data;
}

function bitsOf(r: Raster): string[] {
  const bytesPerRow = r.width / 8;
  const out: string[] = [];
  for (let y = 0; y < r.height; y++) {
    out.push(Array.from(r.bits.subarray(y * bytesPerRow, (y + 1) * bytesPerRow), (b) => b.toString(2).padStart(8, '0')).join(' '));
  }
  return out;
}

describe('thresholdPixels', () => {
  it.each<[string, number[], boolean]>([
    ['pure black', [0, 0, 0, 255], true],
    ['dark grey 159', [159, 159, 159, 255], true],
    ['grey at the threshold is white', [160, 160, 160, 255], false],
    ['light grey', [200, 200, 200, 255], false],
    ['pure red is dark enough', [255, 0, 0, 255], true],
    ['transparent black is white', [0, 0, 0, 0], false],
    ['half-transparent black', [0, 0, 0, 128], true],
    ['a third-transparent black', [0, 0, 0, 85], false],
  ])('%s', (_name, rgba, black) => {
    const r = thresholdPixels(pixels(8, 1, (set) => set(0, 0, rgba)), 8, 1);
    expect(r.bits[0]).toBe(black ? 0x80 : 0);
  });

  it('puts the leftmost dot in the top bit, row after row', () => {
    const r = thresholdPixels(
      pixels(16, 2, (set) => {
        set(0, 0, [0, 0, 0, 255]);
        set(9, 0, [0, 0, 0, 255]);
        set(15, 1, [0, 0, 0, 255]);
      }),
      16,
      2,
    );
    expect(bitsOf(r)).toEqual(['10000000 01000000', '00000000 00000001']);
  });

  it('takes another threshold when given one', () => {
    const grey = pixels(8, 1, (set) => set(0, 0, [200, 200, 200, 255]));
    expect(thresholdPixels(grey, 8, 1, 201).bits[0]).toBe(0x80);
  });

  it.each<[string, number, number | null, number]>([
    ['keeps 16 white rows below the last black row', 100, 10, 27],
    ['a black last row keeps every row', 40, 39, 40],
    ['a blank page keeps 17 rows', 100, null, 17],
    ['a blank short page keeps all of it', 8, null, 8],
  ])('%s', (_name, rows, black, height) => {
    const r = thresholdPixels(pixels(8, rows, (set) => black !== null && set(3, black, [0, 0, 0, 255])), 8, rows);
    expect(r.height).toBe(height);
    expect(r.bits.length).toBe(height);
  });
});

describe('escPosRasterBytes', () => {
  function raster(width: number, height: number): Raster {
    const bits = new Uint8Array((width / 8) * height);
    for (let i = 0; i < bits.length; i++) bits[i] = i % 251;
    return { width, height, bits };
  }

  /** The job's commands: raster bands as [rows, bytes], others by their bytes. */
  function commands(job: Uint8Array): (string | [number, number])[] {
    const out: (string | [number, number])[] = [];
    let at = 0;
    while (at < job.length) {
      if (job[at] === 0x1d && job[at + 1] === 0x76) {
        const perRow = job[at + 4] | (job[at + 5] << 8);
        const rows = job[at + 6] | (job[at + 7] << 8);
        out.push([rows, perRow]);
        at += 8 + perRow * rows;
      } else {
        const size = job[at] === 0x1d ? 4 : job[at + 1] === 0x40 ? 2 : 3;
        out.push(Array.from(job.subarray(at, at + size), (b) => b.toString(16).padStart(2, '0')).join(' '));
        at += size;
      }
    }
    return out;
  }

  it.each<[string, number, number, boolean, (string | [number, number])[]]>([
    ['one band with a cut', 568, 100, true, ['1b 40', [100, 71], '1b 64 04', '1d 56 42 00']],
    ['three bands, the last with the rest', 576, 500, true, ['1b 40', [240, 72], [240, 72], [20, 72], '1b 64 04', '1d 56 42 00']],
    ['exactly two bands without a cut', 376, 480, false, ['1b 40', [240, 47], [240, 47], '1b 64 04']],
    ['a blank page still has a band', 568, 17, true, ['1b 40', [17, 71], '1b 64 04', '1d 56 42 00']],
  ])('%s', (_name, width, height, cut, expected) => {
    const r = raster(width, height);
    const job = escPosRasterBytes(r, cut);
    expect(commands(job)).toEqual(expected);
    const bands = Math.ceil(height / 240);
    expect(job.length).toBe(2 + bands * 8 + r.bits.length + 3 + (cut ? 4 : 0));
  });

  it('carries the bits in order after each header', () => {
    const r = raster(2048, 250);
    const job = escPosRasterBytes(r, false);
    expect(Array.from(job.subarray(2, 10))).toEqual([0x1d, 0x76, 0x30, 0x00, 0x00, 0x01, 240, 0]);
    expect(job.subarray(10, 10 + 256 * 240)).toEqual(r.bits.subarray(0, 256 * 240));
    const second = 10 + 256 * 240;
    expect(Array.from(job.subarray(second, second + 8))).toEqual([0x1d, 0x76, 0x30, 0x00, 0x00, 0x01, 10, 0]);
    expect(job.subarray(second + 8, second + 8 + 2560)).toEqual(r.bits.subarray(256 * 240));
  });
});
