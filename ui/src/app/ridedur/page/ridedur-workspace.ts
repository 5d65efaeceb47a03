import { EffectRef, Injectable, Injector, effect, inject, signal, untracked } from '@angular/core';

import { AgentClient } from '../../agent/agent-client';
import { AgentProcess } from '../../agent/agent-process';
import { readingRule } from '../../agent/live';
import { CLOCK } from '../../platform/clock';
import { Session } from '../../session/session';
import { LocalStore } from '../../store/local-store';
import type { Barname } from '../../tickets/barname';
import { BarnameService } from '../../tickets/barname-service';
import type { RidedurFormActions } from '../form/ridedur-form';
import { FormView } from './form-view';
import { OperationRunner, reportFailure } from './operation-runner';
import { PageDialogs } from './page-dialogs';
import { PAGE_FOCUS, PAGE_FRAMES, PAGE_SYNC, RECEIPT_PRINTER } from './page-ports';
import {
  KeyPress,
  cancelledMessage,
  discardBatelDone,
  discardBatelQuestion,
  finalizedMessage,
  hasWeight,
  keyDecision,
  openHasFirstMessage,
  parseManualKg,
  printFailedMessage,
  reopenedMessage,
  reweighMessage,
} from './page-rules';
import { PlateArrival } from './plate-arrival';
import { receiptContext } from './receipt-context';
import { PageReference } from './reference-data';
import * as T from './texts';
import { TodayLoader } from './today-list';

/** What the yard list draws: the open tickets and the one on the form. */
export interface YardShown {
  yard: readonly Barname[];
  currentUuid: string | null;
}

/** How long after the page opens the printing path is readied, once the page's own start is over. */
export const kPrintPrepareDelayMs = 3000;

/**
 * The weighing page's operations and keys: the ticket on the form, the message line, the today list
 * and every change of a ticket, which goes through `BarnameService`; the reference data, the form's
 * view, the dialogs and the plate arrival are its parts. One per page visit (provided by the page
 * with its parts, `kWorkspaceProviders`); `enter` and `leave` bound its life.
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
  private readonly frames = inject(PAGE_FRAMES);
  private readonly printer = inject(RECEIPT_PRINTER);
  private readonly injector = inject(Injector);
  private readonly reference = inject(PageReference);
  private readonly view = inject(FormView);
  private readonly dialogs = inject(PageDialogs);
  private readonly plates = inject(PlateArrival);

  private readonly runner = new OperationRunner(this.clockSource, (soon) => this.reloadToday(soon));
  private readonly today = new TodayLoader(
    this.clockSource,
    (limit) => this.barname.listRecent(limit),
    (tickets) => this.ticketsValue.set(tickets),
    (failure) => console.error('[ridedur] today list', failure),
  );

  private readonly ticketsValue = signal<readonly Barname[]>([]);
  private readonly shownYardValue = signal<YardShown>({ yard: [], currentUuid: null });
  private yardLatest: YardShown = { yard: [], currentUuid: null };
  private yardPending = false;

  private effects: EffectRef[] = [];
  private entered = false;
  private prepareTimer: ReturnType<typeof setTimeout> | null = null;

  /** The ticket on the form, or null. */
  readonly current = this.barname.current;
  /** The open tickets in the yard. */
  readonly yard = this.barname.yard;
  readonly error = this.runner.error;
  readonly notice = this.runner.notice;
  readonly busy = this.runner.busy;
  /** The today list. */
  readonly tickets = this.ticketsValue.asReadonly();
  /**
   * The yard as its list draws it: `yard` with the ticket on the form, one frame after the form. A change
   * of ticket changes the form and the yard together; drawn in one frame, the two columns are laid out
   * and redrawn as one box that spans the window, and the form waits for the yard.
   */
  readonly shownYard = this.shownYardValue.asReadonly();
  /** What the form's buttons and fields call. */
  readonly actions: RidedurFormActions = {
    patch: (clientUuid, changes) => this.patch(clientUuid, changes),
    capture: (step) => void this.captureStep(step),
    manual: (step) => this.openManual(step),
    tare: () => void this.useTare(),
    finalize: () => void this.finalize(),
    cancelTicket: () => this.dialogs.openCancel(this.current(), false),
    close: () => this.closeForm(),
    setZakhire: (flag) => this.view.setZakhire(flag),
  };

  // Life of the page.

  /** Starts the page: clock, live polling, plate events, the ticket kept on the form, reference data. */
  async enter(): Promise<void> {
    if (this.entered) return;
    this.entered = true;
    this.view.start();
    this.agent.start();
    this.plates.start(() => this.runner.clearError());
    // The first receipt should not pay for readying the printing path: that runs once the page is up.
    this.prepareTimer = setTimeout(() => void this.printer.prepare?.(), kPrintPrepareDelayMs);
    let demo = this.process.demo();
    // The yard as it stands when the page opens is drawn with the page's first frame.
    this.shownYardValue.set(untracked(() => this.yardNow()));
    this.effects = [
      effect(
        () => {
          const shown = this.yardNow();
          untracked(() => this.showYardAfterForm(shown));
        },
        { injector: this.injector },
      ),
      effect(() => this.watch(this.sync.lastSyncAt(), () => this.reference.load()), { injector: this.injector }),
      effect(
        () =>
          this.watch(this.sync.dataVersion(), () => {
            void this.barname.refreshYard().catch(reportFailure);
            this.today.reloadSoon();
          }),
        { injector: this.injector },
      ),
      effect(
        () => {
          const plate = this.plates.focusPlate();
          this.sync.dataVersion();
          this.reference.lookUpKhodro(plate);
        },
        { injector: this.injector },
      ),
      effect(
        () => {
          const moshtariId = this.current()?.moshtariId ?? null;
          this.sync.dataVersion();
          this.reference.lookUpMande(moshtariId);
        },
        { injector: this.injector },
      ),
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
    this.plates.stop();
    this.agent.stop();
    if (this.prepareTimer !== null) clearTimeout(this.prepareTimer);
    this.prepareTimer = null;
    for (const ref of this.effects) ref.destroy();
    this.effects = [];
    this.runner.dispose();
    this.today.stop();
    this.view.stop();
  }

  // Runs `job` outside the effect's tracking; `value` is what the effect follows.
  private watch(value: unknown, job: () => void): void {
    void value;
    untracked(job);
  }

  private reloadToday(soon: boolean): void {
    if (!this.entered) return;
    if (soon) {
      this.today.reloadSoon();
      return;
    }
    // The operation's answer is drawn first: the list's read and its rows would hold up that frame.
    this.frames.afterDrawn(() => {
      if (this.entered) void this.today.reloadNow();
    });
  }

  private yardNow(): YardShown {
    return { yard: this.yard(), currentUuid: this.current()?.clientUuid ?? null };
  }

  private showYardAfterForm(shown: YardShown): void {
    this.yardLatest = shown;
    if (this.yardPending) return;
    this.yardPending = true;
    this.frames.afterDrawn(() => {
      this.yardPending = false;
      if (this.entered) this.shownYardValue.set(this.yardLatest);
    });
  }

  private demoChanged(): void {
    this.barname.select(null);
    this.plates.setWaiting(null);
    void this.barname.refreshYard().catch(reportFailure);
    void this.today.reloadNow();
  }

  // Keys.

  /** One key press anywhere on the page (also in text fields). */
  handleKey(event: KeyboardEvent | (KeyPress & { preventDefault(): void })): void {
    const decision = keyDecision(
      { key: event.key, repeat: event.repeat, defaultPrevented: event.defaultPrevented },
      { confirm: this.dialogs.confirm() !== null, form: this.dialogs.formOpen() },
    );
    if (decision.preventDefault) event.preventDefault();
    switch (decision.action) {
      case null:
        return;
      case 'closeDialog':
        this.dialogs.closeReasonDialog();
        this.dialogs.closeManualDialog();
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
      this.dialogs.ask(T.kReweighTitle, reweighMessage(step, false), T.kReweighConfirm, capture);
    } else {
      capture();
    }
  }

  /**
   * Opens the ticket of the waiting plate (or a new one) and stores its first weight, from the
   * scale or typed. A new ticket is stored with its weight in one step, so a refused weighing leaves
   * no ticket behind and the plate waits on; the open ticket of the plate is weighed after it came.
   */
  startAndCapture(manualKg: number | null): Promise<boolean> {
    return this.runner.run(async () => {
      if (manualKg === null) {
        const rule = readingRule(this.agent.live(), this.clockSource.now());
        if (!rule.ok) return rule;
      }
      this.focus.blur();
      const waiting = this.plates.waiting();
      const opened = await this.barname.openAndCapture(
        { raw: waiting?.raw ?? '', confidence: waiting?.confidence ?? null },
        waiting?.event ?? null,
        manualKg,
      );
      if (!opened.ok) return opened;
      this.plates.setWaiting(null);
      const t = opened.barname;
      if (opened.created) return opened;
      if (hasWeight(t, 1)) return { ok: false, error: openHasFirstMessage(t.shomare) };
      return this.barname.capture(t.clientUuid, 1, manualKg);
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
    const open = () => this.dialogs.openManualDialog(step, this.current()?.clientUuid ?? null);
    if (t !== null && hasWeight(t, step)) this.dialogs.ask(T.kReweighTitle, reweighMessage(step, true), T.kReweighConfirm, open);
    else open();
  }

  /** The manual-weight dialog's submit: a valid weight closes it and is stored. */
  async submitManual(): Promise<void> {
    const dialog = this.dialogs.manualDialog();
    if (dialog === null) return;
    const kg = parseManualKg(this.dialogs.manualKg());
    if (kg === null) {
      this.runner.fail(T.kManualInvalid);
      return;
    }
    this.dialogs.closeManualDialog();
    if (dialog.clientUuid !== null) {
      const id = dialog.clientUuid;
      await this.runner.run(() => this.barname.capture(id, dialog.step, kg));
    } else {
      await this.startAndCapture(kg);
    }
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
    await this.runner.run(() => this.barname.finalizeAndQueue(t.clientUuid, { zakhireVaznKhali: this.view.zakhire() }), {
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
          customers: this.reference.customers(),
          kalaAll: this.reference.kalaAll(),
          kalaTanzim: this.reference.kalaTanzim(),
          maghsad: this.reference.maghsad(),
          tanzimat: this.reference.tanzimat(),
        },
        khodro,
      );
      await this.printer.print(t, context);
    } catch (failure) {
      console.error('[print]', failure);
      this.runner.fail(printFailedMessage(t.shomare));
    }
  }

  /** The cancel-reason dialog's submit: a reason that is not blank closes it and cancels the ticket. */
  async submitCancel(): Promise<void> {
    const dialog = this.dialogs.reasonDialog();
    const reason = this.dialogs.reason().trim();
    if (dialog === null || reason === '') return;
    this.dialogs.closeReasonDialog();
    await this.runner.run(() => this.barname.cancel(dialog.clientUuid, reason), {
      done: () => cancelledMessage(dialog.shomare),
    });
  }

  /** Reopens an unsent final ticket for correction. */
  async reopen(t: Barname): Promise<void> {
    this.focus.blur();
    await this.runner.run(() => this.barname.reopen(t.clientUuid), {
      done: () => reopenedMessage(t.shomare),
      then: () => this.plates.setWaiting(null),
    });
  }

  /** Asks, then keeps a cancellation the server refused as a local one. */
  discardBatel(t: Barname): void {
    this.dialogs.ask(T.kDiscardBatelTitle, discardBatelQuestion(t.shomare), T.kDiscardBatelConfirm, () => {
      void this.runner.run(() => this.barname.discardBatel(t.clientUuid), { done: () => discardBatelDone(t.shomare) });
    });
  }

  /** Puts a yard ticket on the form without asking. */
  pickFromYard(t: Barname): void {
    this.focus.blur();
    this.plates.setWaiting(null);
    this.runner.clearError();
    this.barname.select(t);
  }

  /** Takes the ticket (an open one stays in the yard) and the waiting plate off the form. */
  closeForm(): void {
    this.focus.blur();
    this.barname.select(null);
    this.plates.setWaiting(null);
    this.runner.clearError();
  }

  /** A field change of the form; answers whether it was stored. */
  patch(clientUuid: string, changes: Record<string, unknown>): Promise<boolean> {
    return this.runner.run(() => this.barname.update(clientUuid, changes), { quiet: true });
  }

  clearError(): void {
    this.runner.clearError();
  }

  /** Shows a failure on the message line. */
  fail(text: string): void {
    this.runner.fail(text);
  }
}

/** The workspace with its parts, as the page provides them: one set per page visit. */
export const kWorkspaceProviders = [PageReference, FormView, PageDialogs, PlateArrival, RidedurWorkspace];
