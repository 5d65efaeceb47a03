import { Injectable, InjectionToken, inject, signal } from '@angular/core';

import { CLOCK } from '../platform/clock';
import { PLATFORM } from '../platform/platform';
import {
  kUpdateInstallFailed,
  kUpdateNotPublished,
  kUpdatePlatformOnly,
  kUpdateServerUnreachable,
} from './texts';

/** The first check runs this long after `start()`. */
export const kFirstCheckDelayMs = 20_000;

/** Later checks run this often, counted from `start()`: 6 h, 12 h, and so on. */
export const kCheckPeriodMs = 21_600_000;

/**
 * Words of the user-agent text (letter case ignored) naming a platform whose desktop program updates
 * itself: Windows, which the product ships for, and Linux, whose build installs its own packages.
 * Elsewhere (the macOS test build) checks answer the platform message.
 */
export const kUpdatePlatformWords: readonly string[] = ['windows', 'linux'];

/** The browser's user-agent text, behind a token so tests can choose the platform. */
export const USER_AGENT = new InjectionToken<string>('UserAgent', {
  providedIn: 'root',
  factory: () => globalThis.navigator?.userAgent ?? '',
});

/** The updater plug-in's handle of a found update, as its check answers it. */
export interface UpdateHandle {
  /** The plug-in's resource id of the update; download and install name it. */
  readonly rid: number;
  /** The feed's version text. */
  readonly version: string;
  /** The running version. */
  readonly currentVersion: string;
  /** The feed's `pub_date`, when it has one. */
  readonly date: string | null;
  /** The feed's `notes`, when it has some. */
  readonly body: string | null;
}

/** Whether the desktop program on the platform of `userAgent` updates itself. */
export function updatesOn(userAgent: string): boolean {
  const lower = userAgent.toLowerCase();
  return kUpdatePlatformWords.some((word) => lower.includes(word));
}

/** A failure's text: its message, else the failure turned into text. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(failure);
}

/** The operator's message for a failed check: the first matching row wins, letter case ignored. */
export function checkFailureMessage(text: string): string {
  if (/decoding response body|404|not found/i.test(text)) return kUpdateNotPublished;
  if (/error sending request|dns|connect|timed? ?out|network/i.test(text)) return kUpdateServerUnreachable;
  return text;
}

/**
 * Finds and installs newer versions of the desktop program through the framework's updater plug-in:
 * checks at start and every six hours, exposes what it found and how the last check and install
 * went, and drives download, install and restart. One instance for the whole interface; outside the
 * desktop program it does nothing. Thread: the interface's single thread.
 */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  private readonly platform = inject(PLATFORM);
  private readonly clock = inject(CLOCK);
  private readonly userAgent = inject(USER_AGENT);

  private readonly availableValue = signal<string | null>(null);
  private readonly installingValue = signal(false);
  private readonly errorValue = signal<string | null>(null);
  private readonly checkErrorValue = signal<string | null>(null);
  private readonly updateValue = signal<UpdateHandle | null>(null);
  private started = false;

  /** The version text of the newer version found by the last check that found one. */
  readonly available = this.availableValue.asReadonly();
  /** An install is running. */
  readonly installing = this.installingValue.asReadonly();
  /** The Persian message of the last failed install. */
  readonly error = this.errorValue.asReadonly();
  /** The Persian message (or the plug-in's text) of the last failed or refused check. */
  readonly checkError = this.checkErrorValue.asReadonly();
  /** The plug-in's handle of the found update, used by `install`. */
  readonly update = this.updateValue.asReadonly();

  /**
   * Called once by the shell at boot: inside the desktop program on a platform that updates itself,
   * schedules a check after 20 s and one every 6 h from now. The timers are never cancelled.
   */
  start(): void {
    if (this.started || !this.platform.desktop || !updatesOn(this.userAgent)) return;
    this.started = true;
    const stopFirst = this.clock.every(kFirstCheckDelayMs, () => {
      stopFirst();
      void this.checkNow();
    });
    this.clock.every(kCheckPeriodMs, () => void this.checkNow());
  }

  /** The running program's version text; empty outside the desktop program or when the call fails. */
  async version(): Promise<string> {
    if (!this.platform.desktop) return '';
    try {
      const version = await this.platform.invoke<unknown>('plugin:app|version');
      return typeof version === 'string' ? version : '';
    } catch {
      return '';
    }
  }

  /** One check; never rejects: its failure lands in `checkError`. */
  async checkNow(): Promise<void> {
    if (!this.platform.desktop || this.installingValue()) return;
    if (!updatesOn(this.userAgent)) {
      this.checkErrorValue.set(kUpdatePlatformOnly);
      return;
    }
    this.checkErrorValue.set(null);
    try {
      const found = await this.platform.invoke<UpdateHandle | null>('plugin:updater|check', {});
      if (found) {
        this.updateValue.set(found);
        this.availableValue.set(found.version);
      }
    } catch (failure) {
      console.error('[desktop-update] check failed', failure);
      this.checkErrorValue.set(checkFailureMessage(failureText(failure)));
    }
  }

  /**
   * Downloads, verifies and installs the kept update, then restarts the program; `installing` stays
   * true until the process ends. Never rejects: a failure lands in `error` and the update is kept.
   */
  async install(): Promise<void> {
    const update = this.updateValue();
    if (this.installingValue() || update === null) return;
    this.installingValue.set(true);
    this.errorValue.set(null);
    try {
      await this.platform.invoke('plugin:updater|download_and_install', { rid: update.rid });
      await this.platform.invoke('plugin:process|restart');
    } catch (failure) {
      console.error('[desktop-update] install failed', failure);
      this.errorValue.set(kUpdateInstallFailed);
      this.installingValue.set(false);
    }
  }
}
