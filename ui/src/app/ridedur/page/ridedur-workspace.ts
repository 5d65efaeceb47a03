import { EffectRef, Injectable, Injector, computed, effect, inject, linkedSignal, signal, untracked } from '@angular/core';
import type { Subscription } from 'rxjs';

import { AgentClient } from '../../agent/agent-client';
import { AgentProcess } from '../../agent/agent-process';
import { PlateEvent, readingRule } from '../../agent/live';
import { CLOCK } from '../../platform/clock';
import { Session } from '../../session/session';
import { trimWhiteSpace } from '../../shared/white-space';
import { LocalStore } from '../../store/local-store';
import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow, RidedurTanzimat } from '../../store/rows';
import type { Barname, PelakEvent } from '../../tickets/barname';
import { BarnameService } from '../../tickets/barname-service';
import { normalizePlate } from '../../tickets/plate';
import { MandeInfo, formPerms, kalaChoices, kalaNameOf, kalaTanzimByKala, pricePreview, vahedLabelOf } from '../form/form-rules';
import type { RidedurFormActions } from '../form/ridedur-form';
import { yardCustomerLabel } from '../yard/yard-rules';
import { OperationRunner } from './operation-runner';
import { PAGE_FOCUS, PAGE_SYNC, RECEIPT_PRINTER } from './page-ports';
import {
  KeyPress,
  cancelTitle,
  cancelledMessage,
  discardBatelDone,
  discardBatelQuestion,
  finalizedMessage,
  hasWeight,
  keyDecision,
  openHasFirstMessage,
  parseManualKg,
  plateSwitchDecision,
  plateSwitchMessage,
  printFailedMessage,
  reopenedMessage,
  reweighMessage,
} from './page-rules';
import * as T from './texts';
import { receiptContext } from './receipt-context';
import { TodayLoader } from './today-list';

/** A plate waiting for its first weighing: no ticket exists for it yet. */
export interface DraftPlate {
  raw: string;
  confidence: number | null;
  /** The plate event, kept only when it carried a seen time. */
  event: PelakEvent | null;
}

/** The open confirmation and what confirming runs. */
export interface ConfirmState {
  title: string;
  message: string;
  confirmLabel: string;
  run: () => void;
}

export interface ReasonDialog {
  clientUuid: string;
  shomare: string;
  title: string;
}

export interface ManualDialog {
  step: 1 | 2;
  clientUuid: string | null;
}

/** How often the page's clock is renewed. */
export const kClockMs = 30_000;

/**
 * The weighing page's state and operations: the ticket on the form and the waiting plate, the
 * message line, the dialogs, the reference data, the today list, the keys and the plate arrival.
 * One per page visit (provided by the page); `enter` and `leave` bound its life. Every change of a
 * ticket goes through `BarnameService`.
 */
@Injectable()
export class RidedurWorkspace {
  private readonly barname = inject(BarnameService);
  private readonly agent = inject(AgentClient);
  private readonly process = inject(AgentProcess);
  private readonly store = inject(LocalStore);
  private readonly sync = inject(PAGE_SYNC);
  private readonly session = inject(Session);
  private readonly clockSource = inject(CLOCK);
  private readonly focus = inject(PAGE_FOCUS);
  private readonly printer = inject(RECEIPT_PRINTER);
  private readonly injector = inject(Injector);

  private readonly runner = new OperationRunner(this.clockSource, (soon) => this.reloadToday(soon));
  private readonly today = new TodayLoader(
    this.clockSource,
    (limit) => this.barname.listRecent(limit),
    (tickets) => this.ticketsValue.set(tickets),
    (failure) => console.error('[ridedur] today list', failure),
  );

  private readonly draftValue = signal<DraftPlate | null>(null);
  private readonly confirmValue = signal<ConfirmState | null>(null);
  private readonly reasonDialogValue = signal<ReasonDialog | null>(null);
  private readonly manualDialogValue = signal<ManualDialog | null>(null);
  private readonly ticketsValue = signal<readonly Barname[]>([]);
  private readonly customersValue = signal<readonly CustomerRow[]>([]);
  private readonly kalaAllValue = signal<readonly KalaRow[]>([]);
  private readonly kalaTanzimValue = signal<ReadonlyMap<string, RidedurKalaTanzimRow>>(new Map());
  private readonly maghsadValue = signal<readonly RidedurMaghsadRow[]>([]);
  private readonly tanzimatValue = signal<RidedurTanzimat | null>(null);
  private readonly referenceLoaded = signal(false);
  private readonly khodroValue = signal<RidedurKhodroRow | null>(null);
  private readonly mandeValue = signal<MandeInfo | null>(null);
  private readonly clockValue = signal(this.clockSource.now());

  private effects: EffectRef[] = [];
  private plates: Subscription | null = null;
  private stopClock: (() => void) | null = null;
  private entered = false;
  private referenceLookup = 0;
  private khodroLookup = 0;
  private mandeLookup = 0;

  /** The ticket on the form, or null. */
  readonly current = this.barname.current;
  /** The open tickets in the yard. */
  readonly yard = this.barname.yard;
  readonly draft = this.draftValue.asReadonly();
  readonly error = this.runner.error;
  readonly notice = this.runner.notice;
  readonly busy = this.runner.busy;
  // The box for storing the weight as the vehicle's reference empty weight; reset when the ticket changes.
  private readonly zakhireValue = linkedSignal<string | null, boolean>({
    source: () => this.barname.current()?.clientUuid ?? null,
    computation: () => false,
  });
  /** Whether finalising also stores the weight as the vehicle's reference empty weight. */
  readonly zakhire = this.zakhireValue.asReadonly();
  readonly confirm = this.confirmValue.asReadonly();
  readonly reasonDialog = this.reasonDialogValue.asReadonly();
  private readonly reasonValue = signal('');
  /** The reason typed into the cancel-reason dialog. */
  readonly reason = this.reasonValue.asReadonly();
  readonly manualDialog = this.manualDialogValue.asReadonly();
  private readonly manualKgValue = signal('');
  /** The text typed into the manual-weight dialog. */
  readonly manualKg = this.manualKgValue.asReadonly();
  /** The today list. */
  readonly tickets = this.ticketsValue.asReadonly();
  readonly customers = this.customersValue.asReadonly();
  readonly kalaAll = this.kalaAllValue.asReadonly();
  readonly kalaTanzim = this.kalaTanzimValue.asReadonly();
  readonly maghsad = this.maghsadValue.asReadonly();
  readonly tanzimat = this.tanzimatValue.asReadonly();
  readonly khodro = this.khodroValue.asReadonly();
  readonly mande = this.mandeValue.asReadonly();
  /** The page's clock, renewed every 30 s. */
  readonly clock = this.clockValue.asReadonly();

  /** Whether the warning line for missing weighbridge settings shows. */
  readonly noSettings = computed(() => this.referenceLoaded() && this.tanzimatValue() === null);
  /** Empty when a weight may be taken now, else the reason. */
  readonly captureReason = computed(() => {
    const rule = readingRule(this.agent.live(), this.clockValue());
    return rule.ok ? '' : rule.error;
  });
  /** The plate of the ticket or waiting plate on the form. */
  readonly formPlate = computed(() => this.current()?.plaqueRaw ?? this.draftValue()?.raw ?? '');
  /** The normal plate in focus: the ticket's, else the waiting plate's. */
  readonly focusPlate = computed(() => {
    const t = this.current();
    if (t !== null) return t.plaqueNormal;
    const draft = this.draftValue();
    return draft !== null ? normalizePlate(draft.raw).normal : '';
  });
  /** The walk-in customer's id, or null. */
  readonly naghdiId = computed(() => this.tanzimatValue()?.moshtariNaghdiId ?? null);
  /** Goods that can be chosen: not deleted, with a weighbridge setting, by name. */
  readonly kalaList = computed(() => kalaChoices(this.kalaAllValue(), this.kalaTanzimValue()));
  /** The name of the ticket's goods; a fixed text when they are not stored, empty without goods. */
  readonly kalaName = computed(() => kalaNameOf(this.kalaAllValue(), this.current()?.kalaId));
  /** The weighbridge setting of the ticket's goods, or null. */
  readonly kalaSetting = computed(() => {
    const id = this.current()?.kalaId;
    return id ? (this.kalaTanzimValue().get(id) ?? null) : null;
  });
  readonly vahedLabel = computed(() => vahedLabelOf(this.kalaSetting()));
  /** The operator's permissions as the form reads them. */
  readonly perms = computed(() => formPerms(this.session.can()));
  /** The live price preview of the ticket on the form. */
  readonly preview = computed(() => pricePreview(this.current(), this.kalaSetting()));
  /** What the form's buttons and fields call. */
  readonly actions: RidedurFormActions = {
    patch: (clientUuid, changes) => this.patch(clientUuid, changes),
    capture: (step) => void this.captureStep(step),
    manual: (step) => this.openManual(step),
    tare: () => void this.useTare(),
    finalize: () => void this.finalize(),
    cancelTicket: () => this.openCancel(this.current(), false),
    close: () => this.closeForm(),
    setZakhire: (flag) => this.setZakhire(flag),
  };
  /** Whether any dialog is open. */
  readonly dialogOpen = computed(
    () => this.confirmValue() !== null || this.reasonDialogValue() !== null || this.manualDialogValue() !== null,
  );

  /** A customer's name; empty for an empty id or one not among the customers. */
  readonly customerName = (id: string | null | undefined): string => {
    if (!id) return '';
    return this.customersValue().find((c) => c.id === id)?.name ?? '';
  };

  /** The customer label of a yard row. */
  readonly yardCustomerName = (t: Barname): string => yardCustomerLabel(t, this.customerName, this.naghdiId());

  // Life of the page.

  /** Starts the page: clock, live polling, plate events, the ticket kept on the form, reference data. */
  async enter(): Promise<void> {
    if (this.entered) return;
    this.entered = true;
    this.stopClock = this.clockSource.every(kClockMs, () => this.clockValue.set(this.clockSource.now()));
    this.agent.start();
    this.plates = this.agent.plateEvents.subscribe((event) => void this.onPlate(event));
    let demo = this.process.demo();
    this.effects = [
      effect(() => this.watch(this.sync.lastSyncAt(), () => this.loadReference()), { injector: this.injector }),
      effect(
        () =>
          this.watch(this.sync.dataVersion(), () => {
            void this.barname.refreshYard().catch((failure) => this.report(failure));
            this.today.reloadSoon();
          }),
        { injector: this.injector },
      ),
      effect(() => this.lookUpKhodro(this.focusPlate(), this.sync.dataVersion()), { injector: this.injector }),
      effect(() => this.lookUpMande(this.current()?.moshtariId ?? null, this.sync.dataVersion()), { injector: this.injector }),
      effect(
        () => {
          const now = this.process.demo();
          if (now === demo) return;
          demo = now;
          untracked(() => this.demoChanged());
        },
        { injector: this.injector },
      ),
    ];
    const kept = this.current();
    if (kept !== null) {
      const stored = await this.barname.get(kept.clientUuid).catch(() => null);
      if (this.entered && this.current()?.clientUuid === kept.clientUuid) {
        this.barname.select(stored !== null && stored.status === 'baz' ? stored : null);
      }
    }
  }

  /** Ends the visit: plate events, live polling, the notice, a pending reload and the clock stop. */
  leave(): void {
    if (!this.entered) return;
    this.entered = false;
    this.plates?.unsubscribe();
    this.plates = null;
    this.agent.stop();
    for (const ref of this.effects) ref.destroy();
    this.effects = [];
    this.runner.dispose();
    this.today.stop();
    this.stopClock?.();
    this.stopClock = null;
  }

  // Runs `job` outside the effect's tracking; `value` is what the effect follows.
  private watch(value: unknown, job: () => void): void {
    void value;
    untracked(job);
  }

  private report(failure: unknown): void {
    console.error('[ridedur]', failure);
  }

  private reloadToday(soon: boolean): void {
    if (!this.entered) return;
    if (soon) this.today.reloadSoon();
    else void this.today.reloadNow();
  }

  private demoChanged(): void {
    this.barname.select(null);
    this.draftValue.set(null);
    void this.barname.refreshYard().catch((failure) => this.report(failure));
    void this.today.reloadNow();
  }

  /** Reads the reference data again, all at once; an answer overtaken by a newer read is dropped. */
  private async loadReference(): Promise<void> {
    const lookup = ++this.referenceLookup;
    try {
      const [customers, kala, tanzim, maghsad, tanzimat] = await Promise.all([
        this.store.listCustomer(),
        this.store.listKala(),
        this.store.listRidedurKalaTanzim(),
        this.store.listRidedurMaghsad(),
        this.store.getRidedurTanzimat(),
      ]);
      if (lookup !== this.referenceLookup) return;
      this.customersValue.set(customers.filter((c) => typeof c.id === 'string' && c.id !== '' && c.deleted !== true));
      this.kalaAllValue.set(kala);
      this.kalaTanzimValue.set(kalaTanzimByKala(tanzim));
      this.maghsadValue.set(maghsad.filter((m) => m.deleted !== true));
      this.tanzimatValue.set(tanzimat);
      this.referenceLoaded.set(true);
    } catch (failure) {
      this.report(failure);
    }
  }

  private lookUpKhodro(plate: string, dataVersion: number): void {
    void dataVersion;
    const lookup = ++this.khodroLookup;
    if (plate === '') {
      this.khodroValue.set(null);
      return;
    }
    this.store.getRidedurKhodroByPlaque(plate).then(
      (row) => {
        if (lookup === this.khodroLookup) this.khodroValue.set(row !== null && row.deleted !== true ? row : null);
      },
      (failure) => this.report(failure),
    );
  }

  private lookUpMande(moshtariId: string | null, dataVersion: number): void {
    void dataVersion;
    const lookup = ++this.mandeLookup;
    void (async () => {
      const tanzimat = await this.store.getRidedurTanzimat();
      let mande: MandeInfo | null = null;
      if (moshtariId && moshtariId !== (tanzimat?.moshtariNaghdiId ?? null)) {
        const customer = await this.store.getCustomer(moshtariId);
        if (customer !== null && customer.mande !== null && customer.mande !== undefined) {
          mande = { mande: customer.mande, asOf: customer.mandeAt ?? null };
        }
      }
      if (lookup === this.mandeLookup) this.mandeValue.set(mande);
    })().catch((failure) => this.report(failure));
  }

  // Keys.

  /** One key press anywhere on the page (also in text fields). */
  handleKey(event: KeyboardEvent | (KeyPress & { preventDefault(): void })): void {
    const decision = keyDecision(
      { key: event.key, repeat: event.repeat, defaultPrevented: event.defaultPrevented },
      { confirm: this.confirmValue() !== null, form: this.reasonDialogValue() !== null || this.manualDialogValue() !== null },
    );
    if (decision.preventDefault) event.preventDefault();
    switch (decision.action) {
      case null:
        return;
      case 'closeDialog':
        this.closeReasonDialog();
        this.closeManualDialog();
        return;
      case 'close':
        this.closeForm();
        return;
      case 'yard':
        this.focus.blur();
        this.focusYard();
        return;
    }
    this.focus.blur();
    switch (decision.action) {
      case 'capture1':
        void this.captureStep(1);
        return;
      case 'capture2':
        void this.captureStep(2);
        return;
      case 'tare':
        void this.useTare();
        return;
      case 'finalize':
        void this.finalize();
        return;
    }
  }

  /** Set by the page: moves the focus into the yard list. */
  focusYard: () => void = () => undefined;

  // Operations.

  /** Capture of a step from the scale (F2, F3, the form's capture buttons). */
  async captureStep(step: 1 | 2): Promise<void> {
    const t = this.current();
    if (t === null) {
      if (step === 2) this.runner.fail(T.kFirstWeightFirst);
      else await this.startAndCapture(null);
      return;
    }
    if (this.busy()) return;
    const capture = () => void this.runner.run(() => this.barname.capture(t.clientUuid, step));
    if (hasWeight(t, step)) {
      this.ask(T.kReweighTitle, reweighMessage(step, false), T.kReweighConfirm, capture);
    } else {
      capture();
    }
  }

  /**
   * Opens the ticket of the waiting plate (or a new one) and stores its first weight, from the
   * scale or typed; a new ticket whose weighing is refused is removed again.
   */
  startAndCapture(manualKg: number | null): Promise<boolean> {
    return this.runner.run(async () => {
      if (manualKg === null) {
        const rule = readingRule(this.agent.live(), this.clockSource.now());
        if (!rule.ok) return rule;
      }
      this.focus.blur();
      const draft = this.draftValue();
      const opened = await this.barname.open(
        { raw: draft?.raw ?? '', confidence: draft?.confidence ?? null },
        draft?.event ?? null,
      );
      if (!opened.ok) return opened;
      this.draftValue.set(null);
      const t = opened.barname;
      if (!opened.created && hasWeight(t, 1)) return { ok: false, error: openHasFirstMessage(t.shomare) };
      const restore = async () => {
        if (!opened.created) return;
        await this.barname.discardEmpty(t.clientUuid);
        this.draftValue.set(draft);
      };
      try {
        const answer = await this.barname.capture(t.clientUuid, 1, manualKg);
        if (!answer.ok) await restore();
        return answer;
      } catch (failure) {
        await restore();
        throw failure;
      }
    });
  }

  /** The manual weight of a step (the form's "manual" buttons). */
  openManual(step: 1 | 2): void {
    if (!this.session.can().vaznDasti) {
      this.runner.fail(T.kNoManualPermission);
      return;
    }
    const t = this.current();
    if (step === 2 && t === null) {
      this.runner.fail(T.kFirstWeightFirst);
      return;
    }
    const open = () => {
      this.manualDialogValue.set({ step, clientUuid: this.current()?.clientUuid ?? null });
      this.manualKgValue.set('');
    };
    if (t !== null && hasWeight(t, step)) this.ask(T.kReweighTitle, reweighMessage(step, true), T.kReweighConfirm, open);
    else open();
  }

  /** The manual-weight dialog's submit: a valid weight closes it and is stored. */
  async submitManual(): Promise<void> {
    const dialog = this.manualDialogValue();
    if (dialog === null) return;
    const kg = parseManualKg(this.manualKg());
    if (kg === null) {
      this.runner.fail(T.kManualInvalid);
      return;
    }
    this.manualDialogValue.set(null);
    if (dialog.clientUuid !== null) {
      const id = dialog.clientUuid;
      await this.runner.run(() => this.barname.capture(id, dialog.step, kg));
    } else {
      await this.startAndCapture(kg);
    }
  }

  /** The manual-weight dialog's field changed. */
  typeManualKg(text: string): void {
    this.manualKgValue.set(text);
  }

  closeManualDialog(): void {
    this.manualDialogValue.set(null);
  }

  /** The vehicle's reference empty weight (F4, the form's button). */
  async useTare(): Promise<void> {
    const t = this.current();
    if (t === null) {
      this.runner.fail(T.kNoTicketOnForm);
      return;
    }
    await this.runner.run(() => this.barname.tare(t.clientUuid));
  }

  /** Finalises the ticket on the form and prints it (F9, the form's button). */
  async finalize(): Promise<void> {
    // The field being edited stores its text first: its change is queued before the finalisation.
    this.focus.blur();
    const t = this.current();
    if (t === null) return;
    await this.runner.run(() => this.barname.finalizeAndQueue(t.clientUuid, { zakhireVaznKhali: this.zakhire() }), {
      done: (stored) => finalizedMessage(stored.shomare),
      then: (stored) => void this.print(stored),
    });
  }

  /** Prints a ticket's receipt; a failure is shown and never undoes anything. Not run by the runner. */
  async print(t: Barname): Promise<void> {
    try {
      const khodro = t.khodroId ? await this.store.getRidedurKhodroByPlaque(t.plaqueNormal) : null;
      const context = receiptContext(
        t,
        {
          companyName: this.session.companyName(),
          userName: this.session.userName(),
          customers: this.customersValue(),
          kalaAll: this.kalaAllValue(),
          kalaTanzim: this.kalaTanzimValue(),
          maghsad: this.maghsadValue(),
          tanzimat: this.tanzimatValue(),
        },
        khodro,
      );
      await this.printer.print(t, context);
    } catch (failure) {
      console.error('[print]', failure);
      this.runner.fail(printFailedMessage(t.shomare));
    }
  }

  /** Opens the cancel-reason dialog for the ticket on the form (`local` false) or a today-list row. */
  openCancel(t: Barname | null, local: boolean): void {
    if (t === null) return;
    this.reasonDialogValue.set({ clientUuid: t.clientUuid, shomare: t.shomare, title: cancelTitle(t.shomare, local) });
    this.reasonValue.set('');
  }

  /** The cancel-reason dialog's submit: a reason that is not blank closes it and cancels the ticket. */
  async submitCancel(): Promise<void> {
    const dialog = this.reasonDialogValue();
    const reason = this.reason().trim();
    if (dialog === null || reason === '') return;
    this.reasonDialogValue.set(null);
    await this.runner.run(() => this.barname.cancel(dialog.clientUuid, reason), {
      done: () => cancelledMessage(dialog.shomare),
    });
  }

  /** The cancel-reason dialog's field changed. */
  typeReason(text: string): void {
    this.reasonValue.set(text);
  }

  closeReasonDialog(): void {
    this.reasonDialogValue.set(null);
  }

  /** Reopens an unsent final ticket for correction. */
  async reopen(t: Barname): Promise<void> {
    this.focus.blur();
    await this.runner.run(() => this.barname.reopen(t.clientUuid), {
      done: () => reopenedMessage(t.shomare),
      then: () => this.draftValue.set(null),
    });
  }

  /** Asks, then keeps a cancellation the server refused as a local one. */
  discardBatel(t: Barname): void {
    this.ask(T.kDiscardBatelTitle, discardBatelQuestion(t.shomare), T.kDiscardBatelConfirm, () => {
      void this.runner.run(() => this.barname.discardBatel(t.clientUuid), { done: () => discardBatelDone(t.shomare) });
    });
  }

  /** Puts a yard ticket on the form without asking. */
  pickFromYard(t: Barname): void {
    this.focus.blur();
    this.draftValue.set(null);
    this.runner.clearError();
    this.barname.select(t);
  }

  /** Takes the ticket (an open one stays in the yard) and the waiting plate off the form. */
  closeForm(): void {
    this.focus.blur();
    this.barname.select(null);
    this.draftValue.set(null);
    this.runner.clearError();
  }

  /** A field change of the form; answers whether it was stored. */
  patch(clientUuid: string, changes: Record<string, unknown>): Promise<boolean> {
    return this.runner.run(() => this.barname.update(clientUuid, changes), { quiet: true });
  }

  setZakhire(on: boolean): void {
    this.zakhireValue.set(on);
  }

  clearError(): void {
    this.runner.clearError();
  }

  /** Shows a failure on the message line. */
  fail(text: string): void {
    this.runner.fail(text);
  }

  // Plates.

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
    if (raw === '' || this.dialogOpen()) return;
    const normal = normalizePlate(raw).normal;
    let found: Barname | null = null;
    if (normal !== '') {
      try {
        found = await this.barname.findOpenByPlate(normal);
      } catch (failure) {
        this.report(failure);
        return;
      }
    }
    if (this.dialogOpen() || !this.entered) return;
    const onForm = this.current();
    const decision = plateSwitchDecision(onForm, found);
    if (decision.kind === 'none') return;
    const apply = () => {
      this.focus.blur();
      if (found !== null) {
        this.barname.select(found);
        this.draftValue.set(null);
      } else {
        this.barname.select(null);
        const seen = typeof event.seenAt === 'string' && event.seenAt !== '';
        this.draftValue.set({
          raw,
          confidence: event.confidence ?? null,
          event: seen ? { raw: event.raw, confidence: event.confidence ?? null, camera: event.camera, seenAt: event.seenAt } : null,
        });
      }
      this.runner.clearError();
    };
    if (decision.confirm && onForm !== null) {
      this.ask(T.kPlateSwitchTitle, plateSwitchMessage(raw, onForm, found), T.kPlateSwitchConfirm, apply);
    } else {
      apply();
    }
  }

  // The confirmation dialog.

  private ask(title: string, message: string, confirmLabel: string, run: () => void): void {
    this.confirmValue.set({ title, message, confirmLabel, run });
  }

  /** Confirmed: the dialog closes, then its action runs. */
  confirmAccepted(): void {
    const open = this.confirmValue();
    this.confirmValue.set(null);
    open?.run();
  }

  confirmCancelled(): void {
    this.confirmValue.set(null);
  }
}
