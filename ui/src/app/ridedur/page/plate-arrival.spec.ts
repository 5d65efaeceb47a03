import { PageBed, kOtherPlate, kPlateText, live, plateEvent, settle } from '../../../testing/ridedur-page-bed';
import { parseLive } from '../../agent/live';
import { liveAnswer } from '../../agent/testdata/live-answer';
import { kKala } from '../../../testing/ticket-fixtures';
import type { PageDialogs } from './page-dialogs';
import type { PlateArrival } from './plate-arrival';
import type { RidedurWorkspace } from './ridedur-workspace';

describe('PlateArrival', () => {
  let bed: PageBed;
  let ws: RidedurWorkspace;
  let dialogs: PageDialogs;
  let plates: PlateArrival;

  beforeEach(async () => {
    bed = await PageBed.open();
    ({ ws, dialogs, plates } = bed);
  });

  afterEach(() => bed.close());

  const press = (k: string, repeat = false) => bed.press(k, repeat);
  const plate = (raw: string, seenAt?: string) => bed.plate(raw, seenAt);
  const stored = (clientUuid: string) => bed.stored(clientUuid);

  describe('plate arrival', () => {
    it('changes nothing for the plate of the ticket on the form', async () => {
      await plate(kPlateText);
      await press('F2');
      const t = ws.current();
      await plate('۱۲ب۳۴۵۶۷');
      expect(ws.current()).toBe(t);
      expect(dialogs.confirm()).toBeNull();
    });

    it('replaces a waiting plate without asking, and keeps the event only with a seen time', async () => {
      await plate(kPlateText);
      await plate(kOtherPlate, '');
      expect(plates.waiting()).toEqual({ raw: kOtherPlate, confidence: 93, event: null });
      expect(dialogs.confirm()).toBeNull();
    });

    it('asks before a new plate replaces an open ticket; cancelling keeps everything, confirming switches', async () => {
      await plate(kPlateText);
      await press('F2');
      const t = ws.current()!;
      await ws.patch(t.clientUuid, { kalaId: kKala });
      await plate(kOtherPlate);
      expect(dialogs.confirm()).toMatchObject({
        title: 'پلاک تازه',
        confirmLabel: 'بله، تعویض (Enter)',
        message: `پلاک ${kOtherPlate} رسید. بارنامهٔ APP-1 از فرم بسته شود و پلاک تازه آماده شود؟ (بارنامهٔ فعلی در محوطه میماند)`,
      });
      await press('Escape');
      expect(dialogs.confirm()).not.toBeNull();
      dialogs.confirmCancelled();
      expect(ws.current()?.clientUuid).toBe(t.clientUuid);
      expect(ws.current()?.kalaId).toBe(kKala);
      expect(plates.waiting()).toBeNull();

      await plate(kOtherPlate);
      dialogs.confirmAccepted();
      await settle();
      expect(ws.current()).toBeNull();
      expect(plates.waiting()?.raw).toBe(kOtherPlate);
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
      expect(dialogs.confirm()?.message).toBe(
        `پلاک ${kOtherPlate} بارنامهٔ باز APP-1 دارد. بارنامهٔ APP-2 از فرم بسته شود و آن باز شود؟ (بارنامهٔ فعلی در محوطه میماند)`,
      );
      dialogs.confirmAccepted();
      expect(ws.current()?.shomare).toBe('APP-1');
    });

    it('drops a plate while a dialog is open, and one whose dialog opened during its lookup', async () => {
      await press('F2');
      dialogs.openCancel(ws.current(), false);
      await plate(kOtherPlate);
      expect(dialogs.confirm()).toBeNull();
      dialogs.closeReasonDialog();

      ws.closeForm();
      const arrival = plates.onPlate(plateEvent(kOtherPlate));
      ws.openManual(1);
      await arrival;
      await settle();
      expect(plates.waiting()).toBeNull();
      expect(dialogs.manualDialog()).toEqual({ step: 1, clientUuid: null });
    });

    it('ignores a blank plate and takes the camera plate and a typed one as events', async () => {
      await plate('   ');
      expect(plates.waiting()).toBeNull();
      bed.agentLive.set(live(38650, {}));
      bed.agentLive.set(
        parseLive({ ...liveAnswer({ weightKg: 38650 }), plate: { raw: kOtherPlate, confidence: 88, camera: 'cam', at: '2026-03-01T10:00:00.000Z', seq: 4 } }),
      );
      plates.useCameraPlate();
      await settle();
      expect(plates.waiting()).toEqual({
        raw: kOtherPlate,
        confidence: 88,
        event: { raw: kOtherPlate, confidence: 88, camera: 'cam', seenAt: '2026-03-01T10:00:00.000Z' },
      });
      plates.manualPlate(' 12ب345-67 ');
      await settle();
      expect(plates.waiting()).toEqual({ raw: '12ب345-67', confidence: null, event: null });
    });

    it('stops following plates once left', async () => {
      ws.leave();
      bed.plateEvents.next(plateEvent(kPlateText));
      await settle();
      expect(plates.waiting()).toBeNull();
    });
  });
});

describe('The plate box on the drawn page', () => {
  let bed: PageBed;
  let el: HTMLElement;

  beforeEach(async () => {
    bed = await PageBed.mount();
    el = bed.fixture!.nativeElement as HTMLElement;
  });

  afterEach(() => bed.close());

  /** What the agent client does in one step: the plate event, then the record that holds the plate. */
  const announce = (raw: string, seq: number, fields: Record<string, unknown> = {}) => {
    bed.plateEvents.next(plateEvent(raw));
    bed.agentLive.set(
      parseLive({ ...liveAnswer({ weightKg: 38650 }), ...fields, plate: { raw, confidence: 93, camera: 'gate', at: '2026-03-01T10:00:01.000Z', seq } }),
    );
  };
  const groups = (selector: string) =>
    Array.from(el.querySelectorAll(`${selector} .num, ${selector} .region > span`)).map((e) => e.textContent?.trim()).join(' ');
  const box = () => groups('app-baskool-plate .shown app-plate-view');
  const card = () => groups('app-baskool-form .waiting app-plate-view');
  const drawn = async () => {
    await settle();
    bed.fixture!.detectChanges();
  };

  it('changes once, together with the form, when a new plate replaces the waiting one', async () => {
    announce(kPlateText, 1);
    await drawn();
    expect([box(), card()]).toEqual(['۱۲ ۳۴۵ ۶۷', '۱۲ ۳۴۵ ۶۷']);

    // Drawn while the new plate's open ticket is still being looked up: nothing in the box has
    // changed yet, so the camera's plate is never shown as differing from the waiting one.
    announce(kOtherPlate, 2);
    bed.fixture!.detectChanges();
    expect(box()).toBe('۱۲ ۳۴۵ ۶۷');
    expect(el.querySelector('app-baskool-plate .differs')).toBeNull();

    await drawn();
    expect([box(), card()]).toEqual(['۴۴ ۵۵۵ ۱۱', '۴۴ ۵۵۵ ۱۱']);
    expect(el.querySelector('app-baskool-plate .differs')).toBeNull();
  });

  it('follows the agent at once when no plate is being looked up, and after a plate that was dropped', async () => {
    bed.agentLive.set(parseLive({ ...liveAnswer({ weightKg: 38650 }), plateHealth: 'camera health' }));
    bed.fixture!.detectChanges();
    expect(el.querySelector('app-baskool-plate .health')?.textContent?.trim()).toBe('camera health');

    // A plate while a dialog is open is dropped: the camera's plate shows at once, differing from the form.
    announce(kPlateText, 1);
    await drawn();
    bed.ws.openManual(1);
    await drawn();
    announce(kOtherPlate, 2);
    bed.fixture!.detectChanges();
    expect(groups('app-baskool-plate .differs app-plate-view')).toBe('۴۴ ۵۵۵ ۱۱');
  });
});
