// Rules about a ticket's standing that the yard, the today list, the ticket service and
// synchronisation all read. Pure functions of the stored ticket.

import { parseDecimal } from './decimal';
import type { Barname } from './barname';
import { kNoQuickPaymentPermission, kNoQuickReceiptPermission } from './texts';

/** How a ticket's change reaches the database: the ticket alone, with a new outbox row, or with its rows removed. */
export type WriteMode = 'local' | 'enqueue' | 'withdraw';

/** The operations whose write `writeMode` decides. */
export type WriteOperation = 'finalize' | 'cancel' | 'reopen' | 'localCancel';

/** The two permissions of `can` that guard the quick money fields. */
export interface MoneyPermissions {
  daryaft: boolean;
  pardakht: boolean;
}

/** The local number of a ticket: "APP-17", or "DEMO-17" in demo work. */
export function ticketNumber(counter: number, demo: boolean): string {
  return `${demo ? 'DEMO' : 'APP'}-${counter}`;
}

/** A final ticket the server has not taken yet: queued, or refused. */
export function isUnsentFinal(t: Pick<Barname, 'status' | 'syncState'>): boolean {
  return t.status === 'nahayi' && (t.syncState === 'pending' || t.syncState === 'error');
}

/** A cancellation the server refused. */
export function isRejectedCancel(t: Pick<Barname, 'status' | 'syncState'>): boolean {
  return t.status === 'batel' && t.syncState === 'error';
}

/** A ticket whose outbox rows may still be taken back. */
export function isWithdrawable(t: Pick<Barname, 'status' | 'syncState'>): boolean {
  return isUnsentFinal(t) || isRejectedCancel(t);
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** An open local ticket that has no first weighing yet. */
export function isEmptyDraft(t: Barname): boolean {
  return t.status === 'baz' && t.syncState === 'local' && !present(t.vaznAval) && !present(t.zamanAval);
}

/** A cancelled ticket that had its first weighing, which the server must learn of. */
export function isCancelledWithFirstWeighing(t: Barname): boolean {
  return t.status === 'batel' && present(t.zamanAval) && present(t.vaznAval) && present(t.manbaAval);
}

/** Decides how the result of an operation is written; the first rule that applies wins. */
export function writeMode(demo: boolean, operation: WriteOperation, before: Barname, after: Barname): WriteMode {
  if (demo) return 'local';
  if (operation === 'finalize') return 'enqueue';
  if (isUnsentFinal(before)) return 'withdraw';
  if (isCancelledWithFirstWeighing(after)) return 'enqueue';
  return 'local';
}

/** True when the value is a decimal text above zero. */
export function isPositiveDecimal(text: unknown): boolean {
  const d = typeof text === 'string' ? parseDecimal(text) : null;
  return d !== null && d.unscaled > 0n;
}

/**
 * The refusal of a received amount or a payment to the truck above zero that the operator may not
 * record, or null.
 */
export function moneyPermissionRefusal(daryafti: unknown, pardakhtiKamyon: unknown, can: MoneyPermissions): string | null {
  if (isPositiveDecimal(daryafti) && !can.daryaft) return kNoQuickReceiptPermission;
  if (isPositiveDecimal(pardakhtiKamyon) && !can.pardakht) return kNoQuickPaymentPermission;
  return null;
}
