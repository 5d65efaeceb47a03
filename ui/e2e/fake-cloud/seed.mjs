// The fake accounting server's data: two weighbridge companies (and a third, disabled one) with fiscal
// years, goods with units and tax, goods weighbridge settings, customers with the walk-in buyer,
// vehicles with reference empty weights, destinations and the weighbridge settings. Ids of rows are
// UUIDs made from a name, so every run has the same ones; companies and fiscal years have numbers.
import { createHash } from 'node:crypto';

/** A UUID (version 4 layout) that always comes out the same for `name`. */
export function stableUuid(name) {
  const hex = createHash('sha1').update(name).digest('hex');
  const variant = ((parseInt(hex[16], 16) & 0x3) | 0x8).toString(16);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${variant}${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

const kSeedTime = Date.UTC(2026, 0, 10, 8, 0, 0);
const at = (minutes) => new Date(kSeedTime + minutes * 60_000).toISOString();

/** Users: password, display name and, per company, whether they may use the app and with what rights. */
export function seedUsers() {
  const all = { barnameCreate: true, vaznDasti: true, vaznKhali: true, gheymat: true, tanzimDastgah: true, daryaft: true, pardakht: true };
  return {
    operator: {
      id: stableUuid('user:operator'),
      password: 'baskool-1404',
      name: 'رضا محمدی',
      companies: {
        101: { can: { ...all, vaznDasti: false, gheymat: false, tanzimDastgah: false, pardakht: false } },
        102: { app: false },
        103: {},
      },
    },
    modir: {
      id: stableUuid('user:modir'),
      password: 'modir-1404',
      name: 'مریم کاظمی',
      companies: { 101: { can: all }, 102: { can: all } },
    },
  };
}

function company101() {
  const id = (kind, name) => stableUuid(`101:${kind}:${name}`);
  const naghdi = id('customer', 'naghdi');
  const customers = [
    { id: naghdi, code: '1', name: 'مشتری نقدی', mobile: '', saghfEtebar: '0', activeMablaghHamkar: false, mande: '0' },
    { id: id('customer', 'omran'), code: '1024', name: 'شرکت عمران پارس', mobile: '09121234567', saghfEtebar: '500000000', activeMablaghHamkar: true, mande: '-12500000' },
    { id: id('customer', 'karimi'), code: '2051', name: 'حسن کریمی', mobile: '09351112233', saghfEtebar: '0', activeMablaghHamkar: false, mande: '0' },
    { id: id('customer', 'ahmadi'), code: '2052', name: 'مهدی احمدی', mobile: '09194445566', saghfEtebar: '20000000', activeMablaghHamkar: false, mande: '3500000' },
    { id: id('customer', 'sazeh'), code: '1031', name: 'سازه گستر البرز', mobile: '02634567890', saghfEtebar: '250000000', activeMablaghHamkar: true, mande: null },
  ];
  const kala = [
    { id: id('kala', 'shen'), code: '101', name: 'شن بادامی', vahedName: 'تن', sellPrice: '1250000', hamkarPrice: '1180000', darsadeMaliat: 10 },
    { id: id('kala', 'maseh'), code: '102', name: 'ماسه شسته', vahedName: 'تن', sellPrice: '980000', hamkarPrice: '920000', darsadeMaliat: 10 },
    { id: id('kala', 'laseh'), code: '103', name: 'سنگ لاشه', vahedName: 'تن', sellPrice: '650000', hamkarPrice: null, darsadeMaliat: 0 },
    { id: id('kala', 'beton'), code: '201', name: 'بتن آماده C25', vahedName: 'متر مکعب', sellPrice: '28500000.50', hamkarPrice: '27000000', darsadeMaliat: 9 },
  ];
  const kalaTanzim = [
    { id: id('tanzim', 'shen'), kalaId: kala[0].id, vahed: 'ton', chegaliKgM3: null, mablaghVahed: '1250000', hamkarPrice: '1180000', sellPrice: '1250000' },
    { id: id('tanzim', 'maseh'), kalaId: kala[1].id, vahed: 'ton', chegaliKgM3: null, mablaghVahed: '980000', hamkarPrice: '920000', sellPrice: '980000' },
    { id: id('tanzim', 'laseh'), kalaId: kala[2].id, vahed: 'ton', chegaliKgM3: null, mablaghVahed: '650000', hamkarPrice: null, sellPrice: '650000' },
    { id: id('tanzim', 'beton'), kalaId: kala[3].id, vahed: 'metr_mokaab', chegaliKgM3: 2400, mablaghVahed: '28500000.50', hamkarPrice: '27000000', sellPrice: '28500000.50' },
  ];
  const khodro = [
    { id: id('khodro', '1'), plaque: '12ع34567', plaqueNormal: '12ع34567', noeKarbari: 'کامیون کمپرسی', ranandeCustomerId: customers[2].id, ranandeName: 'حسن کریمی', khaliVaznKg: 14200, khaliExpiresAt: '2026-12-31T20:30:00.000Z', noeMalekiat: 'melki', malekCustomerId: customers[2].id },
    { id: id('khodro', '2'), plaque: '۴۵ ب ۶۷۸ ایران ۲۱', plaqueNormal: '', noeKarbari: 'تریلی', ranandeCustomerId: customers[3].id, ranandeName: 'مهدی احمدی', khaliVaznKg: 16850, khaliExpiresAt: '2026-03-01T20:30:00.000Z', noeMalekiat: 'estijari', malekCustomerId: customers[1].id },
    { id: id('khodro', '3'), plaque: '73 الف 219 - 68', noeKarbari: 'کامیون ده چرخ', ranandeCustomerId: null, ranandeName: 'علی نوری', khaliVaznKg: null, khaliExpiresAt: null, noeMalekiat: 'melki', malekCustomerId: null },
    { id: id('khodro', '4'), plaque: '36ج51278', plaqueNormal: '36ج51278', noeKarbari: 'میکسر', ranandeCustomerId: null, ranandeName: '', khaliVaznKg: 11900, khaliExpiresAt: '2027-06-30T20:30:00.000Z', noeMalekiat: 'sherkati', malekCustomerId: customers[4].id },
  ];
  const maghsad = [
    { id: id('maghsad', 'pardis'), name: 'پروژه مسکن پردیس' },
    { id: id('maghsad', 'beton-shargh'), name: 'کارخانه بتن شرق' },
    { id: id('maghsad', 'karaj'), name: 'انبار کرج' },
  ];
  return {
    id: 101,
    name: 'شن و ماسه البرز',
    enabled: true,
    years: [
      { id: 1403, name: 'سال مالی ۱۴۰۳' },
      { id: 1404, name: 'سال مالی ۱۴۰۴' },
    ],
    currentYear: 1404,
    tanzimat: { id: id('tanzimat', 'main'), moshtariNaghdiId: naghdi, sandoughId: id('sandough', 'baskool'), ghalebChap: 'thermal' },
    entities: { kala, customer: customers, ridedurKhodro: khodro, ridedurMaghsad: maghsad, ridedurKalaTanzim: kalaTanzim },
  };
}

function company102() {
  const id = (kind, name) => stableUuid(`102:${kind}:${name}`);
  const naghdi = id('customer', 'naghdi');
  const customers = [
    { id: naghdi, code: '1', name: 'خریدار نقدی', mobile: '', saghfEtebar: '0', activeMablaghHamkar: false, mande: '0' },
    { id: id('customer', 'tehran'), code: '310', name: 'انبوه سازان تهران', mobile: '02155667788', saghfEtebar: '900000000', activeMablaghHamkar: true, mande: '0' },
  ];
  const kala = [
    { id: id('kala', 'ajor'), code: '11', name: 'آجر فشاری', vahedName: 'تن', sellPrice: '4200000', hamkarPrice: '4000000', darsadeMaliat: 10 },
    { id: id('kala', 'sofal'), code: '12', name: 'سفال تیغه', vahedName: 'تن', sellPrice: '3100000', hamkarPrice: null, darsadeMaliat: null },
  ];
  const kalaTanzim = kala.map((k, i) => ({ id: id('tanzim', String(i)), kalaId: k.id, vahed: 'ton', chegaliKgM3: null, mablaghVahed: k.sellPrice, hamkarPrice: k.hamkarPrice, sellPrice: k.sellPrice }));
  const khodro = [
    { id: id('khodro', '1'), plaque: '22د33344', plaqueNormal: '22د33344', noeKarbari: 'خاور', ranandeCustomerId: null, ranandeName: 'کامران صادقی', khaliVaznKg: 6200, khaliExpiresAt: '2026-09-22T20:30:00.000Z', noeMalekiat: 'melki', malekCustomerId: null },
  ];
  const maghsad = [{ id: id('maghsad', 'shahriar'), name: 'کارگاه شهریار' }];
  return {
    id: 102,
    name: 'آجر و سفال تهران',
    enabled: true,
    years: [{ id: 2404, name: 'سال مالی ۱۴۰۴' }],
    currentYear: 2404,
    tanzimat: { id: id('tanzimat', 'main'), moshtariNaghdiId: naghdi, sandoughId: id('sandough', 'main'), ghalebChap: 'a5' },
    entities: { kala, customer: customers, ridedurKhodro: khodro, ridedurMaghsad: maghsad, ridedurKalaTanzim: kalaTanzim },
  };
}

/** A fresh copy of every company, each row given a change time. */
export function seedCompanies() {
  const companies = [company101(), company102(), { id: 103, name: 'معدن شماره ۲', enabled: false, years: [], currentYear: null, tanzimat: null, entities: {} }];
  for (const company of companies) {
    let minute = 0;
    if (company.tanzimat) company.tanzimat.updatedAt = at(minute++);
    for (const rows of Object.values(company.entities)) for (const row of rows) row.updatedAt = at(minute++);
  }
  return companies;
}
