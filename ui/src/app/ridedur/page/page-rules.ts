// Pure rules of the weighing page: what a key does, whether a new plate replaces the ticket on the
// form, how a typed manual weight is read, and the texts built from a ticket's number.

import type { Barname } from '../../tickets/barname';
import * as T from './texts';

/** What a key press asks of the page. */
export type KeyAction = 'capture1' | 'capture2' | 'tare' | 'finalize' | 'yard' | 'close' | 'closeDialog';

/** The part of a key event the page decides on. */
export interface KeyPress {
  key: string;
  repeat: boolean;
  /** A control has already suppressed the key's own action (an open pick list, a half-typed plate). */
  defaultPrevented: boolean;
}

/** Which of the page's dialogs are open. */
export interface OpenDialogs {
  confirm: boolean;
  /** The cancel-reason or the manual-weight dialog. */
  form: boolean;
}

/** The page's answer to a key: whether to suppress the browser's own action, and what to run. */
export interface KeyDecision {
  preventDefault: boolean;
  action: KeyAction | null;
}

const kFunctionKeys: Readonly<Record<string, KeyAction>> = {
  F2: 'capture1',
  F3: 'capture2',
  F4: 'tare',
  F9: 'finalize',
  F11: 'yard',
};

function isEscape(key: string): boolean {
  return key === 'Escape' || key === 'Esc';
}

/**
 * The page's handling of one key press, in order: the browser's own action of F2, F3, F4, F9 and F11
 * is always suppressed; an open confirmation answers its own keys; an open form dialog is closed by
 * Esc and gets every other key; a held F-key is ignored; Esc closes the form unless a control used it.
 */
export function keyDecision(press: KeyPress, dialogs: OpenDialogs): KeyDecision {
  const fAction = Object.hasOwn(kFunctionKeys, press.key) ? kFunctionKeys[press.key] : null;
  const preventDefault = fAction !== null;
  if (dialogs.confirm) return { preventDefault, action: null };
  if (dialogs.form) {
    return isEscape(press.key) ? { preventDefault: true, action: 'closeDialog' } : { preventDefault, action: null };
  }
  if (fAction !== null) return { preventDefault, action: press.repeat ? null : fAction };
  if (isEscape(press.key) && !press.defaultPrevented) return { preventDefault: false, action: 'close' };
  return { preventDefault: false, action: null };
}

/** What a plate arrival does with the form, and whether the operator is asked first. */
export interface PlateSwitch {
  kind: 'none' | 'select' | 'new';
  confirm: boolean;
}

/**
 * The plate-switch decision: the found ticket already on the form changes nothing; an open ticket on
 * the form is replaced only after confirmation; otherwise the found ticket, or the new plate, goes
 * onto the form at once.
 */
export function plateSwitchDecision(onForm: Barname | null, found: Barname | null): PlateSwitch {
  if (onForm !== null && found !== null && onForm.clientUuid === found.clientUuid) return { kind: 'none', confirm: false };
  const kind = found !== null ? 'select' : 'new';
  return { kind, confirm: onForm !== null && onForm.status === 'baz' };
}

const kMaxManualKg = Number.MAX_SAFE_INTEGER;

function latinDigits(text: string): string {
  return text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (d) => {
    const code = d.charCodeAt(0);
    return String.fromCharCode(0x30 + code - (code >= 0x06f0 ? 0x06f0 : 0x0660));
  });
}

/**
 * The kilograms of a typed manual weight: Persian and Arabic-Indic digits read as Latin, "," and the
 * Arabic thousands separator dropped; a whole number from 1 to 2^53 − 1, else null.
 */
export function parseManualKg(text: string): number | null {
  const digits = latinDigits(text.trim()).replace(/[,\u066c]/g, '');
  if (!/^[0-9]+$/.test(digits)) return null;
  const value = Number(digits);
  if (!Number.isSafeInteger(value) || value > kMaxManualKg || value <= 0) return null;
  return value;
}

/** The step's name: first or second weight. */
export function stepName(step: 1 | 2): string {
  return step === 1 ? T.kStepName1 : T.kStepName2;
}

/** Whether the ticket already stores the weight of that step. */
export function hasWeight(t: Barname, step: 1 | 2): boolean {
  const kg = step === 1 ? t.vaznAval : t.vaznDovom;
  return typeof kg === 'number';
}

/** The question before a stored weight is replaced by the scale's weight or a manual one. */
export function reweighMessage(step: 1 | 2, manual: boolean): string {
  return stepName(step) + T.kReweighMiddle + (manual ? T.kReweighManual : T.kReweighScale) + T.kReweighEnd;
}

/** F2 brought a plate's open ticket that has its first weight already. */
export function openHasFirstMessage(shomare: string): string {
  return T.kOpenHasFirstStart + shomare + T.kOpenHasFirstEnd;
}

export function finalizedMessage(shomare: string): string {
  return T.kTicketWord + shomare + T.kFinalizedEnd;
}

export function cancelledMessage(shomare: string): string {
  return T.kTicketWord + shomare + T.kCancelledEnd;
}

export function reopenedMessage(shomare: string): string {
  return T.kTicketWord + shomare + T.kReopenedEnd;
}

export function printFailedMessage(shomare: string): string {
  return T.kPrintFailedStart + shomare + T.kPrintFailedEnd;
}

export function cancelTitle(shomare: string, local: boolean): string {
  return (local ? T.kCancelLocalTitle : T.kCancelTitle) + shomare;
}

export function discardBatelQuestion(shomare: string): string {
  return T.kDiscardBatelStart + shomare + T.kDiscardBatelEnd;
}

export function discardBatelDone(shomare: string): string {
  return T.kDiscardBatelStart + shomare + T.kDiscardBatelDoneEnd;
}

export function manualTitle(step: 1 | 2): string {
  return T.kManualTitle + stepName(step);
}

/** The question before a new plate takes an open ticket off the form. */
export function plateSwitchMessage(raw: string, current: Barname, found: Barname | null): string {
  if (found !== null) {
    return T.kPlateWord + raw + T.kPlateSwitchFoundMiddle + found.shomare + T.kPlateSwitchFoundCurrent + current.shomare + T.kPlateSwitchFoundEnd;
  }
  return T.kPlateWord + raw + T.kPlateSwitchNewMiddle + current.shomare + T.kPlateSwitchNewEnd;
}
