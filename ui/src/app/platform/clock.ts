import { InjectionToken } from '@angular/core';

/** The wall clock and repeating timers, behind a token so tests can move time by hand. */
export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
  /** Calls `callback` every `ms` milliseconds until the returned function is called. */
  every(ms: number, callback: () => void): () => void;
}

/** The page's own clock. */
export function realClock(): Clock {
  return {
    now: () => Date.now(),
    every: (ms, callback) => {
      const id = setInterval(callback, ms);
      return () => clearInterval(id);
    },
  };
}

export const CLOCK = new InjectionToken<Clock>('Clock', { providedIn: 'root', factory: realClock });

/** A clock for tests: it stands still until `advance`, which also runs the timers that fall due. */
export class FakeClock implements Clock {
  private timers: { ms: number; next: number; callback: () => void }[] = [];

  constructor(private current = Date.UTC(2026, 0, 1)) {}

  now(): number {
    return this.current;
  }

  set(ms: number): void {
    this.current = ms;
  }

  every(ms: number, callback: () => void): () => void {
    const timer = { ms, next: this.current + ms, callback };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  }

  /** Moves the clock on by `ms`, running each timer as its time comes, in time order. */
  advance(ms: number): void {
    const end = this.current + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.next <= end).sort((a, b) => a.next - b.next)[0];
      if (due === undefined) break;
      this.current = due.next;
      due.next += due.ms;
      due.callback();
    }
    this.current = end;
  }
}
