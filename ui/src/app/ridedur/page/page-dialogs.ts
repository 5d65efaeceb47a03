import { Injectable, computed, signal } from '@angular/core';

import type { Barname } from '../../tickets/barname';
import { cancelTitle } from './page-rules';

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

/**
 * The weighing page's dialogs: the confirmation, the cancel-reason dialog and the manual-weight
 * dialog, each with what is typed into it. Only state: what submitting runs is the workspace's.
 */
@Injectable()
export class PageDialogs {
  private readonly confirmValue = signal<ConfirmState | null>(null);
  private readonly reasonDialogValue = signal<ReasonDialog | null>(null);
  private readonly reasonValue = signal('');
  private readonly manualDialogValue = signal<ManualDialog | null>(null);
  private readonly manualKgValue = signal('');

  readonly confirm = this.confirmValue.asReadonly();
  readonly reasonDialog = this.reasonDialogValue.asReadonly();
  /** The reason typed into the cancel-reason dialog. */
  readonly reason = this.reasonValue.asReadonly();
  readonly manualDialog = this.manualDialogValue.asReadonly();
  /** The text typed into the manual-weight dialog. */
  readonly manualKg = this.manualKgValue.asReadonly();
  /** Whether a dialog with a field (cancel reason, manual weight) is open. */
  readonly formOpen = computed(() => this.reasonDialogValue() !== null || this.manualDialogValue() !== null);
  /** Whether any dialog is open. */
  readonly open = computed(() => this.confirmValue() !== null || this.formOpen());

  // The confirmation dialog.

  /** Opens the confirmation; `run` runs once it is confirmed. */
  ask(title: string, message: string, confirmLabel: string, run: () => void): void {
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

  // The cancel-reason dialog.

  /** Opens the cancel-reason dialog for the ticket on the form (`local` false) or a today-list row. */
  openCancel(t: Barname | null, local: boolean): void {
    if (t === null) return;
    this.reasonDialogValue.set({ clientUuid: t.clientUuid, shomare: t.shomare, title: cancelTitle(t.shomare, local) });
    this.reasonValue.set('');
  }

  /** The cancel-reason dialog's field changed. */
  typeReason(text: string): void {
    this.reasonValue.set(text);
  }

  closeReasonDialog(): void {
    this.reasonDialogValue.set(null);
  }

  // The manual-weight dialog.

  /** Opens the manual-weight dialog of a step, for a ticket or (`clientUuid` null) a new one. */
  openManualDialog(step: 1 | 2, clientUuid: string | null): void {
    this.manualDialogValue.set({ step, clientUuid });
    this.manualKgValue.set('');
  }

  /** The manual-weight dialog's field changed. */
  typeManualKg(text: string): void {
    this.manualKgValue.set(text);
  }

  closeManualDialog(): void {
    this.manualDialogValue.set(null);
  }
}
