import { InjectionToken, inject } from '@angular/core';
import Dexie, { type Table } from 'dexie';

import type { Barname } from '../tickets/barname';
import type {
  CounterRow,
  CustomerRow,
  KalaRow,
  MetaRow,
  OutboxRow,
  RidedurKalaTanzimRow,
  RidedurKhodroRow,
  RidedurMaghsadRow,
} from './rows';

/** Name of the interface's one IndexedDB database. */
export const kDatabaseName = 'kesto-baskool';

/** The current schema version; IndexedDB stores ten times it. */
export const kSchemaVersion = 3;

/** Tables and indexes by schema version, in Dexie's notation: the key first, then the indexes. */
export const kSchemas: Readonly<Record<number, Readonly<Record<string, string>>>> = {
  1: { meta: 'key' },
  2: {
    meta: 'key',
    ridedurKhodro: 'id, plaqueNormal, updatedAt',
    ridedurMaghsad: 'id, updatedAt',
    ridedurKalaTanzim: 'id, kalaId, updatedAt',
    kala: 'id, name, updatedAt',
    customer: 'id, name, mobile, updatedAt',
    barname: 'clientUuid, status, plaqueNormal, syncState, updatedAt, tarikh',
    demoBarname: 'clientUuid, status, plaqueNormal, updatedAt, tarikh',
    outbox: '++id, kind, status, clientUuid, createdAt',
    counters: 'name',
  },
  // The outbox read a batch at a time: the oldest waiting rows, and the refused rows of one kind.
  3: {
    meta: 'key',
    ridedurKhodro: 'id, plaqueNormal, updatedAt',
    ridedurMaghsad: 'id, updatedAt',
    ridedurKalaTanzim: 'id, kalaId, updatedAt',
    kala: 'id, name, updatedAt',
    customer: 'id, name, mobile, updatedAt',
    barname: 'clientUuid, status, plaqueNormal, syncState, updatedAt, tarikh',
    demoBarname: 'clientUuid, status, plaqueNormal, updatedAt, tarikh',
    outbox: '++id, kind, status, clientUuid, createdAt, [status+createdAt], [status+kind]',
    counters: 'name',
  },
};

/** The IndexedDB of the page, or a stand-in for tests. */
export interface IndexedDbEnvironment {
  indexedDB: IDBFactory;
  IDBKeyRange: typeof IDBKeyRange;
}

/** The browser's IndexedDB; tests provide fake-indexeddb instead. */
export const INDEXED_DB = new InjectionToken<IndexedDbEnvironment>('IndexedDbEnvironment', {
  providedIn: 'root',
  factory: () => ({ indexedDB: globalThis.indexedDB, IDBKeyRange: globalThis.IDBKeyRange }),
});

/**
 * The schema of the local database "kesto-baskool". Opened on first use and kept open for the life
 * of the interface; opening an older database creates the missing tables and indexes, rewriting no row.
 */
export class AppDb extends Dexie {
  meta!: Table<MetaRow, string>;
  ridedurKhodro!: Table<RidedurKhodroRow, string>;
  ridedurMaghsad!: Table<RidedurMaghsadRow, string>;
  ridedurKalaTanzim!: Table<RidedurKalaTanzimRow, string>;
  kala!: Table<KalaRow, string>;
  customer!: Table<CustomerRow, string>;
  barname!: Table<Barname, string>;
  demoBarname!: Table<Barname, string>;
  outbox!: Table<OutboxRow, number>;
  counters!: Table<CounterRow, string>;

  constructor(env: IndexedDbEnvironment, name = kDatabaseName) {
    super(name, { indexedDB: env.indexedDB, IDBKeyRange: env.IDBKeyRange });
    for (let version = 1; version <= kSchemaVersion; version++) {
      this.version(version).stores(kSchemas[version]);
    }
  }
}

/** The one database handle, shared by the local store and the login state. */
export const APP_DB = new InjectionToken<AppDb>('AppDb', {
  providedIn: 'root',
  factory: () => new AppDb(inject(INDEXED_DB)),
});
