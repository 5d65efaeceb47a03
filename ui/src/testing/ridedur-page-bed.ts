// What the specs of the weighing page's workspace and its parts share: the page's providers over an
// in-memory database with a seeded vehicle, goods and customers, a scriptable agent, session, clock,
// synchronisation marks and printer, and the keys and plates an operator gives.

import { Injector, Provider, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { vi } from 'vitest';

import { AgentClient } from '../app/agent/agent-client';
import { AgentProcess } from '../app/agent/agent-process';
import { LiveRecord, PlateEvent, parseLive } from '../app/agent/live';
import { liveAnswer } from '../app/agent/testdata/live-answer';
import * as agentTexts from '../app/agent/texts';
import { CLOCK, FakeClock } from '../app/platform/clock';
import { FormView } from '../app/ridedur/page/form-view';
import { PageDialogs } from '../app/ridedur/page/page-dialogs';
import { PAGE_FOCUS, PAGE_FRAMES, PAGE_SYNC, RECEIPT_PRINTER } from '../app/ridedur/page/page-ports';
import { PlateArrival } from '../app/ridedur/page/plate-arrival';
import { PageReference } from '../app/ridedur/page/reference-data';
import { RidedurPage } from '../app/ridedur/page/ridedur-page';
import { RidedurWorkspace, kWorkspaceProviders } from '../app/ridedur/page/ridedur-workspace';
import type { ReceiptContext } from '../app/receipts/receipt-view';
import { Session } from '../app/session/session';
import type { Result } from '../app/shared/result';
import { APP_DB, AppDb, INDEXED_DB } from '../app/store/app-db';
import { fakeIndexedDb } from './fake-indexed-db';
import { LocalStore } from '../app/store/local-store';
import { provideOfflineSync } from './sync-fakes';
import type { Barname } from '../app/tickets/barname';
import type { WeightReading } from '../app/tickets/barname-context';
import { BARNAME_CLOCK, BARNAME_LIVE_WEIGHT, BARNAME_SESSION, BARNAME_UUID, Can, noPermissions } from '../app/tickets/barname-ports';
import { BarnameService } from '../app/tickets/barname-service';
import { kBuyer, kCash, kDriver, kKala, kalaTanzim, khodro, reading, tanzimat, uuid } from './ticket-fixtures';

export const kAllowed: Can = { ...noPermissions, barnameCreate: true, vaznDasti: true, vaznKhali: true, gheymat: true, daryaft: true, pardakht: true };
export const kStart = Date.parse('2026-03-01T10:00:02.000Z');
export const kPlateText = '12 ب 345 ایران 67';
export const kOtherPlate = '44ج55511';

export const live = (weightKg: number, fields: Record<string, unknown> = {}): LiveRecord =>
  parseLive(liveAnswer({ weightKg, rawFrame: `ST,GS,+${weightKg}kg`, ...fields })) as LiveRecord;

export const key = (k: string, repeat = false) => {
  const event = { key: k, repeat, defaultPrevented: false, preventDefault: () => (event.defaultPrevented = true) };
  return event;
};

export const plateEvent = (raw: string, seenAt = '2026-03-01T10:00:01.000Z'): PlateEvent => ({ raw, confidence: 93, camera: 'gate', seenAt });

/** Lets the database, the effects and the promises settle. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 12; i++) {
    TestBed.tick();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

/** One entered page: its workspace and parts, what they read, and what a spec sets for them. */
export class PageBed {
  readonly clock = new FakeClock(kStart);
  readonly agentLive = signal<LiveRecord | null>(live(38650));
  readonly plateEvents = new Subject<PlateEvent>();
  readonly demo = signal(false);
  readonly can = signal<Can>(kAllowed);
  readonly lastSyncAt = signal<string | null>(null);
  readonly dataVersion = signal(0);
  readonly agent = {
    live: this.agentLive.asReadonly(),
    // The scripted record is drawn as it is set.
    shown: this.agentLive.asReadonly(),
    online: signal(true).asReadonly(),
    plateEvents: this.plateEvents,
    start: vi.fn(),
    stop: vi.fn(),
  };
  /** The receipts printed, in order. */
  readonly printed: { ticket: Barname; context: ReceiptContext }[] = [];
  /** How many times the printing path was readied. */
  prepares = 0;
  /** Set to answer the ticket service's scale reading instead of the agent's live record. */
  serviceWeight: (() => Result<WeightReading>) | null = null;
  printFails = false;
  /** What taking the focus from the field being edited does. */
  onBlur: () => void = () => undefined;

  /** The drawn page, when the bed was mounted. */
  fixture: ComponentFixture<RidedurPage> | null = null;
  ws!: RidedurWorkspace;
  reference!: PageReference;
  view!: FormView;
  dialogs!: PageDialogs;
  plates!: PlateArrival;
  service!: BarnameService;
  store!: LocalStore;
  db!: AppDb;
  private uuids = 0;

  /** Sets the page up, seeds the database and enters the page. */
  static async open(): Promise<PageBed> {
    const bed = new PageBed();
    await bed.setUp(kWorkspaceProviders);
    bed.takeParts(TestBed.inject(Injector));
    await bed.ws.enter();
    await settle();
    return bed;
  }

  /** The same, with the page itself drawn: it provides its parts and enters when it is first drawn. */
  static async mount(): Promise<PageBed> {
    const bed = new PageBed();
    await bed.setUp([]);
    bed.fixture = TestBed.createComponent(RidedurPage);
    bed.takeParts(bed.fixture.debugElement.injector);
    bed.fixture.detectChanges();
    await settle();
    bed.fixture.detectChanges();
    return bed;
  }

  private async setUp(parts: Provider[]): Promise<void> {
    TestBed.configureTestingModule({
      providers: [
        { provide: INDEXED_DB, useValue: fakeIndexedDb() },
        ...provideOfflineSync(),
        { provide: CLOCK, useValue: this.clock },
        { provide: BARNAME_CLOCK, useValue: { now: () => this.clock.now() } },
        { provide: BARNAME_UUID, useValue: () => uuid(++this.uuids) },
        { provide: BARNAME_SESSION, useValue: { data: () => ({ user: { id: 'user-1', name: 'op' } }), can: () => this.can() } },
        {
          provide: BARNAME_LIVE_WEIGHT,
          useValue: {
            reading: (): Result<WeightReading> => {
              if (this.serviceWeight) return this.serviceWeight();
              const record = this.agentLive();
              if (record === null) return { ok: false, error: agentTexts.kAgentUnavailable };
              return { ok: true, value: reading(record.scale.weightKg ?? 0) };
            },
          },
        },
        { provide: AgentClient, useValue: this.agent },
        { provide: AgentProcess, useValue: { demo: this.demo.asReadonly(), demoKnown: () => Promise.resolve() } },
        { provide: Session, useValue: { can: () => this.can(), companyName: () => 'شرکت نمونه', userName: () => 'op' } },
        { provide: PAGE_SYNC, useValue: { lastSyncAt: () => this.lastSyncAt(), dataVersion: () => this.dataVersion() } },
        { provide: PAGE_FOCUS, useValue: { blur: () => this.onBlur() } },
        // No frames are drawn here: what waits for one runs as the next task.
        { provide: PAGE_FRAMES, useValue: { afterDrawn: (callback: () => void) => setTimeout(callback, 0) } },
        {
          provide: RECEIPT_PRINTER,
          useValue: {
            print: async (ticket: Barname, context: ReceiptContext) => {
              if (this.printFails) throw new Error('printer unavailable');
              this.printed.push({ ticket, context });
            },
            prepare: async () => {
              this.prepares++;
            },
          },
        },
        ...parts,
      ],
    });
    this.service = TestBed.inject(BarnameService);
    this.store = TestBed.inject(LocalStore);
    this.db = TestBed.inject(APP_DB);
    await this.store.setRidedurTanzimat(tanzimat({ ghalebChap: 'thermal' }));
    await this.store.putRidedurKhodro([khodro({ khaliExpiresAt: '2026-06-01T00:00:00.000Z' })]);
    await this.store.putKala([{ id: kKala, name: 'ماسه', code: '17', sellPrice: '900000', darsadeMaliat: 10 }]);
    await this.store.putRidedurKalaTanzim([kalaTanzim()]);
    await this.store.putCustomer([
      { id: kCash, name: 'نقدی' },
      { id: kBuyer, name: 'همکار', mande: '-2500', mandeAt: '2026-02-28T10:00:00.000Z' },
      { id: kDriver, name: 'راننده یک' },
    ]);
  }

  private takeParts(injector: Injector): void {
    this.ws = injector.get(RidedurWorkspace);
    this.reference = injector.get(PageReference);
    this.view = injector.get(FormView);
    this.dialogs = injector.get(PageDialogs);
    this.plates = injector.get(PlateArrival);
  }

  /** Leaves the page and closes the database. */
  close(): void {
    if (this.fixture) this.fixture.destroy();
    else this.ws.leave();
    this.db.close();
  }

  /** A key press on the page, settled. */
  async press(k: string, repeat = false): Promise<ReturnType<typeof key>> {
    const event = key(k, repeat);
    this.ws.handleKey(event);
    await settle();
    return event;
  }

  /** A camera plate event, settled. */
  async plate(raw: string, seenAt?: string): Promise<void> {
    this.plateEvents.next(plateEvent(raw, seenAt));
    await settle();
  }

  /** The stored ticket. */
  stored(clientUuid: string): Promise<Barname | null> {
    return this.store.getBarname(clientUuid);
  }

  ticketCount(): Promise<number> {
    return this.db.barname.count();
  }
}
