import type { CustomerRow, KalaRow, RidedurKalaTanzimRow } from '../store/rows';
import {
  PriceInput,
  PriceResult,
  TicketAmounts,
  calculatePrice,
  checkTicketAmounts,
  defaultMaliatDarsad,
  defaultUnitPrice,
} from './price';
import {
  kDensityRequired,
  kDiscountOverGoodsAmount,
  kDiscountPercentOver100,
  kDutiesMustBeZero,
  kInvalidAmount,
  kInvalidMethod,
  kInvalidUnit,
  kInvalidWeight,
  kNegativeAmounts,
  kNegativeReceivedOrPaid,
  kNegativeWeight,
  kNetWeightNotPositive,
  kLabelSeparator,
  kRialAmountLabels,
  kRialAmountsMustBeWhole,
  kReferenceEmptyWeightRequired,
  kSecondWeightRequired,
} from './texts';

const twoWeighings: PriceInput = {
  ravesh: 'do_marhale',
  vaznAval: 38650,
  vaznDovom: 14200,
  vaznKhaliMarja: null,
  vahed: 'ton',
  chegaliKgM3: null,
  mablaghVahed: '1250000',
  takhfifNoe: 'darsadi',
  takhfif: '2.5',
  maliatDarsad: '10',
  avarez: '0',
  haghTozin: '150000',
  kerayehMoshtari: '0',
};

describe('calculatePrice', () => {
  it.each<[string, Partial<PriceInput>, PriceResult]>([
    [
      'two weighings in tonnes',
      {},
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '24.450',
        mablaghKala: '30562500',
        takhfifMablagh: '764062',
        maliat: '2979843',
        jam: '32928281',
      },
    ],
    [
      'heavier weighing second',
      { vaznAval: 14200, vaznDovom: 38650 },
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '24.450',
        mablaghKala: '30562500',
        takhfifMablagh: '764062',
        maliat: '2979843',
        jam: '32928281',
      },
    ],
    [
      'cubic metres by density',
      { vahed: 'metr_mokaab', chegaliKgM3: 1600 },
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '15.281',
        mablaghKala: '19101250',
        takhfifMablagh: '477531',
        maliat: '1862371',
        jam: '20636090',
      },
    ],
    [
      'one kilogram rounds up to the smallest quantity and the amount floors',
      {
        vaznAval: 10001,
        vaznDovom: 10000,
        vahed: 'metr_mokaab',
        chegaliKgM3: 2000,
        mablaghVahed: '1500',
        takhfifNoe: 'mablaghi',
        takhfif: '0',
        maliatDarsad: '0',
        haghTozin: '0',
      },
      {
        vaznKhali: 10000,
        vaznPor: 10001,
        vaznKhales: 1,
        meghdar: '0.001',
        mablaghKala: '1',
        takhfifMablagh: '0',
        maliat: '0',
        jam: '1',
      },
    ],
    [
      'one weighing against the reference empty weight',
      {
        ravesh: 'tak_marhale',
        vaznAval: 30000,
        vaznDovom: null,
        vaznKhaliMarja: 12000,
        mablaghVahed: '1001',
        takhfif: '12.5',
        haghTozin: '0',
      },
      {
        vaznKhali: 12000,
        vaznPor: 30000,
        vaznKhales: 18000,
        meghdar: '18.000',
        mablaghKala: '18018',
        takhfifMablagh: '2252',
        maliat: '1576',
        jam: '17342',
      },
    ],
    [
      'fixed discount, fractional fee and freight floored',
      {
        takhfifNoe: 'mablaghi',
        takhfif: '562500',
        maliatDarsad: '9',
        haghTozin: '1000.9',
        kerayehMoshtari: '250.5',
      },
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '24.450',
        mablaghKala: '30562500',
        takhfifMablagh: '562500',
        maliat: '2700000',
        jam: '32701250',
      },
    ],
    [
      'amounts far beyond 64 bits stay exact',
      { mablaghVahed: '123456789012345678901234567', takhfif: '0', maliatDarsad: '0', haghTozin: '0' },
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '24.450',
        mablaghKala: '3018518491351851849135185163',
        takhfifMablagh: '0',
        maliat: '0',
        jam: '3018518491351851849135185163',
      },
    ],
    [
      'a 100 percent discount leaves only the fee',
      { takhfif: '100' },
      {
        vaznKhali: 14200,
        vaznPor: 38650,
        vaznKhales: 24450,
        meghdar: '24.450',
        mablaghKala: '30562500',
        takhfifMablagh: '30562500',
        maliat: '0',
        jam: '150000',
      },
    ],
  ])('%s', (_name, change, expected) => {
    expect(calculatePrice({ ...twoWeighings, ...change })).toEqual({ ok: true, value: expected });
  });

  it.each<[string, Partial<PriceInput>, string]>([
    ['fractional weight', { vaznDovom: 14200.5 }, kInvalidWeight],
    ['weight beyond 2^53 − 1', { vaznAval: 2 ** 53 }, kInvalidWeight],
    ['missing first weighing', { vaznAval: null }, kInvalidWeight],
    ['fractional density even when unused', { chegaliKgM3: 1.5 }, kInvalidWeight],
    ['invalid weight wins over a negative one', { vaznAval: -1, vaznDovom: 0.5 }, kInvalidWeight],
    ['negative first weighing', { vaznAval: -1 }, kNegativeWeight],
    ['negative reference empty weight', { vaznKhaliMarja: -5 }, kNegativeWeight],
    ['unparseable unit price', { mablaghVahed: '12a' }, kInvalidAmount],
    ['unparseable amount wins over a negative one', { takhfif: '-1', haghTozin: '' }, kInvalidAmount],
    ['negative tax percentage', { maliatDarsad: '-1' }, kNegativeAmounts],
    ['percentage discount over 100', { takhfif: '100.01' }, kDiscountPercentOver100],
    ['two weighings without the second', { vaznDovom: null }, kSecondWeightRequired],
    ['one weighing without a reference', { ravesh: 'tak_marhale' }, kReferenceEmptyWeightRequired],
    ['unknown method', { ravesh: 'se_marhale' }, kInvalidMethod],
    ['equal weighings', { vaznDovom: 38650 }, kNetWeightNotPositive],
    ['reference heavier than the weighing', { ravesh: 'tak_marhale', vaznKhaliMarja: 40000 }, kNetWeightNotPositive],
    ['cubic metres without density', { vahed: 'metr_mokaab' }, kDensityRequired],
    ['cubic metres with zero density', { vahed: 'metr_mokaab', chegaliKgM3: 0 }, kDensityRequired],
    ['unknown unit', { vahed: 'kg' }, kInvalidUnit],
    ['fixed discount above the goods amount', { takhfifNoe: 'mablaghi', takhfif: '30562501' }, kDiscountOverGoodsAmount],
  ])('refuses %s', (_name, change, message) => {
    expect(calculatePrice({ ...twoWeighings, ...change })).toEqual({ ok: false, error: message });
  });
});

describe('checkTicketAmounts', () => {
  const valid: TicketAmounts = {
    mablaghVahed: '1250000',
    takhfifNoe: 'darsadi',
    takhfif: '2.5',
    maliatDarsad: '9.75',
    avarez: '0',
    haghTozin: '150000',
    kerayehMoshtari: '0',
    pardakhtiKamyon: '0',
    daryafti: '1,000',
  };
  const labels = kRialAmountLabels;
  const whole = (...names: string[]): string => kRialAmountsMustBeWhole + names.join(kLabelSeparator);

  it.each<[string, TicketAmounts, string]>([
    ['valid amounts with fractional percentages', valid, ''],
    ['nothing present', {}, ''],
    ['duties of 0.0', { ...valid, avarez: '0.0' }, ''],
    ['absent discount kind counts as fixed', { takhfif: '10.5' }, whole(labels.takhfif)],
    ['duties of 1', { ...valid, avarez: '1' }, kDutiesMustBeZero],
    ['unparseable field', { ...valid, kerayehMoshtari: 'x' }, kInvalidAmount],
    ['negative received amount', { ...valid, daryafti: '-1' }, kNegativeReceivedOrPaid],
    ['negative payment to the truck', { ...valid, pardakhtiKamyon: '-5' }, kNegativeReceivedOrPaid],
    ['received and paid checked before other signs', { ...valid, takhfif: '-1', daryafti: '-1' }, kNegativeReceivedOrPaid],
    ['negative percentage', { ...valid, maliatDarsad: '-0.5' }, kNegativeAmounts],
    ['parse checked before signs', { ...valid, daryafti: '-1', haghTozin: '1.' }, kInvalidAmount],
    [
      'unit price and fee with fractions, named in order',
      { ...valid, mablaghVahed: '1000.5', haghTozin: '12.25' },
      whole(labels.mablaghVahed, labels.haghTozin),
    ],
    [
      'every rial amount fractional',
      {
        ...valid,
        takhfifNoe: 'mablaghi',
        mablaghVahed: '0.1',
        takhfif: '0.1',
        haghTozin: '0.1',
        kerayehMoshtari: '0.1',
        daryafti: '0.1',
        pardakhtiKamyon: '0.1',
      },
      whole(
        labels.mablaghVahed,
        labels.takhfif,
        labels.haghTozin,
        labels.kerayehMoshtari,
        labels.daryafti,
        labels.pardakhtiKamyon,
      ),
    ],
    ['trailing zero fraction counts as whole', { ...valid, haghTozin: '150000.000' }, ''],
    ['null fields are absent', { mablaghVahed: null, avarez: null }, ''],
  ])('%s', (_name, amounts, expected) => {
    expect(checkTicketAmounts(amounts)).toBe(expected);
  });
});

describe('defaultUnitPrice and defaultMaliatDarsad', () => {
  const setting = (fields: Partial<RidedurKalaTanzimRow>): RidedurKalaTanzimRow => ({ id: 's', kalaId: 'k', ...fields });
  const kala = (fields: Partial<KalaRow>): KalaRow => ({ id: 'k', name: 'kala', ...fields });
  const partner: CustomerRow = { id: 'c', name: 'c', activeMablaghHamkar: true };
  const ordinary: CustomerRow = { id: 'c', name: 'c', activeMablaghHamkar: false };

  it.each<[string, RidedurKalaTanzimRow | null, KalaRow | null, CustomerRow | null, string]>([
    ['own unit price first', setting({ mablaghVahed: '900', hamkarPrice: '800', sellPrice: '700' }), kala({ sellPrice: '600' }), partner, '900'],
    ['partner price for a partner customer', setting({ hamkarPrice: '800', sellPrice: '700' }), null, partner, '800'],
    ['no partner price for an ordinary customer', setting({ hamkarPrice: '800', sellPrice: '700' }), null, ordinary, '700'],
    ['zero partner price is skipped', setting({ hamkarPrice: '0', sellPrice: '700' }), null, partner, '700'],
    ['partner price as a number', setting({ hamkarPrice: 850 }), kala({ sellPrice: '600' }), partner, '850'],
    ['goods sell price after the setting row', setting({}), kala({ sellPrice: '600.50' }), null, '600.5'],
    ['goods sell price without a setting row', null, kala({ sellPrice: '600' }), partner, '600'],
    ['nothing known', null, null, null, '0'],
    ['null prices are absent', setting({ mablaghVahed: null, sellPrice: null }), kala({ sellPrice: null }), null, '0'],
  ])('%s', (_name, s, k, c, expected) => {
    expect(defaultUnitPrice(s, k, c)).toBe(expected);
  });

  it.each<[KalaRow | null, string]>([
    [kala({ darsadeMaliat: 10 }), '10'],
    [kala({ darsadeMaliat: '9.50' }), '9.5'],
    [kala({ darsadeMaliat: 9.5 }), '9.5'],
    [kala({ darsadeMaliat: null }), '0'],
    [null, '0'],
  ])('tax percentage of %j is %s', (k, expected) => {
    expect(defaultMaliatDarsad(k)).toBe(expected);
  });
});
