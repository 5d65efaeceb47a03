// What the settings page needs from the print service, the update service and the window, each behind
// a token so the page's tests give fakes.

import { InjectionToken, Signal, inject } from '@angular/core';

import { PrintService } from '../receipts/print-service';
import { UpdateService } from '../update/update-service';

/** The printers installed on this computer and the print service's learned driver facts. */
export interface SettingsPrinting {
  /** The installed printers' names; empty outside the desktop program or when they cannot be listed. */
  listPrinters(): Promise<string[]>;
  /** Forgets what was learned of printer drivers, after a printer choice changed. */
  forgetDriverInfo(): void;
}

/** The update service as the settings page reads and drives it. */
export interface SettingsUpdates {
  /** The running version, or the empty text when it cannot be read. */
  version(): Promise<string>;
  readonly available: Signal<string | null>;
  readonly installing: Signal<boolean>;
  /** The last failed install's message. */
  readonly error: Signal<string | null>;
  /** The last failed check's message. */
  readonly checkError: Signal<string | null>;
  checkNow(): Promise<void>;
  install(): Promise<void>;
}

/** Asks the operator a yes-or-no question. */
export type Confirm = (question: string) => Promise<boolean>;

/** The print service's printer list and driver facts. */
export const SETTINGS_PRINTING = new InjectionToken<SettingsPrinting>('SettingsPrinting', {
  providedIn: 'root',
  factory: () => inject(PrintService),
});

/** The update service of the whole interface. */
export const SETTINGS_UPDATES = new InjectionToken<SettingsUpdates>('SettingsUpdates', {
  providedIn: 'root',
  factory: () => inject(UpdateService),
});

/** The window's own question box. */
export const SETTINGS_CONFIRM = new InjectionToken<Confirm>('SettingsConfirm', {
  providedIn: 'root',
  factory: () => async (question: string) => globalThis.confirm(question),
});
