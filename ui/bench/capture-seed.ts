// The stored tickets of a busy weighbridge, written into the running program's own database for the
// F2 capture bench (desktop/bench/capture_keys.mjs), which bundles this script before its probe: final
// tickets taken by the server over the past months (the latest of them today), open tickets weighed
// once in the yard, and the ticket counter past them all. Rows are the ticket records the specs use,
// with the vehicles, goods and customers the program has pulled; they go in through the interface's
// own schema, in bulk, while the page runs, and the page is loaded again afterwards.
import { AppDb } from '../src/app/store/app-db';
import type { Barname } from '../src/app/tickets/barname';
import { weighedTicket } from '../src/testing/ticket-fixtures';

interface SeedOptions {
  /** Final tickets, the last `today` of them finalised today. */
  stored: number;
  today: number;
  /** Open tickets with their first weight. */
  yard: number;
}

/** A plate of the plate normaliser's form: two digits, a letter, three digits, two digits. */
function plate(i: number): string {
  const letters = 'بجدسصطقلمنوهی';
  return `${10 + (i % 90)}${letters[i % letters.length]}${100 + (Math.floor(i / 90) % 900)}${10 + (i % 89)}`;
}

async function seed({ stored, today, yard }: SeedOptions): Promise<Record<string, number>> {
  const db = new AppDb({ indexedDB, IDBKeyRange });
  try {
    const kala = await db.kala.limit(1).toArray();
    const customers = await db.customer.limit(2).toArray();
    const kalaId = kala[0]?.id ?? null;
    const buyerId = customers[0]?.id ?? null;
    const driverId = customers[1]?.id ?? buyerId;
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const todayStart = midnight.getTime();
    const now = Date.now();
    // Today's tickets go a minute apart from midnight, each final one weighed again ten steps later, all
    // of them before now: a ticket changed after the one the bench weighs would be read as the latest.
    // Soon after midnight the steps are shorter, so that they fit.
    const step = Math.max(1, Math.min(60_000, Math.floor((now - 1000 - todayStart) / (today + yard + 10))));
    const rows: Barname[] = [];
    const ticket = (i: number, at: number, fields: Partial<Barname>): Barname => {
      const raw = plate(i);
      const first = new Date(at).toISOString();
      const second = new Date(at + 10 * step).toISOString();
      const aval = 30_000 + (i % 9_000);
      return weighedTicket({
        clientUuid: crypto.randomUUID(),
        shomare: `APP-${i + 1}`,
        khodroId: null,
        plaqueRaw: raw,
        plaqueNormal: raw,
        kalaId,
        moshtariId: buyerId,
        ranandeCustomerId: driverId,
        vaznAval: aval,
        zamanAval: first,
        vaznDovom: 12_000,
        zamanDovom: second,
        readings: [
          { step: 1, vaznKg: aval, stable: true, rawFrame: `ST,GS,${String(aval).padStart(8)} kg`, capturedAt: first, agentDevice: 'kesto-baskool' },
          { step: 2, vaznKg: 12_000, stable: true, rawFrame: `ST,GS,${String(12_000).padStart(8)} kg`, capturedAt: second, agentDevice: 'kesto-baskool' },
        ],
        pelakEvents: [{ raw, confidence: 91, camera: 'gate', seenAt: first }],
        tarikh: second,
        createdAt: first,
        updatedAt: second,
        ...fields,
      });
    };
    // Final tickets: a few minutes apart up to yesterday, the last `today` of them this morning.
    const older = stored - today;
    for (let i = 0; i < stored; i++) {
      const at = i < older ? todayStart - (older - i) * 15 * 60_000 : todayStart + (i - older) * step;
      const net = 30_000 + (i % 9_000) - 12_000;
      rows.push(ticket(i, at, {
        status: 'nahayi',
        syncState: 'sent',
        serverId: crypto.randomUUID(),
        vaznKhales: net,
        meghdar: (net / 1000).toFixed(3),
        jam: String(net * 1250),
      }));
    }
    // The yard: trucks weighed once today, oldest first, waiting for their second weighing.
    for (let j = 0; j < yard; j++) {
      const at = todayStart + (today + j) * step;
      const t = ticket(stored + j, at, { status: 'baz', syncState: 'local', vaznDovom: null, zamanDovom: null, manbaDovom: null, stableDovom: null });
      t.readings = t.readings.slice(0, 1);
      t.tarikh = t.createdAt;
      t.updatedAt = t.createdAt;
      rows.push(t);
    }
    for (let i = 0; i < rows.length; i += 500) await db.barname.bulkPut(rows.slice(i, i + 500));
    await db.counters.put({ name: 'barname', value: rows.length });
    return {
      tickets: await db.barname.count(),
      open: await db.barname.where('status').equals('baz').count(),
      counter: (await db.counters.get('barname'))?.value ?? 0,
    };
  } finally {
    db.close();
  }
}

(globalThis as unknown as { captureSeed: { seed: typeof seed } }).captureSeed = { seed };
