import { Injectable, inject } from '@angular/core';
import Dexie, { type Table } from 'dexie';

import type { Barname, SyncState } from '../tickets/barname';
import { APP_DB, AppDb } from './app-db';
import {
  CustomerRow,
  KalaRow,
  MetaRow,
  OutboxRow,
  PrintSettings,
  PullMark,
  ReferenceRow,
  RidedurKalaTanzimRow,
  RidedurKhodroRow,
  RidedurMaghsadRow,
  RidedurTanzimat,
  defaultPrintSettings,
} from './rows';
import { serialQueue } from './serial-queue';

/** The reference tables, which hold the server's rows by their id. */
export type ReferenceTable = 'ridedurKhodro' | 'ridedurMaghsad' | 'ridedurKalaTanzim' | 'kala' | 'customer';

/** What a push answer changes on one ticket. */
export interface PushTicketUpdate {
  clientUuid: string;
  syncState: SyncState;
  message: string | null;
  serverId: string | null;
}

/** The ticket number sequences. */
export type CounterName = 'barname' | 'demoBarname';

/** A ticket as stored by a write, with the open tickets of its table after that write. */
export interface SavedWithOpen {
  stored: Barname | null;
  open: Barname[];
}

/** What a new ticket's context is made of, read in the transaction that stores the ticket. */
export interface NewTicketReads {
  tanzimat: RidedurTanzimat | null;
  /** The vehicle of the plate; null without a plate. */
  khodro: RidedurKhodroRow | null;
}

/** A refusal of one of the steps of `createBarname`. */
type StepResult<T> = { ok: true; value: T } | { ok: false; error: string };

/** The steps of `createBarname` that decide: pure, run inside its transaction. */
export interface NewTicketSteps<C> {
  /** The context of the new ticket from what was read; a refusal writes nothing. */
  context(reads: NewTicketReads): StepResult<C>;
  /** The ticket to store, with the number drawn for it; a refusal keeps the number drawn and stores nothing. */
  make(ctx: C, number: number): StepResult<Barname>;
}

/** What `createBarname` did: found the plate's open ticket, was refused, or stored a new ticket. */
export type NewTicketOutcome =
  | { kind: 'open'; barname: Barname }
  | { kind: 'refused'; error: string }
  | { kind: 'created'; stored: Barname; open: Barname[] };

/** Bounds of a ticket list by `tarikh` (both inclusive) and the most rows it gives. */
export interface BarnameListOptions {
  from?: string;
  to?: string;
  limit?: number;
}

const kReferenceTables: readonly ReferenceTable[] = [
  'ridedurKhodro',
  'ridedurMaghsad',
  'ridedurKalaTanzim',
  'kala',
  'customer',
];

/** Meta rows that belong to one company's data and go when that data is wiped. */
const kCompanyMetaKeys = ['ridedurTanzimat', 'lastPull', 'customerFullPullAt', 'lastSyncAt'];

const kUnsent: ReadonlySet<string> = new Set(['pending', 'error']);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** How many plates' vehicles the store remembers for the next new ticket. */
const kRememberedPlates = 16;

/**
 * What the last reads found of the rows a new ticket is made from: each counter's value, the
 * weighbridge settings row and the vehicles of the last plates looked up, each as its JSON text (a
 * row read again unchanged gives the same text). Only a guess: whatever is made from it is checked
 * against the database in the transaction that stores it.
 */
class CreateInputs {
  private readonly counters = new Map<CounterName, number>();
  private tanzimat: string | undefined;
  private readonly khodro = new Map<string, string>();

  counter(name: CounterName): number | undefined {
    return this.counters.get(name);
  }

  setCounter(name: CounterName, value: number): void {
    this.counters.set(name, value);
  }

  /** The settings row (the meta row as read, undefined for none); absent when never read. */
  tanzimatRow(): { row: MetaRow | undefined } | null {
    return this.tanzimat === undefined ? null : { row: parsed(this.tanzimat) as MetaRow | undefined };
  }

  setTanzimat(row: MetaRow | undefined): void {
    this.tanzimat = textOf(row);
  }

  sameTanzimat(row: MetaRow | undefined): boolean {
    return this.tanzimat === textOf(row);
  }

  /** The plate's vehicle as read (undefined for none); absent when not read lately. */
  khodroRow(plate: string): { row: RidedurKhodroRow | undefined } | null {
    const text = this.khodro.get(plate);
    return text === undefined ? null : { row: parsed(text) as RidedurKhodroRow | undefined };
  }

  setKhodro(plate: string, row: RidedurKhodroRow | undefined): void {
    this.khodro.delete(plate);
    this.khodro.set(plate, textOf(row));
    if (this.khodro.size > kRememberedPlates) this.khodro.delete(this.khodro.keys().next().value as string);
  }

  sameKhodro(plate: string, row: RidedurKhodroRow | undefined): boolean {
    return this.khodro.get(plate) === textOf(row);
  }
}

/** A row's JSON text; "none" stands for no row, which no row's text can be. */
function textOf(row: object | undefined): string {
  return row === undefined ? 'none' : JSON.stringify(row);
}

function parsed(text: string): unknown {
  return text === 'none' ? undefined : JSON.parse(text);
}

/** The transaction of a ticket made ahead found the database changed; it was rolled back. */
class ReadsChanged extends Error {}

/**
 * The one way the interface reads and writes its local database: reference data, real and demo
 * tickets, the outbox, counters, settings, synchronisation marks and the data owner. Every
 * operation is asynchronous and fails with the database's error; a failed write leaves nothing behind.
 */
@Injectable({ providedIn: 'root' })
export class LocalStore {
  private readonly db: AppDb = inject(APP_DB);

  /** Orders the wipe of one company's data against synchronisation's writes of another's. */
  readonly companyLock = serialQueue();

  private readonly createInputs = new CreateInputs();

  // Reference data.

  /** Stores pulled rows: rows marked deleted are removed by id, all others inserted or replaced. */
  putRidedurKhodro(rows: readonly RidedurKhodroRow[]): Promise<void> {
    return this.putById(this.db.ridedurKhodro, rows);
  }

  /** Stores pulled destinations, as `putRidedurKhodro` does vehicles. */
  putRidedurMaghsad(rows: readonly RidedurMaghsadRow[]): Promise<void> {
    return this.putById(this.db.ridedurMaghsad, rows);
  }

  /** Stores pulled goods weighbridge settings. */
  putRidedurKalaTanzim(rows: readonly RidedurKalaTanzimRow[]): Promise<void> {
    return this.putById(this.db.ridedurKalaTanzim, rows);
  }

  /** Stores pulled goods. */
  putKala(rows: readonly KalaRow[]): Promise<void> {
    return this.putById(this.db.kala, rows);
  }

  /** Stores pulled customers. */
  putCustomer(rows: readonly CustomerRow[]): Promise<void> {
    return this.putById(this.db.customer, rows);
  }

  /** The vehicle with that normal plate (the lowest id among several), or null. */
  async getRidedurKhodroByPlaque(plaqueNormal: string): Promise<RidedurKhodroRow | null> {
    const row = await this.db.ridedurKhodro.where('plaqueNormal').equals(plaqueNormal).first();
    this.createInputs.setKhodro(plaqueNormal, row);
    return row ?? null;
  }

  /** The first `count` vehicles in id order. */
  firstRidedurKhodro(count: number): Promise<RidedurKhodroRow[]> {
    return this.db.ridedurKhodro.limit(Math.max(0, count)).toArray();
  }

  /** All destinations in id order. */
  listRidedurMaghsad(): Promise<RidedurMaghsadRow[]> {
    return this.db.ridedurMaghsad.toArray();
  }

  /** All goods weighbridge settings in id order. */
  listRidedurKalaTanzim(): Promise<RidedurKalaTanzimRow[]> {
    return this.db.ridedurKalaTanzim.toArray();
  }

  /** The weighbridge setting of a goods item (the lowest id among several), or null. */
  async getRidedurKalaTanzim(kalaId: string): Promise<RidedurKalaTanzimRow | null> {
    return (await this.db.ridedurKalaTanzim.where('kalaId').equals(kalaId).first()) ?? null;
  }

  /** One goods item by id, or null. */
  async getKala(id: string): Promise<KalaRow | null> {
    return (await this.db.kala.get(id)) ?? null;
  }

  /** One customer by id, or null. */
  async getCustomer(id: string): Promise<CustomerRow | null> {
    return (await this.db.customer.get(id)) ?? null;
  }

  /** All goods ordered by name. */
  listKala(): Promise<KalaRow[]> {
    return this.db.kala.orderBy('name').toArray();
  }

  /** All customers ordered by name. */
  listCustomer(): Promise<CustomerRow[]> {
    return this.db.customer.orderBy('name').toArray();
  }

  /** The server's weighbridge settings row, or null before the first pull. */
  async getRidedurTanzimat(): Promise<RidedurTanzimat | null> {
    const value = await this.getMeta('ridedurTanzimat');
    return isRecord(value) ? (value as RidedurTanzimat) : null;
  }

  /** Stores the weighbridge settings row of a pull. */
  async setRidedurTanzimat(row: RidedurTanzimat): Promise<void> {
    await this.db.meta.put({ key: 'ridedurTanzimat', value: row });
  }

  /** Removes the weighbridge settings row (a pull that brought none). */
  async clearRidedurTanzimat(): Promise<void> {
    await this.db.meta.delete('ridedurTanzimat');
  }

  /** Deletes every row of a reference table whose id is not among those to keep. */
  async pruneReference(table: ReferenceTable, keep: Iterable<string>): Promise<void> {
    if (!kReferenceTables.includes(table)) throw new Error(`not a reference table: ${table}`);
    const keepIds = new Set(keep);
    const target = this.db.table<ReferenceRow, string>(table);
    await this.db.transaction('rw', target, async () => {
      const ids = await target.toCollection().primaryKeys();
      await target.bulkDelete(ids.filter((id) => !keepIds.has(id)));
    });
  }

  // Tickets.

  /** Inserts or replaces a ticket. */
  async saveBarname(row: Barname): Promise<void> {
    await this.db.barname.put(row);
  }

  /**
   * Stores a ticket, then reads it back together with every open ticket, in one transaction: the
   * ticket as stored (null only if it is gone) and the open tickets after the write, in index order.
   */
  saveBarnameListOpen(row: Barname): Promise<SavedWithOpen> {
    return this.saveAndListOpen(this.db.barname, row);
  }

  /**
   * A new ticket in one read-write transaction: with a plate, its open ticket when it has one (then
   * nothing is written); else the ticket's context from the weighbridge settings and the plate's vehicle,
   * the next number of the counter drawn and kept, the ticket made with it stored, and read back with
   * every open ticket. A failure of the database rejects and leaves neither the number nor the ticket.
   */
  createBarname<C>(plaqueNormal: string, steps: NewTicketSteps<C>): Promise<NewTicketOutcome> {
    return this.createIn(this.db.barname, 'barname', plaqueNormal, steps, (row) => row);
  }

  /** One ticket by its key, or null. */
  async getBarname(clientUuid: string): Promise<Barname | null> {
    return (await this.db.barname.get(clientUuid)) ?? null;
  }

  /** Deletes a ticket; a missing one is no error. */
  async deleteBarname(clientUuid: string): Promise<void> {
    await this.db.barname.delete(clientUuid);
  }

  /** Stores the ticket and adds its outbox row in one transaction; gives the row's new id. */
  saveBarnameWithOutbox(row: Barname, outbox: OutboxRow): Promise<number> {
    const { id: _ignored, ...fields } = outbox;
    return this.db.transaction('rw', this.db.barname, this.db.outbox, async () => {
      await this.db.barname.put(row);
      return this.db.outbox.add(fields as OutboxRow);
    });
  }

  /** Stores the ticket and deletes the given outbox rows in one transaction. */
  async saveBarnameRemoveOutbox(row: Barname, outboxIds: readonly number[]): Promise<void> {
    await this.db.transaction('rw', this.db.barname, this.db.outbox, async () => {
      await this.db.barname.put(row);
      await this.db.outbox.bulkDelete([...outboxIds]);
    });
  }

  /** All open tickets (status "baz"), in index order. */
  listOpenBarname(): Promise<Barname[]> {
    return this.db.barname.where('status').equals('baz').toArray();
  }

  /** How many tickets are open. */
  countOpenBarname(): Promise<number> {
    return this.db.barname.where('status').equals('baz').count();
  }

  /** The open ticket of that normal plate (the lowest `clientUuid` among several), or null. */
  findOpenBarnameByPlaque(plaqueNormal: string): Promise<Barname | null> {
    return this.findOpenByPlaque(this.db.barname, plaqueNormal);
  }

  /** Tickets by `tarikh`, newest first, within the bounds and limit given. */
  listBarname(options: BarnameListOptions = {}): Promise<Barname[]> {
    return this.listByTarikh(this.db.barname, options);
  }

  /**
   * Records the server's answer on an existing ticket: its sync state, its message (removed when
   * there is none) and its server id when one is given. A missing ticket stays missing.
   */
  async markBarnameSync(
    clientUuid: string,
    syncState: SyncState,
    message?: string | null,
    serverId?: string | null,
  ): Promise<void> {
    await this.db.transaction('rw', this.db.barname, async () => {
      const row = await this.db.barname.get(clientUuid);
      if (row === undefined) return;
      applySync(row, syncState, message, serverId);
      await this.db.barname.put(row);
    });
  }

  // Demo tickets: the same operations on their own table; a demo ticket is never queued.

  /** Inserts or replaces a demo ticket, always as a local demo ticket. */
  async saveDemoBarname(row: Barname): Promise<void> {
    await this.db.demoBarname.put({ ...row, demo: true, syncState: 'local' });
  }

  /** `saveBarnameListOpen` on the demo table; the ticket is stored as a local demo ticket. */
  saveDemoBarnameListOpen(row: Barname): Promise<SavedWithOpen> {
    return this.saveAndListOpen(this.db.demoBarname, { ...row, demo: true, syncState: 'local' });
  }

  /** `createBarname` on the demo table and counter; the ticket is stored as a local demo ticket. */
  createDemoBarname<C>(plaqueNormal: string, steps: NewTicketSteps<C>): Promise<NewTicketOutcome> {
    return this.createIn(this.db.demoBarname, 'demoBarname', plaqueNormal, steps, (row) => ({
      ...row,
      demo: true,
      syncState: 'local',
    }));
  }

  /** One demo ticket by its key, or null. */
  async getDemoBarname(clientUuid: string): Promise<Barname | null> {
    return (await this.db.demoBarname.get(clientUuid)) ?? null;
  }

  /** Deletes a demo ticket. */
  async deleteDemoBarname(clientUuid: string): Promise<void> {
    await this.db.demoBarname.delete(clientUuid);
  }

  /** Deletes every demo ticket. */
  async clearDemoBarname(): Promise<void> {
    await this.db.demoBarname.clear();
  }

  /** How many demo tickets there are. */
  countDemoBarname(): Promise<number> {
    return this.db.demoBarname.count();
  }

  /** All open demo tickets. */
  listOpenDemoBarname(): Promise<Barname[]> {
    return this.db.demoBarname.where('status').equals('baz').toArray();
  }

  /** The open demo ticket of that normal plate (the lowest `clientUuid`), or null. */
  findOpenDemoBarnameByPlaque(plaqueNormal: string): Promise<Barname | null> {
    return this.findOpenByPlaque(this.db.demoBarname, plaqueNormal);
  }

  /** Demo tickets by `tarikh`, newest first, within the bounds and limit given. */
  listDemoBarname(options: BarnameListOptions = {}): Promise<Barname[]> {
    return this.listByTarikh(this.db.demoBarname, options);
  }

  // Outbox.

  /** All outbox rows, oldest `createdAt` first. */
  listOutbox(): Promise<OutboxRow[]> {
    return this.db.outbox.orderBy('createdAt').toArray();
  }

  /** Changes fields of an outbox row (never its id); false when there is no such row. */
  async updateOutbox(id: number, changes: Partial<Omit<OutboxRow, 'id'>>): Promise<boolean> {
    const { id: _ignored, ...fields } = changes as Partial<OutboxRow>;
    return (await this.db.outbox.update(id, fields)) > 0;
  }

  /**
   * Reads a push batch with `pick` (reads of the outbox through this store) and marks its rows sent and
   * unanswered at `at`, in one read-write transaction: no change of the outbox comes between the read
   * and the mark, so the rows are written back as they were read, with the mark, without reading them
   * again. Gives the rows as marked, in `pick`'s order.
   */
  claimOutboxBatch(pick: () => Promise<OutboxRow[]>, at: string): Promise<OutboxRow[]> {
    return this.db.transaction('rw', this.db.outbox, async () => {
      const rows = (await pick()).map((row) => ({ ...row, inFlightAt: at }));
      if (rows.length > 0) await this.db.outbox.bulkPut(rows);
      return rows;
    });
  }

  /** Marks outbox rows as answered: no send of them waits for its answer any more. */
  async clearOutboxInFlight(ids: readonly number[]): Promise<void> {
    if (ids.length === 0) return;
    await this.db.outbox.bulkUpdate(ids.map((key) => ({ key, changes: { inFlightAt: null } })));
  }

  /**
   * Applies a push answer in one transaction: the outbox rows as they now are, written whole, and the
   * sync states of their tickets (as `markBarnameSync` writes them). Either all of it is stored or none.
   * The rows are the push's own, which nothing else changes while it runs, so they are not read again.
   */
  async applyPushAnswer(rows: readonly OutboxRow[], tickets: readonly PushTicketUpdate[]): Promise<void> {
    await this.db.transaction('rw', this.db.outbox, this.db.barname, async () => {
      await this.db.outbox.bulkPut([...rows]);
      const stored = await this.db.barname.bulkGet(tickets.map((t) => t.clientUuid));
      const changed: Barname[] = [];
      tickets.forEach((t, i) => {
        const row = stored[i];
        if (row === undefined) return;
        applySync(row, t.syncState, t.message, t.serverId);
        changed.push(row);
      });
      await this.db.barname.bulkPut(changed);
    });
  }

  /** The first row of that ticket and kind that is still waiting or was refused, or null. */
  async findUnsentOutboxByClientUuid(clientUuid: string, kind: string): Promise<OutboxRow | null> {
    const row = await this.db.outbox
      .where('clientUuid')
      .equals(clientUuid)
      .filter((r) => r.kind === kind && kUnsent.has(r.status))
      .first();
    return row ?? null;
  }

  /** Every outbox row of that ticket and kind, whatever its status, oldest first. */
  listOutboxByClientUuid(clientUuid: string, kind: string): Promise<OutboxRow[]> {
    return this.db.outbox
      .where('clientUuid')
      .equals(clientUuid)
      .filter((r) => r.kind === kind)
      .toArray();
  }

  /**
   * The oldest `limit` waiting rows, oldest `createdAt` first and rows of one instant in id order,
   * read through the index: neither the sent rows that pile up nor the later waiting rows are read.
   * With `from`, only rows created at or after that instant: the database then also skips what is
   * left in the index of the rows sent before it.
   */
  listPendingOutbox(limit: number, from?: string): Promise<OutboxRow[]> {
    return this.db.outbox
      .where('[status+createdAt]')
      .between(['pending', from ?? Dexie.minKey], ['pending', Dexie.maxKey], true, true)
      .limit(Math.max(0, limit))
      .toArray();
  }

  /** The refused rows of every kind but `exceptKind`, oldest `createdAt` first, then in id order. */
  async listRefusedOutbox(exceptKind: string): Promise<OutboxRow[]> {
    const index = this.db.outbox.where('[status+kind]');
    const below = await index.between(['error', Dexie.minKey], ['error', exceptKind], true, false).toArray();
    const above = await index.between(['error', exceptKind], ['error', Dexie.maxKey], false, true).toArray();
    return [...below, ...above].sort(
      (a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : (a.id ?? 0) - (b.id ?? 0)),
    );
  }

  /**
   * Rows still waiting or refused, counted by the database from the index of status and creation time,
   * the one the pushes read: in Chromium the status index keeps an entry under "pending" for every row
   * ever sent, which a count would pass over one by one, while the pushes' reads clear that index's.
   */
  async countUnsentOutbox(): Promise<number> {
    const index = this.db.outbox.where('[status+createdAt]');
    let count = 0;
    for (const status of kUnsent) {
      count += await index.between([status, Dexie.minKey], [status, Dexie.maxKey], true, true).count();
    }
    return count;
  }

  // Counters.

  /** The next number of a sequence; the first is 1. */
  nextCounter(name: CounterName): Promise<number> {
    return this.db.transaction('rw', this.db.counters, async () => {
      const stored = await this.db.counters.get(name);
      const value = (stored?.value ?? 0) + 1;
      await this.db.counters.put({ name, value });
      return value;
    });
  }

  // Settings.

  /** The stored hardware settings record as it was saved, or null. */
  async getHardwareSettings<T = Record<string, unknown>>(): Promise<T | null> {
    const value = await this.getMeta('hardwareSettings');
    return value === undefined || value === null ? null : (value as T);
  }

  /** Stores the hardware settings record whole. */
  async setHardwareSettings(settings: unknown): Promise<void> {
    await this.db.meta.put({ key: 'hardwareSettings', value: settings });
  }

  /** The stored print settings laid over the defaults, field by field. */
  async getPrintSettings(): Promise<PrintSettings> {
    const stored = await this.getMeta('printSettings');
    const merged: PrintSettings = { ...defaultPrintSettings };
    if (isRecord(stored)) {
      for (const [field, value] of Object.entries(stored)) {
        if (value !== undefined) (merged as unknown as Record<string, unknown>)[field] = value;
      }
    }
    return merged;
  }

  /** Stores the print settings record whole. */
  async setPrintSettings(settings: PrintSettings): Promise<void> {
    await this.db.meta.put({ key: 'printSettings', value: settings });
  }

  /** True only when the stored flag is the boolean true. */
  async getDemoMode(): Promise<boolean> {
    return (await this.getMeta('demoMode')) === true;
  }

  /** Stores the demo flag. */
  async setDemoMode(on: boolean): Promise<void> {
    await this.db.meta.put({ key: 'demoMode', value: on });
  }

  // Synchronisation marks.

  /** The pull mark of every entity pulled so far; an empty object when none. */
  async getLastPull(): Promise<Record<string, PullMark>> {
    const value = await this.getMeta('lastPull');
    return isRecord(value) ? (value as Record<string, PullMark>) : {};
  }

  /** Replaces the pull mark of one entity, keeping the others. */
  async setLastPullSince(entity: string, since: string): Promise<void> {
    await this.db.transaction('rw', this.db.meta, async () => {
      const row = await this.db.meta.get('lastPull');
      const marks = isRecord(row?.value) ? { ...row.value } : {};
      marks[entity] = { since };
      await this.db.meta.put({ key: 'lastPull', value: marks });
    });
  }

  /** When the last full customer pull began (ms since the epoch), or null. */
  async getCustomerFullPullAt(): Promise<number | null> {
    const value = await this.getMeta('customerFullPullAt');
    return typeof value === 'number' ? value : null;
  }

  /** Records when a full customer pull began. */
  async setCustomerFullPullAt(ms: number): Promise<void> {
    await this.db.meta.put({ key: 'customerFullPullAt', value: ms });
  }

  /** The instant of the last successful pull or push, or null. */
  async getLastSyncAt(): Promise<string | null> {
    const value = await this.getMeta('lastSyncAt');
    return typeof value === 'string' ? value : null;
  }

  /** Records the instant of a successful pull or push. */
  async setLastSyncAt(instant: string): Promise<void> {
    await this.db.meta.put({ key: 'lastSyncAt', value: instant });
  }

  // Data owner.

  /** The company whose data the database holds, or null. */
  async getDataOwner(): Promise<string | null> {
    return ownerOf(await this.getMeta('dataOwner'));
  }

  /** Records the company as the data owner when none is recorded; an owner is never replaced here. */
  async adoptDataOwner(companyId: string): Promise<void> {
    await this.db.transaction('rw', this.db.meta, async () => {
      const row = await this.db.meta.get('dataOwner');
      if (ownerOf(row?.value) !== null) return;
      await this.db.meta.put({ key: 'dataOwner', value: { companyId } });
    });
  }

  /**
   * Wipes the business data of the company held so far, under the company lock and in one
   * transaction, and records the new owner (or none). Counters and the login, hardware, demo and
   * print rows stay, so ticket numbers go on from where they were.
   */
  clearBusinessData(companyId: string | null): Promise<void> {
    return this.companyLock(() => {
      const db = this.db;
      const tables = [...kReferenceTables.map((t) => db.table(t)), db.barname, db.demoBarname, db.outbox];
      return db.transaction('rw', [...tables, db.meta], async () => {
        for (const table of tables) await table.clear();
        await db.meta.bulkDelete(kCompanyMetaKeys);
        if (companyId !== null) await db.meta.put({ key: 'dataOwner', value: { companyId } });
        else await db.meta.delete('dataOwner');
      });
    });
  }

  // Shared steps.

  private async getMeta(key: string): Promise<unknown> {
    return (await this.db.meta.get(key))?.value;
  }

  private async putById<T extends ReferenceRow>(table: Table<T, string>, rows: readonly T[]): Promise<void> {
    const live: T[] = [];
    const deleted: string[] = [];
    for (const row of rows) {
      if (row.deleted === true) deleted.push(row.id);
      else live.push(row);
    }
    await this.db.transaction('rw', table, async () => {
      await table.bulkPut(live);
      await table.bulkDelete(deleted);
    });
  }

  private saveAndListOpen(table: Table<Barname, string>, row: Barname): Promise<SavedWithOpen> {
    return this.db.transaction('rw', table, async () => {
      // The reads are made after the write in the same transaction, so they see it.
      const [, stored, open] = await Promise.all([
        table.put(row),
        table.get(row.clientUuid),
        table.where('status').equals('baz').toArray(),
      ]);
      return { stored: stored ?? null, open };
    });
  }

  private async createIn<C>(
    table: Table<Barname, string>,
    counter: CounterName,
    plaqueNormal: string,
    steps: NewTicketSteps<C>,
    stored: (row: Barname) => Barname,
  ): Promise<NewTicketOutcome> {
    const ahead = this.makeAhead(counter, plaqueNormal, steps, stored);
    if (ahead !== null) {
      try {
        return await this.storeMadeAhead(table, counter, plaqueNormal, ahead);
      } catch (failure) {
        if (!(failure instanceof ReadsChanged)) throw failure;
      }
    }
    return this.createReadingFirst(table, counter, plaqueNormal, steps, stored);
  }

  /**
   * The new ticket made from what the last reads found, or null when something was never read or the
   * steps refuse (the refusal is then decided on what the database holds).
   */
  private makeAhead<C>(
    counter: CounterName,
    plaqueNormal: string,
    steps: NewTicketSteps<C>,
    stored: (row: Barname) => Barname,
  ): { row: Barname; number: number } | null {
    const last = this.createInputs.counter(counter);
    const tanzimat = this.createInputs.tanzimatRow();
    const khodro = plaqueNormal === '' ? { row: undefined } : this.createInputs.khodroRow(plaqueNormal);
    if (last === undefined || tanzimat === null || khodro === null) return null;
    const ctx = steps.context(contextReads(tanzimat.row, khodro.row));
    if (!ctx.ok) return null;
    const number = last + 1;
    const made = steps.make(ctx.value, number);
    return made.ok ? { row: stored(made.value), number } : null;
  }

  /**
   * Stores a ticket made ahead with one round trip to the database: the transaction reads what the
   * ticket was made from and writes the counter and the ticket together, then rolls all of it back
   * (rejecting with `ReadsChanged`) when a read differs from the guess or the plate has an open ticket.
   */
  private storeMadeAhead(
    table: Table<Barname, string>,
    counter: CounterName,
    plaqueNormal: string,
    ahead: { row: Barname; number: number },
  ): Promise<NewTicketOutcome> {
    const { meta, ridedurKhodro, counters } = this.db;
    const { row, number } = ahead;
    return this.db.transaction('rw', [table, meta, ridedurKhodro, counters], async (): Promise<NewTicketOutcome> => {
      const withPlate = plaqueNormal !== '';
      // The requests of a transaction run in the order they were made: the reads see the database as
      // it was before the writes, and the last two reads see both writes.
      const [openOfPlate, tanzimat, khodro, last, , , back, open] = await Promise.all([
        withPlate ? this.findOpenByPlaque(table, plaqueNormal, row.clientUuid) : Promise.resolve(null),
        meta.get('ridedurTanzimat'),
        withPlate ? ridedurKhodro.where('plaqueNormal').equals(plaqueNormal).first() : Promise.resolve(undefined),
        counters.get(counter),
        counters.put({ name: counter, value: number }),
        table.put(row),
        table.get(row.clientUuid),
        table.where('status').equals('baz').toArray(),
      ]);
      const unchanged =
        openOfPlate === null &&
        (last?.value ?? 0) + 1 === number &&
        this.createInputs.sameTanzimat(tanzimat) &&
        (!withPlate || this.createInputs.sameKhodro(plaqueNormal, khodro));
      if (!unchanged) {
        this.remember(counter, last?.value ?? 0, tanzimat, plaqueNormal, khodro);
        throw new ReadsChanged();
      }
      this.createInputs.setCounter(counter, number);
      return { kind: 'created', stored: back ?? row, open };
    });
  }

  /**
   * A new ticket in one read-write transaction that reads before it writes: the plate's open ticket,
   * the settings and the vehicle, then the counter and the ticket made from them.
   */
  private createReadingFirst<C>(
    table: Table<Barname, string>,
    counter: CounterName,
    plaqueNormal: string,
    steps: NewTicketSteps<C>,
    stored: (row: Barname) => Barname,
  ): Promise<NewTicketOutcome> {
    const { meta, ridedurKhodro, counters } = this.db;
    return this.db.transaction('rw', [table, meta, ridedurKhodro, counters], async (): Promise<NewTicketOutcome> => {
      const withPlate = plaqueNormal !== '';
      const [openOfPlate, tanzimat, khodro, last] = await Promise.all([
        withPlate ? this.findOpenByPlaque(table, plaqueNormal) : Promise.resolve(null),
        meta.get('ridedurTanzimat'),
        withPlate ? ridedurKhodro.where('plaqueNormal').equals(plaqueNormal).first() : Promise.resolve(undefined),
        counters.get(counter),
      ]);
      if (openOfPlate !== null) return { kind: 'open', barname: openOfPlate };
      const ctx = steps.context(contextReads(tanzimat, khodro));
      if (!ctx.ok) return { kind: 'refused', error: ctx.error };
      const number = (last?.value ?? 0) + 1;
      const made = steps.make(ctx.value, number);
      if (!made.ok) {
        await counters.put({ name: counter, value: number });
        this.remember(counter, number, tanzimat, plaqueNormal, khodro);
        return { kind: 'refused', error: made.error };
      }
      const row = stored(made.value);
      // The requests of a transaction run in the order they were made: the reads see both writes, and
      // the page waits for the database once, not once a request.
      const [, , back, open] = await Promise.all([
        counters.put({ name: counter, value: number }),
        table.put(row),
        table.get(row.clientUuid),
        table.where('status').equals('baz').toArray(),
      ]);
      this.remember(counter, number, tanzimat, plaqueNormal, khodro);
      return { kind: 'created', stored: back ?? row, open };
    });
  }

  /** Keeps what a new ticket's transaction read (and the counter as it left it) for the next one. */
  private remember(
    counter: CounterName,
    value: number,
    tanzimat: MetaRow | undefined,
    plaqueNormal: string,
    khodro: RidedurKhodroRow | undefined,
  ): void {
    this.createInputs.setCounter(counter, value);
    this.createInputs.setTanzimat(tanzimat);
    if (plaqueNormal !== '') this.createInputs.setKhodro(plaqueNormal, khodro);
  }

  /** The plate's open ticket, leaving out the one with key `except` (a ticket the same transaction writes). */
  private async findOpenByPlaque(table: Table<Barname, string>, plaqueNormal: string, except?: string): Promise<Barname | null> {
    const row = await table
      .where('plaqueNormal')
      .equals(plaqueNormal)
      .filter((r) => r.status === 'baz' && r.clientUuid !== except)
      .first();
    return row ?? null;
  }

  private listByTarikh(table: Table<Barname, string>, { from, to, limit }: BarnameListOptions): Promise<Barname[]> {
    const index = table.where('tarikh');
    let rows =
      from !== undefined && to !== undefined
        ? index.between(from, to, true, true)
        : from !== undefined
          ? index.aboveOrEqual(from)
          : to !== undefined
            ? index.belowOrEqual(to)
            : table.orderBy('tarikh');
    rows = rows.reverse();
    if (limit !== undefined) rows = rows.limit(Math.max(0, limit));
    return rows.toArray();
  }
}

/** A new ticket's context reads from the settings' meta row and the plate's vehicle as the database gives them. */
function contextReads(tanzimat: MetaRow | undefined, khodro: RidedurKhodroRow | undefined): NewTicketReads {
  return {
    tanzimat: isRecord(tanzimat?.value) ? (tanzimat.value as RidedurTanzimat) : null,
    khodro: khodro ?? null,
  };
}

/** Writes the server's answer onto a ticket: its sync state, message (removed when none) and server id. */
function applySync(row: Barname, syncState: SyncState, message?: string | null, serverId?: string | null): void {
  row.syncState = syncState;
  if (message === null || message === undefined) delete row.syncMessage;
  else row.syncMessage = message;
  if (serverId !== null && serverId !== undefined) row.serverId = serverId;
}

function ownerOf(value: unknown): string | null {
  if (!isRecord(value)) return null;
  const companyId = value['companyId'];
  return typeof companyId === 'string' && companyId !== '' ? companyId : null;
}
