// The interface's side of the desktop program's printer commands. Each bridge runs one command and
// answers its reply, or rejects with the command's error text unchanged.
import type { Platform } from '../platform/platform';

/** A printer's metrics as the desktop program reports them. */
export interface PrinterInfo {
  name: string;
  paperWidthMm: number;
  printableWidthMm: number;
  offsetLeftMm: number;
  dpi: number;
}

function nameOrNull(name: string | null | undefined): string | null {
  return typeof name === 'string' && name !== '' ? name : null;
}

/** The installed printers' names; empty when the spooler cannot be asked. */
export function listPrinters(platform: Platform): Promise<string[]> {
  return platform.invoke<string[]>('list_printers');
}

/** The metrics of a printer, or of the default printer for an empty name. */
export function printerInfo(platform: Platform, name: string | null | undefined): Promise<PrinterInfo> {
  return platform.invoke<PrinterInfo>('printer_info', { printerName: nameOrNull(name) });
}

/** Sends bytes to a printer (the default one for an empty name) as a raw job. */
export async function printRaw(platform: Platform, name: string | null | undefined, bytes: Uint8Array): Promise<void> {
  await platform.invoke<null>('print_raw', { printerName: nameOrNull(name), data: Array.from(bytes) });
}

/** Prints a page silently through the desktop program's hidden print window. */
export async function printHtml(platform: Platform, html: string, name: string | null, widthMm: number): Promise<void> {
  await platform.invoke<null>('print_html', { html, printerName: name, widthMm });
}

/**
 * Prints a page through the desktop program's print dialog: the program renders it in a print window
 * of its own and opens the dialog over the calling window, so the calling page goes on meanwhile.
 * Resolves once the dialog was answered, whether the operator printed or cancelled.
 */
export async function printHtmlInDialog(platform: Platform, html: string, name: string | null, widthMm: number): Promise<void> {
  await platform.invoke<null>('print_html', { html, printerName: name, widthMm, dialog: true });
}
