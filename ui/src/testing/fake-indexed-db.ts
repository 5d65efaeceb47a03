import { Provider } from '@angular/core';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';

import { INDEXED_DB, IndexedDbEnvironment } from '../app/store/app-db';

/** An empty in-memory IndexedDB, for unit tests. */
export function fakeIndexedDb(): IndexedDbEnvironment {
  return { indexedDB: new IDBFactory(), IDBKeyRange: IDBKeyRange as unknown as typeof globalThis.IDBKeyRange };
}

/** Provides a fresh in-memory IndexedDB in place of the browser's. */
export function provideFakeIndexedDb(): Provider {
  return { provide: INDEXED_DB, useFactory: fakeIndexedDb };
}
