import { PageBed, kOtherPlate, kPlateText, settle } from '../../../testing/ridedur-page-bed';
import type { LocalStore } from '../../store/local-store';
import { kPlate, kalaTanzim, khodro, uuid } from '../../../testing/ticket-fixtures';
import type { FormView } from './form-view';
import type { PageReference } from './reference-data';

describe('PageReference', () => {
  let bed: PageBed;
  let reference: PageReference;
  let view: FormView;
  let store: LocalStore;

  beforeEach(async () => {
    bed = await PageBed.open();
    ({ reference, view, store } = bed);
  });

  afterEach(() => bed.close());

  const plate = (raw: string, seenAt?: string) => bed.plate(raw, seenAt);

  it('reads the reference data again when a pull is recorded', async () => {
    expect(view.kalaList().map((k) => k.name)).toEqual(['ماسه']);
    expect(reference.noSettings()).toBe(false);
    await store.clearRidedurTanzimat();
    await store.putKala([{ id: uuid(101), name: 'شن' }]);
    await store.putRidedurKalaTanzim([kalaTanzim({ id: uuid(102), kalaId: uuid(101), deleted: true })]);
    bed.lastSyncAt.set('2026-03-01T10:05:00.000Z');
    await settle();
    expect(reference.noSettings()).toBe(true);
    expect(reference.kalaAll().map((k) => k.name)).toEqual(['شن', 'ماسه']);
    expect(view.kalaList().map((k) => k.name)).toEqual(['ماسه']);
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
    expect(reference.khodro()).toBeNull();
    lookups.mockResolvedValue(khodro({ plaqueNormal: kOtherPlate, deleted: true }));
    bed.dataVersion.update((v) => v + 1);
    await settle();
    expect(lookups).toHaveBeenCalledTimes(3);
    expect(reference.khodro()).toBeNull();
    lookups.mockResolvedValue(khodro({ plaqueNormal: kOtherPlate }));
    bed.dataVersion.update((v) => v + 1);
    await settle();
    expect(reference.khodro()?.plaqueNormal).toBe(kOtherPlate);
  });
});
