// The receipt's view model: one ticket and what the workspace knows around it, turned into flat,
// fully formatted texts in Persian digits. Pure: nothing here keeps state or fails; a missing value
// prints as "—".
import { formatDate, formatInteger, formatTime, kMissing, toPersianDigits } from '../shared/format';
import type { Barname } from '../tickets/barname';
import * as texts from './texts';

/** What the workspace supplies beside the ticket; every text may be empty. */
export interface ReceiptContext {
  companyName: string;
  /** Second header line: the workspace's demo warning for demo tickets, else empty. */
  dastgahName: string;
  karbarName: string;
  customerName: string;
  kalaName: string;
  /** Unit label printed after the quantity ("تن", "متر مکعب"), or empty. */
  vahedLabel: string;
  maghsadName: string;
  ranandeName: string;
  /** Name printed for a walk-in (cash) buyer. */
  walkInName: string;
  /** Id of the cash customer from the weighbridge settings. */
  naghdiId: string | null;
  /** "thermal", "a4" or "a5" (the print service gives anything else the A5 layout). */
  template: string;
  /** IANA time zone for dates and times; absent means the computer's own. */
  timeZone?: string;
}

/** One weighing as printed. */
export interface ReceiptWeighing {
  kg: string;
  date: string;
  time: string;
  manual: boolean;
}

/** A priced line under the unit price. */
export interface ReceiptMoneyLine {
  label: string;
  amount: string;
}

/** The receipt as printed, every value already formatted. */
export interface ReceiptView {
  title: string;
  companyName: string;
  dastgahName: string;
  shomare: string;
  tarikh: string;
  saat: string;
  plate: string;
  driver: string;
  noeKhodro: string;
  customer: string;
  kala: string;
  maghsad: string;
  por: ReceiptWeighing;
  khali: ReceiptWeighing;
  vaznKhales: string;
  meghdar: string;
  mablaghVahed: string;
  moneyLines: ReceiptMoneyLine[];
  jam: string;
  daryafti: string;
  settlement: string;
  karbarName: string;
  yaddasht: string;
  cancelled: boolean;
  cancelReason: string;
  template: string;
}

function withZone<T>(format: (timeZone?: string) => T, timeZone?: string): T {
  try {
    return format(timeZone);
  } catch {
    // A zone name the platform does not know falls back to the computer's own zone.
    return format(undefined);
  }
}

/** The Jalali date of an instant, year/month/day in Persian digits; "—" when missing or invalid. */
export function receiptDate(iso: string | null | undefined, timeZone?: string): string {
  return withZone((zone) => formatDate(iso, zone), timeZone);
}

/** The 24-hour time of an instant as hours:minutes in Persian digits; "—" when missing or invalid. */
export function receiptTime(iso: string | null | undefined, timeZone?: string): string {
  return withZone((zone) => formatTime(iso, zone), timeZone);
}

/** A quantity without trailing fractional zeros, grouped, with "٫" before a fraction: 12.500 → ۱۲٫۵. */
export function formatQuantity(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return formatInteger(0);
  const point = text.indexOf('.');
  const whole = point >= 0 ? text.slice(0, point) : text;
  const fraction = point >= 0 ? text.slice(point + 1).replace(/0+$/, '') : '';
  if (fraction === '') return formatInteger(whole);
  return `${formatInteger(whole)}\u066b${toPersianDigits(fraction)}`;
}

/** Whether an amount is worth a line: its whole part holds a digit other than 0 (0.5 does not). */
export function hasWholeAmount(text: string | null | undefined): boolean {
  if (typeof text !== 'string' || text === '') return false;
  const point = text.indexOf('.');
  return /[1-9]/.test(point >= 0 ? text.slice(0, point) : text);
}

/** One weighing: its weight, date and time, and whether it was typed by hand. */
export function weighingLine(
  kg: number | null | undefined,
  time: string | null | undefined,
  source: string | null | undefined,
  timeZone?: string,
): ReceiptWeighing {
  return {
    kg: kg === null || kg === undefined ? kMissing : formatInteger(kg),
    date: receiptDate(time, timeZone),
    time: receiptTime(time, timeZone),
    manual: source === 'dasti',
  };
}

function text(value: string | null | undefined): string {
  return typeof value === 'string' ? value : '';
}

function fullAndEmpty(t: Barname, timeZone?: string): { por: ReceiptWeighing; khali: ReceiptWeighing } {
  const first = weighingLine(t.vaznAval, t.zamanAval, t.manbaAval, timeZone);
  if (t.ravesh === 'tak_marhale') {
    const reference = t.vaznKhaliMarja;
    return {
      por: first,
      khali: {
        kg: reference === null || reference === undefined ? kMissing : formatInteger(reference),
        date: kMissing,
        time: kMissing,
        manual: false,
      },
    };
  }
  const second = weighingLine(t.vaznDovom, t.zamanDovom, t.manbaDovom, timeZone);
  const noSecond = t.vaznDovom === null || t.vaznDovom === undefined;
  if (noSecond || (t.vaznAval ?? 0) >= (t.vaznDovom as number)) return { por: first, khali: second };
  return { por: second, khali: first };
}

function customerLine(t: Barname, ctx: ReceiptContext): string {
  const typed = text(t.namKharidar);
  const cash = t.moshtariId === null || t.moshtariId === undefined || t.moshtariId === '' || t.moshtariId === ctx.naghdiId;
  if (cash) return typed !== '' ? typed : ctx.walkInName;
  if (ctx.customerName !== '') return ctx.customerName;
  return typed !== '' ? typed : ctx.walkInName;
}

function moneyLines(t: Barname): ReceiptMoneyLine[] {
  const lines: ReceiptMoneyLine[] = [];
  if (hasWholeAmount(t.takhfif)) {
    lines.push({
      label: t.takhfifNoe === 'darsadi' ? texts.kDiscountPercent : texts.kDiscount,
      amount: formatInteger(t.takhfif),
    });
  }
  if (hasWholeAmount(t.maliatDarsad)) lines.push({ label: texts.kTaxPercent, amount: toPersianDigits(t.maliatDarsad) });
  if (hasWholeAmount(t.haghTozin)) lines.push({ label: texts.kWeighingFee, amount: formatInteger(t.haghTozin) });
  if (hasWholeAmount(t.kerayehMoshtari)) {
    lines.push({ label: texts.kCustomerFreight, amount: formatInteger(t.kerayehMoshtari) });
  }
  return lines;
}

/** The receipt of one ticket, every value formatted for printing. */
export function buildReceiptView(t: Barname, ctx: ReceiptContext): ReceiptView {
  const zone = ctx.timeZone;
  const { por, khali } = fullAndEmpty(t, zone);
  const plate = text(t.plaqueRaw) !== '' ? text(t.plaqueRaw) : text(t.plaqueNormal);
  return {
    title: texts.kTitle,
    companyName: ctx.companyName,
    dastgahName: ctx.dastgahName,
    shomare: toPersianDigits(t.shomare),
    tarikh: receiptDate(t.tarikh, zone),
    saat: receiptTime(t.tarikh, zone),
    plate: toPersianDigits(plate),
    driver: ctx.ranandeName,
    noeKhodro: text(t.noeKhodro),
    customer: customerLine(t, ctx),
    kala: ctx.kalaName,
    maghsad: ctx.maghsadName !== '' ? ctx.maghsadName : text(t.address),
    por,
    khali,
    vaznKhales: t.vaznKhales === null || t.vaznKhales === undefined ? kMissing : formatInteger(t.vaznKhales),
    meghdar: `${formatQuantity(t.meghdar)} ${ctx.vahedLabel}`.trim(),
    mablaghVahed: formatInteger(t.mablaghVahed),
    moneyLines: moneyLines(t),
    jam: formatInteger(t.jam),
    daryafti: formatInteger(t.daryafti),
    settlement: t.noeTasviye === 'nesie' ? texts.kSettlementNesie : texts.kSettlementNaghdi,
    karbarName: ctx.karbarName,
    yaddasht: text(t.yaddasht),
    cancelled: t.status === 'batel',
    cancelReason: text(t.cancelReason),
    template: ctx.template,
  };
}
