import { DOCUMENT, Injectable, InjectionToken, inject } from '@angular/core';

import { PLATFORM } from '../platform/platform';
import { toPersianDigits } from '../shared/format';
import { LocalStore } from '../store/local-store';
import type { PrintSettings } from '../store/rows';
import { PrinterInfo, listPrinters, printHtml, printHtmlInDialog, printRaw, printerInfo } from './printer-commands';
import { ReceiptPageLayout, ReceiptPaper, receiptPageHtml, sheetReceiptHtml, thermalReceiptHtml } from './receipt-html';
import type { ReceiptView } from './receipt-view';
import type { EscPosOptions } from './escpos-raster';
import {
  kBrand,
  kCancelled,
  kDiscount,
  kProgramDialogFailedWarning,
  kRasterFailedWarning,
  kRowDestination,
  kRowDriver,
  kRowGoods,
  kRowNote,
  kRowOperator,
  kRowVehicleType,
  kSettlementNaghdi,
  kSilentFailedWarning,
  kTitle,
  kWalkIn,
} from './texts';

/** Converts a receipt page into an ESC/POS raster job. */
export type HtmlToEscPos = (html: string, options: EscPosOptions) => Promise<Uint8Array>;

/** Loads the raster converter on first use; a separate chunk, since only roll printers need it. */
export const RASTER_CONVERTER = new InjectionToken<() => Promise<HtmlToEscPos>>('RasterConverter', {
  providedIn: 'root',
  factory: () => () => import('./escpos-raster').then((m) => m.htmlToEscPos),
});

/** Content widths in millimetres. */
export const kRollContent80Mm = 72;
export const kRollContent58Mm = 48;
export const kA4ContentMm = 194;
export const kA5ContentMm = 136;
/** A driver's width must exceed this to count. */
export const kMinDriverWidthMm = 20;
/** The widest paper of a roll printer. */
export const kMaxRollPaperMm = 82;
/** Lowest driver resolution used for the raster, and the resolution used below it. */
export const kMinRasterDpi = 150;
export const kFallbackDpi = 203;
const kDefaultRollWidthMm = 80;
// How long the dialog frame stays after the dialog closed, and at most after print() was called.
const kDialogRemoveAfterMs = 300;
const kDialogBackstopMs = 4000;

const kVirtualPrinterWords = ['pdf', 'onenote', 'xps', 'fax', 'anydesk', 'nitro', 'foxit', 'microsoft print', 'send to'];

/**
 * A roll receipt of the real template filled with the receipts' own labels and Persian digits, in
 * every size and weight the template draws: converted once ahead of the first receipt, so that what
 * a first conversion pays for (the first drawn image, the fonts at the receipt's sizes, the first
 * canvas read-back, compiling the threshold loop) is paid before a receipt waits for it.
 */
export function rollPreparationPage(contentMm: number, rollMm: number): string {
  const digits = toPersianDigits('1234567890');
  const weighing = { kg: toPersianDigits('24,450'), date: toPersianDigits('1404/12/29'), time: toPersianDigits('23:59'), manual: true };
  const view: ReceiptView = {
    title: kTitle,
    companyName: kBrand,
    dastgahName: kRowGoods,
    shomare: digits,
    tarikh: weighing.date,
    saat: weighing.time,
    plate: digits,
    driver: kRowDriver,
    noeKhodro: kRowVehicleType,
    customer: kWalkIn,
    kala: kRowGoods,
    maghsad: kRowDestination,
    por: weighing,
    khali: { ...weighing, manual: false },
    vaznKhales: weighing.kg,
    meghdar: digits,
    mablaghVahed: digits,
    moneyLines: [{ label: kDiscount, amount: digits }],
    jam: digits,
    daryafti: digits,
    settlement: kSettlementNaghdi,
    karbarName: kRowOperator,
    yaddasht: kRowNote,
    cancelled: true,
    cancelReason: kCancelled,
    template: 'thermal',
  };
  return receiptPageHtml(thermalReceiptHtml(view), '', { paper: null, widthMm: rollMm, contentMm }, false);
}

/** Whether the driver describes a roll printer: paper over 20 mm and at most 82 mm, and not a virtual printer. */
export function isRollPrinter(info: PrinterInfo | null | undefined): boolean {
  if (!info || typeof info.paperWidthMm !== 'number') return false;
  if (!(info.paperWidthMm > kMinDriverWidthMm && info.paperWidthMm <= kMaxRollPaperMm)) return false;
  const name = String(info.name ?? '').toLowerCase();
  return !kVirtualPrinterWords.some((word) => name.includes(word));
}

/** The content width of a roll: 48 mm on a 58 mm roll, 72 mm on any other. */
export function rollContentMm(rollWidthMm: number): number {
  return rollWidthMm === 58 ? kRollContent58Mm : kRollContent80Mm;
}

/** The printer a template goes to: the receipt printer for "thermal", else the sheet printer; null for the default. */
export function printerForTemplate(template: string, settings: PrintSettings): string | null {
  const name = template === 'thermal' ? settings.receiptPrinter : settings.sheetPrinter;
  return typeof name === 'string' && name !== '' ? name : null;
}

/** A sheet template's paper: "a4" for "a4", "a5" for anything else. */
export function sheetPaper(template: string): ReceiptPaper {
  return template === 'a4' ? 'a4' : 'a5';
}

/** The driver's resolution for the raster, or 203 dpi when it gives none of at least 150. */
function rasterDpi(info: PrinterInfo): number {
  return typeof info.dpi === 'number' && info.dpi >= kMinRasterDpi ? info.dpi : kFallbackDpi;
}

/** The roll width of the settings, as a finite positive number (80 when the stored value is not one). */
function rollWidthOf(settings: PrintSettings): number {
  const width = settings.receiptWidthMm;
  return typeof width === 'number' && Number.isFinite(width) && width > 0 ? width : kDefaultRollWidthMm;
}

/**
 * The interface's one way to print a receipt: an ESC/POS raster to a roll printer, else the silent
 * page print of the desktop program, else the print dialog. Inside the desktop program the dialog is
 * the program's, over a print window of its own, since a dialog opened by this page's print() would
 * stop the page (the live weight, plates, pushes) until it closed. Outside the desktop program only
 * the page's dialog exists. Printer metrics are asked once per printer name until `forgetDriverInfo`.
 */
@Injectable({ providedIn: 'root' })
export class PrintService {
  private readonly store = inject(LocalStore);
  private readonly platform = inject(PLATFORM);
  private readonly document = inject(DOCUMENT);
  private readonly loadConverter = inject(RASTER_CONVERTER);
  private readonly driverInfo = new Map<string, PrinterInfo | null>();
  private prepared = false;

  /**
   * Readies the raster path once, off the operator's way: in the desktop program with a roll printer
   * as the receipt printer, asks for its metrics, loads the converter and converts the preparation
   * page at the receipt's width and resolution, throwing the job away. Never fails; what it could not
   * do the first receipt does.
   */
  async prepare(): Promise<void> {
    if (this.prepared || !this.platform.desktop) return;
    this.prepared = true;
    try {
      const settings = await this.store.getPrintSettings();
      const info = await this.infoFor(settings.receiptPrinter);
      if (info === null || !isRollPrinter(info)) return;
      const contentMm = await this.thermalContentMm(settings);
      const convert = await this.loadConverter();
      await convert(rollPreparationPage(contentMm, rollWidthOf(settings)), { widthMm: contentMm, dpi: rasterDpi(info), cut: true });
    } catch {
      // The first receipt converts on its own and falls back as usual.
    }
  }

  /** Prints one receipt; fails only when the print settings cannot be read. */
  async print(view: ReceiptView): Promise<void> {
    const settings = await this.store.getPrintSettings();
    if (view.template === 'thermal') {
      const layout: ReceiptPageLayout = {
        paper: null,
        widthMm: rollWidthOf(settings),
        contentMm: await this.thermalContentMm(settings),
      };
      await this.printJob(thermalReceiptHtml(view), '', layout, settings, view);
      return;
    }
    const paper = sheetPaper(view.template);
    const layout: ReceiptPageLayout = {
      paper,
      widthMm: rollWidthOf(settings),
      contentMm: paper === 'a4' ? kA4ContentMm : kA5ContentMm,
    };
    await this.printJob(sheetReceiptHtml(view), 'bk-sheet', layout, settings, view);
  }

  /** The stored print settings over the defaults (for the settings page). */
  settings(): Promise<PrintSettings> {
    return this.store.getPrintSettings();
  }

  /**
   * Stores the print settings whole and forgets every printer's metrics, so the next print asks again;
   * the next `prepare` readies the path for the printers now set.
   */
  async saveSettings(settings: PrintSettings): Promise<void> {
    await this.store.setPrintSettings(settings);
    this.forgetDriverInfo();
    this.prepared = false;
  }

  /** The installed printers' names; empty outside the desktop program or when the spooler cannot be asked. */
  async listPrinters(): Promise<string[]> {
    if (!this.platform.desktop) return [];
    try {
      const names = await listPrinters(this.platform);
      return Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [];
    } catch {
      return [];
    }
  }

  /** Forgets every printer's metrics; called after any change of a print setting. */
  forgetDriverInfo(): void {
    this.driverInfo.clear();
  }

  /** The metrics of a printer (empty name: the default one), asked once; null when asking failed. */
  async infoFor(name: string): Promise<PrinterInfo | null> {
    const key = typeof name === 'string' ? name : '';
    if (!this.driverInfo.has(key)) {
      let info: PrinterInfo | null;
      try {
        info = await printerInfo(this.platform, key);
      } catch {
        info = null;
      }
      this.driverInfo.set(key, info);
    }
    return this.driverInfo.get(key) ?? null;
  }

  /** The content width of a roll receipt: the driver's printable width when it fits the roll, else 72 or 48 mm. */
  async thermalContentMm(settings: PrintSettings): Promise<number> {
    const roll = rollWidthOf(settings);
    const base = rollContentMm(roll);
    if (!this.platform.desktop) return base;
    const info = await this.infoFor(settings.receiptPrinter);
    const printable = info?.printableWidthMm;
    if (typeof printable === 'number' && printable > kMinDriverWidthMm && printable <= roll) return printable;
    return base;
  }

  /** Runs the fallback chain for one page: raster (rolls only), silent page print, dialog. */
  async printJob(
    body: string,
    bodyClass: string,
    layout: ReceiptPageLayout,
    settings: PrintSettings,
    view: ReceiptView,
  ): Promise<void> {
    if (!this.platform.desktop) {
      await this.printViaDialog(receiptPageHtml(body, bodyClass, layout, true));
      return;
    }
    const page = receiptPageHtml(body, bodyClass, layout, false);
    const printer = printerForTemplate(view.template, settings);
    if (layout.paper === null) {
      const info = await this.infoFor(settings.receiptPrinter);
      if (info !== null && isRollPrinter(info)) {
        try {
          const convert = await this.loadConverter();
          const bytes = await convert(page, { widthMm: layout.contentMm, dpi: rasterDpi(info), cut: true });
          await printRaw(this.platform, printer, bytes);
          return;
        } catch (error) {
          console.warn(kRasterFailedWarning, error);
        }
      }
    }
    try {
      await printHtml(this.platform, page, printer, layout.contentMm);
      return;
    } catch (error) {
      console.warn(kSilentFailedWarning, error);
    }
    try {
      await printHtmlInDialog(this.platform, page, printer, layout.contentMm);
    } catch (error) {
      // Only when the program cannot show its dialog does this page open one.
      console.warn(kProgramDialogFailedWarning, error);
      await this.printViaDialog(receiptPageHtml(body, bodyClass, layout, true));
    }
  }

  /**
   * Prints a page through the print dialog from a hidden frame. The frame's print() is called once the
   * page and its fonts are ready; the frame is removed 300 ms after the dialog closed, or 4 s after
   * print() at the latest. Never fails.
   */
  printViaDialog(html: string): Promise<void> {
    const doc = this.document;
    const frame = doc.createElement('iframe');
    frame.setAttribute('style', 'position:fixed;right:0;bottom:0;width:0;height:0;border:0');
    doc.body.appendChild(frame);
    const frameDoc = frame.contentDocument;
    if (!frameDoc) {
      frame.remove();
      return Promise.resolve();
    }
    frameDoc.open();
    frameDoc.write(html);
    frameDoc.close();
    const win = frame.contentWindow;
    let removal: ReturnType<typeof setTimeout> | undefined;
    return new Promise<void>((resolve) => {
      const finish = () => {
        clearTimeout(removal);
        removal = setTimeout(() => frame.remove(), kDialogRemoveAfterMs);
        resolve();
      };
      if (!win) {
        finish();
        return;
      }
      win.addEventListener('afterprint', finish, { once: true });
      void pageReady(win, frameDoc).then(() => {
        try {
          win.focus();
          win.print();
        } catch (error) {
          console.warn(kSilentFailedWarning, error);
        }
        setTimeout(finish, kDialogBackstopMs);
      });
    });
  }
}

/** Resolves once the frame's document has loaded (at most 4 s) and its fonts are ready (a failure is ignored). */
async function pageReady(win: Window, doc: Document): Promise<void> {
  if (doc.readyState !== 'complete') {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, kDialogBackstopMs);
      win.addEventListener(
        'load',
        () => {
          clearTimeout(timer);
          resolve();
        },
        { once: true },
      );
    });
  }
  try {
    await doc.fonts?.ready;
  } catch {
    // Printing goes on with whatever fonts arrived.
  }
}
