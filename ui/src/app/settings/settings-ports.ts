// What the settings page needs from the print service, the update service and the window, each behind
// a token so the page's tests give fakes.

import { InjectionToken, Signal, inject, signal } from '@angular/core';

import { PLATFORM } from '../platform/platform';

/** The printers installed on this computer and the print service's learned driver facts. */
export interface SettingsPrinting {
  /** The installed printers' names; rejects outside the desktop program. */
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

/** The printer list through the desktop command; driver facts are not kept anywhere yet. */
export const SETTINGS_PRINTING = new InjectionToken<SettingsPrinting>('SettingsPrinting', {
  providedIn: 'root',
  factory: () => {
    const platform = inject(PLATFORM);
    return {
      listPrinters: async () => {
        const names = await platform.invoke<unknown>('list_printers');
        return Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [];
      },
      forgetDriverInfo: () => undefined,
    };
  },
});

/**
 * The running version from the desktop program's application information; no update feed is read
 * here, so nothing is ever found and there is nothing to install.
 */
export const SETTINGS_UPDATES = new InjectionToken<SettingsUpdates>('SettingsUpdates', {
  providedIn: 'root',
  factory: () => {
    const platform = inject(PLATFORM);
    return {
      version: async () => {
        if (!platform.desktop) return '';
        try {
          const version = await platform.invoke<unknown>('plugin:app|version');
          return typeof version === 'string' ? version : '';
        } catch {
          return '';
        }
      },
      available: signal<string | null>(null).asReadonly(),
      installing: signal(false).asReadonly(),
      error: signal<string | null>(null).asReadonly(),
      checkError: signal<string | null>(null).asReadonly(),
      checkNow: async () => undefined,
      install: async () => undefined,
    };
  },
});

/** The window's own question box. */
export const SETTINGS_CONFIRM = new InjectionToken<Confirm>('SettingsConfirm', {
  providedIn: 'root',
  factory: () => async (question: string) => globalThis.confirm(question),
});
