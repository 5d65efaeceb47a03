// Queues of final tickets with their outbox rows, as finalising leaves them, and the history a
// workstation holds once the server took them; written straight into the database by the push benches
// (the sync harness in Chromium, the seeding script in the desktop program).

import type { AppDb } from '../app/store/app-db';
import type { OutboxRow } from '../app/store/rows';
import { mapPushResult, pendingOutboxRow } from '../app/sync/sync-rules';
import type { Barname } from '../app/tickets/barname';
import { buildPushPayload } from '../app/tickets/push-payload';
import { weighedTicket } from './ticket-fixtures';

/** Tickets and their outbox rows, written together. */
export interface QueuedRows {
  tickets: Barname[];
  rows: OutboxRow[];
}

/**
 * A final ticket of goods `kalaId` that the fake cloud accepts (no vehicle, buyer or destination),
 * numbered `n + 1` and made at `at`.
 */
export function finalTicket(kalaId: string, n: number, at = new Date(Date.now() + n).toISOString()): Barname {
  return weighedTicket({
    clientUuid: crypto.randomUUID(),
    shomare: `APP-${n + 1}`,
    status: 'nahayi',
    syncState: 'local',
    kalaId,
    khodroId: null,
    ranandeCustomerId: null,
    moshtariId: null,
    plaqueNormal: `${10 + (n % 90)}ب${100 + (n % 900)}${10 + (n % 89)}`,
    vaznKhales: 24450,
    meghdar: '24.450',
    jam: '1',
    createdAt: at,
    updatedAt: at,
  });
}

/** Writes tickets and their outbox rows into `db` in one transaction. */
export async function storeQueued(db: AppDb, { tickets, rows }: QueuedRows): Promise<void> {
  await db.transaction('rw', db.barname, db.outbox, async () => {
    await db.barname.bulkPut(tickets);
    await db.outbox.bulkAdd(rows);
  });
}

/** `count` final tickets numbered from `first + 1`, each with its waiting outbox row. */
export function queuedTickets(count: number, kalaId: string, first = 0): QueuedRows {
  const tickets: Barname[] = [];
  const rows: OutboxRow[] = [];
  for (let i = 0; i < count; i++) {
    const t = { ...finalTicket(kalaId, first + i), syncState: 'pending' as const };
    const payload = buildPushPayload(t);
    if (!payload.ok) throw new Error(payload.error);
    tickets.push(t);
    rows.push(pendingOutboxRow(t.clientUuid, payload.value, t.createdAt));
  }
  return { tickets, rows };
}

/**
 * `count` final tickets numbered from `first + 1` of a history of `total`, as a workstation holds the
 * history it has pushed: queued as finalising queues them, then answered "ok" by the server, the
 * ticket and its outbox row left as a push answer leaves them (the row kept, "sent"; the ticket "sent"
 * with the server's id). The history was finalised 15 minutes apart up to a minute ago, so every
 * waiting row is newer; a long one is made in parts.
 */
export function sentHistory(count: number, kalaId: string, first = 0, total = first + count): QueuedRows {
  const tickets: Barname[] = [];
  const rows: OutboxRow[] = [];
  const now = Date.now();
  for (let i = first; i < first + count; i++) {
    const madeAt = now - 60_000 - (total - i) * 900_000;
    const at = new Date(madeAt).toISOString();
    const finalisedAt = new Date(madeAt + 600_000).toISOString();
    const sentAt = new Date(madeAt + 601_000).toISOString();
    const queued = { ...finalTicket(kalaId, i, at), updatedAt: finalisedAt, syncState: 'pending' as const };
    const payload = buildPushPayload(queued);
    if (!payload.ok) throw new Error(payload.error);
    const row = pendingOutboxRow(queued.clientUuid, payload.value, finalisedAt);
    const serverId = crypto.randomUUID();
    const answer = { clientUuid: queued.clientUuid, kind: row.kind, status: 'ok', message: null, serverId };
    const mapped = mapPushResult(row, answer, sentAt);
    rows.push({ ...row, inFlightAt: null, ...mapped.row });
    tickets.push({ ...queued, syncState: mapped.ticket.syncState, serverId });
  }
  return { tickets, rows };
}
