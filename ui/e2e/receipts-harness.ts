// Test page script: receipt pages built from a two-weighing ticket and turned into ESC/POS rasters by
// the page's own engine. Used by the end-to-end suite, the desktop program's receipt tests (bundled
// into their probe) and the raster bench; never part of the production build.
import { htmlToEscPos } from '../src/app/receipts/escpos-raster';
import { receiptPageHtml, sheetReceiptHtml, thermalReceiptHtml } from '../src/app/receipts/receipt-html';
import type { Barname } from '../src/app/tickets/barname';
import { twoWeighingReceipt } from '../src/app/receipts/receipt-fixtures';

/** The non-dialog page of the two-weighing receipt, as the print service sends it for a roll. */
function thermalPage(contentMm = 72, rollMm = 80, fields: Partial<Barname> = {}): string {
  const view = twoWeighingReceipt('thermal', fields);
  return receiptPageHtml(thermalReceiptHtml(view), '', { paper: null, widthMm: rollMm, contentMm }, false);
}

const harness = {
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
