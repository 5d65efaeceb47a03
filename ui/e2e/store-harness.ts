// Test page script: exposes the local store over the browser's real IndexedDB to the end-to-end
// suite, and raw IndexedDB steps to lay out older databases. Never part of the production build.
import { Injector } from '@angular/core';
import Dexie from 'dexie';

import { APP_DB, AppDb, INDEXED_DB, kDatabaseName, kSchemas } from '../src/app/store/app-db';
import { LocalStore } from '../src/app/store/local-store';

interface SchemaInfo {
  version: number;
  stores: Record<string, { keyPath: string | string[] | null; autoIncrement: boolean; indexes: string[] }>;
}

let injector: Injector | null = null;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

const harness = {
  /** The store, opened on first use like the interface's. */
  store(): LocalStore {
    injector ??= Injector.create({
      providers: [
        { provide: INDEXED_DB, useValue: { indexedDB, IDBKeyRange } },
        { provide: APP_DB, useFactory: () => new AppDb({ indexedDB, IDBKeyRange }) },
        // A factory, so the page needs no run-time template compiler (which the policy would refuse).
        { provide: LocalStore, useFactory: () => new LocalStore() },
      ],
    });
    return injector.get(LocalStore);
  },

  /** The shared database handle behind the store. */
  db(): AppDb {
    harness.store();
    return injector!.get(APP_DB);
  },

  /** Closes the store's handle, so the database can be deleted or laid out anew. */
  close(): void {
    if (injector) injector.get(APP_DB).close();
    injector = null;
  },

  async deleteDatabase(): Promise<void> {
    harness.close();
    const req = indexedDB.deleteDatabase(kDatabaseName);
    await new Promise<void>((resolve, reject) => {
      req.onsuccess = () => resolve();
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('delete blocked'));
    });
  },

  /** Lays out the database as the first schema left it: the meta table with the given rows. */
  async createSchema1(rows: { key: string; value: unknown }[]): Promise<void> {
    await harness.deleteDatabase();
    const req = indexedDB.open(kDatabaseName, 10);
    req.onupgradeneeded = () => req.result.createObjectStore('meta', { keyPath: 'key' });
    const db = await request(req);
    const tx = db.transaction('meta', 'readwrite');
    for (const row of rows) tx.objectStore('meta').put(row);
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  },

  /** Lays out the database as the second schema left it, with the given tickets and outbox rows. */
  async createSchema2(tickets: object[], outbox: object[]): Promise<void> {
    await harness.deleteDatabase();
    const db = new Dexie(kDatabaseName, { indexedDB, IDBKeyRange });
    db.version(1).stores(kSchemas[1]);
    db.version(2).stores(kSchemas[2]);
    await db.table('barname').bulkPut(tickets);
    await db.table('outbox').bulkAdd(outbox);
    db.close();
  },

  /** The database's version, tables, keys and indexes as IndexedDB holds them. */
  async schema(): Promise<SchemaInfo> {
    const db = await request(indexedDB.open(kDatabaseName));
    const names = Array.from(db.objectStoreNames);
    const info: SchemaInfo = { version: db.version, stores: {} };
    if (names.length > 0) {
      const tx = db.transaction(names);
      for (const name of names) {
        const store = tx.objectStore(name);
        info.stores[name] = {
          keyPath: store.keyPath,
          autoIncrement: store.autoIncrement,
          indexes: Array.from(store.indexNames).sort(),
        };
      }
    }
    db.close();
    return info;
  },
};

(globalThis as unknown as { storeHarness: typeof harness }).storeHarness = harness;
document.body.dataset['ready'] = 'true';
