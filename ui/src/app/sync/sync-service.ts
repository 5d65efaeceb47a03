import { DestroyRef, Injectable, Injector, effect, inject, signal, untracked } from '@angular/core';

import type { PullItem, PullPage, PushResult } from '../cloud/api-types';
import type { SessionState } from '../session/session-rules';
import { LocalStore, PushTicketUpdate } from '../store/local-store';
import { serialQueue } from '../store/serial-queue';
import type { OutboxRow, RidedurKalaTanzimRow, RidedurMaghsadRow } from '../store/rows';
import type { Barname } from '../tickets/barname';
import { BARNAME_CLOCK } from '../tickets/barname-ports';
import { buildPushPayload } from '../tickets/push-payload';
import { isWithdrawable } from '../tickets/ticket-rules';
import { kSyncedLocked, kTicketStateChanged } from '../tickets/texts';
import { SYNC_NETWORK, SYNC_SERVER, SYNC_SESSION } from './sync-ports';
import {
  PullEntity,
  PushTimeoutError,
  canSync,
  customerRow,
  demoPushRefusal,
  failureStatus,
  itemId,
  kBackoffMaxMs,
  kBackoffStartMs,
  kBarnameKind,
  kFullPullEntities,
  kPullOrder,
  kPushBatch,
  kalaRow,
  khodroRow,
  mapPushResult,
  outboxCandidates,
  pendingOutboxRow,
  plainRow,
  sinceFor,
} from './sync-rules';
import { kPullLabel, kPushLabel, kTicketInFlight } from './texts';

export { kBarnameKind } from './sync-rules';

function refusal(error: string): { ok: false; error: string } {
  return { ok: false, error };
}

/** The answer of an outbox change: done, or the refusal shown to the operator. */
export type OutboxAnswer = { ok: true } | { ok: false; error: string };

/** How long an outbox change waits before it looks again whether a push still runs. */
export const kExclusiveWaitMs = 150;

/** Every this often the reference data are pulled and the outbox pushed. */
export const kSyncIntervalMs = 120_000;

/** A push still unanswered after this long is given up, as if no answer could come. */
export const kPushTimeoutMs = 60_000;

/** A refusal of the whole request (4xx): the server took none of it. */
function refusedWhole(failure: unknown): boolean {
  const status = failureStatus(failure);
  return status !== null && status >= 400 && status < 500;
}

/** Thrown inside a pass when the company changed under it: the pass ends silently. */
class CompanyChanged extends Error {}

/**
 * Keeps the local database in step with the company's accounting server: pulls the reference data
 * page by page, pushes the outbox of finalised and cancelled tickets in batches with back-off, and
 * owns the two changes that put a ticket into the outbox and take it out again, which never overlap
 * a push. Outbox changes answer a refusal as a value and reject only when the database fails;
 * passes never reject: their failures are logged (or, with no answer, waited out).
 */
@Injectable({ providedIn: 'root' })
export class SyncService {
  private readonly store = inject(LocalStore);
  private readonly clock = inject(BARNAME_CLOCK);
  private readonly api = inject(SYNC_SERVER);
  private readonly session = inject(SYNC_SESSION);
  private readonly network = inject(SYNC_NETWORK);
  private readonly injector = inject(Injector);

  private readonly syncingValue = signal(false);
  private readonly dataVersionValue = signal(0);
  private readonly lastSyncAtValue = signal<string | null>(null);
  private readonly pullQueue = serialQueue();
  private pushAgain = false;
  private backoffMs = kBackoffStartMs;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private started = false;
  /**
   * The creation instant of the first waiting row a push sent, once every row of that push was
   * answered: no waiting row is older, so the next pass reads from there. It starts at the push's own
   * rows rather than after them so that its read, made in the read-write transaction that marks its
   * batch, passes over the index entries those rows left under "pending": Chromium keeps the entry of a
   * row that changed until a read-write transaction comes across it, so each push's leftovers are
   * dropped by the next pass instead of piling up under every later read and count. Null to read from
   * the start.
   */
  private pendingFrom: string | null = null;
  private seenSession: string | null = null;

  /** A push or an outbox change is running. */
  readonly syncing = this.syncingValue.asReadonly();
  /** Grows by one whenever the outbox may have changed; pages reload their ticket lists on it. */
  readonly dataVersion = this.dataVersionValue.asReadonly();
  /** The instant of the last successful pull pass or push pass; pages reload reference lists on it. */
  readonly lastSyncAt = this.lastSyncAtValue.asReadonly();

  constructor() {
    inject(DestroyRef).onDestroy(() => this.cancelRetry());
  }

  /** True when a push pass was asked for while another one or an outbox change ran. */
  get pushRequested(): boolean {
    return this.pushAgain;
  }

  /** The wait before the next retry that a failed push would schedule. */
  get backoffInterval(): number {
    return this.backoffMs;
  }

  /**
   * Starts synchronisation once: reads the last sync instant, pulls and pushes every two minutes,
   * pushes and pulls when the network comes back, and whenever the login or the company changes
   * into one that may sync (the login restored at start-up counts).
   */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.store.getLastSyncAt().then(
      (at) => {
        if (this.lastSyncAtValue() === null) this.lastSyncAtValue.set(at);
      },
      () => undefined,
    );
    const timer = setInterval(() => {
      void this.pullAll();
      void this.pushOutbox();
    }, kSyncIntervalMs);
    const stopListening = this.network.onOnline(() => {
      void this.pushNow();
      void this.pullAll();
    });
    const watcher = effect(
      () => {
        const state = this.session.state();
        const companyId = this.session.companyId();
        untracked(() => this.sessionChanged(state, companyId));
      },
      { injector: this.injector },
    );
    this.injector.get(DestroyRef).onDestroy(() => {
      clearInterval(timer);
      stopListening();
      watcher.destroy();
    });
  }

  /** Runs a job while no push and no other outbox change runs; a push asked for meanwhile follows. */
  async exclusive<T>(job: () => Promise<T>): Promise<T> {
    while (this.syncingValue()) await new Promise((resolve) => setTimeout(resolve, kExclusiveWaitMs));
    this.syncingValue.set(true);
    try {
      return await job();
    } finally {
      this.syncingValue.set(false);
      this.runAskedPass();
    }
  }

  /**
   * Queues a final or cancelled ticket: the ticket as "pending" and its outbox row in one
   * transaction, then a push. A ticket already queued or sent is left as it is. Demo tickets are refused.
   */
  async enqueueBarname(t: Barname): Promise<OutboxAnswer> {
    const demo = demoPushRefusal(t);
    if (demo !== null) return refusal(demo);
    try {
      return await this.exclusive(async () => {
        const stored = (await this.store.getBarname(t.clientUuid)) ?? t;
        const unsent = await this.store.findUnsentOutboxByClientUuid(t.clientUuid, kBarnameKind);
        if (unsent !== null || stored.syncState === 'pending' || stored.syncState === 'sent') return { ok: true } as const;
        const ticket: Barname = { ...t, karbarId: null, syncState: 'pending' };
        const payload = buildPushPayload(ticket);
        if (!payload.ok) return refusal(payload.error);
        await this.store.saveBarnameWithOutbox(ticket, pendingOutboxRow(t.clientUuid, payload.value, this.nowText()));
        // The clock may have gone back: the new row may be older than where the pushes had got to.
        this.pendingFrom = null;
        this.pushAgain = true;
        return { ok: true } as const;
      });
    } finally {
      this.dataVersionValue.update((v) => v + 1);
    }
  }

  /**
   * Stores the ticket and removes its outbox rows in one transaction, provided the stored ticket
   * is still an unsent final ticket or a refused cancellation, the server has taken none of it and
   * no send of it waits for its answer.
   */
  async withdrawUnsentBarname(t: Barname): Promise<OutboxAnswer> {
    try {
      return await this.exclusive(async () => {
        const stored = await this.store.getBarname(t.clientUuid);
        const rows = await this.store.listOutboxByClientUuid(t.clientUuid, kBarnameKind);
        if (stored?.syncState === 'sent' || rows.some((r) => r.status === 'sent')) return refusal(kSyncedLocked);
        if (rows.some((r) => r.status === 'pending' && isInFlight(r))) return refusal(kTicketInFlight);
        if (stored === null || !isWithdrawable(stored)) return refusal(kTicketStateChanged);
        await this.store.saveBarnameRemoveOutbox(
          { ...t, karbarId: null },
          rows.map((r) => r.id as number),
        );
        return { ok: true } as const;
      });
    } finally {
      this.dataVersionValue.update((v) => v + 1);
    }
  }

  // Push.

  /** Pushes at once with the back-off started over; while a pass runs, another follows it. */
  async pushNow(): Promise<void> {
    this.backoffMs = kBackoffStartMs;
    this.cancelRetry();
    if (this.syncingValue()) {
      this.pushAgain = true;
      return;
    }
    await this.pushOutbox();
  }

  /** One push pass; does nothing while a push or an outbox change runs. */
  async pushOutbox(): Promise<void> {
    if (this.syncingValue()) return;
    this.syncingValue.set(true);
    this.pushAgain = false;
    try {
      await this.pushPass();
    } finally {
      this.syncingValue.set(false);
      this.runAskedPass();
    }
  }

  private async pushPass(): Promise<void> {
    const state = this.session.state();
    const companyId = this.session.companyId();
    try {
      // Marked as they are read, before the request leaves: a reload or a lost answer keeps the
      // tickets unchangeable until the server answers for them.
      const candidates = await this.store.claimOutboxBatch(
        () => this.nextCandidates(state, companyId, kPushBatch),
        this.nowText(),
      );
      if (candidates.length === 0) {
        this.dataVersionValue.update((v) => v + 1);
        return;
      }
      let results: PushResult[];
      try {
        results = await withDeadline(this.api.push(candidates.map((r) => r.payload)), kPushTimeoutMs, () => new PushTimeoutError());
      } catch (failure) {
        if (refusedWhole(failure)) await this.store.clearOutboxInFlight(candidates.map((r) => r.id as number));
        throw failure;
      }
      this.pendingFrom = null;
      const applied = await this.store.companyLock(async () => {
        if (this.session.companyId() !== companyId) return null;
        return this.applyResults(candidates, results);
      });
      if (applied === null) return;
      const sent = candidates.filter((r) => r.status === 'pending');
      if (applied === candidates.length && sent.length > 0) this.pendingFrom = sent[0].createdAt;
      this.backoffMs = kBackoffStartMs;
      await this.markSynced();
      this.dataVersionValue.update((v) => v + 1);
      const left = await this.nextCandidates(this.session.state(), this.session.companyId(), 1);
      if (left.length > 0) {
        if (applied > 0) this.pushAgain = true;
        else this.scheduleRetry();
      }
    } catch (failure) {
      this.pendingFrom = null;
      this.report(kPushLabel, failure);
      if (canSync(this.session.state()) && this.session.companyId() !== null) this.scheduleRetry();
    }
  }

  /**
   * The first `limit` rows a push pass sends, as `outboxCandidates` picks them from the whole outbox,
   * read a batch at a time: the oldest waiting rows, and the refused rows only when too few wait.
   * Refused tickets are never sent again by a pass, so their rows are not read. Rows are read from
   * where the last push got to while that holds; when too few wait there, from the start again.
   */
  private async nextCandidates(state: SessionState, companyId: string | null, limit: number): Promise<OutboxRow[]> {
    if (!canSync(state) || companyId === null) return [];
    let pending = this.pendingFrom === null ? [] : await this.store.listPendingOutbox(limit, this.pendingFrom);
    if (pending.length < limit) {
      this.pendingFrom = null;
      pending = await this.store.listPendingOutbox(limit);
    }
    const refused = pending.length < limit ? await this.store.listRefusedOutbox(kBarnameKind) : [];
    return outboxCandidates(state, companyId, [...pending, ...refused], this.clock.now()).slice(0, limit);
  }

  /** Applies each result to the candidate of the same client id and kind; gives how many applied. */
  private async applyResults(candidates: readonly OutboxRow[], results: readonly PushResult[]): Promise<number> {
    const now = this.nowText();
    const byKey = new Map(candidates.map((r) => [`${r.kind}\u0000${r.clientUuid}`, r]));
    const rows: OutboxRow[] = [];
    const tickets: PushTicketUpdate[] = [];
    const done = new Set<number>();
    for (const result of results) {
      const row = byKey.get(`${result.kind}\u0000${result.clientUuid}`);
      if (row === undefined || done.has(row.id as number)) continue;
      done.add(row.id as number);
      const mapped = mapPushResult(row, result, now);
      rows.push({ ...row, inFlightAt: null, ...mapped.row });
      if (row.kind === kBarnameKind) tickets.push({ clientUuid: row.clientUuid, ...mapped.ticket });
    }
    await this.store.applyPushAnswer(rows, tickets);
    return rows.length;
  }

  private runAskedPass(): void {
    if (!this.pushAgain) return;
    this.pushAgain = false;
    void this.pushOutbox();
  }

  /** Replaces any pending retry with one after the current interval, then doubles the interval. */
  private scheduleRetry(): void {
    this.cancelRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (this.syncingValue()) this.pushAgain = true;
      else void this.pushOutbox();
    }, this.backoffMs);
    this.backoffMs = Math.min(this.backoffMs * 2, kBackoffMaxMs);
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  // Pull.

  /** One pull pass of every entity; passes run one after another. */
  pullAll(): Promise<void> {
    return this.pullQueue(() => this.pullPass());
  }

  private async pullPass(): Promise<void> {
    const companyId = this.session.companyId();
    if (!canSync(this.session.state()) || companyId === null) return;
    const current = () => this.session.companyId() === companyId && canSync(this.session.state());
    try {
      for (const entity of kPullOrder) await this.pullEntity(entity, current);
      await this.underCompany(current, () => this.markSynced());
    } catch (failure) {
      if (failure instanceof CompanyChanged) return;
      this.report(kPullLabel, failure);
    }
  }

  private async pullEntity(entity: PullEntity, current: () => boolean): Promise<void> {
    const startedAt = this.clock.now();
    const since = sinceFor(
      entity,
      (await this.store.getLastPull())[entity],
      await this.store.getCustomerFullPullAt(),
      startedAt,
    );
    const full = since === null;
    const kept = full && kFullPullEntities.includes(entity) ? new Set<string>() : null;
    let mark: string | null | undefined;
    let gaveSettings = false;
    let cursor = '';
    do {
      const page = await this.api.pull(entity, since ?? '', cursor);
      // The first page's time: whatever changed while later pages were fetched comes again next time.
      if (mark === undefined) mark = page.serverTime ?? since;
      await this.underCompany(current, async () => {
        if (entity === 'ridedurTanzimat') {
          if (page.items.length > 0) {
            await this.store.setRidedurTanzimat({ ...page.items[0] });
            gaveSettings = true;
          }
        } else {
          await this.storePage(entity, page, kept);
        }
      });
      cursor = page.nextCursor;
    } while (cursor !== '');
    await this.underCompany(current, async () => {
      if (entity === 'ridedurTanzimat' && !gaveSettings) await this.store.clearRidedurTanzimat();
      if (kept !== null) await this.store.pruneReference(entity as Exclude<PullEntity, 'ridedurTanzimat'>, kept);
      if (mark !== null && mark !== undefined) await this.store.setLastPullSince(entity, mark);
      if (entity === 'customer' && full) await this.store.setCustomerFullPullAt(startedAt);
    });
  }

  /** Stores one page of a reference entity; ids of the rows it keeps go into `kept`. */
  private async storePage(entity: Exclude<PullEntity, 'ridedurTanzimat'>, page: PullPage, kept: Set<string> | null): Promise<void> {
    const withIds: [PullItem, string][] = [];
    for (const item of page.items) {
      const id = itemId(item);
      if (id === null) {
        console.warn(`[sync] ${entity}: an item without an id was skipped`, item);
        continue;
      }
      withIds.push([item, id]);
    }
    switch (entity) {
      case 'kala': {
        const rows = withIds.map(([item, id]) => kalaRow(item, id));
        this.keep(kept, rows);
        return this.store.putKala(rows);
      }
      case 'customer': {
        const rows = withIds.map(([item, id]) => customerRow(item, id, page.serverTime));
        this.keep(kept, rows);
        return this.store.putCustomer(rows);
      }
      case 'ridedurKhodro': {
        const rows = withIds.map(([item, id]) => khodroRow(item, id));
        this.keep(kept, rows);
        return this.store.putRidedurKhodro(rows);
      }
      case 'ridedurMaghsad': {
        const rows = withIds.map(([item, id]) => plainRow<RidedurMaghsadRow>(item, id));
        this.keep(kept, rows);
        return this.store.putRidedurMaghsad(rows);
      }
      case 'ridedurKalaTanzim': {
        const rows = withIds.map(([item, id]) => plainRow<RidedurKalaTanzimRow>(item, id));
        this.keep(kept, rows);
        return this.store.putRidedurKalaTanzim(rows);
      }
    }
  }

  private keep(kept: Set<string> | null, rows: readonly { id: string; deleted?: boolean }[]): void {
    if (kept === null) return;
    for (const row of rows) if (row.deleted !== true) kept.add(row.id);
  }

  /** Runs a write under the company lock once the company is still the pass's; else ends the pass. */
  private async underCompany(current: () => boolean, write: () => Promise<void>): Promise<void> {
    await this.store.companyLock(async () => {
      if (!current()) throw new CompanyChanged();
      await write();
    });
  }

  // Shared steps.

  private sessionChanged(state: SessionState, companyId: string | null): void {
    const seen = `${state}\u0000${companyId ?? ''}`;
    if (seen === this.seenSession) return;
    this.seenSession = seen;
    if (!canSync(state) || companyId === null) return;
    void this.pushNow();
    void this.pullAll();
  }

  private async markSynced(): Promise<void> {
    const now = this.nowText();
    await this.store.setLastSyncAt(now);
    this.lastSyncAtValue.set(now);
  }

  /** Logs a failure, unless no answer came (or the network is down) or the login expired. */
  private report(label: string, failure: unknown): void {
    if (!this.network.online()) return;
    const status = failureStatus(failure);
    if (status === 0 || status === 401) return;
    console.error(`[sync] ${label} failed`, failure);
  }

  private nowText(): string {
    return new Date(this.clock.now()).toISOString();
  }
}

function isInFlight(row: OutboxRow): boolean {
  return typeof row.inFlightAt === 'string' && row.inFlightAt !== '';
}

/** The promise's outcome, or the failure `late` makes when it has not settled within `ms`. */
function withDeadline<T>(promise: Promise<T>, ms: number, late: () => unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(late()), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}
