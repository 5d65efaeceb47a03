import { noPermissions } from '../../cloud/api-types';
import { kNoQuickPaymentPermission, kNoQuickReceiptPermission } from '../../tickets/texts';
import { kKala, kalaTanzim, openTicket, weighedTicket } from '../../../testing/ticket-fixtures';
import {
  balanceView,
  formPerms,
  kalaChoices,
  kalaNameOf,
  kalaTanzimByKala,
  moneyChange,
  moneyFieldAccess,
  moneyFieldLocked,
  percentChange,
  pricePreview,
  textChange,
  vahedLabelOf,
} from './form-rules';
import * as T from './texts';

describe('field changes', () => {
  it.each<[string, string, string | null, boolean, string]>([
    ['grouped Persian digits store the digits', '۱,۲۰۰', '0', true, '1200'],
    ['emptied field stores zero', '', '1200', true, '0'],
    ['letters and signs are dropped', '12a-3', '0', true, '123'],
    ['a typed minus is dropped, not kept as a sign', '-5000', '0', true, '5000'],
    ['Arabic-Indic digits', '\u0665\u0660', '0', true, '50'],
    ['the same amount is not stored', '۱,۲۰۰', '1200', false, '1200'],
    ['a missing amount counts as zero', '0', null, false, '0'],
    ['leading zeros do not make a new amount', '00120', '120', false, '120'],
  ])('money: %s', (_name, typed, stored, store, value) => {
    expect(moneyChange(typed, stored)).toEqual({ store, value });
  });

  it.each<[string, string, string | null, boolean, string]>([
    ['Persian decimal point', '۹٫۵', '0', true, '9.5'],
    ['Latin point', '9.5', '9', true, '9.5'],
    ['the same value written longer', '9.50', '9.5', false, '9.5'],
    ['nothing left gives zero', 'x', '9', true, '0'],
    ['only the first Persian point counts', '1٫2٫3', '0', true, '1.23'],
  ])('percent: %s', (_name, typed, stored, store, value) => {
    expect(percentChange(typed, stored)).toEqual({ store, value });
  });

  it.each<[string, string, string | null, boolean, string | null]>([
    ['trimmed', '  Scania ', null, true, 'Scania'],
    ['empty is null', '   ', 'old', true, null],
    ['same as stored', 'Scania', 'Scania', false, 'Scania'],
    ['empty and missing are the same', '', null, false, null],
  ])('text: %s', (_name, typed, stored, store, value) => {
    expect(textChange(typed, stored)).toEqual({ store, value });
  });
});

describe('money field access', () => {
  it('gives the reasons without the permissions', () => {
    expect(moneyFieldAccess({ daryaft: false, pardakht: true })).toEqual({
      daryafti: { enabled: false, reason: kNoQuickReceiptPermission },
      pardakhtiKamyon: { enabled: true, reason: '' },
    });
    expect(formPerms({ ...noPermissions, pardakht: false, vaznDasti: true }).pardakhtiKamyon.reason).toBe(kNoQuickPaymentPermission);
  });

  it.each<[string, boolean, string | null, boolean]>([
    ['without permission, zero', false, '0', true],
    ['without permission, empty', false, null, true],
    ['without permission, a positive amount stays editable to clear it', false, '5000', false],
    ['with permission', true, '0', false],
  ])('locked: %s', (_name, enabled, stored, locked) => {
    expect(moneyFieldLocked({ enabled, reason: '' }, stored)).toBe(locked);
  });
});

describe('pricePreview', () => {
  const setting = kalaTanzim();
  it('shows nothing before the weighings it needs', () => {
    expect(pricePreview(openTicket(), setting).khales).toBeNull();
    expect(pricePreview(openTicket({ vaznAval: 30000 }), setting).khales).toBeNull();
    expect(pricePreview(openTicket({ vaznAval: 30000, ravesh: 'tak_marhale' }), setting).khales).toBeNull();
    expect(pricePreview(null, setting).calc).toBeNull();
  });

  it('gives the same net weight whichever weighing is heavier', () => {
    const a = pricePreview(weighedTicket({ vaznAval: 38650, vaznDovom: 14200 }), setting);
    const b = pricePreview(weighedTicket({ vaznAval: 14200, vaznDovom: 38650 }), setting);
    expect(a.khales).toBe(24450);
    expect(b).toEqual(a);
    expect(a.calc?.meghdar).toBe('24.450');
  });

  it('weighs one step against the reference empty weight', () => {
    const p = pricePreview(weighedTicket({ ravesh: 'tak_marhale', vaznDovom: null, vaznKhaliMarja: 12000, vaznAval: 30000 }), setting);
    expect([p.khali, p.por, p.khales]).toEqual([12000, 30000, 18000]);
  });

  it('prices only with the setting of the ticket goods', () => {
    expect(pricePreview(weighedTicket(), kalaTanzim({ kalaId: 'other' })).calc).toBeNull();
    expect(pricePreview(weighedTicket({ kalaId: null }), setting).calc).toBeNull();
    expect(pricePreview(weighedTicket(), null).khales).toBe(24450);
  });

  it('shows a refusal of the price as the warning, keeping the weights', () => {
    const p = pricePreview(weighedTicket({ vaznDovom: 38650 }), setting);
    expect(p.khales).toBe(0);
    expect(p.calc).toBeNull();
    expect(p.error).not.toBe('');
  });
});

describe('balanceView', () => {
  it.each<[string, string | null, ReturnType<typeof balanceView>]>([
    ['owes', '1500000', { amount: '1500000', side: 'bedehkar' }],
    ['is owed', '-250.50', { amount: '250.5', side: 'bestankar' }],
    ['even', '0.00', { amount: '0', side: 'tasvie' }],
    ['unreadable', 'abc', null],
    ['missing', null, null],
  ])('%s', (_name, mande, view) => {
    expect(balanceView(mande)).toEqual(view);
  });
});

describe('goods for the form', () => {
  const kala = [
    { id: 'k2', name: 'Sand', code: '200' },
    { id: 'k1', name: 'Gravel', code: '100' },
    { id: 'k3', name: 'Old', code: '300', deleted: true },
    { id: 'k4', name: 'Clay', code: '400' },
  ];
  it('keeps one setting per goods, the first by id, and offers only goods with one', () => {
    const tanzim = kalaTanzimByKala([
      kalaTanzim({ id: 't9', kalaId: 'k1', vahed: 'metr_mokaab' }),
      kalaTanzim({ id: 't1', kalaId: 'k1', vahed: 'ton' }),
      kalaTanzim({ id: 't2', kalaId: 'k2', vahed: 'ton' }),
      kalaTanzim({ id: 't3', kalaId: 'k4', deleted: true }),
      kalaTanzim({ id: 't4', kalaId: 'k3' }),
    ]);
    expect(tanzim.get('k1')?.id).toBe('t1');
    expect(vahedLabelOf(tanzim.get('k1'))).toBe(T.kVahedTon);
    expect(kalaChoices(kala, tanzim).map((k) => k.id)).toEqual(['k1', 'k2']);
  });

  it('names the ticket goods, deleted ones too', () => {
    expect(kalaNameOf(kala, 'k3')).toBe('Old');
    expect(kalaNameOf(kala, 'missing')).toBe(T.kUnknownKala);
    expect(kalaNameOf(kala, null)).toBe('');
    expect(vahedLabelOf(kalaTanzim({ vahed: 'metr_mokaab', kalaId: kKala }))).toBe(T.kVahedMetrMokaab);
    expect(vahedLabelOf(null)).toBe('');
  });
});
