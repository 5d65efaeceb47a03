// Test page script: receipt pages built from a two-weighing ticket and turned into ESC/POS rasters by
// the page's own engine. Used by the end-to-end suite, the desktop program's receipt tests (bundled
// into their probe) and the raster bench; never part of the production build.
import { DOCUMENT, Injector } from '@angular/core';

import { PLATFORM, realPlatform } from '../src/app/platform/platform';
import { htmlToEscPos, rasterDots, rasterizeReceipt } from '../src/app/receipts/escpos-raster';
import { PrintService, RASTER_CONVERTER } from '../src/app/receipts/print-service';
import { LocalStore } from '../src/app/store/local-store';
import type { PrintSettings } from '../src/app/store/rows';
import { receiptPageHtml, sheetReceiptHtml, thermalReceiptHtml } from '../src/app/receipts/receipt-html';
import type { Barname } from '../src/app/tickets/barname';
import { twoWeighingReceipt } from '../src/app/receipts/receipt-fixtures';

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
