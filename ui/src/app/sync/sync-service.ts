import { Injectable, inject, signal } from '@angular/core';

import { LocalStore } from '../store/local-store';
import type { Barname } from '../tickets/barname';
import { BARNAME_CLOCK } from '../tickets/barname-ports';
import { buildPushPayload } from '../tickets/push-payload';
import { isWithdrawable } from '../tickets/ticket-rules';
import { kDemoModeTicketNotSent, kSyncedLocked, kTicketStateChanged } from '../tickets/texts';


function refusal(error: string): { ok: false; error: string } {
  return { ok: false, error };
}

/** The answer of an outbox change: done, or the refusal shown to the operator. */
export type OutboxAnswer = { ok: true } | { ok: false; error: string };

/** How long an outbox change waits before it looks again whether a push still runs. */
export const kExclusiveWaitMs = 150;

/** The outbox kind of a ticket. */
export const kBarnameKind = 'barname';

/**
 * Keeps the outbox in step with the server. This part owns the two changes that put a ticket into
 * the outbox and take it out again, and the exclusion that keeps them from overlapping a push.
 * Both answer a refusal as a value and reject only when the database fails.
 */
@Injectable({ providedIn: 'root' })
export class SyncService {
  private readonly store = inject(LocalStore);
  private readonly clock = inject(BARNAME_CLOCK);

  private readonly syncingValue = signal(false);
  private readonly dataVersionValue = signal(0);
  private pushAgain = false;

  /** A push or an outbox change is running. */
  readonly syncing = this.syncingValue.asReadonly();
  /** Grows by one whenever the outbox may have changed; pages reload their ticket lists on it. */
  readonly dataVersion = this.dataVersionValue.asReadonly();

  /** True when a ticket was queued since the last push pass began; the push pass clears it. */
  get pushRequested(): boolean {
    return this.pushAgain;
  }

  /** Runs a job while no push and no other outbox change runs. */
  async exclusive<T>(job: () => Promise<T>): Promise<T> {
    while (this.syncingValue()) await new Promise((resolve) => setTimeout(resolve, kExclusiveWaitMs));
    this.syncingValue.set(true);
    try {
      return await job();
    } finally {
      this.syncingValue.set(false);
    }
  }

  /**
   * Queues a final or cancelled ticket: the ticket as "pending" and its outbox row in one
   * transaction. A ticket already queued or sent is left as it is. Demo tickets are refused.
   */
  async enqueueBarname(t: Barname): Promise<OutboxAnswer> {
    if (t.demo === true) return refusal(kDemoModeTicketNotSent);
    try {
      return await this.exclusive(async () => {
        const stored = (await this.store.getBarname(t.clientUuid)) ?? t;
        const unsent = await this.store.findUnsentOutboxByClientUuid(t.clientUuid, kBarnameKind);
        if (unsent !== null || stored.syncState === 'pending' || stored.syncState === 'sent') return { ok: true } as const;
        const ticket: Barname = { ...t, karbarId: null, syncState: 'pending' };
        const payload = buildPushPayload(ticket);
        if (!payload.ok) return refusal(payload.error);
        const now = new Date(this.clock.now()).toISOString();
        await this.store.saveBarnameWithOutbox(ticket, {
          kind: kBarnameKind,
          clientUuid: t.clientUuid,
          payload: payload.value,
          status: 'pending',
          message: null,
          attempts: 0,
          createdAt: now,
          updatedAt: now,
        });
        this.pushAgain = true;
        return { ok: true } as const;
      });
    } finally {
      this.dataVersionValue.update((v) => v + 1);
    }
  }

  /**
   * Stores the ticket and removes its outbox rows in one transaction, provided the stored ticket
   * is still an unsent final ticket or a refused cancellation and the server has taken none of it.
   */
  async withdrawUnsentBarname(t: Barname): Promise<OutboxAnswer> {
    try {
      return await this.exclusive(async () => {
        const stored = await this.store.getBarname(t.clientUuid);
        const rows = await this.store.listOutboxByClientUuid(t.clientUuid, kBarnameKind);
        if (stored?.syncState === 'sent' || rows.some((r) => r.status === 'sent')) return refusal(kSyncedLocked);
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
}
