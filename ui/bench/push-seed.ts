// A queue of final tickets waiting for the server, written into the running program's own database for
// the push bench (desktop/bench/push_program.mjs), which bundles this script before its probe: `sent`
// tickets the server already took (the history of a workstation), then `queued` ones with their waiting
// outbox rows, as finalising leaves them. The goods are the pulled goods of code 101, which the fake
// cloud knows. Rows go in through the interface's own schema, a thousand in a transaction, while the page
// runs; the page is loaded again afterwards and its synchronisation pushes the queue.
import { AppDb } from '../src/app/store/app-db';
import { QueuedRows, queuedTickets, sentHistory, storeQueued } from '../src/testing/push-queue';

interface SeedOptions {
  queued: number;
  sent: number;
}

const kChunk = 1000;

async function write(db: AppDb, make: (count: number, first: number) => QueuedRows, total: number): Promise<void> {
  for (let first = 0; first < total; first += kChunk) {
    await storeQueued(db, make(Math.min(kChunk, total - first), first));
  }
}

async function seed({ queued, sent }: SeedOptions): Promise<Record<string, number>> {
  const db = new AppDb({ indexedDB, IDBKeyRange });
  try {
    const kala = (await db.kala.toArray()).find((k) => k.code === '101');
    if (!kala) throw new Error('the goods of code 101 were not pulled');
    await write(db, (count, first) => sentHistory(count, kala.id, first, sent), sent);
    await write(db, (count, first) => queuedTickets(count, kala.id, sent + first), queued);
    return {
      tickets: await db.barname.count(),
      waiting: await db.outbox.where('status').equals('pending').count(),
      sent: await db.outbox.where('status').equals('sent').count(),
    };
  } finally {
    db.close();
  }
}

(globalThis as unknown as { pushSeed: { seed: typeof seed } }).pushSeed = { seed };
