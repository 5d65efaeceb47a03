import { Injectable, inject, signal } from '@angular/core';

import type { Result } from '../shared/result';
import { trimWhiteSpace } from '../shared/white-space';
import { LocalStore, type NewTicketOutcome, type NewTicketSteps, type SavedWithOpen } from '../store/local-store';
import type { RidedurKalaTanzimRow, RidedurKhodroRow, RidedurTanzimat } from '../store/rows';
import { serialQueue } from '../store/serial-queue';
import { SyncService } from '../sync/sync-service';
import type { Barname, PelakEvent } from './barname';
import type { BarnameContext, WeightSource } from './barname-context';
import { BARNAME_CLOCK, BARNAME_DEMO_FLAG, BARNAME_LIVE_WEIGHT, BARNAME_SESSION, BARNAME_UUID } from './barname-ports';
import { normalizePlate } from './plate';
import { defaultMaliatDarsad, defaultUnitPrice } from './price';
import {
  kDemoTicketNotSent,
  kNoTicketSelected,
  kNoWeighbridgeSettings,
  kNotLoggedIn,
} from './texts';
import { WriteOperation, isEmptyDraft, moneyPermissionRefusal, ticketNumber, writeMode } from './ticket-rules';
import {
  cancelBarname,
  captureWeight,
  draftBarname,
  finalizeBarname,
  localCancel,
  reopenBarname,
  storedConfidence,
  storedPlateEvent,
  updateBarname,
  useReferenceEmptyWeight,
} from './transitions';


function refusal(error: string): { ok: false; error: string } {
  return { ok: false, error };
}

/** The answer of a ticket operation: the stored ticket, or the refusal shown unchanged. */
export type BarnameAnswer = { ok: true; barname: Barname } | { ok: false; error: string };

/** The answer of `open`: also whether the ticket is a new one. */
export type OpenAnswer = { ok: true; barname: Barname; created: boolean } | { ok: false; error: string };

/** The plate `open` is asked for. */
export interface OpenPlate {
  raw: string;
  confidence: number | null;
}

/** The operations of one ticket table: the real one, or the demo one. */
interface TicketTable {
  demo: boolean;
  save(t: Barname): Promise<void>;
  saveListOpen(t: Barname): Promise<SavedWithOpen>;
  get(clientUuid: string): Promise<Barname | null>;
  delete(clientUuid: string): Promise<void>;
  listOpen(): Promise<Barname[]>;
  findOpenByPlaque(plaqueNormal: string): Promise<Barname | null>;
  list(limit: number): Promise<Barname[]>;
  create<C>(plaqueNormal: string, steps: NewTicketSteps<C>): Promise<NewTicketOutcome>;
}

/**
 * The ticket workflow of the weighing page: opens, weighs, edits, finalises, cancels and reopens
 * tickets on the table in force (the demo table while demo mode is on). Changing operations run
 * one at a time in call order, each on the latest stored ticket; refusals are answers, and a
 * failure of the database rejects the operation without blocking the next.
 */
@Injectable({ providedIn: 'root' })
export class BarnameService {
  private readonly store = inject(LocalStore);
  private readonly sync = inject(SyncService);
  private readonly session = inject(BARNAME_SESSION);
  private readonly demoFlag = inject(BARNAME_DEMO_FLAG);
  private readonly liveWeight = inject(BARNAME_LIVE_WEIGHT);
  private readonly clock = inject(BARNAME_CLOCK);
  private readonly uuid = inject(BARNAME_UUID);
  private readonly queue = serialQueue();

  private readonly yardValue = signal<readonly Barname[]>([]);
  private readonly currentValue = signal<Barname | null>(null);

  /** The open tickets of the table in force, oldest first. */
  readonly yard = this.yardValue.asReadonly();
  /** The ticket on the form, or null. */
  readonly current = this.currentValue.asReadonly();

  private readonly realTable: TicketTable = {
    demo: false,
    save: (t) => this.store.saveBarname(t),
    saveListOpen: (t) => this.store.saveBarnameListOpen(t),
    get: (id) => this.store.getBarname(id),
    delete: (id) => this.store.deleteBarname(id),
    listOpen: () => this.store.listOpenBarname(),
    findOpenByPlaque: (p) => this.store.findOpenBarnameByPlaque(p),
    list: (limit) => this.store.listBarname({ limit }),
    create: (plate, steps) => this.store.createBarname(plate, steps),
  };

  private readonly demoTable: TicketTable = {
    demo: true,
    save: (t) => this.store.saveDemoBarname(t),
    saveListOpen: (t) => this.store.saveDemoBarnameListOpen(t),
    get: (id) => this.store.getDemoBarname(id),
    delete: (id) => this.store.deleteDemoBarname(id),
    listOpen: () => this.store.listOpenDemoBarname(),
    findOpenByPlaque: (p) => this.store.findOpenDemoBarnameByPlaque(p),
    list: (limit) => this.store.listDemoBarname({ limit }),
    create: (plate, steps) => this.store.createDemoBarname(plate, steps),
  };

  // The demo flag is read from the store at start-up; no table is touched before it is known, so work
  // done while the program starts cannot land in the real table by mistake.
  private async isDemo(): Promise<boolean> {
    await this.demoFlag.demoKnown();
    return this.demoFlag.demo();
  }

  private async table(): Promise<TicketTable> {
    return (await this.isDemo()) ? this.demoTable : this.realTable;
  }

  private nowText(): string {
    return new Date(this.clock.now()).toISOString();
  }

  // Not queued.

  /** Reloads the yard from the table in force. */
  async refreshYard(): Promise<void> {
    this.showYard(await (await this.table()).listOpen());
  }

  /** Puts a ticket on the form, or clears it. */
  select(t: Barname | null): void {
    this.currentValue.set(t);
  }

  /** The first open ticket of that normal plate, or null. */
  async findOpenByPlate(plaqueNormal: string): Promise<Barname | null> {
    return (await this.table()).findOpenByPlaque(plaqueNormal);
  }

  /** The stored ticket, or null. */
  async get(clientUuid: string): Promise<Barname | null> {
    return (await this.table()).get(clientUuid);
  }

  /** The latest tickets by date, newest first. */
  async listRecent(limit: number): Promise<Barname[]> {
    return (await this.table()).list(limit);
  }

  // Queued.

  /** The open ticket of the plate onto the form, or a new ticket drafted for it. */
  open(plate: OpenPlate, event?: PelakEvent | null): Promise<OpenAnswer> {
    return this.queue(() => this.openJob(plate, event ?? null, null));
  }

  /**
   * `open` and the first weighing of a new ticket in one job (the weight given, else the live weight
   * when the job runs): the open ticket of the plate comes onto the form unweighed, as with `open`; a
   * new ticket is stored once, with its first weight, so the form and the yard change once. A refused
   * weighing stores nothing (the number drawn for the ticket is not given back, as after `open`).
   */
  openAndCapture(plate: OpenPlate, event: PelakEvent | null, vaznKg?: number | null): Promise<OpenAnswer> {
    return this.queue(() =>
      this.openJob(plate, event, (draft, ctx) => {
        const source = this.weightSource(vaznKg);
        return source.ok ? captureWeight(draft, 1, source.value, ctx) : source;
      }),
    );
  }

  /** Stores a weighing: the given manual weight, else the live weight at the moment the job runs. */
  capture(clientUuid: string, step: 1 | 2, vaznKg?: number | null): Promise<BarnameAnswer> {
    return this.edit(clientUuid, null, (t, ctx) => {
      const source = this.weightSource(vaznKg);
      return source.ok ? captureWeight(t, step, source.value, ctx) : source;
    });
  }

  /** Switches the ticket to one weighing against the vehicle's reference empty weight. */
  tare(clientUuid: string): Promise<BarnameAnswer> {
    return this.edit(clientUuid, null, (t, ctx) => useReferenceEmptyWeight(t, ctx));
  }

  /** Stores an edit of the form; a quick amount the operator may not record is refused at once. */
  update(clientUuid: string, change: Record<string, unknown>): Promise<BarnameAnswer> {
    const money = moneyPermissionRefusal(change['daryafti'], change['pardakhtiKamyon'], this.session.can());
    if (money) return Promise.resolve(refusal(money));
    return this.edit(clientUuid, change, (t, ctx) => updateBarname(t, change, ctx));
  }

  /** Finalises the ticket and queues it for the server (in demo work it is only stored). */
  finalizeAndQueue(clientUuid: string, option: { zakhireVaznKhali?: boolean } = {}): Promise<BarnameAnswer> {
    return this.queue(async () => {
      const table = await this.table();
      const t = await table.get(clientUuid);
      if (t === null) return refusal(kNoTicketSelected);
      const money = moneyPermissionRefusal(t.daryafti, t.pardakhtiKamyon, this.session.can());
      if (money) return refusal(money);
      const ctx = await this.context(t.plaqueNormal, t.kalaId, t.moshtariId);
      if (!ctx.ok) return ctx;
      const result = finalizeBarname(t, ctx.value, { zakhireVaznKhali: option.zakhireVaznKhali === true });
      if (!result.ok) return result;
      return this.writeAndClose(table, 'finalize', t, result.value);
    });
  }

  /** Cancels the ticket with the operator's reason. */
  cancel(clientUuid: string, reason: string): Promise<BarnameAnswer> {
    return this.queue(async () => {
      const table = await this.table();
      const t = await table.get(clientUuid);
      if (t === null) return refusal(kNoTicketSelected);
      const result = cancelBarname(t, reason, this.nowText());
      if (!result.ok) return result;
      return this.writeAndClose(table, 'cancel', t, result.value);
    });
  }

  /** Deletes an open ticket that has no first weighing; anything else is left alone. */
  discardEmpty(clientUuid: string): Promise<void> {
    return this.queue(async () => {
      const table = await this.table();
      const t = await table.get(clientUuid);
      if (t === null || !isEmptyDraft(t)) return;
      await table.delete(clientUuid);
      if (this.currentValue()?.clientUuid === clientUuid) this.currentValue.set(null);
      await this.refreshYard();
    });
  }

  /** Keeps a cancellation the server refused as a local one, taking it out of the outbox. */
  discardBatel(clientUuid: string): Promise<BarnameAnswer> {
    return this.queue(async () => {
      if (await this.isDemo()) return refusal(kDemoTicketNotSent);
      const t = await this.realTable.get(clientUuid);
      if (t === null) return refusal(kNoTicketSelected);
      const result = localCancel(t, this.nowText());
      if (!result.ok) return result;
      const written = await this.sync.withdrawUnsentBarname(result.value);
      if (!written.ok) return written;
      return { ok: true, barname: (await this.realTable.get(clientUuid)) ?? result.value };
    });
  }

  /** Reopens a final ticket the server has not taken and puts it on the form. */
  reopen(clientUuid: string): Promise<BarnameAnswer> {
    return this.queue(async () => {
      if (await this.isDemo()) return refusal(kDemoTicketNotSent);
      const t = await this.realTable.get(clientUuid);
      if (t === null) return refusal(kNoTicketSelected);
      const openOfPlate = t.plaqueNormal !== '' ? await this.realTable.findOpenByPlaque(t.plaqueNormal) : null;
      const result = reopenBarname(t, this.nowText(), openOfPlate);
      if (!result.ok) return result;
      const written = await this.sync.withdrawUnsentBarname(result.value);
      if (!written.ok) return written;
      const stored = (await this.realTable.get(clientUuid)) ?? result.value;
      this.currentValue.set(stored);
      await this.refreshYard();
      return { ok: true, barname: stored };
    });
  }

  /** Runs a job that enters or leaves demo mode, then shows the yard of the table now in force. */
  switchMode<T>(job: () => T | PromiseLike<T>): Promise<T> {
    return this.queue(async () => {
      try {
        return await job();
      } finally {
        this.currentValue.set(null);
        await this.refreshYard();
      }
    });
  }

  // Shared steps.

  /** The manual weight when one is given, else the live weight now, or the reading rule's reason. */
  private weightSource(vaznKg: number | null | undefined): Result<WeightSource> {
    if (vaznKg !== undefined && vaznKg !== null) return { ok: true, value: { kind: 'dasti', vaznKg } };
    const reading = this.liveWeight.reading();
    return reading.ok ? { ok: true, value: { kind: 'ridedur', reading: reading.value } } : reading;
  }

  /**
   * The job of `open`; `weigh`, when given, runs on a new ticket before it is first stored. The plate's
   * open ticket, the new ticket's context, its number and its storing are one transaction.
   */
  private async openJob(
    plate: OpenPlate,
    event: PelakEvent | null,
    weigh: ((draft: Barname, ctx: BarnameContext) => Result<Barname>) | null,
  ): Promise<OpenAnswer> {
    const table = await this.table();
    const normal = normalizePlate(trimWhiteSpace(plate.raw ?? '')).normal;
    const outcome = await table.create(normal, {
      // A new ticket has no goods, so this context is also the one its weighing is taken in.
      context: ({ tanzimat, khodro }) => {
        const userId = this.userId();
        return userId === null ? refusal(kNotLoggedIn) : this.contextOf(userId, tanzimat, khodro, null, null);
      },
      make: (ctx, counter) => {
        const draft = draftBarname(
          ctx,
          { raw: plate.raw ?? '', normal, confidence: storedConfidence(plate.confidence) },
          ticketNumber(counter, table.demo),
          this.uuid(),
        );
        if (event && typeof event.raw === 'string' && trimWhiteSpace(event.raw) !== '') {
          draft.pelakEvents = [storedPlateEvent(event)];
        }
        const weighed = weigh !== null ? weigh(draft, ctx) : { ok: true as const, value: draft };
        return weighed.ok ? { ok: true, value: { ...weighed.value, karbarId: null } } : weighed;
      },
    });
    switch (outcome.kind) {
      case 'open':
        this.currentValue.set(outcome.barname);
        return { ok: true, barname: outcome.barname, created: false };
      case 'refused':
        return refusal(outcome.error);
      case 'created':
        this.currentValue.set(outcome.stored);
        this.showYard(outcome.open);
        return { ok: true, barname: outcome.stored, created: true };
    }
  }

  /** One editing job: re-read, build the context, run the rule, store the result locally. */
  private edit(
    clientUuid: string,
    change: Record<string, unknown> | null,
    rule: (t: Barname, ctx: BarnameContext) => { ok: true; value: Barname } | { ok: false; error: string },
  ): Promise<BarnameAnswer> {
    return this.queue(async () => {
      const table = await this.table();
      const t = await table.get(clientUuid);
      if (t === null) return refusal(kNoTicketSelected);
      const kalaId = change !== null && 'kalaId' in change ? (change['kalaId'] as string | null) : t.kalaId;
      const moshtariId = change !== null && 'moshtariId' in change ? (change['moshtariId'] as string | null) : t.moshtariId;
      const ctx = await this.context(t.plaqueNormal, kalaId, moshtariId);
      if (!ctx.ok) return ctx;
      const result = rule(t, ctx.value);
      if (!result.ok) return result;
      const { stored, open } = await this.storeLocal(table, result.value);
      if (this.currentValue()?.clientUuid === clientUuid) this.currentValue.set(stored);
      this.showYard(open);
      return { ok: true, barname: stored };
    });
  }

  /**
   * Stores the ticket alone in the table, and gives it as stored with the open tickets after the
   * write, read back in the write's own transaction: the form and the yard are published in one step.
   */
  private async storeLocal(table: TicketTable, t: Barname): Promise<{ stored: Barname; open: Barname[] }> {
    const { stored, open } = await table.saveListOpen({ ...t, karbarId: null });
    return { stored: stored ?? t, open };
  }

  /** Publishes the open tickets as the yard, oldest first. */
  private showYard(open: Barname[]): void {
    open.sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
    this.yardValue.set(open);
  }

  /** Writes a finalised or cancelled ticket by its write mode and takes it off the form. */
  private async writeAndClose(
    table: TicketTable,
    operation: WriteOperation,
    before: Barname,
    after: Barname,
  ): Promise<BarnameAnswer> {
    const mode = writeMode(table.demo, operation, before, after);
    const ticket: Barname = { ...after, karbarId: null };
    if (mode === 'local') {
      await table.save(ticket);
    } else {
      const written =
        mode === 'enqueue' ? await this.sync.enqueueBarname(ticket) : await this.sync.withdrawUnsentBarname(ticket);
      if (!written.ok) return written;
    }
    const stored = (await table.get(after.clientUuid)) ?? ticket;
    if (this.currentValue()?.clientUuid === after.clientUuid) this.currentValue.set(null);
    await this.refreshYard();
    return { ok: true, barname: stored };
  }

  /** The id of the logged-in user, or null. */
  private userId(): string | null {
    const userId = this.session.data()?.user?.id;
    return typeof userId === 'string' && userId !== '' ? userId : null;
  }

  /** The context of an operation on a ticket with that plate, goods and buyer, or its refusal. */
  private async context(
    plaqueNormal: string,
    kalaId: string | null | undefined,
    moshtariId: string | null | undefined,
  ): Promise<{ ok: true; value: BarnameContext } | { ok: false; error: string }> {
    const userId = this.userId();
    if (userId === null) return refusal(kNotLoggedIn);
    const hasGoods = typeof kalaId === 'string' && kalaId !== '';
    // The reads that do not depend on one another are made together.
    const [tanzimat, khodro, kalaTanzim] = await Promise.all([
      this.store.getRidedurTanzimat(),
      plaqueNormal !== '' ? this.store.getRidedurKhodroByPlaque(plaqueNormal) : Promise.resolve(null),
      hasGoods ? this.store.getRidedurKalaTanzim(kalaId) : Promise.resolve(null),
    ]);
    if (tanzimat === null) return refusal(kNoWeighbridgeSettings);
    let prices: { mablaghVahed: string; maliatDarsad: string } | null = null;
    if (hasGoods) {
      const buyerId = moshtariId || tanzimat.moshtariNaghdiId || null;
      const [kala, customer] = await Promise.all([
        this.store.getKala(kalaId),
        buyerId ? this.store.getCustomer(buyerId) : Promise.resolve(null),
      ]);
      prices = { mablaghVahed: defaultUnitPrice(kalaTanzim, kala, customer), maliatDarsad: defaultMaliatDarsad(kala) };
    }
    return this.contextOf(userId, tanzimat, khodro, kalaTanzim, prices);
  }

  /** The context from what was read: without goods (no goods settings), the default prices are zero. */
  private contextOf(
    userId: string,
    tanzimat: RidedurTanzimat | null,
    khodro: RidedurKhodroRow | null,
    kalaTanzim: RidedurKalaTanzimRow | null,
    prices: { mablaghVahed: string; maliatDarsad: string } | null,
  ): { ok: true; value: BarnameContext } | { ok: false; error: string } {
    if (tanzimat === null) return refusal(kNoWeighbridgeSettings);
    const can = this.session.can();
    return {
      ok: true,
      value: {
        karbar: { id: userId, ridedurVaznDasti: can.vaznDasti, ridedurVaznKhali: can.vaznKhali, ridedurGheymat: can.gheymat },
        tanzimat,
        khodro,
        kalaTanzim,
        defaultMablaghVahed: prices?.mablaghVahed ?? '0',
        defaultMaliatDarsad: prices?.maliatDarsad ?? '0',
        now: this.nowText(),
      },
    };
  }
}
