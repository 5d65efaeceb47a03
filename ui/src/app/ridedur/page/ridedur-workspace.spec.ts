import { PageBed, kAllowed, kOtherPlate, kPlateText, key, live, plateEvent, settle } from '../../../testing/ridedur-page-bed';
import * as agentTexts from '../../agent/texts';
import type { LocalStore } from '../../store/local-store';
import type { BarnameService } from '../../tickets/barname-service';
import * as ticketTexts from '../../tickets/texts';
import { kBuyer, kCash, kKala, kPlate, khodro } from '../../../testing/ticket-fixtures';
import type { FormView } from './form-view';
import { kNoticeMs } from './operation-runner';
import type { PageDialogs } from './page-dialogs';
import type { PlateArrival } from './plate-arrival';
import type { PageReference } from './reference-data';
import { type RidedurWorkspace, kPrintPrepareDelayMs } from './ridedur-workspace';

describe('RidedurWorkspace', () => {
  let bed: PageBed;
  let ws: RidedurWorkspace;
  let reference: PageReference;
  let view: FormView;
  let dialogs: PageDialogs;
  let plates: PlateArrival;
  let service: BarnameService;
  let store: LocalStore;

  beforeEach(async () => {
    bed = await PageBed.open();
    ({ ws, reference, view, dialogs, plates, service, store } = bed);
  });

  afterEach(() => bed.close());

  const press = (k: string, repeat = false) => bed.press(k, repeat);
  const plate = (raw: string, seenAt?: string) => bed.plate(raw, seenAt);
  const stored = (clientUuid: string) => bed.stored(clientUuid);
  const ticketCount = () => bed.ticketCount();

  describe('two weighings from the plate to F9', () => {
    it('weighs, finalises, queues and prints the receipt with its context', async () => {
      await plate(kPlateText);
      expect(plates.waiting()).toEqual({ raw: kPlateText, confidence: 93, event: plateEvent(kPlateText) });
      expect(plates.formPlate()).toBe(kPlateText);
      expect(reference.khodro()?.plaqueNormal).toBe(kPlate);
      expect(await ticketCount()).toBe(0);

      const f2 = await press('F2');
      expect(f2.defaultPrevented).toBe(true);
      const t = ws.current()!;
      expect(t).toMatchObject({ shomare: 'APP-1', plaqueNormal: kPlate, vaznAval: 38650, manbaAval: 'ridedur' });
      expect(t.pelakEvents).toEqual([plateEvent(kPlateText)]);
      expect(plates.waiting()).toBeNull();
      expect(ws.yard().map((y) => y.shomare)).toEqual(['APP-1']);

      expect(await ws.patch(t.clientUuid, { kalaId: kKala, moshtariId: kBuyer })).toBe(true);
      await settle();
      expect(view.kalaName()).toBe('ماسه');
      expect(view.vahedLabel()).toBe('تن');
      expect(reference.mande()).toEqual({ mande: '-2500', asOf: '2026-02-28T10:00:00.000Z' });

      bed.agentLive.set(live(14200));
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
      expect(bed.printed.map((p) => p.ticket.shomare)).toEqual(['APP-1']);
      expect(bed.printed[0].context).toEqual({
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

      bed.clock.advance(kNoticeMs - 1);
      expect(ws.notice()).not.toBe('');
      bed.clock.advance(1);
      expect(ws.notice()).toBe('');
    });

    it.each<[string, () => Promise<unknown>]>([
      ['F9', () => press('F9')],
      ['the finalise button', () => (ws.actions.finalize(), settle())],
    ])('commits the field being edited before %s finalises', async (_name, finalise) => {
      await plate(kPlateText);
      await press('F2');
      const id = ws.current()!.clientUuid;
      bed.agentLive.set(live(14200));
      await press('F3');
      bed.onBlur = () => {
        bed.onBlur = () => undefined;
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
      bed.agentLive.set(live(14200));
      await press('F3');
      bed.printFails = true;
      await press('F9');
      expect(ws.error()).toBe('چاپ قبض APP-1 ناموفق بود. بارنامه ثبت شده است؛ از لیست امروز «چاپ دوباره» را بزنید.');
      expect(ws.notice()).toBe('');
      expect(await stored(id)).toMatchObject({ status: 'nahayi', syncState: 'pending' });
      bed.printFails = false;
      await ws.print(ws.tickets()[0]);
      expect(bed.printed.map((p) => p.ticket.shomare)).toEqual(['APP-1']);
    });
  });

  describe('F2', () => {
    it('makes a ticket without plate when the rule accepts the weight, and none when it refuses', async () => {
      bed.agentLive.set(live(38650, { stable: false }));
      await press('F2');
      expect(ws.error()).toBe(agentTexts.kNotStable);
      expect(await ticketCount()).toBe(0);

      bed.agentLive.set(live(38650));
      await press('F2');
      expect(ws.error()).toBe('');
      expect(ws.current()).toMatchObject({ plaqueRaw: null, plaqueNormal: '', vaznAval: 38650 });
    });

    it('shows the new ticket in the yard list as the one on the form after the form, and none after Esc', async () => {
      const shown = () => ({ shomare: ws.shownYard().yard.map((y) => y.shomare), current: ws.shownYard().currentUuid });
      await press('F2');
      const t = ws.current()!;
      await settle();
      expect(shown()).toEqual({ shomare: ['APP-1'], current: t.clientUuid });
      ws.handleKey(key('Escape'));
      await settle();
      expect(shown()).toEqual({ shomare: ['APP-1'], current: null });
      await press('F2');
      ws.leave();
      await ws.enter();
      expect(shown()).toEqual({ shomare: ['APP-1', 'APP-2'], current: ws.current()!.clientUuid });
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
      expect(plates.waiting()).toBeNull();
      expect((await stored(other.barname.clientUuid))?.vaznAval).toBe(30000);
      expect(await ticketCount()).toBe(1);
    });

    it('removes the ticket it made when the weighing is refused, and shows the waiting plate again', async () => {
      await plate(kPlateText);
      bed.serviceWeight = () => ({ ok: false, error: agentTexts.kStaleReading });
      await press('F2');
      expect(ws.error()).toBe(agentTexts.kStaleReading);
      expect(await ticketCount()).toBe(0);
      expect(ws.current()).toBeNull();
      expect(plates.waiting()?.raw).toBe(kPlateText);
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
      expect(dialogs.confirm()).toBeNull();
    });

    it('asks before replacing a stored first weight, and replaces it on confirmation', async () => {
      await press('F2');
      bed.agentLive.set(live(39000));
      await press('F2');
      expect(dialogs.confirm()).toMatchObject({
        title: 'ثبت دوبارهٔ وزن',
        message: 'وزن اول این بارنامه ثبت شده است. وزن فعلی باسکول جایگزین شود؟',
        confirmLabel: 'جایگزین شود (Enter)',
      });
      const f9 = await press('F9');
      expect(f9.defaultPrevented).toBe(true);
      expect(dialogs.confirm()).not.toBeNull();
      dialogs.confirmAccepted();
      await settle();
      expect(dialogs.confirm()).toBeNull();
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
      bed.agentLive.set(live(14200));
      await press('F3');
      const before = await stored(ws.current()!.clientUuid);
      await press('F9');
      expect(ws.error()).toBe(ticketTexts.kGoodsRequired);
      expect(ws.current()?.status).toBe('baz');
      expect(await stored(before!.clientUuid)).toEqual(before);
      expect(bed.printed).toEqual([]);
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
      dialogs.openCancel(ws.current(), false);
      expect(dialogs.reasonDialog()?.title).toBe('ابطال بارنامهٔ APP-1');
      const esc = await press('Escape');
      expect(esc.defaultPrevented).toBe(true);
      expect(dialogs.reasonDialog()).toBeNull();
      expect(ws.current()).not.toBeNull();
    });
  });

  describe('manual weight', () => {
    it('refuses without the permission', async () => {
      bed.can.set({ ...kAllowed, vaznDasti: false });
      ws.openManual(1);
      expect(ws.error()).toBe('دسترسی «ثبت وزن دستی» ندارید');
      expect(dialogs.manualDialog()).toBeNull();
    });

    it('starts a ticket with the typed weight and keeps the dialog open on a bad text', async () => {
      await plate(kPlateText);
      ws.openManual(1);
      dialogs.typeManualKg('12.5');
      await ws.submitManual();
      expect(ws.error()).toBe('وزن باید عدد صحیح کیلوگرم باشد');
      expect(dialogs.manualDialog()).not.toBeNull();
      dialogs.typeManualKg('۱۲٬۳۴۰');
      await ws.submitManual();
      await settle();
      expect(dialogs.manualDialog()).toBeNull();
      expect(ws.error()).toBe('');
      expect(ws.current()).toMatchObject({ vaznAval: 12340, manbaAval: 'dasti', plaqueNormal: kPlate });
    });

    it('asks before replacing a stored second weight, then stores the typed one', async () => {
      ws.openManual(2);
      expect(ws.error()).toBe('ابتدا وزن اول را ثبت کنید');
      await press('F2');
      bed.agentLive.set(live(14200));
      await press('F3');
      ws.openManual(2);
      expect(dialogs.confirm()?.message).toBe('وزن دوم این بارنامه ثبت شده است. وزن دستی جایگزین شود؟');
      dialogs.confirmAccepted();
      expect(dialogs.manualDialog()).toEqual({ step: 2, clientUuid: ws.current()!.clientUuid });
      dialogs.typeManualKg('15000');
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
      dialogs.openCancel(ws.current(), false);
      dialogs.typeReason('   ');
      await ws.submitCancel();
      expect(dialogs.reasonDialog()).not.toBeNull();
      dialogs.typeReason('  اشتباه  ');
      await ws.submitCancel();
      await settle();
      expect(ws.notice()).toBe('بارنامهٔ APP-1 باطل شد.');
      expect(await stored(id)).toMatchObject({ status: 'batel', cancelReason: 'اشتباه' });
      expect(ws.current()).toBeNull();

      await press('F2');
      const second = ws.current()!;
      await ws.patch(second.clientUuid, { kalaId: kKala });
      bed.agentLive.set(live(14200));
      await press('F3');
      await press('F9');
      await plate(kOtherPlate);
      await ws.reopen(ws.tickets().find((t) => t.clientUuid === second.clientUuid)!);
      await settle();
      expect(ws.notice()).toBe('بارنامهٔ APP-2 برای اصلاح باز شد.');
      expect(plates.waiting()).toBeNull();
      expect(ws.current()).toMatchObject({ clientUuid: second.clientUuid, status: 'baz' });
    });

    it('asks before keeping a refused cancellation locally', async () => {
      await press('F2');
      const t = ws.current()!;
      ws.discardBatel(t);
      expect(dialogs.confirm()).toMatchObject({
        title: 'لغو محلی ابطال',
        message: 'ابطال بارنامهٔ APP-1 توسط سرور رد شده است. فقط روی همین دستگاه باطل بماند و دیگر ارسال نشود؟',
        confirmLabel: 'بله، لغو محلی (Enter)',
      });
      dialogs.confirmAccepted();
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
      expect(bed.agent.stop).toHaveBeenCalled();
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

    it('readies the printing path once the page has been up for a while, and not after it was left', async () => {
      ws.leave();
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        await ws.enter();
        vi.advanceTimersByTime(kPrintPrepareDelayMs - 1);
        expect(bed.prepares).toBe(0);
        vi.advanceTimersByTime(1);
        expect(bed.prepares).toBe(1);
        ws.leave();
        await ws.enter();
        ws.leave();
        vi.advanceTimersByTime(kPrintPrepareDelayMs);
        expect(bed.prepares).toBe(1);
      } finally {
        vi.useRealTimers();
      }
    });

    it('empties the form and reloads from the other table when the demo flag changes', async () => {
      await press('F2');
      bed.demo.set(true);
      await settle();
      expect(ws.current()).toBeNull();
      expect(ws.yard()).toEqual([]);
      await press('F2');
      expect(ws.current()?.shomare).toBe('DEMO-1');
    });

    it('hands F11 to the yard after taking the focus from the field', async () => {
      const order: string[] = [];
      bed.onBlur = () => order.push('blur');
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
      bed.clock.advance(2000);
      await settle();
      expect(spy).toHaveBeenCalledTimes(1);
    });
  });
});
