import { receiptContext } from '../../testing/receipt-fixtures';
import { kCash, kT1, kT2, uuid, weighedTicket } from '../../testing/ticket-fixtures';
import { kMissing, toPersianDigits as fa } from '../shared/format';
import type { Barname } from '../tickets/barname';
import {
  ReceiptContext,
  ReceiptWeighing,
  buildReceiptView,
  formatQuantity,
  hasWholeAmount,
  receiptDate,
  receiptTime,
} from './receipt-view';
import * as texts from './texts';

const kFirst: ReceiptWeighing = { kg: fa('38,650'), date: fa('1402/12/11'), time: fa('11:40'), manual: false };
const kSecond: ReceiptWeighing = { kg: fa('14,200'), date: fa('1402/12/11'), time: fa('13:00'), manual: false };
const kNone: ReceiptWeighing = { kg: kMissing, date: kMissing, time: kMissing, manual: false };

describe('buildReceiptView: the full and the empty weighing', () => {
  it.each<[string, Partial<Barname>, ReceiptWeighing, ReceiptWeighing]>([
    ['first heavier prints first as full', {}, kFirst, kSecond],
    ['second heavier prints second as full', { vaznAval: 14200, vaznDovom: 38650, zamanAval: kT2, zamanDovom: kT1 },
      { ...kFirst, time: fa('11:40') }, { ...kSecond, time: fa('13:00') }],
    ['equal weights keep the first as full', { vaznDovom: 38650 }, kFirst, { ...kSecond, kg: fa('38,650') }],
    ['no second weighing prints dashes', { vaznDovom: null, zamanDovom: null, manbaDovom: null }, kFirst, kNone],
    ['a typed first weight is marked manual', { manbaAval: 'dasti' }, { ...kFirst, manual: true }, kSecond],
    ['one weighing prints the reference empty weight without a time',
      { ravesh: 'tak_marhale', vaznDovom: null, zamanDovom: null, vaznKhaliMarja: 12000, manbaAval: 'dasti' },
      { ...kFirst, manual: true }, { kg: fa('12,000'), date: kMissing, time: kMissing, manual: false }],
    ['one weighing without a reference weight', { ravesh: 'tak_marhale', vaznKhaliMarja: null }, kFirst, kNone],
  ])('%s', (_name, fields, por, khali) => {
    const view = buildReceiptView(weighedTicket(fields), receiptContext());
    expect(view.por).toEqual(por);
    expect(view.khali).toEqual(khali);
  });
});

describe('buildReceiptView: the customer line', () => {
  it.each<[string, Partial<Barname>, Partial<ReceiptContext>, string]>([
    ['cash sale with a typed buyer', { moshtariId: kCash, namKharidar: 'علی' }, {}, 'علی'],
    ['cash sale without a typed buyer', { moshtariId: kCash, namKharidar: null }, {}, texts.kWalkIn],
    ['no customer at all', { moshtariId: null, namKharidar: '' }, {}, texts.kWalkIn],
    ['a customer with a name in the context', { moshtariId: uuid(302), namKharidar: 'علی' }, {}, 'مشتری ثبت شده'],
    ['a customer the context cannot name', { moshtariId: uuid(302), namKharidar: 'علی' }, { customerName: '' }, 'علی'],
    ['a customer with no name anywhere', { moshtariId: uuid(302) }, { customerName: '' }, texts.kWalkIn],
  ])('%s', (_name, fields, ctx, expected) => {
    expect(buildReceiptView(weighedTicket(fields), receiptContext(ctx)).customer).toBe(expected);
  });
});

describe('buildReceiptView: amounts and the money lines', () => {
  it.each<[string, Partial<Barname>, { label: string; amount: string }[]]>([
    ['nothing but tax', { takhfif: '0', maliatDarsad: '10' }, [{ label: texts.kTaxPercent, amount: fa('10') }]],
    ['zero, 0.00 and 0.5 discounts print nothing', { takhfif: '0.5', maliatDarsad: '0.00', haghTozin: '0.00' }, []],
    ['a percentage discount drops its fraction', { takhfifNoe: 'darsadi', takhfif: '12.5', maliatDarsad: '0' },
      [{ label: texts.kDiscountPercent, amount: fa('12') }]],
    ['a tax rate keeps its Latin point', { maliatDarsad: '9.5' }, [{ label: texts.kTaxPercent, amount: fa('9.5') }]],
    ['every line in order', { takhfif: '150000', maliatDarsad: '9', haghTozin: '50000', kerayehMoshtari: '2000000' }, [
      { label: texts.kDiscount, amount: fa('150,000') },
      { label: texts.kTaxPercent, amount: fa('9') },
      { label: texts.kWeighingFee, amount: fa('50,000') },
      { label: texts.kCustomerFreight, amount: fa('2,000,000') },
    ]],
  ])('%s', (_name, fields, lines) => {
    expect(buildReceiptView(weighedTicket(fields), receiptContext()).moneyLines).toEqual(lines);
  });

  it.each<[string, Partial<Barname>, string, string]>([
    ['a whole quantity with its unit', { meghdar: '3.000' }, texts.kUnitTon, `${fa('3')} ${texts.kUnitTon}`],
    ['a zero quantity', { meghdar: '0' }, texts.kUnitTon, `${fa('0')} ${texts.kUnitTon}`],
    ['no unit leaves no trailing space', { meghdar: '24.450' }, '', `${fa('24')}\u066b${fa('45')}`],
    ['no quantity', { meghdar: undefined }, '', fa('0')],
  ])('quantity: %s', (_name, fields, unit, expected) => {
    expect(buildReceiptView(weighedTicket(fields), receiptContext({ vahedLabel: unit })).meghdar).toBe(expected);
  });

  it('formats the totals, the settlement and the net weight', () => {
    const view = buildReceiptView(
      weighedTicket({ vaznKhales: 24450, jam: '33618750.5', daryafti: '', noeTasviye: 'nesie', mablaghVahed: '1250000' }),
      receiptContext(),
    );
    expect([view.vaznKhales, view.jam, view.daryafti, view.settlement, view.mablaghVahed]).toEqual([
      fa('24,450'), fa('33,618,750'), fa('0'), texts.kSettlementNesie, fa('1,250,000'),
    ]);
    const cashView = buildReceiptView(weighedTicket({ noeTasviye: 'naghdi', daryafti: '500000' }), receiptContext());
    expect([cashView.vaznKhales, cashView.daryafti, cashView.settlement]).toEqual([kMissing, fa('500,000'), texts.kSettlementNaghdi]);
  });
});

describe('buildReceiptView: header, plate and the hidden rows', () => {
  it('fills the header, number, plate and destination', () => {
    const view = buildReceiptView(
      weighedTicket({ shomare: 'APP-12', plaqueRaw: null, plaqueNormal: '12ب34567', address: 'انبار ۲', status: 'batel', cancelReason: 'اشتباه' }),
      receiptContext({ dastgahName: 'نسخهٔ آزمایشی', template: 'a4' }),
    );
    expect(view).toMatchObject({
      title: texts.kTitle,
      companyName: 'شرکت نمونه',
      dastgahName: 'نسخهٔ آزمایشی',
      shomare: 'APP-' + fa('12'),
      tarikh: fa('1402/12/11'),
      saat: fa('11:30'),
      plate: fa('12ب34567'),
      maghsad: 'انبار ۲',
      cancelled: true,
      cancelReason: 'اشتباه',
      template: 'a4',
    });
  });

  it('prefers the destination name, and leaves empty texts empty', () => {
    const view = buildReceiptView(
      weighedTicket({ address: 'انبار', noeKhodro: null, yaddasht: null, tarikh: 'not a time' }),
      receiptContext({ maghsadName: 'کارخانه', karbarName: '' }),
    );
    expect([view.maghsad, view.noeKhodro, view.yaddasht, view.cancelled, view.cancelReason, view.tarikh, view.saat]).toEqual([
      'کارخانه', '', '', false, '', kMissing, kMissing,
    ]);
  });
});

describe('receipt formatting helpers', () => {
  it.each<[string | null | undefined, string]>([
    ['12.500', `${fa('12')}\u066b${fa('5')}`],
    ['1234567.250', `${fa('1,234,567')}\u066b${fa('25')}`],
    ['7.0', fa('7')],
    ['', fa('0')],
    [null, fa('0')],
  ])('formatQuantity(%j)', (value, expected) => {
    expect(formatQuantity(value)).toBe(expected);
  });

  it.each<[string | null | undefined, boolean]>([
    ['0', false], ['0.00', false], ['0.5', false], ['', false], [null, false], ['1', true], ['10.5', true], ['-3', true],
  ])('hasWholeAmount(%j) is %s', (value, expected) => {
    expect(hasWholeAmount(value)).toBe(expected);
  });

  it('reads dates and times in a given zone, and in the local one for an unknown zone', () => {
    expect([receiptDate(kT1, 'UTC'), receiptTime(kT1, 'UTC')]).toEqual([fa('1402/12/11'), fa('08:10')]);
    expect([receiptDate(kT1, 'Not/AZone'), receiptTime(kT1, 'Not/AZone')]).toEqual([fa('1402/12/11'), fa('11:40')]);
  });
});
