import {
  kBuyer,
  kCash,
  kDriver,
  kKala,
  kKhodro,
  kNow,
  kPlate,
  kT0,
  kT1,
  kT2,
  context,
  kalaTanzim,
  khodro,
  openTicket,
  reading,
  tanzimat,
  uuid,
  weighedTicket,
} from '../../testing/ticket-fixtures';
import type { Barname } from './barname';
import type { BarnameContext, WeightSource } from './barname-context';
import * as T from './texts';
import {
  applyCashCustomer,
  cancelBarname,
  captureWeight,
  checkPlateFields,
  checkReferenceEmptyWeight,
  checkTicket,
  checkTicketTexts,
  draftBarname,
  finalizeBarname,
  localCancel,
  lockReason,
  reopenBarname,
  updateBarname,
  useReferenceEmptyWeight,
} from './transitions';

type Answer = { ok: true; value: Barname } | { ok: false; error: string };

function value(answer: Answer): Barname {
  if (!answer.ok) throw new Error(`refused: ${answer.error}`);
  return answer.value;
}

function error(answer: Answer): string | null {
  return answer.ok ? null : answer.error;
}

const x = (n: number): string => 'x'.repeat(n);

describe('lockReason', () => {
  it.each<[string, Partial<Barname>, string | null]>([
    ['open and local', {}, null],
    ['sent wins over every status', { status: 'batel', syncState: 'sent' }, T.kSyncedLocked],
    ['cancelled', { status: 'batel' }, T.kCancelledLocked],
    ['final and unsent', { status: 'nahayi', syncState: 'pending' }, T.kFinalLocked],
    ['an unknown status', { status: 'other' as Barname['status'] }, T.kSyncedLocked],
  ])('%s', (_name, fields, expected) => {
    expect(lockReason(openTicket(fields))).toBe(expected);
  });
});

describe('checkTicketTexts', () => {
  it.each<[string, Partial<Barname>, string | null]>([
    ['every text within its limit', { shomare: x(32), cancelReason: x(500), namKharidar: x(255), address: x(2000) }, null],
    ['limits count trimmed code points', { plaqueRaw: `  ${'😀'.repeat(64)}\u0085` }, null],
    ['number over 32', { shomare: x(33) }, 'شمارهٔ بارنامه حداکثر ۳۲ نویسه است'],
    ['cancel reason over 500', { cancelReason: x(501) }, 'دلیل ابطال حداکثر ۵۰۰ نویسه است'],
    ['buyer name over 255', { namKharidar: x(256) }, `${T.kTextLabels.namKharidar}${T.kLimitMiddle}۲۵۵${T.kLimitEnd}`],
    ['the first field in order wins', { sharh: x(2001), shomare: x(33) }, 'شمارهٔ بارنامه حداکثر ۳۲ نویسه است'],
    [
      'a reading device over 64',
      { readings: [{ step: 1, vaznKg: 1, stable: true, rawFrame: '', capturedAt: kT0, agentDevice: x(65) }] },
      `${T.kTextLabels.agentDevice}${T.kLimitMiddle}۶۴${T.kLimitEnd}`,
    ],
    [
      'a plate event camera over 64',
      { pelakEvents: [{ raw: 'a', confidence: null, camera: x(65), seenAt: kT0 }] },
      `${T.kTextLabels.eventCamera}${T.kLimitMiddle}۶۴${T.kLimitEnd}`,
    ],
    [
      'ticket fields before readings before events',
      {
        sharh: x(2001),
        readings: [{ step: 1, vaznKg: 1, stable: true, rawFrame: '', capturedAt: kT0, agentDevice: x(65) }],
        pelakEvents: [{ raw: x(65), confidence: null, camera: null, seenAt: kT0 }],
      },
      `${T.kTextLabels.sharh}${T.kLimitMiddle}۲۰۰۰${T.kLimitEnd}`,
    ],
  ])('%s', (_name, fields, expected) => {
    expect(checkTicketTexts(openTicket(fields))).toBe(expected);
  });
});

describe('checkPlateFields', () => {
  const event = (fields: object) => ({ raw: 'p', confidence: 50, camera: null, seenAt: kT0, ...fields });
  it.each<[string, Partial<Barname>, string | null]>([
    ['null and bounds pass', { plaqueConfidence: null, pelakEvents: [event({ confidence: 0 }), event({ confidence: 100 })] }, null],
    ['ticket confidence above 100', { plaqueConfidence: 100.5 }, T.kPlateConfidenceRange],
    ['ticket confidence not finite', { plaqueConfidence: Number.NaN }, T.kPlateConfidenceRange],
    ['event confidence below 0', { pelakEvents: [event({ confidence: -1 })] }, T.kPlateConfidenceRange],
    ['blank event text', { pelakEvents: [event({ raw: ' \u0085 ' })] }, T.kInvalidPlateEvent],
    ['event without time', { pelakEvents: [event({ seenAt: '' })] }, T.kInvalidPlateEvent],
    ['confidence of an event before its text', { pelakEvents: [event({ raw: '', confidence: 101 })] }, T.kPlateConfidenceRange],
  ])('%s', (_name, fields, expected) => {
    expect(checkPlateFields(openTicket(fields))).toBe(expected);
  });

  it('checkTicket tries amounts, then texts, then plate fields', () => {
    const broken = openTicket({ avarez: '1', shomare: x(33), plaqueConfidence: 200 });
    expect(checkTicket(broken)).toBe(T.kDutiesMustBeZero);
    expect(checkTicket({ ...broken, avarez: '0' })).toBe('شمارهٔ بارنامه حداکثر ۳۲ نویسه است');
    expect(checkTicket({ ...broken, avarez: '0', shomare: 'APP-1' })).toBe(T.kPlateConfidenceRange);
  });
});

describe('checkReferenceEmptyWeight', () => {
  it.each<[string, ReturnType<typeof khodro> | null, string, string | null]>([
    ['no vehicle', null, kNow, T.kOneWeighingNeedsVehicle],
    ['no reference weight', khodro({ khaliVaznKg: null }), kNow, T.kNoActiveReferenceEmptyWeight],
    ['no expiry', khodro({ khaliExpiresAt: null }), kNow, T.kNoActiveReferenceEmptyWeight],
    ['expired before the instant', khodro({ khaliExpiresAt: '2024-03-01T09:59:59.999Z' }), kNow, T.kReferenceEmptyWeightExpired],
    ['an expiry equal to the instant passes', khodro({ khaliExpiresAt: kNow }), kNow, null],
    ['an expiry with an offset is read as a time', khodro({ khaliExpiresAt: '2024-03-01T13:30:00+03:30' }), kNow, null],
    ['an unreadable expiry counts as expired', khodro({ khaliExpiresAt: 'soon' }), kNow, T.kReferenceEmptyWeightExpired],
    ['valid', khodro(), kNow, null],
  ])('%s', (_name, vehicle, instant, expected) => {
    expect(checkReferenceEmptyWeight(vehicle, instant)).toBe(expected);
  });
});

describe('applyCashCustomer', () => {
  it.each<[string, Partial<Barname>, string | null, [string | null, string] | string]>([
    ['no buyer takes the cash customer, settled in cash', { moshtariId: null, noeTasviye: 'nesie' }, kCash, [kCash, 'naghdi']],
    ['the cash customer always settles in cash', { moshtariId: kCash, noeTasviye: 'nesie' }, kCash, [kCash, 'naghdi']],
    ['another buyer keeps his settlement', { moshtariId: kBuyer, noeTasviye: 'nesie' }, kCash, [kBuyer, 'nesie']],
    ['no settlement counts as cash', { moshtariId: kBuyer, noeTasviye: '' }, null, [kBuyer, 'naghdi']],
    ['neither buyer nor cash customer', { moshtariId: '' }, null, T.kNoCashCustomer],
  ])('%s', (_name, fields, cash, expected) => {
    const answer = applyCashCustomer(openTicket(fields), tanzimat({ moshtariNaghdiId: cash }));
    if (typeof expected === 'string') expect(error(answer)).toBe(expected);
    else expect([value(answer).moshtariId, value(answer).noeTasviye]).toEqual(expected);
  });
});

describe('draftBarname', () => {
  it('drafts an open local ticket from the vehicle and the settings', () => {
    const t = draftBarname(context(), { raw: ' 12ب34567 ', normal: kPlate, confidence: 88 }, 'APP-7', uuid(7));
    expect(t).toMatchObject({
      clientUuid: uuid(7),
      shomare: 'APP-7',
      status: 'baz',
      syncState: 'local',
      karbarId: null,
      tarikh: kNow,
      createdAt: kNow,
      updatedAt: kNow,
      khodroId: kKhodro,
      plaqueRaw: '12ب34567',
      plaqueConfidence: 88,
      plaqueNormal: kPlate,
      ranandeCustomerId: kDriver,
      noeKhodro: 'کامیون',
      moshtariId: kCash,
      ravesh: 'do_marhale',
      vaznDovom: null,
      vaznKhaliMarja: null,
      mablaghVahed: '0',
      takhfifNoe: 'mablaghi',
      noeTasviye: 'naghdi',
      daryafti: '0',
      zakhireVaznKhali: false,
      readings: [],
      pelakEvents: [],
    });
    expect('vaznAval' in t || 'zamanAval' in t || 'vahed' in t).toBe(false);
  });

  it.each<[string, string, number | null, BarnameContext['khodro'], string | null, number | null]>([
    ['an empty plate without vehicle', '', null, null, null, null],
    ['a blank plate takes the vehicle plaque', ' ', 50, khodro(), '12 ب 345 ایران 67', 50],
    ['a confidence over 100 is stored as null', 'p', 140, null, 'p', null],
    ['a negative confidence is stored as null', 'p', -3, null, 'p', null],
  ])('%s', (_name, raw, confidence, vehicle, plaqueRaw, stored) => {
    const t = draftBarname(context({ khodro: vehicle }), { raw, normal: '', confidence }, 'APP-1', uuid(1));
    expect([t.plaqueRaw, t.plaqueConfidence, t.khodroId]).toEqual([plaqueRaw, stored, vehicle?.id ?? null]);
  });
});

describe('captureWeight', () => {
  const scale = (vaznKg: number, fields = {}): WeightSource => ({ kind: 'ridedur', reading: reading(vaznKg, fields) });
  const manual = (vaznKg: number): WeightSource => ({ kind: 'dasti', vaznKg });
  const first = { vaznAval: 30000, zamanAval: kT1, manbaAval: 'ridedur', stableAval: true };

  it.each<[string, Partial<Barname>, 1 | 2, WeightSource, Partial<BarnameContext['karbar']>, string]>([
    ['a sent ticket', { syncState: 'sent' }, 1, scale(100), {}, T.kSyncedLocked],
    ['manual without the permission', {}, 1, manual(100), { ridedurVaznDasti: false }, T.kNoManualWeightPermission],
    ['no reading', {}, 1, { kind: 'ridedur', reading: null }, {}, T.kScaleWeightWithoutRawReading],
    ['an unstable reading', {}, 1, scale(100, { stable: false }), {}, T.kScaleWeightWithoutRawReading],
    ['a reading without its time', {}, 1, scale(100, { capturedAt: '' }), {}, T.kScaleWeightWithoutRawReading],
    ['a first weighing of 0 kg', {}, 1, scale(0), {}, T.kWeightMustBeWholeKg],
    ['a fraction of a kilogram', {}, 1, manual(10.5), {}, T.kWeightMustBeWholeKg],
    ['the weight rule comes before the step rules', { ravesh: 'tak_marhale' }, 2, manual(-1), {}, T.kWeightMustBeWholeKg],
    ['step 2 on one weighing', { ravesh: 'tak_marhale', ...first }, 2, scale(100), {}, T.kOneWeighingHasNoSecond],
    ['step 2 without a first weighing', {}, 2, scale(100), {}, T.kFirstWeighingFirst],
    ['a second weighing equal to the first', first, 2, scale(30000), {}, T.kNetWeightZero],
    ['a first weighing equal to the second', { ...first, vaznDovom: 12000 }, 1, manual(12000), {}, T.kNetWeightZero],
    [
      'one weighing not above the reference',
      { ravesh: 'tak_marhale', vaznKhaliMarja: 12000 },
      1,
      scale(12000),
      {},
      T.kNetWeightNotPositive,
    ],
  ])('refuses %s', (_name, fields, step, source, karbar, expected) => {
    expect(error(captureWeight(openTicket(fields), step, source, context({}, karbar)))).toBe(expected);
  });

  it('stores a scale weighing with its reading at the context time, cutting the device name', () => {
    const t = value(captureWeight(openTicket(), 1, scale(38650, { agentDevice: `${'د'.repeat(70)}` }), context()));
    expect(t).toMatchObject({ vaznAval: 38650, zamanAval: kNow, manbaAval: 'ridedur', stableAval: true, updatedAt: kNow });
    expect(t.readings).toEqual([
      { step: 1, vaznKg: 38650, stable: true, rawFrame: 'ST,GS,+38650kg', capturedAt: kT0, agentDevice: 'د'.repeat(64) },
    ]);
    expect(checkTicket(t)).toBeNull();
  });

  it('replaces the step-1 reading with a manual weight and keeps the step-2 reading', () => {
    const t = value(captureWeight(weighedTicket(), 1, manual(40000), context()));
    expect([t.vaznAval, t.manbaAval, t.stableAval]).toEqual([40000, 'dasti', false]);
    expect(t.readings.map((r) => r.step)).toEqual([2]);
  });

  it('a one-weighing ticket takes a first weighing above its reference', () => {
    const t = value(captureWeight(openTicket({ ravesh: 'tak_marhale', vaznKhaliMarja: 12000 }), 1, scale(12001), context()));
    expect(t.vaznAval).toBe(12001);
  });
});

describe('useReferenceEmptyWeight', () => {
  const firstAt = (zamanAval: string, vaznAval = 30000) => openTicket({ vaznAval, zamanAval, manbaAval: 'ridedur' });

  it.each<[string, Barname, Partial<BarnameContext>, string]>([
    ['a final ticket', openTicket({ status: 'nahayi', syncState: 'error' }), {}, T.kFinalLocked],
    ['a ticket with a second weighing', weighedTicket(), {}, T.kOneWeighingHasNoSecond],
    ['no vehicle for the plate', openTicket({ khodroId: null }), { khodro: null }, T.kOneWeighingNeedsVehicle],
    ['the ticket names another vehicle', openTicket({ khodroId: uuid(999) }), {}, T.kOneWeighingNeedsVehicle],
    [
      'expired before the first weighing though valid now',
      firstAt('2024-02-01T00:00:00.000Z'),
      { khodro: khodro({ khaliExpiresAt: '2024-01-31T23:59:59.000Z' }), now: '2024-01-15T00:00:00.000Z' },
      T.kReferenceEmptyWeightExpired,
    ],
    ['a first weighing not above the reference', firstAt(kT1, 12000), {}, T.kNetWeightNotPositive],
  ])('refuses %s', (_name, t, ctx, expected) => {
    expect(error(useReferenceEmptyWeight(t, context(ctx)))).toBe(expected);
  });

  it('switches to one weighing and names the plate vehicle when the ticket names none', () => {
    const t = value(useReferenceEmptyWeight(firstAt(kT1), context()));
    expect(t).toMatchObject({ ravesh: 'tak_marhale', vaznKhaliMarja: 12000, zakhireVaznKhali: false, updatedAt: kNow });
    const unnamed = value(useReferenceEmptyWeight({ ...firstAt(kT1), khodroId: null }, context()));
    expect(unnamed.khodroId).toBe(kKhodro);
  });
});

describe('updateBarname', () => {
  const goodsCtx = (fields: Partial<BarnameContext> = {}, karbar = {}) => context(fields, karbar);

  it('applies only the form fields and ignores every other key', () => {
    const before = openTicket({ vaznAval: 30000, zamanAval: kT1, manbaAval: 'ridedur' });
    const t = value(
      updateBarname(
        before,
        {
          sharh: 'note',
          vaznAval: 99999,
          manbaAval: 'dasti',
          status: 'nahayi',
          syncState: 'sent',
          clientUuid: uuid(55),
          readings: [],
          karbarId: 'someone',
          vaznKhaliMarja: 1,
        },
        goodsCtx(),
      ),
    );
    expect(t).toEqual({ ...before, sharh: 'note', updatedAt: kNow });
  });

  it.each<[string, Partial<Barname>, Record<string, unknown>, Partial<BarnameContext>, object, string]>([
    ['a final ticket', { status: 'nahayi', syncState: 'pending' }, { sharh: 'a' }, {}, {}, T.kFinalLocked],
    ['goods without their setting', {}, { kalaId: uuid(555) }, {}, {}, T.kGoodsSettingMissing],
    ['an amount that does not parse', {}, { haghTozin: 'abc' }, {}, {}, T.kInvalidAmount],
    ['an own price without the permission', { kalaId: kKala }, { mablaghVahed: '1300000' }, {}, { ridedurGheymat: false }, T.kNoPricePermission],
    ['a text over its limit', {}, { namKharidar: x(256) }, {}, {}, `${T.kTextLabels.namKharidar}${T.kLimitMiddle}۲۵۵${T.kLimitEnd}`],
    ['no buyer and no cash customer', { moshtariId: null }, { moshtariId: '' }, { tanzimat: tanzimat({ moshtariNaghdiId: null }) }, {}, T.kNoCashCustomer],
  ])('refuses %s', (_name, fields, change, ctx, karbar, expected) => {
    expect(error(updateBarname(openTicket(fields), change, goodsCtx(ctx, karbar)))).toBe(expected);
  });

  it('ignores the duties key, which the form does not edit', () => {
    expect(value(updateBarname(openTicket(), { avarez: '5' }, goodsCtx())).avarez).toBe('0');
  });

  it('takes the unit and the default prices with the goods, and marks nothing edited', () => {
    const t = value(updateBarname(openTicket(), { kalaId: kKala }, goodsCtx()));
    expect(t).toMatchObject({ kalaId: kKala, vahed: 'ton', mablaghVahed: '1250000', maliatDarsad: '10', mablaghVahedEdited: false });
    const cleared = value(updateBarname(t, { kalaId: null }, goodsCtx({ kalaTanzim: null, defaultMablaghVahed: '0', defaultMaliatDarsad: '0' })));
    expect('vahed' in cleared).toBe(false);
  });

  it('moves the unit price to the new buyer default until the operator sets one', () => {
    const t = openTicket({ kalaId: kKala, vahed: 'ton', mablaghVahed: '1250000', mablaghVahedEdited: false });
    const partner = value(updateBarname(t, { moshtariId: kBuyer }, goodsCtx({ defaultMablaghVahed: '1100000' })));
    expect([partner.mablaghVahed, partner.moshtariId]).toEqual(['1100000', kBuyer]);
    const own = value(updateBarname(partner, { mablaghVahed: '1,400,000' }, goodsCtx({ defaultMablaghVahed: '1100000' })));
    expect([own.mablaghVahed, own.mablaghVahedEdited]).toEqual(['1400000', true]);
    const kept = value(updateBarname(own, { moshtariId: kCash }, goodsCtx({ defaultMablaghVahed: '1250000' })));
    expect(kept.mablaghVahed).toBe('1400000');
  });

  it.each(['1000', '1,000', '1000.0', ' ۱۰۰۰ '])('counts %j as the default price of 1000 for a user without the permission', (price) => {
    const t = value(
      updateBarname(openTicket({ kalaId: kKala }), { mablaghVahed: price }, goodsCtx({ defaultMablaghVahed: '1000' }, { ridedurGheymat: false })),
    );
    expect([t.mablaghVahed, t.mablaghVahedEdited]).toEqual(['1000', false]);
  });

  it('keeps an own tax percentage and writes amounts canonically', () => {
    const t = value(updateBarname(openTicket({ kalaId: kKala }), { maliatDarsad: '9.50', haghTozin: '150,000', takhfif: '۰' }, goodsCtx()));
    expect([t.maliatDarsad, t.maliatDarsadEdited, t.haghTozin, t.takhfif]).toEqual(['9.5', true, '150000', '0']);
    const back = value(updateBarname(t, { maliatDarsad: '10.0' }, goodsCtx()));
    expect([back.maliatDarsad, back.maliatDarsadEdited]).toEqual(['10', false]);
  });

  it('keeps a credit settlement for another buyer and forces cash for the cash customer', () => {
    const credit = value(updateBarname(openTicket(), { moshtariId: kBuyer, noeTasviye: 'nesie' }, goodsCtx()));
    expect(credit.noeTasviye).toBe('nesie');
    const cash = value(updateBarname(credit, { moshtariId: null }, goodsCtx()));
    expect([cash.moshtariId, cash.noeTasviye]).toEqual([kCash, 'naghdi']);
  });
});

describe('finalizeBarname', () => {
  const finalize = (t: Barname, ctx: Partial<BarnameContext> = {}, karbar = {}, zakhireVaznKhali = false) =>
    finalizeBarname(t, context(ctx, karbar), { zakhireVaznKhali });

  it('prices a two-weighing ticket and dates it by the later weighing', () => {
    const t = value(finalize(weighedTicket({ takhfifNoe: 'darsadi', takhfif: '2.5', haghTozin: '150000' })));
    expect(t).toMatchObject({
      status: 'nahayi',
      syncState: 'local',
      vahed: 'ton',
      vaznKhales: 24450,
      meghdar: '24.450',
      jam: '32928281',
      tarikh: kT2,
      zakhireVaznKhali: false,
      updatedAt: kNow,
      moshtariId: kCash,
    });
    const reversed = value(finalize(weighedTicket({ zamanAval: kT2, zamanDovom: kT1 })));
    expect(reversed.tarikh).toBe(kT2);
  });

  it.each<[string, Partial<Barname>, Partial<BarnameContext>, object, boolean, string]>([
    ['a cancelled ticket', { status: 'batel' }, {}, {}, false, T.kCancelledLocked],
    ['no first weighing', { vaznAval: undefined, zamanAval: undefined, manbaAval: undefined }, {}, {}, false, T.kFirstWeighingRequired],
    ['a bad amount', { takhfif: '-1' }, {}, {}, false, T.kNegativeAmounts],
    ['no goods', { kalaId: null }, {}, {}, false, T.kGoodsRequired],
    ['two weighings without the second', { vaznDovom: null, zamanDovom: null, manbaDovom: null, readings: [] }, {}, {}, false, T.kSecondWeighingRequired],
    ['a setting of other goods', {}, { kalaTanzim: kalaTanzim({ kalaId: uuid(777) }) }, {}, false, T.kGoodsSettingMissing],
    ['a manual weight without the permission', { manbaDovom: 'dasti', readings: [] }, {}, { ridedurVaznDasti: false }, false, T.kNoManualWeightPermission],
    ['the reference weight option without its permission', {}, {}, { ridedurVaznKhali: false }, true, T.kNoReferenceEmptyWeightPermission],
    ['the reference weight option without a vehicle', { khodroId: null }, {}, {}, true, T.kReferenceEmptyWeightNeedsVehicle],
    [
      'a step-1 reading of another weight',
      { readings: [{ step: 1, vaznKg: 1, stable: true, rawFrame: '', capturedAt: kT1, agentDevice: 'a' }] },
      {},
      {},
      false,
      T.kFirstRawReadingMismatch,
    ],
    [
      'a step-2 reading of another weight',
      { readings: [{ step: 1, vaznKg: 38650, stable: true, rawFrame: '', capturedAt: kT1, agentDevice: 'a' }, { step: 2, vaznKg: 2, stable: true, rawFrame: '', capturedAt: kT1, agentDevice: 'a' }] },
      {},
      {},
      false,
      T.kSecondRawReadingMismatch,
    ],
    ['a scale weighing without its reading', { readings: [] }, {}, {}, false, T.kScaleWeightWithoutRawReading],
    ['another price without the permission', { mablaghVahed: '1300000', mablaghVahedEdited: true }, {}, { ridedurGheymat: false }, false, T.kNoPricePermission],
    ['a price that fails', { takhfif: '99999999999' }, {}, {}, false, T.kDiscountOverGoodsAmount],
    ['a received amount without a cash box', { daryafti: '1000' }, { tanzimat: tanzimat({ sandoughId: null }) }, {}, false, T.kNoCashBox],
    [
      'a truck payment with an own vehicle and no driver',
      { pardakhtiKamyon: '5000', ranandeCustomerId: null },
      { khodro: khodro({ noeMalekiat: 'melki' }) },
      {},
      false,
      T.kNoTruckPayee,
    ],
  ])('refuses %s', (_name, fields, ctx, karbar, option, expected) => {
    expect(error(finalize(weighedTicket(fields), ctx, karbar, option))).toBe(expected);
  });

  it('pays the truck to its owner, or to the driver of an own vehicle', () => {
    expect(finalize(weighedTicket({ pardakhtiKamyon: '5000', ranandeCustomerId: null })).ok).toBe(true);
    expect(finalize(weighedTicket({ pardakhtiKamyon: '5000' }), { khodro: khodro({ noeMalekiat: 'melki' }) }).ok).toBe(true);
  });

  it('needs no step-1 reading for a first weighing replaced by a manual one', () => {
    const manual = weighedTicket({ vaznAval: 40000, manbaAval: 'dasti', stableAval: false });
    manual.readings = manual.readings.filter((r) => r.step !== 1);
    expect(value(finalize(manual)).vaznKhales).toBe(25800);
  });

  it('sets the unit price to the default unless the operator set one', () => {
    expect(value(finalize(weighedTicket({ mablaghVahed: '5' }))).mablaghVahed).toBe('1250000');
    expect(value(finalize(weighedTicket({ mablaghVahed: '1300000', mablaghVahedEdited: true }))).mablaghVahed).toBe('1300000');
  });

  describe('one weighing', () => {
    const oneWeighing = (fields: Partial<Barname> = {}) =>
      weighedTicket({
        ravesh: 'tak_marhale',
        vaznAval: 30000,
        vaznDovom: null,
        zamanDovom: null,
        manbaDovom: null,
        stableDovom: null,
        vaznKhaliMarja: 12000,
        readings: [{ step: 1, vaznKg: 30000, stable: true, rawFrame: '', capturedAt: kT1, agentDevice: 'a' }],
        ...fields,
      });

    it.each<[string, Partial<Barname>, Partial<BarnameContext>, boolean, string]>([
      ['with a second weighing', { vaznDovom: 14000, zamanDovom: kT2, manbaDovom: 'dasti' }, {}, false, T.kOneWeighingHasNoSecond],
      ['with the reference weight option', {}, {}, true, T.kReferenceEmptyWeightOnlyFromTwoWeighings],
      ['a step-2 reading', { readings: [{ step: 2, vaznKg: 1, stable: true, rawFrame: '', capturedAt: kT1, agentDevice: 'a' }] }, {}, false, T.kSecondReadingWithoutSecondWeight],
      ['the plate vehicle is not the ticket one', { khodroId: uuid(999) }, {}, false, T.kOneWeighingNeedsVehicle],
      ['the reference weight expired at the first weighing', {}, { khodro: khodro({ khaliExpiresAt: kT0 }) }, false, T.kReferenceEmptyWeightExpired],
      ['the reference weight changed', {}, { khodro: khodro({ khaliVaznKg: 12500 }) }, false, T.kReferenceEmptyWeightMismatch],
    ])('refuses %s', (_name, fields, ctx, option, expected) => {
      expect(error(finalize(oneWeighing(fields), ctx, {}, option))).toBe(expected);
    });

    it('is dated by its weighing and priced against the reference', () => {
      const t = value(finalize(oneWeighing()));
      expect([t.tarikh, t.vaznKhales, t.meghdar]).toEqual([kT1, 18000, '18.000']);
    });

    it('can be finalised after the reference weight was taken for a ticket that named no vehicle', () => {
      const taken = value(
        useReferenceEmptyWeight(openTicket({ khodroId: null, kalaId: kKala, vaznAval: 30000, zamanAval: kT1, manbaAval: 'dasti' }), context()),
      );
      expect(value(finalize(taken)).jam).toBe('22500000');
    });
  });

  it('stores the reference weight option on a two-weighing ticket', () => {
    expect(value(finalize(weighedTicket(), {}, {}, true)).zakhireVaznKhali).toBe(true);
  });
});

describe('cancelBarname', () => {
  it.each<[string, Partial<Barname>, string, string]>([
    ['a sent final ticket', { status: 'nahayi', syncState: 'sent' }, 'r', T.kSyncedLocked],
    ['a local cancelled ticket', { status: 'batel' }, 'r', T.kCancelledLocked],
    ['a blank reason', {}, ' \u0085\t', T.kCancelReasonRequired],
    ['a reason of 501 characters', {}, x(501), 'دلیل ابطال حداکثر ۵۰۰ نویسه است'],
    ['a ticket that fails its checks', { shomare: x(33) }, 'r', 'شمارهٔ بارنامه حداکثر ۳۲ نویسه است'],
  ])('refuses %s', (_name, fields, reason, expected) => {
    expect(error(cancelBarname(openTicket(fields), reason, kNow))).toBe(expected);
  });

  it('cancels an open ticket with a trimmed reason of 500 characters', () => {
    const t = value(cancelBarname(openTicket({ zakhireVaznKhali: true }), `  ${x(500)} `, kNow));
    expect(t).toMatchObject({ status: 'batel', syncState: 'local', cancelReason: x(500), zakhireVaznKhali: false, updatedAt: kNow });
  });

  it('makes an unsent final ticket local again without its message', () => {
    const t = value(cancelBarname(weighedTicket({ status: 'nahayi', syncState: 'error', syncMessage: 'refused' }), 'r', kNow));
    expect([t.status, t.syncState, 'syncMessage' in t]).toEqual(['batel', 'local', false]);
  });
});

describe('reopenBarname and localCancel', () => {
  const final = (fields: Partial<Barname> = {}) =>
    weighedTicket({ status: 'nahayi', syncState: 'error', syncMessage: 'no', vaznKhales: 1, meghdar: '0.001', jam: '1', ...fields });

  it.each<[string, Barname, Barname | null, string]>([
    ['a sent ticket', final({ syncState: 'sent' }), null, T.kSyncedLocked],
    ['an open ticket', openTicket(), null, T.kOnlyUnsentFinalReopens],
    ['a cancelled ticket', final({ status: 'batel' }), null, T.kOnlyUnsentFinalReopens],
    ['another open ticket holds the plate', final(), openTicket({ clientUuid: uuid(2) }), T.kOtherOpenTicketForPlate],
  ])('reopen refuses %s', (_name, t, open, expected) => {
    expect(error(reopenBarname(t, kNow, open))).toBe(expected);
  });

  it('reopens an unsent final ticket, dropping the price results and the message', () => {
    const t = value(reopenBarname(final(), kNow, null));
    expect([t.status, t.syncState, t.updatedAt]).toEqual(['baz', 'local', kNow]);
    expect(['syncMessage', 'vaznKhales', 'meghdar', 'jam'].filter((k) => k in t)).toEqual([]);
    expect(reopenBarname(final({ syncState: 'pending' }), kNow, final()).ok).toBe(true);
  });

  it.each<[string, Partial<Barname>, string | null]>([
    ['a sent cancellation', { status: 'batel', syncState: 'sent' }, T.kSyncedLocked],
    ['a pending cancellation', { status: 'batel', syncState: 'pending' }, T.kOnlyRejectedCancelLocal],
    ['a refused final ticket', { status: 'nahayi', syncState: 'error' }, T.kOnlyRejectedCancelLocal],
    ['a refused cancellation', { status: 'batel', syncState: 'error' }, null],
  ])('local cancel of %s', (_name, fields, expected) => {
    const answer = localCancel(openTicket(fields), kNow);
    expect(error(answer)).toBe(expected);
    if (answer.ok) expect([answer.value.status, answer.value.syncState, answer.value.syncMessage]).toEqual(['batel', 'local', T.kLocalCancelMessage]);
  });
});
