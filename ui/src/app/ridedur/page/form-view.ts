import { Injectable, computed, inject, linkedSignal, signal } from '@angular/core';

import { AgentClient } from '../../agent/agent-client';
import { readingRule } from '../../agent/live';
import { CLOCK } from '../../platform/clock';
import { Session } from '../../session/session';
import { BarnameService } from '../../tickets/barname-service';
import { formPerms, kalaChoices, kalaNameOf, pricePreview, vahedLabelOf } from '../form/form-rules';
import { PageReference } from './reference-data';

/** How often the page's clock is renewed. */
export const kClockMs = 30_000;

/**
 * What the weighing page's form and its neighbours show of the ticket on the form, the reference
 * data, the live record and the operator's permissions; the page's clock; and the box for storing
 * the weight as the vehicle's reference empty weight.
 */
@Injectable()
export class FormView {
  private readonly barname = inject(BarnameService);
  private readonly agent = inject(AgentClient);
  private readonly session = inject(Session);
  private readonly clockSource = inject(CLOCK);
  private readonly reference = inject(PageReference);

  private readonly clockValue = signal(this.clockSource.now());
  private stopClock: (() => void) | null = null;
  // The id of the ticket on the form: a field change gives a new ticket object with the same id.
  private readonly currentId = computed(() => this.barname.current()?.clientUuid ?? null);
  // The box follows the ticket by its id: a field change keeps it, another ticket (or none) clears it.
  private readonly zakhireValue = linkedSignal<string | null, boolean>({
    source: this.currentId,
    computation: () => false,
  });

  /** The page's clock, renewed every 30 s while the page is shown. */
  readonly clock = this.clockValue.asReadonly();
  /** Whether finalising also stores the weight as the vehicle's reference empty weight. */
  readonly zakhire = this.zakhireValue.asReadonly();
  /** Empty when a weight may be taken now, else the reason. */
  readonly captureReason = computed(() => {
    const rule = readingRule(this.agent.shown(), this.clockValue());
    return rule.ok ? '' : rule.error;
  });
  /** Goods that can be chosen: not deleted, with a weighbridge setting, by name. */
  readonly kalaList = computed(() => kalaChoices(this.reference.kalaAll(), this.reference.kalaTanzim()));
  /** The name of the ticket's goods; a fixed text when they are not stored, empty without goods. */
  readonly kalaName = computed(() => kalaNameOf(this.reference.kalaAll(), this.barname.current()?.kalaId));
  /** The weighbridge setting of the ticket's goods, or null. */
  readonly kalaSetting = computed(() => {
    const id = this.barname.current()?.kalaId;
    return id ? (this.reference.kalaTanzim().get(id) ?? null) : null;
  });
  readonly vahedLabel = computed(() => vahedLabelOf(this.kalaSetting()));
  /** The operator's permissions as the form reads them. */
  readonly perms = computed(() => formPerms(this.session.can()));
  /** The live price preview of the ticket on the form. */
  readonly preview = computed(() => pricePreview(this.barname.current(), this.kalaSetting()));

  /** Starts renewing the clock. */
  start(): void {
    if (this.stopClock !== null) return;
    this.stopClock = this.clockSource.every(kClockMs, () => this.clockValue.set(this.clockSource.now()));
  }

  /** Stops renewing the clock. */
  stop(): void {
    this.stopClock?.();
    this.stopClock = null;
  }

  setZakhire(on: boolean): void {
    this.zakhireValue.set(on);
  }
}
