// Test page script: receipt pages built from a two-weighing ticket and turned into ESC/POS rasters by
// the page's own engine. Used by the end-to-end suite, the desktop program's receipt tests (bundled
// into their probe) and the raster bench; never part of the production build.
import { DOCUMENT, Injector } from '@angular/core';

import { PLATFORM, realPlatform } from '../src/app/platform/platform';
import { htmlToEscPos, rasterDots, rasterizeReceipt, type Raster } from '../src/app/receipts/escpos-raster';
import { PrintService, RASTER_CONVERTER, rollPreparationPage } from '../src/app/receipts/print-service';
import { LocalStore } from '../src/app/store/local-store';
import type { PrintSettings } from '../src/app/store/rows';
import { receiptPageHtml, sheetReceiptHtml, thermalReceiptHtml } from '../src/app/receipts/receipt-html';
import type { Barname } from '../src/app/tickets/barname';
import { twoWeighingReceipt } from '../src/testing/receipt-fixtures';

/** The non-dialog page of the two-weighing receipt, as the print service sends it for a roll. */
function thermalPage(contentMm = 72, rollMm = 80, fields: Partial<Barname> = {}): string {
  const view = twoWeighingReceipt('thermal', fields);
  return receiptPageHtml(thermalReceiptHtml(view), '', { paper: null, widthMm: rollMm, contentMm }, false);
}

/** A print service of the page's own platform (the desktop program's bridge, or none), printing with `settings`. */
function printService(settings: PrintSettings): PrintService {
  let stored = settings;
  const store = {
    getPrintSettings: async () => stored,
    setPrintSettings: async (next: PrintSettings) => {
      stored = next;
    },
  };
  const injector = Injector.create({
    providers: [
      { provide: LocalStore, useValue: store },
      { provide: PLATFORM, useFactory: realPlatform },
      { provide: DOCUMENT, useValue: document },
      { provide: RASTER_CONVERTER, useValue: () => Promise.resolve(htmlToEscPos) },
      { provide: PrintService, useFactory: () => new PrintService() },
    ],
  });
  return injector.get(PrintService);
}

/**
 * The page with every text hidden (kept in its place) but the text nodes that read `text`, and how many
 * do. Drawn, it shows only where the receipt put that text, and how.
 */
function onlyText(page: string, text: string): { page: string; nodes: number } {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.trim() === text) found.push(node as Text);
  }
  for (const node of found) {
    const shown = doc.createElement('span');
    shown.style.visibility = 'visible';
    node.replaceWith(shown);
    shown.append(node);
  }
  const hide = doc.createElement('style');
  hide.textContent = 'body *{visibility:hidden}';
  doc.head.append(hide);
  return { page: `<!doctype html>${doc.documentElement.outerHTML}`, nodes: found.length };
}

/** The page less its rows (`.row`) whose label starts with `label`. */
function withoutRow(page: string, label: string): string {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  for (const row of Array.from(doc.querySelectorAll('.row'))) {
    if ((row.firstElementChild?.textContent ?? '').startsWith(label)) row.remove();
  }
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

const isBlack = (r: Raster, x: number, y: number): boolean =>
  y < r.height && (r.bits[y * (r.width / 8) + (x >> 3)] & (0x80 >> (x & 7))) !== 0;

/**
 * Whether the roll receipt's raster shows `text` as the page draws it: the receipt drawn once whole and
 * once with only that text showing. `dots` counts the text's black dots, `outside` those of them white
 * in the whole receipt, and `differ` the dots of the text's box where the two drawings differ; a receipt
 * that shows the text has exactly one node of it, dots, and neither outside nor differ.
 */
async function showsText(text: string, contentMm = 72, dpi = 203, drop = ''): Promise<{ nodes: number; dots: number; outside: number; differ: number }> {
  let page = thermalPage(contentMm);
  if (drop !== '') page = withoutRow(page, drop);
  const dots = rasterDots(contentMm, dpi);
  const only = onlyText(page, text);
  const whole = await rasterizeReceipt(page, contentMm, dots);
  const drawn = await rasterizeReceipt(only.page, contentMm, dots);
  let count = 0;
  let outside = 0;
  let top = Infinity, bottom = -1, left = Infinity, right = -1;
  for (let y = 0; y < drawn.height; y++) {
    for (let x = 0; x < drawn.width; x++) {
      if (!isBlack(drawn, x, y)) continue;
      count++;
      if (!isBlack(whole, x, y)) outside++;
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
  }
  let differ = 0;
  for (let y = top; y <= bottom; y++) {
    for (let x = left; x <= right; x++) if (isBlack(drawn, x, y) !== isBlack(whole, x, y)) differ++;
  }
  return { nodes: only.nodes, dots: count, outside, differ };
}

async function sha256(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

const harness = {
  /** Prints the two-weighing receipt through the print service with these settings. */
  print: (settings: PrintSettings, template = 'thermal'): Promise<void> => printService(settings).print(twoWeighingReceipt(template)),
  /** SHA-256 of the bitmap of the roll receipt at `contentMm` and `dpi`, as the raster path draws it. */
  thermalRasterDigest: async (contentMm: number, dpi: number): Promise<string> => {
    const raster = await rasterizeReceipt(thermalPage(contentMm), contentMm, rasterDots(contentMm, dpi));
    return sha256(raster.bits);
  },
  thermalPage,
  showsText,
  /** The dialog page of the sheet receipt. */
  sheetPage: (template = 'a4'): string =>
    receiptPageHtml(sheetReceiptHtml(twoWeighingReceipt(template)), 'bk-sheet', { paper: template === 'a4' ? 'a4' : 'a5', widthMm: 80, contentMm: template === 'a4' ? 194 : 136 }, true),
  /** The ESC/POS job of the two-weighing roll receipt, as an array of byte values. */
  thermalJob: async (contentMm = 72, dpi = 203, fields: Partial<Barname> = {}): Promise<number[]> =>
    Array.from(await htmlToEscPos(thermalPage(contentMm, 80, fields), { widthMm: contentMm, dpi, cut: true })),
  /** Milliseconds to turn the roll receipt into its job, once per run. */
  timeThermalJob: async (runs: number, contentMm = 72, dpi = 203): Promise<number[]> => {
    const page = thermalPage(contentMm);
    const times: number[] = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      await htmlToEscPos(page, { widthMm: contentMm, dpi, cut: true });
      times.push(performance.now() - start);
    }
    return times;
  },
  /** Milliseconds of readying the raster path as the print service's `prepare` does it on an 80 mm roll. */
  timePreparation: async (contentMm = 72, dpi = 203): Promise<number> => {
    const start = performance.now();
    await htmlToEscPos(rollPreparationPage(contentMm, 80), { widthMm: contentMm, dpi, cut: true });
    return performance.now() - start;
  },
  /** How many frames the page holds (the converter removes its own). */
  frames: (): number => document.querySelectorAll('iframe').length,
};

declare global {
  interface Window {
    receiptsHarness: typeof harness;
  }
}

window.receiptsHarness = harness;
document.body.dataset['ready'] = 'true';
