import { signal } from '@angular/core';

import type { Clock } from '../../platform/clock';
import { kUnknownFailure } from './texts';

/** How long a success notice stays on the message line. */
export const kNoticeMs = 6000;

/** The answer of a ticket operation: ok, or the refusal shown unchanged. */
export type OperationAnswer<T> = { ok: true; barname: T } | { ok: false; error: string };

/** How one operation is run. */
export interface RunOptions<T> {
  /** A field change: runs even while another operation runs, and leaves `busy` alone. */
  quiet?: boolean;
  /** The notice shown on success, made from the answered value. */
  done?: (value: T) => string;
  /** Runs after a successful answer, before the reload. */
  then?: (value: T) => void;
}

/** Logs a failure of the page that shows on no line (a lookup, a reload). */
export function reportFailure(failure: unknown): void {
  console.error('[ridedur]', failure);
}

/** Calls `callback` once after `ms`; the returned function cancels it. */
export function after(clock: Clock, ms: number, callback: () => void): () => void {
  const stop = clock.every(ms, () => {
    stop();
    callback();
  });
  return stop;
}

/**
 * The page's operation runner: one normal operation at a time, the message line (an error until it
 * is cleared, a success notice for 6 s), and the today-list reload after each operation (at once
 * after a normal one, soon after a quiet one).
 */
export class OperationRunner {
  private readonly busyValue = signal(false);
  private readonly errorValue = signal('');
  private readonly noticeValue = signal('');
  private stopNotice: (() => void) | null = null;

  /** A normal operation is running. */
  readonly busy = this.busyValue.asReadonly();
  /** The error of the message line, empty for none. */
  readonly error = this.errorValue.asReadonly();
  /** The success text of the message line, empty for none. */
  readonly notice = this.noticeValue.asReadonly();

  constructor(
    private readonly clock: Clock,
    private readonly reload: (soon: boolean) => void,
  ) {}

  /** Runs one operation; answers true when it succeeded, false when it was refused, failed or not run. */
  async run<T>(operation: () => Promise<OperationAnswer<T>>, options: RunOptions<T> = {}): Promise<boolean> {
    const quiet = options.quiet === true;
    if (!quiet) {
      if (this.busyValue()) return false;
      this.busyValue.set(true);
    }
    let succeeded = false;
    try {
      const answer = await operation();
      if (answer.ok) {
        succeeded = true;
        this.errorValue.set('');
        if (options.done) this.showNotice(options.done(answer.barname));
        options.then?.(answer.barname);
      } else {
        this.fail(answer.error);
      }
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
      this.fail(message || kUnknownFailure);
    } finally {
      if (!quiet) this.busyValue.set(false);
    }
    this.reload(quiet);
    return succeeded;
  }

  /** Clears the notice and shows the text as the error. */
  fail(text: string): void {
    this.clearNotice();
    this.errorValue.set(text);
  }

  /** Clears the error (the message line's close button, a change of the form). */
  clearError(): void {
    this.errorValue.set('');
  }

  /** Cancels the notice timer (the page is left). */
  dispose(): void {
    this.clearNotice();
  }

  private showNotice(text: string): void {
    this.clearNotice();
    this.noticeValue.set(text);
    this.stopNotice = after(this.clock, kNoticeMs, () => {
      this.stopNotice = null;
      this.noticeValue.set('');
    });
  }

  private clearNotice(): void {
    this.stopNotice?.();
    this.stopNotice = null;
    this.noticeValue.set('');
  }
}
