import { Injectable, computed, inject, linkedSignal, signal } from '@angular/core';
import type { Subscription } from 'rxjs';

import { AgentClient } from '../../agent/agent-client';
import type { LiveRecord, PlateEvent } from '../../agent/live';
import { trimWhiteSpace } from '../../shared/white-space';
import type { Barname, PelakEvent } from '../../tickets/barname';
import { BarnameService } from '../../tickets/barname-service';
import { normalizePlate } from '../../tickets/plate';
import { reportFailure } from './operation-runner';
import { PageDialogs } from './page-dialogs';
import { PAGE_FOCUS } from './page-ports';
import { plateSwitchDecision, plateSwitchMessage } from './page-rules';
import * as T from './texts';

/** A plate waiting for its first weighing: no ticket exists for it yet. */
export interface WaitingPlate {
  raw: string;
  confidence: number | null;
  /** The plate event, kept only when it carried a seen time. */
  event: PelakEvent | null;
}

/**
 * The plates that reach the weighing page: the camera's events, the camera's current plate and a
 * typed plate. A plate brings its open ticket onto the form, or waits there for its first weighing.
 */
@Injectable()
export class PlateArrival {
  private readonly barname = inject(BarnameService);
  private readonly agent = inject(AgentClient);
  private readonly dialogs = inject(PageDialogs);
  private readonly focus = inject(PAGE_FOCUS);

  private readonly waitingValue = signal<WaitingPlate | null>(null);
  // Arriving plates whose open ticket is still being looked up.
  private readonly lookups = signal(0);
  private plates: Subscription | null = null;
  private switched: () => void = () => undefined;

  /** The plate waiting on the form, or null. */
  readonly waiting = this.waitingValue.asReadonly();
  /** The plate of the ticket or waiting plate on the form. */
  readonly formPlate = computed(() => this.barname.current()?.plaqueRaw ?? this.waitingValue()?.raw ?? '');
  /** The normal plate in focus: the ticket's, else the waiting plate's. */
  readonly focusPlate = computed(() => {
    const t = this.barname.current();
    if (t !== null) return t.plaqueNormal;
    const waiting = this.waitingValue();
    return waiting !== null ? normalizePlate(waiting.raw).normal : '';
  });

  /**
   * The live record the plate box shows: the agent's, except that while an arriving plate is being
   * looked up it stays the one from before. The agent publishes a new plate together with its event,
   * and the lookup answers a moment later; without the hold the page would first draw the camera's
   * new plate as differing from the one on the form and only then the plate on the form, so the plate
   * would wait for that extra drawing and the box would flicker. With it both change in one drawing.
   */
  readonly boxLive = linkedSignal<{ live: LiveRecord | null; held: boolean }, LiveRecord | null>({
    source: () => ({ live: this.agent.shown(), held: this.lookups() > 0 }),
    computation: (now, before) => (now.held && before !== undefined ? before.value : now.live),
  });

  /** Follows the agent's plate events; `switched` runs whenever an arriving plate changes the form. */
  start(switched: () => void): void {
    if (this.plates !== null) return;
    this.switched = switched;
    this.plates = this.agent.plateEvents.subscribe((event) => void this.onPlate(event));
  }

  /** Stops following plates; a plate still being looked up changes nothing. */
  stop(): void {
    this.plates?.unsubscribe();
    this.plates = null;
  }

  /** Sets or takes away the waiting plate. */
  setWaiting(waiting: WaitingPlate | null): void {
    this.waitingValue.set(waiting);
  }

  /** The camera's current plate as a plate event (the plate box's button). */
  useCameraPlate(): void {
    const plate = this.agent.live()?.plate;
    if (!plate) return;
    void this.onPlate({ raw: plate.raw, confidence: plate.confidence, camera: plate.camera, seenAt: plate.at });
  }

  /** A plate typed in the plate box. */
  manualPlate(text: string): void {
    void this.onPlate({ raw: text, confidence: null, camera: '', seenAt: '' });
  }

  /**
   * A plate arrives: its open ticket, or the plate as a waiting plate, goes onto the form; while an
   * open ticket is there the operator is asked first; while any dialog is open the event is dropped.
   */
  async onPlate(event: PlateEvent): Promise<void> {
    const raw = trimWhiteSpace(event.raw ?? '');
    if (raw === '' || this.dialogs.open()) return;
    this.lookups.update((n) => n + 1);
    try {
      await this.arrive(raw, event);
    } finally {
      this.lookups.update((n) => n - 1);
    }
  }

  private async arrive(raw: string, event: PlateEvent): Promise<void> {
    const normal = normalizePlate(raw).normal;
    let found: Barname | null = null;
    if (normal !== '') {
      try {
        found = await this.barname.findOpenByPlate(normal);
      } catch (failure) {
        reportFailure(failure);
        return;
      }
    }
    if (this.dialogs.open() || this.plates === null) return;
    const onForm = this.barname.current();
    const decision = plateSwitchDecision(onForm, found);
    if (decision.kind === 'none') return;
    const apply = () => {
      this.focus.blur();
      if (found !== null) {
        this.barname.select(found);
        this.waitingValue.set(null);
      } else {
        this.barname.select(null);
        const seen = typeof event.seenAt === 'string' && event.seenAt !== '';
        this.waitingValue.set({
          raw,
          confidence: event.confidence ?? null,
          event: seen ? { raw: event.raw, confidence: event.confidence ?? null, camera: event.camera, seenAt: event.seenAt } : null,
        });
      }
      this.switched();
    };
    if (decision.confirm && onForm !== null) {
      this.dialogs.ask(T.kPlateSwitchTitle, plateSwitchMessage(raw, onForm, found), T.kPlateSwitchConfirm, apply);
    } else {
      apply();
    }
  }
}
