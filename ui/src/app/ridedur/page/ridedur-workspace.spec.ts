import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';

import { AgentClient } from '../../agent/agent-client';
import { AgentProcess } from '../../agent/agent-process';
import { LiveRecord, PlateEvent, parseLive } from '../../agent/live';
import { liveAnswer } from '../../agent/testdata/live-answer';
import * as agentTexts from '../../agent/texts';
import { CLOCK, FakeClock } from '../../platform/clock';
import { Session } from '../../session/session';
import type { Result } from '../../shared/result';
import { APP_DB, AppDb, INDEXED_DB } from '../../store/app-db';
import { fakeIndexedDb } from '../../store/fake-indexed-db';
import { LocalStore } from '../../store/local-store';
import { provideOfflineSync } from '../../sync/sync-fakes';
import type { Barname } from '../../tickets/barname';
import type { WeightReading } from '../../tickets/barname-context';
import { BARNAME_CLOCK, BARNAME_LIVE_WEIGHT, BARNAME_SESSION, BARNAME_UUID, Can, noPermissions } from '../../tickets/barname-ports';
import { BarnameService } from '../../tickets/barname-service';
import * as ticketTexts from '../../tickets/texts';
import { kBuyer, kCash, kDriver, kKala, kPlate, kalaTanzim, khodro, reading, tanzimat, uuid } from '../../tickets/ticket-fixtures';
import { kNoticeMs } from './operation-runner';
import { PAGE_FOCUS, PAGE_SYNC, RECEIPT_PRINTER } from './page-ports';
import type { ReceiptContext } from '../../receipts/receipt-view';
import { RidedurWorkspace } from './ridedur-workspace';

const kAllowed: Can = { ...noPermissions, barnameCreate: true, vaznDasti: true, vaznKhali: true, gheymat: true, daryaft: true, pardakht: true };
const kStart = Date.parse('2026-03-01T10:00:02.000Z');
const kPlateText = '12 ب 345 ایران 67';
const kOtherPlate = '44ج55511';

const live = (weightKg: number, fields: Record<string, unknown> = {}): LiveRecord =>
  parseLive(liveAnswer({ weightKg, rawFrame: `ST,GS,+${weightKg}kg`, ...fields })) as LiveRecord;

const key = (k: string, repeat = false) => {
  const event = { key: k, repeat, defaultPrevented: false, preventDefault: () => (event.defaultPrevented = true) };
  return event;
};

const plateEvent = (raw: string, seenAt = '2026-03-01T10:00:01.000Z'): PlateEvent => ({ raw, confidence: 93, camera: 'gate', seenAt });

/** Lets the database, the effects and the promises settle. */
async function settle(): Promise<void> {
  for (let i = 0; i < 12; i++) {
    TestBed.tick();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

describe('RidedurWorkspace', () => {
  let ws: RidedurWorkspace;
  let service: BarnameService;
  let store: LocalStore;
  let db: AppDb;
  let clock: FakeClock;
  let uuids: number;
  const agentLive = signal<LiveRecord | null>(null);
  const plates = new Subject<PlateEvent>();
  const demo = signal(false);
  const can = signal<Can>(kAllowed);
  const lastSyncAt = signal<string | null>(null);
  const dataVersion = signal(0);
  let serviceWeight: (() => Result<WeightReading>) | null;
  let printed: { ticket: Barname; context: ReceiptContext }[];
  let printFails: boolean;
  let onBlur: () => void;
  const agent = { live: agentLive.asReadonly(), online: signal(true).asReadonly(), plateEvents: plates, start: vi.fn(), stop: vi.fn() };

  beforeEach(async () => {
    clock = new FakeClock(kStart);
    uuids = 0;
    agentLive.set(live(38650));
    demo.set(false);
    can.set(kAllowed);
    lastSyncAt.set(null);
    dataVersion.set(0);
    serviceWeight = null;
    printed = [];
    printFails = false;
    onBlur = () => undefined;
    agent.start.mockClear();
    agent.stop.mockClear();
    TestBed.configureTestingModule({
      providers: [
        { provide: INDEXED_DB, useValue: fakeIndexedDb() },
        ...provideOfflineSync(),
        { provide: CLOCK, useValue: clock },
        { provide: BARNAME_CLOCK, useValue: { now: () => clock.now() } },
        { provide: BARNAME_UUID, useValue: () => uuid(++uuids) },
        { provide: BARNAME_SESSION, useValue: { data: () => ({ user: { id: 'user-1', name: 'op' } }), can: () => can() } },
        {
          provide: BARNAME_LIVE_WEIGHT,
          useValue: {
            reading: (): Result<WeightReading> => {
              if (serviceWeight) return serviceWeight();
              const record = agentLive();
              if (record === null) return { ok: false, error: agentTexts.kAgentUnavailable };
              return { ok: true, value: reading(record.scale.weightKg ?? 0) };
            },
          },
        },
        { provide: AgentClient, useValue: agent },
        { provide: AgentProcess, useValue: { demo: demo.asReadonly(), demoKnown: () => Promise.resolve() } },
        { provide: Session, useValue: { can: () => can(), companyName: () => 'شرکت نمونه', userName: () => 'op' } },
        { provide: PAGE_SYNC, useValue: { lastSyncAt: () => lastSyncAt(), dataVersion: () => dataVersion() } },
        { provide: PAGE_FOCUS, useValue: { blur: () => onBlur() } },
        {
          provide: RECEIPT_PRINTER,
          useValue: {
            print: async (ticket: Barname, context: ReceiptContext) => {
              if (printFails) throw new Error('printer unavailable');
              printed.push({ ticket, context });
            },
          },
        },
        RidedurWorkspace,
      ],
    });
    service = TestBed.inject(BarnameService);
    store = TestBed.inject(LocalStore);
    db = TestBed.inject(APP_DB);
    await store.setRidedurTanzimat(tanzimat({ ghalebChap: 'thermal' }));
    await store.putRidedurKhodro([khodro({ khaliExpiresAt: '2026-06-01T00:00:00.000Z' })]);
    await store.putKala([{ id: kKala, name: 'ماسه', code: '17', sellPrice: '900000', darsadeMaliat: 10 }]);
    await store.putRidedurKalaTanzim([kalaTanzim()]);
    await store.putCustomer([
      { id: kCash, name: 'نقدی' },
      { id: kBuyer, name: 'همکار', mande: '-2500', mandeAt: '2026-02-28T10:00:00.000Z' },
      { id: kDriver, name: 'راننده یک' },
    ]);
    ws = TestBed.inject(RidedurWorkspace);
    await ws.enter();
    await settle();
  });

  afterEach(() => {
    ws.leave();
    db.close();
  });

  async function press(k: string, repeat = false): Promise<ReturnType<typeof key>> {
    const event = key(k, repeat);
    ws.handleKey(event);
    await settle();
    return event;
  }

  async function plate(raw: string, seenAt?: string): Promise<void> {
    plates.next(plateEvent(raw, seenAt));
    await settle();
  }

  const stored = async (clientUuid: string) => store.getBarname(clientUuid);
  const ticketCount = () => db.barname.count();

  describe('two weighings from the plate to F9', () => {
    it('weighs, finalises, queues and prints the receipt with its context', async () => {
      await plate(kPlateText);
      expect(ws.draft()).toEqual({ raw: kPlateText, confidence: 93, event: plateEvent(kPlateText) });
      expect(ws.formPlate()).toBe(kPlateText);
      expect(ws.khodro()?.plaqueNormal).toBe(kPlate);
      expect(await ticketCount()).toBe(0);

      const f2 = await press('F2');
      expect(f2.defaultPrevented).toBe(true);
      const t = ws.current()!;
      expect(t).toMatchObject({ shomare: 'APP-1', plaqueNormal: kPlate, vaznAval: 38650, manbaAval: 'ridedur' });
      expect(t.pelakEvents).toEqual([plateEvent(kPlateText)]);
      expect(ws.draft()).toBeNull();
      expect(ws.yard().map((y) => y.shomare)).toEqual(['APP-1']);

      expect(await ws.patch(t.clientUuid, { kalaId: kKala, moshtariId: kBuyer })).toBe(true);
      await settle();
      expect(ws.kalaName()).toBe('ماسه');
      expect(ws.vahedLabel()).toBe('تن');
      expect(ws.mande()).toEqual({ mande: '-2500', asOf: '2026-02-28T10:00:00.000Z' });

      agentLive.set(live(14200));
      await press('F3');
      expect(ws.current()).toMatchObject({ vaznDovom: 14200 });
      expect(ws.current()!.readings.map((r) => r.vaznKg)).toEqual([38650, 14200]);

      await press('F9');
      expect(ws.current()).toBeNull();
      expect(ws.notice()).toBe('بارنامهٔ APP-1 ثبت شد و در صف ارسال است.');
      expect(ws.error()).toBe('');
      expect(await stored(t.clientUuid)).toMatchObject({ status: 'nahayi', syncState: 'pending', vaznKhales: 24450 });
      expect((await store.listOutboxByClientUuid(t.clientUuid, 'barname')).map((r) => r.status)).toEqual(['pending']);
      expect(ws.tickets().map((x) => x.shomare)).toEqual(['APP-1']);
      expect(ws.yard()).toEqual([]);
      expect(printed.map((p) => p.ticket.shomare)).toEqual(['APP-1']);
      expect(printed[0].context).toEqual({
        companyName: 'شرکت نمونه',
        dastgahName: '',
        karbarName: 'op',
        customerName: 'همکار',
        kalaName: 'ماسه',
        vahedLabel: 'تن',
        maghsadName: '',
        ranandeName: 'راننده یک',
        walkInName: 'مشتری نقدی',
        naghdiId: kCash,
        template: 'thermal',
      });

      clock.advance(kNoticeMs - 1);
      expect(ws.notice()).not.toBe('');
      clock.advance(1);
      expect(ws.notice()).toBe('');
    });

    it.each<[string, () => Promise<unknown>]>([
      ['F9', () => press('F9')],
      ['the finalise button', () => (ws.actions.finalize(), settle())],
    ])('commits the field being edited before %s finalises', async (_name, finalise) => {
      await plate(kPlateText);
      await press('F2');
      const id = ws.current()!.clientUuid;
      agentLive.set(live(14200));
      await press('F3');
      onBlur = () => {
        onBlur = () => undefined;
        void ws.patch(id, { kalaId: kKala });
      };
      await finalise();
      expect(ws.error()).toBe('');
      expect(await stored(id)).toMatchObject({ status: 'nahayi', kalaId: kKala });
    });

    it('keeps the ticket final and queued when the receipt fails, and prints it again on request', async () => {
      await press('F2');
      const id = ws.current()!.clientUuid;
      await ws.patch(id, { kalaId: kKala });
      agentLive.set(live(14200));
      await press('F3');
      printFails = true;
      await press('F9');
      expect(ws.error()).toBe('چاپ قبض APP-1 ناموفق بود. بارنامه ثبت شده است؛ از لیست امروز «چاپ دوباره» را بزنید.');
      expect(ws.notice()).toBe('');
      expect(await stored(id)).toMatchObject({ status: 'nahayi', syncState: 'pending' });
      printFails = false;
      await ws.print(ws.tickets()[0]);
      expect(printed.map((p) => p.ticket.shomare)).toEqual(['APP-1']);
    });
  });

  describe('F2', () => {
    it('makes a ticket without plate when the rule accepts the weight, and none when it refuses', async () => {
      agentLive.set(live(38650, { stable: false }));
      await press('F2');
      expect(ws.error()).toBe(agentTexts.kNotStable);
      expect(await ticketCount()).toBe(0);

      agentLive.set(live(38650));
      await press('F2');
      expect(ws.error()).toBe('');
      expect(ws.current()).toMatchObject({ plaqueRaw: null, plaqueNormal: '', vaznAval: 38650 });
    });

    it('brings the open ticket of a waiting plate that has its first weight, storing nothing', async () => {
      await plate(kPlateText);
      // Another window weighs the same plate meanwhile.
      const other = await service.open({ raw: kPlateText, confidence: null });
      if (!other.ok) throw new Error(other.error);
      await service.capture(other.barname.clientUuid, 1, 30000);
      service.select(null);
      await press('F2');
      expect(ws.error()).toBe('این پلاک بارنامهٔ باز APP-1 دارد و روی فرم آمد؛ وزن دوم را ثبت کنید.');
      expect(ws.current()?.clientUuid).toBe(other.barname.clientUuid);
      expect(ws.draft()).toBeNull();
      expect((await stored(other.barname.clientUuid))?.vaznAval).toBe(30000);
      expect(await ticketCount()).toBe(1);
    });

    it('removes the ticket it made when the weighing is refused, and shows the waiting plate again', async () => {
      await plate(kPlateText);
      serviceWeight = () => ({ ok: false, error: agentTexts.kStaleReading });
      await press('F2');
      expect(ws.error()).toBe(agentTexts.kStaleReading);
      expect(await ticketCount()).toBe(0);
      expect(ws.current()).toBeNull();
      expect(ws.draft()?.raw).toBe(kPlateText);
      expect(ws.yard()).toEqual([]);
    });

    it('captures once when held down or pressed while an operation runs', async () => {
      await plate(kPlateText);
      ws.handleKey(key('F2'));
      ws.handleKey(key('F2'));
      ws.handleKey(key('F2', true));
      await settle();
      expect(await ticketCount()).toBe(1);
      expect(ws.current()!.readings).toHaveLength(1);
      await press('F2', true);
      expect(ws.confirm()).toBeNull();
    });

    it('asks before replacing a stored first weight, and replaces it on confirmation', async () => {
      await press('F2');
      agentLive.set(live(39000));
      await press('F2');
      expect(ws.confirm()).toMatchObject({
        title: 'ثبت دوبارهٔ وزن',
        message: 'وزن اول این بارنامه ثبت شده است. وزن فعلی باسکول جایگزین شود؟',
        confirmLabel: 'جایگزین شود (Enter)',
      });
      const f9 = await press('F9');
      expect(f9.defaultPrevented).toBe(true);
      expect(ws.confirm()).not.toBeNull();
      ws.confirmAccepted();
      await settle();
      expect(ws.confirm()).toBeNull();
      expect(ws.current()?.vaznAval).toBe(39000);
    });
  });

  describe('refusals of the page itself', () => {
    it.each<[string, string, string]>([
      ['F3 without a ticket', 'F3', 'ابتدا وزن اول را ثبت کنید'],
      ['F4 without a ticket', 'F4', 'بارنامهای انتخاب نشده است'],
      ['F9 without a ticket', 'F9', ''],
    ])('%s', async (_name, k, error) => {
      await press(k);
      expect(ws.error()).toBe(error);
      expect(await ticketCount()).toBe(0);
    });

    it('refuses finalising without goods with the service text, storing nothing new', async () => {
      await press('F2');
      agentLive.set(live(14200));
      await press('F3');
      const before = await stored(ws.current()!.clientUuid);
      await press('F9');
      expect(ws.error()).toBe(ticketTexts.kGoodsRequired);
      expect(ws.current()?.status).toBe('baz');
      expect(await stored(before!.clientUuid)).toEqual(before);
      expect(printed).toEqual([]);
    });
  });

  describe('Esc', () => {
    it('closes the form, also while an operation runs, unless a control used the key', async () => {
      await press('F2');
      const used = key('Escape');
      used.defaultPrevented = true;
      ws.handleKey(used);
      expect(ws.current()).not.toBeNull();
      const running = ws.useTare();
      expect(ws.busy()).toBe(true);
      ws.handleKey(key('Escape'));
      expect(ws.current()).toBeNull();
      await running;
      await settle();
      expect(ws.yard()).toHaveLength(1);
    });

    it('closes an open form dialog and leaves the form alone', async () => {
      await press('F2');
      ws.openCancel(ws.current(), false);
      expect(ws.reasonDialog()?.title).toBe('ابطال بارنامهٔ APP-1');
      const esc = await press('Escape');
      expect(esc.defaultPrevented).toBe(true);
      expect(ws.reasonDialog()).toBeNull();
      expect(ws.current()).not.toBeNull();
    });
  });

  describe('plate arrival', () => {
    it('changes nothing for the plate of the ticket on the form', async () => {
      await plate(kPlateText);
      await press('F2');
      const t = ws.current();
      await plate('۱۲ب۳۴۵۶۷');
      expect(ws.current()).toBe(t);
      expect(ws.confirm()).toBeNull();
    });

    it('replaces a waiting plate without asking, and keeps the event only with a seen time', async () => {
      await plate(kPlateText);
      await plate(kOtherPlate, '');
      expect(ws.draft()).toEqual({ raw: kOtherPlate, confidence: 93, event: null });
      expect(ws.confirm()).toBeNull();
    });

    it('asks before a new plate replaces an open ticket; cancelling keeps everything, confirming switches', async () => {
      await plate(kPlateText);
      await press('F2');
      const t = ws.current()!;
      await ws.patch(t.clientUuid, { kalaId: kKala });
      await plate(kOtherPlate);
      expect(ws.confirm()).toMatchObject({
        title: 'پلاک تازه',
        confirmLabel: 'بله، تعویض (Enter)',
        message: `پلاک ${kOtherPlate} رسید. بارنامهٔ APP-1 از فرم بسته شود و پلاک تازه آماده شود؟ (بارنامهٔ فعلی در محوطه میماند)`,
      });
      await press('Escape');
      expect(ws.confirm()).not.toBeNull();
      ws.confirmCancelled();
      expect(ws.current()?.clientUuid).toBe(t.clientUuid);
      expect(ws.current()?.kalaId).toBe(kKala);
      expect(ws.draft()).toBeNull();

      await plate(kOtherPlate);
      ws.confirmAccepted();
      await settle();
      expect(ws.current()).toBeNull();
      expect(ws.draft()?.raw).toBe(kOtherPlate);
      expect(ws.yard().map((y) => y.clientUuid)).toEqual([t.clientUuid]);
      expect(await stored(t.clientUuid)).toMatchObject({ kalaId: kKala, vaznAval: 38650 });
    });

    it('names the found ticket when the new plate has one open', async () => {
      await plate(kOtherPlate);
      await press('F2');
      ws.closeForm();
      await plate(kPlateText);
      await press('F2');
      await plate(kOtherPlate);
      expect(ws.confirm()?.message).toBe(
        `پلاک ${kOtherPlate} بارنامهٔ باز APP-1 دارد. بارنامهٔ APP-2 از فرم بسته شود و آن باز شود؟ (بارنامهٔ فعلی در محوطه میماند)`,
      );
      ws.confirmAccepted();
      expect(ws.current()?.shomare).toBe('APP-1');
    });

    it('drops a plate while a dialog is open, and one whose dialog opened during its lookup', async () => {
      await press('F2');
      ws.openCancel(ws.current(), false);
      await plate(kOtherPlate);
      expect(ws.confirm()).toBeNull();
      ws.closeReasonDialog();

      ws.closeForm();
      const arrival = ws.onPlate(plateEvent(kOtherPlate));
      ws.openManual(1);
      await arrival;
      await settle();
      expect(ws.draft()).toBeNull();
      expect(ws.manualDialog()).toEqual({ step: 1, clientUuid: null });
    });

    it('ignores a blank plate and takes the camera plate and a typed one as events', async () => {
      await plate('   ');
      expect(ws.draft()).toBeNull();
      agentLive.set(live(38650, {}));
      agentLive.set(
        parseLive({ ...liveAnswer({ weightKg: 38650 }), plate: { raw: kOtherPlate, confidence: 88, camera: 'cam', at: '2026-03-01T10:00:00.000Z', seq: 4 } }),
      );
      ws.useCameraPlate();
      await settle();
      expect(ws.draft()).toEqual({
        raw: kOtherPlate,
        confidence: 88,
        event: { raw: kOtherPlate, confidence: 88, camera: 'cam', seenAt: '2026-03-01T10:00:00.000Z' },
      });
      ws.manualPlate(' 12ب345-67 ');
      await settle();
      expect(ws.draft()).toEqual({ raw: '12ب345-67', confidence: null, event: null });
    });
  });

  describe('manual weight', () => {
    it('refuses without the permission', async () => {
      can.set({ ...kAllowed, vaznDasti: false });
      ws.openManual(1);
      expect(ws.error()).toBe('دسترسی «ثبت وزن دستی» ندارید');
      expect(ws.manualDialog()).toBeNull();
    });

    it('starts a ticket with the typed weight and keeps the dialog open on a bad text', async () => {
      await plate(kPlateText);
      ws.openManual(1);
      ws.typeManualKg('12.5');
      await ws.submitManual();
      expect(ws.error()).toBe('وزن باید عدد صحیح کیلوگرم باشد');
      expect(ws.manualDialog()).not.toBeNull();
      ws.typeManualKg('۱۲٬۳۴۰');
      await ws.submitManual();
      await settle();
      expect(ws.manualDialog()).toBeNull();
      expect(ws.error()).toBe('');
      expect(ws.current()).toMatchObject({ vaznAval: 12340, manbaAval: 'dasti', plaqueNormal: kPlate });
    });

    it('asks before replacing a stored second weight, then stores the typed one', async () => {
      ws.openManual(2);
      expect(ws.error()).toBe('ابتدا وزن اول را ثبت کنید');
      await press('F2');
      agentLive.set(live(14200));
      await press('F3');
      ws.openManual(2);
      expect(ws.confirm()?.message).toBe('وزن دوم این بارنامه ثبت شده است. وزن دستی جایگزین شود؟');
      ws.confirmAccepted();
      expect(ws.manualDialog()).toEqual({ step: 2, clientUuid: ws.current()!.clientUuid });
      ws.typeManualKg('15000');
      await ws.submitManual();
      expect(ws.current()).toMatchObject({ vaznDovom: 15000, manbaDovom: 'dasti' });
    });
  });

  describe('reference empty weight, cancel, reopen', () => {
    it('finalises a one-weighing ticket against a valid reference empty weight', async () => {
      await plate(kPlateText);
      await press('F2');
      await ws.patch(ws.current()!.clientUuid, { kalaId: kKala });
      await press('F4');
      expect(ws.current()).toMatchObject({ ravesh: 'tak_marhale', vaznKhaliMarja: 12000 });
      await press('F9');
      expect(ws.notice()).toBe('بارنامهٔ APP-1 ثبت شد و در صف ارسال است.');
      expect(ws.tickets()[0]).toMatchObject({ status: 'nahayi', vaznKhales: 26650 });
    });

    it('refuses an expired reference empty weight with the service text', async () => {
      await store.putRidedurKhodro([khodro({ khaliExpiresAt: '2026-01-01T00:00:00.000Z' })]);
      await plate(kPlateText);
      await press('F2');
      await press('F4');
      expect(ws.error()).toBe(ticketTexts.kReferenceEmptyWeightExpired);
      expect(ws.current()?.ravesh).toBe('do_marhale');
    });

    it('cancels with a reason that is not blank, and reopens an unsent final ticket', async () => {
      await press('F2');
      const id = ws.current()!.clientUuid;
      ws.openCancel(ws.current(), false);
      ws.typeReason('   ');
      await ws.submitCancel();
      expect(ws.reasonDialog()).not.toBeNull();
      ws.typeReason('  اشتباه  ');
      await ws.submitCancel();
      await settle();
      expect(ws.notice()).toBe('بارنامهٔ APP-1 باطل شد.');
      expect(await stored(id)).toMatchObject({ status: 'batel', cancelReason: 'اشتباه' });
      expect(ws.current()).toBeNull();

      await press('F2');
      const second = ws.current()!;
      await ws.patch(second.clientUuid, { kalaId: kKala });
      agentLive.set(live(14200));
      await press('F3');
      await press('F9');
      await plate(kOtherPlate);
      await ws.reopen(ws.tickets().find((t) => t.clientUuid === second.clientUuid)!);
      await settle();
      expect(ws.notice()).toBe('بارنامهٔ APP-2 برای اصلاح باز شد.');
      expect(ws.draft()).toBeNull();
      expect(ws.current()).toMatchObject({ clientUuid: second.clientUuid, status: 'baz' });
    });

    it('asks before keeping a refused cancellation locally', async () => {
      await press('F2');
      const t = ws.current()!;
      ws.discardBatel(t);
      expect(ws.confirm()).toMatchObject({
        title: 'لغو محلی ابطال',
        message: 'ابطال بارنامهٔ APP-1 توسط سرور رد شده است. فقط روی همین دستگاه باطل بماند و دیگر ارسال نشود؟',
        confirmLabel: 'بله، لغو محلی (Enter)',
      });
      ws.confirmAccepted();
      await settle();
      expect(ws.error()).toBe(ticketTexts.kOnlyRejectedCancelLocal);
      expect((await stored(t.clientUuid))?.status).toBe('baz');
    });
  });

  describe('life of the page', () => {
    it('keeps an open ticket across visits and drops one finalised meanwhile', async () => {
      await press('F2');
      const id = ws.current()!.clientUuid;
      ws.leave();
      expect(agent.stop).toHaveBeenCalled();
      await ws.enter();
      await settle();
      expect(ws.current()?.clientUuid).toBe(id);

      ws.leave();
      await service.update(id, { kalaId: kKala });
      await service.capture(id, 2, 14200);
      await service.finalizeAndQueue(id);
      service.select({ ...(await stored(id))!, status: 'baz' });
      await ws.enter();
      await settle();
      expect(ws.current()).toBeNull();
    });

    it('stops following plates once left', async () => {
      ws.leave();
      plates.next(plateEvent(kPlateText));
      await settle();
      expect(ws.draft()).toBeNull();
    });

    it('reads the reference data again when a pull is recorded', async () => {
      expect(ws.kalaList().map((k) => k.name)).toEqual(['ماسه']);
      expect(ws.noSettings()).toBe(false);
      await store.clearRidedurTanzimat();
      await store.putKala([{ id: uuid(101), name: 'شن' }]);
      await store.putRidedurKalaTanzim([kalaTanzim({ id: uuid(102), kalaId: uuid(101), deleted: true })]);
      lastSyncAt.set('2026-03-01T10:05:00.000Z');
      await settle();
      expect(ws.noSettings()).toBe(true);
      expect(ws.kalaAll().map((k) => k.name)).toEqual(['شن', 'ماسه']);
      expect(ws.kalaList().map((k) => k.name)).toEqual(['ماسه']);
    });

    it('empties the form and reloads from the other table when the demo flag changes', async () => {
      await press('F2');
      demo.set(true);
      await settle();
      expect(ws.current()).toBeNull();
      expect(ws.yard()).toEqual([]);
      await press('F2');
      expect(ws.current()?.shomare).toBe('DEMO-1');
    });

    it('drops a vehicle answer overtaken by a newer lookup, and counts a deleted vehicle as none', async () => {
      const answers: ((row: unknown) => void)[] = [];
      const lookups = vi.spyOn(store, 'getRidedurKhodroByPlaque').mockImplementation(
        () => new Promise((resolve) => answers.push(resolve as (row: unknown) => void)),
      );
      await plate(kPlateText);
      await plate(kOtherPlate);
      expect(lookups.mock.calls.map((c) => c[0])).toEqual([kPlate, kOtherPlate]);
      answers[1](null);
      answers[0](khodro());
      await settle();
      expect(ws.khodro()).toBeNull();
      lookups.mockResolvedValue(khodro({ plaqueNormal: kOtherPlate, deleted: true }));
      dataVersion.update((v) => v + 1);
      await settle();
      expect(lookups).toHaveBeenCalledTimes(3);
      expect(ws.khodro()).toBeNull();
      lookups.mockResolvedValue(khodro({ plaqueNormal: kOtherPlate }));
      dataVersion.update((v) => v + 1);
      await settle();
      expect(ws.khodro()?.plaqueNormal).toBe(kOtherPlate);
    });

    it('resets the reference-empty-weight box whenever the ticket on the form changes', async () => {
      await press('F2');
      ws.setZakhire(true);
      expect(ws.zakhire()).toBe(true);
      ws.closeForm();
      expect(ws.zakhire()).toBe(false);
      ws.pickFromYard(ws.yard()[0]);
      expect(ws.zakhire()).toBe(false);
    });

    it('hands F11 to the yard after taking the focus from the field', async () => {
      const order: string[] = [];
      onBlur = () => order.push('blur');
      ws.focusYard = () => order.push('yard');
      const f11 = await press('F11');
      expect(f11.defaultPrevented).toBe(true);
      expect(order).toEqual(['blur', 'yard']);
    });

    it('reloads the today list at most once every 2 s for field changes', async () => {
      await press('F2');
      const id = ws.current()!.clientUuid;
      const spy = vi.spyOn(service, 'listRecent');
      await ws.patch(id, { yaddasht: 'a' });
      await ws.patch(id, { yaddasht: 'b' });
      await ws.patch(id, { yaddasht: 'c' });
      await settle();
      expect(spy).toHaveBeenCalledTimes(0);
      clock.advance(2000);
      await settle();
      expect(spy).toHaveBeenCalledTimes(1);
    });
  });
});
