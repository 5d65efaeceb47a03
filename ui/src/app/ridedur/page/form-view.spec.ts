import { PageBed, kStart } from '../../../testing/ridedur-page-bed';
import { type FormView, kClockMs } from './form-view';
import type { RidedurWorkspace } from './ridedur-workspace';

describe('FormView', () => {
  let bed: PageBed;
  let ws: RidedurWorkspace;
  let view: FormView;

  beforeEach(async () => {
    bed = await PageBed.open();
    ({ ws, view } = bed);
  });

  afterEach(() => bed.close());

  const press = (k: string, repeat = false) => bed.press(k, repeat);

  it('resets the reference-empty-weight box whenever the ticket on the form changes', async () => {
    await press('F2');
    view.setZakhire(true);
    expect(view.zakhire()).toBe(true);
    ws.closeForm();
    expect(view.zakhire()).toBe(false);
    ws.pickFromYard(ws.yard()[0]);
    expect(view.zakhire()).toBe(false);
  });

  it('keeps the box ticked while fields of the same ticket change', async () => {
    await press('F2');
    const id = ws.current()!.clientUuid;
    view.setZakhire(true);
    const before = ws.current();
    expect(await ws.patch(id, { yaddasht: 'a' })).toBe(true);
    expect(ws.current()).not.toBe(before);
    expect(view.zakhire()).toBe(true);
  });

  it('renews the page clock every 30 s while the page is shown, and no more once it is left', () => {
    expect(view.clock()).toBe(kStart);
    bed.clock.advance(kClockMs - 1);
    expect(view.clock()).toBe(kStart);
    bed.clock.advance(1);
    expect(view.clock()).toBe(kStart + kClockMs);
    ws.leave();
    bed.clock.advance(kClockMs);
    expect(view.clock()).toBe(kStart + kClockMs);
  });
});
