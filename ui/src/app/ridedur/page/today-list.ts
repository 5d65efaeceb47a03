import type { Clock } from '../../platform/clock';
import type { Barname } from '../../tickets/barname';
import { startOfLocalDay, todayList } from '../yard/yard-rules';
import { after } from './operation-runner';

/** How many recent tickets the today list is chosen from. */
export const kTodayListLimit = 300;
/** Least time between two delayed reloads of the today list. */
export const kTodayReloadGapMs = 2000;

/**
 * Loads the today list: at once on request, or soon (at most once every 2 s, one delayed load
 * pending at a time). A load overtaken by a newer one is dropped.
 */
export class TodayLoader {
  private lastLoadMs = Number.NEGATIVE_INFINITY;
  private cancelPending: (() => void) | null = null;
  private generation = 0;

  constructor(
    private readonly clock: Clock,
    private readonly listRecent: (limit: number) => Promise<Barname[]>,
    private readonly publish: (tickets: Barname[]) => void,
    private readonly onFailure: (failure: unknown) => void,
  ) {}

  /** Loads the list now. */
  async reloadNow(): Promise<void> {
    this.cancel();
    const generation = ++this.generation;
    const now = this.clock.now();
    this.lastLoadMs = now;
    try {
      const recent = await this.listRecent(kTodayListLimit);
      if (generation === this.generation) this.publish(todayList(recent, startOfLocalDay(now)));
    } catch (failure) {
      if (generation === this.generation) this.onFailure(failure);
    }
  }

  /** Loads the list 2 s after the last load, or now when that time has passed. */
  reloadSoon(): void {
    if (this.cancelPending !== null) return;
    const wait = this.lastLoadMs + kTodayReloadGapMs - this.clock.now();
    if (wait <= 0) {
      void this.reloadNow();
      return;
    }
    this.cancelPending = after(this.clock, wait, () => {
      this.cancelPending = null;
      void this.reloadNow();
    });
  }

  /** Cancels a pending delayed load and drops a load still under way. */
  stop(): void {
    this.cancel();
    this.generation++;
  }

  private cancel(): void {
    this.cancelPending?.();
    this.cancelPending = null;
  }
}
