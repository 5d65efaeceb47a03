// What the yard shows of the tickets: the badge of a ticket, the today list and a yard row's customer
// label. Pure functions.

import type { Barname, SyncState } from '../../tickets/barname';
import * as T from './texts';

/** How a badge is drawn: after the ticket's synchronisation state, or `local` for an open one. */
export type BadgeTone = SyncState;

export interface TicketBadge {
  label: string;
  tone: BadgeTone;
}

const kStateLabels: Readonly<Record<SyncState, string>> = {
  local: T.kStateLocal,
  pending: T.kStatePending,
  sent: T.kStateSent,
  error: T.kStateError,
};

/** The style class of each tone. */
export const kToneClass: Readonly<Record<BadgeTone, string>> = {
  local: 'pos-badge--info',
  pending: 'pos-badge--pending',
  sent: 'pos-badge--sent',
  error: 'pos-badge--error',
};

/** The badge of a ticket in the today list. */
export function ticketBadge(t: Pick<Barname, 'status' | 'syncState'>): TicketBadge {
  if (t.status === 'baz') return { label: T.kInYard, tone: 'local' };
  if (t.status === 'batel') {
    if (t.syncState === 'local') return { label: T.kBatelLocal, tone: 'local' };
    return { label: T.kBatelPrefix + kStateLabels[t.syncState], tone: t.syncState };
  }
  return { label: kStateLabels[t.syncState], tone: t.syncState };
}

/**
 * The closed tickets the yard shows below the open ones: those changed since `since` and those the
 * server rejected, in the given order. Both times are ISO 8601 UTC texts, compared as texts.
 */
export function todayList(tickets: readonly Barname[], since: string): Barname[] {
  return tickets.filter((t) => t.status !== 'baz' && (t.updatedAt >= since || t.syncState === 'error'));
}

/** The local midnight that began the day of `nowMs`, as an ISO 8601 UTC text with milliseconds. */
export function startOfLocalDay(nowMs: number): string {
  const day = new Date(nowMs);
  day.setHours(0, 0, 0, 0);
  return day.toISOString();
}

/**
 * The customer label of a yard row: the walk-in buyer's typed name (or "مشتری نقدی"), else the
 * customer's name, or "—" for a customer the page does not know.
 */
export function yardCustomerLabel(
  t: Pick<Barname, 'moshtariId' | 'namKharidar'>,
  customerName: (id: string) => string | null | undefined,
  naghdiId: string | null | undefined,
): string {
  if (!t.moshtariId || t.moshtariId === naghdiId) return t.namKharidar || T.kWalkInCustomer;
  return customerName(t.moshtariId) || '\u2014';
}
