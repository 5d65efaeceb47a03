// What the weighing page reads and drives outside its own area, each behind a token with the real
// provider as its default: the synchronisation marks, the focused element and the receipt printer
// (the receipt's view model handed to the print service), and the page's frames.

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

/** Runs a callback once the page has drawn what changed before it. */
export interface PageFrames {
  afterDrawn(callback: () => void): void;
}

export const PAGE_FRAMES = new InjectionToken<PageFrames>('PageFrames', {
  providedIn: 'root',
  factory: () => {
    const win = inject(DOCUMENT).defaultView;
    return {
      afterDrawn: (callback) => {
        // A message posted from an animation frame is handled once that frame has been drawn; without
        // frames (a hidden page) the callback runs as the next task.
        if (!win || typeof win.requestAnimationFrame !== 'function') {
          setTimeout(callback, 0);
          return;
        }
        let done = false;
        const run = () => {
          if (done) return;
          done = true;
          callback();
        };
        win.requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            channel.port1.close();
            run();
          };
          channel.port2.postMessage(0);
        });
        // A page whose frames have stopped (in the background) still reloads.
        setTimeout(run, 1000);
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
