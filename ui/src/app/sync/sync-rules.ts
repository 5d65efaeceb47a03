// The rules of synchronisation that need no database or server: when it may run, where a pull
// starts, which outbox rows a push sends, what an answer does to a row, and the rows stored
// from pulled items.

import type { PullItem, PushResult } from '../cloud/api-types';
import { idText } from '../cloud/api-types';
import type { SessionState } from '../session/session-rules';
import type { CustomerRow, KalaRow, OutboxRow, PullMark, ReferenceRow, RidedurKhodroRow } from '../store/rows';
import type { Barname, SyncState } from '../tickets/barname';
import { normalizePlate } from '../tickets/plate';
import { kDemoModeTicketNotSent, kUnknownServerError } from '../tickets/texts';

/** The entities pulled, in the order they are pulled. */
export const kPullOrder = [
  'ridedurTanzimat',
  'kala',
  'customer',
  'ridedurKhodro',
  'ridedurMaghsad',
  'ridedurKalaTanzim',
] as const;

export type PullEntity = (typeof kPullOrder)[number];

/** The entities whose rows the server no longer lists are deleted after a full pull. */
export const kFullPullEntities: readonly PullEntity[] = ['customer', 'kala', 'ridedurKhodro', 'ridedurMaghsad', 'ridedurKalaTanzim'];

/** Customers are pulled whole again once the last full customer pull began this long ago. */
export const kCustomerFullPullMs = 1_800_000;

/** The most rows one push request sends. */
export const kPushBatch = 100;

/** The first and the longest wait before a push is tried again. */
export const kBackoffStartMs = 5_000;
export const kBackoffMaxMs = 300_000;

/** The outbox kind of a ticket. */
export const kBarnameKind = 'barname';

/** The outbox row that queues a ticket's payload at an instant. */
export function pendingOutboxRow(clientUuid: string, payload: Record<string, unknown>, at: string): OutboxRow {
  return { kind: kBarnameKind, clientUuid, payload, status: 'pending', message: null, attempts: 0, createdAt: at, updatedAt: at };
}

/** Synchronisation runs only while the login is usable with a server. */
export function canSync(state: SessionState): boolean {
  return state === 'ready' || state === 'offlineReady';
}

/**
 * Where the pull of an entity starts; null asks for everything. The weighbridge settings are always
 * pulled whole, customers whole unless a full customer pull began less than 30 minutes ago.
 */
export function sinceFor(
  entity: string,
  mark: PullMark | undefined,
  customerFullPullAt: number | null,
  now: number,
): string | null {
  if (entity === 'ridedurTanzimat') return null;
  if (entity === 'customer' && (customerFullPullAt === null || now - customerFullPullAt >= kCustomerFullPullMs)) {
    return null;
  }
  const since = mark?.since;
  return typeof since === 'string' && since !== '' ? since : null;
}

/** Whether a refused row of a kind other than a ticket is due to be sent again. */
export function retryDue(row: OutboxRow, now: number): boolean {
  if (row.status !== 'error' || row.kind === kBarnameKind) return false;
  const attempts = typeof row.attempts === 'number' ? row.attempts : 1;
  const wait = Math.min(kBackoffStartMs * 2 ** Math.max(attempts - 1, 0), kBackoffMaxMs);
  const since = Date.parse(row.updatedAt);
  return !Number.isFinite(since) || now - since >= wait;
}

function byCreatedAt(a: OutboxRow, b: OutboxRow): number {
  return a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0;
}

/**
 * The rows one push pass sends: none unless synchronisation may run with a company chosen; else
 * the waiting rows oldest first, then the refused rows due again, at most 100 in all.
 */
export function outboxCandidates(
  state: SessionState,
  companyId: string | null,
  rows: readonly OutboxRow[],
  now: number,
): OutboxRow[] {
  if (!canSync(state) || companyId === null) return [];
  const pending = rows.filter((r) => r.status === 'pending').sort(byCreatedAt);
  const due = rows.filter((r) => retryDue(r, now)).sort(byCreatedAt);
  return [...pending, ...due].slice(0, kPushBatch);
}

/** What one push result does to its outbox row and its ticket. */
export interface MappedResult {
  row: Partial<Omit<OutboxRow, 'id'>>;
  ticket: { syncState: SyncState; message: string | null; serverId: string | null };
}

/** "ok" and "duplicate" mark the row and the ticket sent; anything else refused, with its message. */
export function mapPushResult(row: OutboxRow, result: PushResult, now: string): MappedResult {
  if (result.status === 'ok' || result.status === 'duplicate') {
    return {
      row: { status: 'sent', message: result.message ?? null, updatedAt: now, inFlightAt: null },
      ticket: { syncState: 'sent', message: null, serverId: result.serverId ?? null },
    };
  }
  const message = result.message !== null && result.message !== '' ? result.message : kUnknownServerError;
  return {
    row: { status: 'error', message, attempts: (row.attempts ?? 0) + 1, updatedAt: now, inFlightAt: null },
    ticket: { syncState: 'error', message, serverId: null },
  };
}

/** Demo tickets never reach the outbox. */
export function demoPushRefusal(t: Pick<Barname, 'demo'>): string | null {
  return t.demo === true ? kDemoModeTicketNotSent : null;
}

/** A pulled number or text as text; null for anything else, absent included. */
export function asText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'bigint') return value.toString();
  return null;
}

function textOrEmpty(value: unknown): string {
  return asText(value) ?? '';
}

/** The stored goods row of a pulled item with an id. */
export function kalaRow(item: PullItem, id: string): KalaRow {
  return {
    id,
    code: textOrEmpty(item['code']),
    name: textOrEmpty(item['name']),
    vahedName: textOrEmpty(item['vahedName']),
    sellPrice: asText(item['sellPrice']) ?? '0',
    hamkarPrice: asText(item['hamkarPrice']),
    darsadeMaliat: item['darsadeMaliat'] === undefined ? null : (item['darsadeMaliat'] as KalaRow['darsadeMaliat']),
    updatedAt: asText(item['updatedAt']),
    deleted: item['deleted'] === true,
  };
}

/** The stored customer row of a pulled item; `serverTime` dates its balance. */
export function customerRow(item: PullItem, id: string, serverTime: string | null): CustomerRow {
  const hasMande = item['mande'] !== undefined;
  return {
    id,
    code: textOrEmpty(item['code']),
    name: textOrEmpty(item['name']),
    mobile: textOrEmpty(item['mobile']),
    saghfEtebar: asText(item['saghfEtebar']),
    activeMablaghHamkar: item['activeMablaghHamkar'] === true,
    mande: asText(item['mande']),
    mandeAt: hasMande ? serverTime : null,
    updatedAt: asText(item['updatedAt']),
    deleted: item['deleted'] === true,
  };
}

/** The stored vehicle row: the item with its normal plate, normalised here when the server gave none. */
export function khodroRow(item: PullItem, id: string): RidedurKhodroRow {
  const given = item['plaqueNormal'];
  const plaqueNormal =
    typeof given === 'string' && given !== '' ? given : normalizePlate(textOrEmpty(item['plaque'])).normal;
  return { ...item, id, plaqueNormal } as RidedurKhodroRow;
}

/** The stored row of an entity kept as the server sent it. */
export function plainRow<T extends ReferenceRow>(item: PullItem, id: string): T {
  return { ...item, id } as unknown as T;
}

/** The id of a pulled item as text, or null when it has none usable. */
export function itemId(item: PullItem): string | null {
  const id = idText((item as { id?: unknown }).id);
  return id === null || id === '' ? null : id;
}

/** A push given up because its answer took too long: it counts as no answer at all. */
export class PushTimeoutError extends Error {
  readonly status = 0;
  constructor() {
    super('the push was given up after waiting for its answer');
    this.name = 'PushTimeoutError';
  }
}

/**
 * The HTTP status of a failed request, 0 when no answer came; null for any other failure. The cloud
 * client's errors are recognised by their name and status, so synchronisation needs no HTTP client.
 */
export function failureStatus(failure: unknown): number | null {
  if (failure instanceof PushTimeoutError) return 0;
  if (typeof failure !== 'object' || failure === null) return null;
  const { name, status } = failure as { name?: unknown; status?: unknown };
  return name === 'HttpErrorResponse' && typeof status === 'number' ? status : null;
}
