// What the weighing page reads and drives outside its own area, each behind a token with the real
// provider as its default: the synchronisation marks, the focused element and the receipt printer
// (the receipt's view model handed to the print service).

import { DOCUMENT, InjectionToken, inject } from '@angular/core';

import { PrintService } from '../../receipts/print-service';
import { buildReceiptView } from '../../receipts/receipt-view';
import { SyncService } from '../../sync/sync-service';
import type { Barname } from '../../tickets/barname';
import type { ReceiptContext } from '../../receipts/receipt-view';

/** The two marks of the synchronisation service that the page follows. */
export interface PageSync {
  /** The instant of the last successful pull, or null. */
  lastSyncAt(): string | null;
  /** A counter that grows whenever stored tickets or reference rows changed. */
  dataVersion(): number;
}

export const PAGE_SYNC = new InjectionToken<PageSync>('PageSync', {
  providedIn: 'root',
  factory: () => inject(SyncService),
});

/** Takes the keyboard focus from the focused element, so that an edited field commits its change. */
export interface PageFocus {
  blur(): void;
}

export const PAGE_FOCUS = new InjectionToken<PageFocus>('PageFocus', {
  providedIn: 'root',
  factory: () => {
    const doc = inject(DOCUMENT);
    return {
      blur: () => {
        const focused = doc.activeElement as (Element & { blur?: () => void }) | null;
        if (focused !== null && focused !== doc.body && typeof focused.blur === 'function') focused.blur();
      },
    };
  },
});

/** Prints the receipt of a ticket; rejects when it could not be printed. */
export interface ReceiptPrinter {
  print(ticket: Barname, context: ReceiptContext): Promise<void>;
  /** Readies the printing path ahead of the first receipt; never rejects. */
  prepare?(): Promise<void>;
}

export const RECEIPT_PRINTER = new InjectionToken<ReceiptPrinter>('ReceiptPrinter', {
  providedIn: 'root',
  factory: () => {
    const printer = inject(PrintService);
    return { print: (ticket, context) => printer.print(buildReceiptView(ticket, context)), prepare: () => printer.prepare() };
  },
});
