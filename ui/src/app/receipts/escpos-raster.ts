// A receipt page as one ESC/POS raster job: the page laid out off screen at the printed width, drawn
// into a canvas at the printer's dot resolution, thresholded to 1 bit, trimmed below the last black
// row and wrapped in initialise, GS v 0 bands, feed and cut. Loaded only when a roll printer needs it.
import { kWidthTooSmall } from './texts';

/** How the page is printed: content width, printer resolution, black threshold, whether to cut. */
export interface EscPosOptions {
  widthMm: number;
  dpi: number;
  /** Lightness below which a dot is black; 160 by default. */
  threshold?: number;
  cut: boolean;
}

/** A 1-bit image: `height` rows of `width` / 8 bytes, the leftmost dot in the top bit, a set bit black. */
export interface Raster {
  width: number;
  height: number;
  bits: Uint8Array;
}

export const kDefaultThreshold = 160;
/** Rows per GS v 0 command. */
export const kBandRows = 240;
/** White rows kept below the last black row. */
export const kTrimMarginRows = 16;
/** The narrowest line the converter prints, in dots. */
export const kMinDots = 128;

/** The line width in dots, rounded down to whole bytes; fails with "printed width too small" below 128. */
export function rasterDots(widthMm: number, dpi: number): number {
  const dots = Math.floor(((widthMm / 25.4) * dpi) / 8) * 8;
  if (!(dots >= kMinDots)) throw new Error(kWidthTooSmall);
  return dots;
}

/**
 * The page's style text for the render root: @page rules removed, "html, body" and every other whole
 * word "body" made ".rr", so the body's width, padding, font and colour land on the root.
 */
export function rewriteStyles(css: string): string {
  return css
    .replace(/@page\s*\{[^{}]*\}/g, '')
    .replace(/\bhtml\s*,\s*body\b/g, '.rr')
    .replace(/\bbody\b/g, '.rr');
}

/**
 * Thresholds RGBA pixels (`dots` × `rows`) over white into 1-bit rows and trims them 16 rows below the
 * last black row (a blank page keeps 17 rows).
 */
export function thresholdPixels(rgba: Uint8ClampedArray | Uint8Array, dots: number, rows: number, threshold = kDefaultThreshold): Raster {
  const bytesPerRow = dots / 8;
  const bits = new Uint8Array(bytesPerRow * rows);
  let lastBlack = 0;
  for (let y = 0; y < rows; y++) {
    const rowStart = y * dots * 4;
    const out = y * bytesPerRow;
    let black = false;
    for (let x = 0; x < dots; x++) {
      const i = rowStart + x * 4;
      const lightness = 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
      const v = 255 - (rgba[i + 3] / 255) * (255 - lightness);
      if (v < threshold) {
        bits[out + (x >> 3)] |= 0x80 >> (x & 7);
        black = true;
      }
    }
    if (black) lastBlack = y;
  }
  const height = Math.min(rows, lastBlack + 1 + kTrimMarginRows);
  return { width: dots, height, bits: bits.subarray(0, bytesPerRow * height) };
}

/** The ESC/POS job of a raster: ESC @, GS v 0 bands of at most 240 rows, ESC d 4, and GS V 66 0 when cutting. */
export function escPosRasterBytes(raster: Raster, cut: boolean): Uint8Array {
  const bytesPerRow = raster.width / 8;
  const bands = Math.max(1, Math.ceil(raster.height / kBandRows));
  const total = 2 + bands * 8 + bytesPerRow * raster.height + 3 + (cut ? 4 : 0);
  const out = new Uint8Array(total);
  let at = 0;
  const put = (...values: number[]) => {
    for (const v of values) out[at++] = v;
  };
  put(0x1b, 0x40);
  for (let band = 0; band < bands; band++) {
    const top = band * kBandRows;
    const count = Math.min(kBandRows, raster.height - top);
    put(0x1d, 0x76, 0x30, 0x00, bytesPerRow & 0xff, bytesPerRow >> 8, count & 0xff, count >> 8);
    out.set(raster.bits.subarray(top * bytesPerRow, (top + count) * bytesPerRow), at);
    at += count * bytesPerRow;
  }
  put(0x1b, 0x64, 0x04);
  if (cut) put(0x1d, 0x56, 0x42, 0x00);
  return out;
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('image could not be read'));
    reader.readAsDataURL(blob);
  });
}

/**
 * Writes every image of `root` with a source that is not yet a data URL back as a data URL, since an
 * SVG image may load nothing from outside; an image that cannot be fetched or read is removed.
 */
export async function inlineImages(root: Element): Promise<void> {
  const images = Array.from(root.querySelectorAll('img')).filter((img) => {
    const src = img.getAttribute('src') ?? '';
    return src !== '' && !src.startsWith('data:');
  });
  await Promise.all(
    images.map(async (img) => {
      try {
        const response = await fetch(img.getAttribute('src') as string);
        if (!response.ok) throw new Error(`image answered ${response.status}`);
        img.setAttribute('src', await readAsDataUrl(await response.blob()));
      } catch {
        img.remove();
      }
    }),
  );
}

function imagesSettled(root: Element): Promise<unknown> {
  const pending = Array.from(root.querySelectorAll('img')).filter((img) => !img.complete);
  return Promise.all(
    pending.map(
      (img) =>
        new Promise((done) => {
          img.addEventListener('load', done, { once: true });
          img.addEventListener('error', done, { once: true });
        }),
    ),
  );
}

function decodeImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('the receipt image did not decode'));
    image.src = url;
  });
}

const kXhtml = 'http://www.w3.org/1999/xhtml';
const kSvg = 'http://www.w3.org/2000/svg';

/** Lays the page out off screen at `widthMm`, draws it `dots` wide and thresholds it into a trimmed raster. */
export async function rasterizeReceipt(html: string, widthMm: number, dots: number, threshold = kDefaultThreshold): Promise<Raster> {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  const styleText = rewriteStyles(
    Array.from(parsed.querySelectorAll('style'))
      .map((s) => s.textContent ?? '')
      .join('\n'),
  );
  const bodyClass = parsed.body.getAttribute('class') ?? '';
  await inlineImages(parsed.body);

  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute(
    'style',
    `position:fixed;left:-10000px;top:0;width:${widthMm}mm;height:10px;border:0;visibility:hidden`,
  );
  document.body.appendChild(frame);
  try {
    const doc = frame.contentDocument;
    if (!doc) throw new Error('the render frame has no document');
    doc.open();
    doc.write('<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8"></head><body style="margin:0"></body></html>');
    doc.close();

    const root = doc.createElementNS(kXhtml, 'div') as HTMLDivElement;
    root.setAttribute('class', `rr ${bodyClass}`.trim());
    root.setAttribute('dir', 'rtl');
    root.setAttribute('lang', 'fa');
    const style = doc.createElementNS(kXhtml, 'style');
    style.textContent = styleText;
    root.appendChild(style);
    for (const node of Array.from(parsed.body.childNodes)) root.appendChild(doc.importNode(node, true));
    doc.body.appendChild(root);

    try {
      await doc.fonts.ready;
    } catch {
      // Drawing goes on with whatever fonts arrived.
    }
    await imagesSettled(root);

    const w = root.getBoundingClientRect().width;
    const h = Math.ceil(root.scrollHeight);
    if (!(w > 0)) throw new Error('the receipt has no width');
    const rows = Math.max(8, Math.ceil(h * (dots / w)));

    const markup = new XMLSerializer().serializeToString(root);
    const svg =
      `<svg xmlns="${kSvg}" width="${dots}" height="${rows}" viewBox="0 0 ${w} ${h}">` +
      `<foreignObject x="0" y="0" width="${w}" height="${h}">${markup}</foreignObject></svg>`;
    const image = await decodeImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`);

    const canvas = document.createElement('canvas');
    canvas.width = dots;
    canvas.height = rows;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error('no 2D canvas');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, dots, rows);
    context.drawImage(image, 0, 0, dots, rows);
    const pixels = context.getImageData(0, 0, dots, rows).data;
    return thresholdPixels(pixels, dots, rows, threshold);
  } finally {
    frame.remove();
  }
}

/** The ESC/POS job of a receipt page (the non-dialog variant of the page wrapper). */
export async function htmlToEscPos(html: string, options: EscPosOptions): Promise<Uint8Array> {
  const dots = rasterDots(options.widthMm, options.dpi);
  const raster = await rasterizeReceipt(html, options.widthMm, dots, options.threshold ?? kDefaultThreshold);
  return escPosRasterBytes(raster, options.cut);
}
