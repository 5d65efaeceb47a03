// How the interface shows numbers, weights, amounts, dates and times: Persian digits, "," grouping of
// the whole part, Jalali dates and the 24-hour time in the computer's time zone. Pure functions.

/** Stands for a missing value. */
export const kMissing = '\u2014';

const kPersianZero = 0x06f0;
const kArabicIndicZero = 0x0660;

/** The value's text with each Latin digit written as a Persian digit; null and undefined give "". */
export function toPersianDigits(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[0-9]/g, (d) => String.fromCharCode(kPersianZero + d.charCodeAt(0) - 0x30));
}

/** The text with each Persian and Arabic-Indic digit written as a Latin digit; nothing else changes. */
export function toLatinDigits(text: string): string {
  return text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (d) => {
    const code = d.charCodeAt(0);
    const zero = code >= kPersianZero ? kPersianZero : kArabicIndicZero;
    return String.fromCharCode(0x30 + code - zero);
  });
}

/**
 * The whole part of a number or decimal text, grouped in threes by "," and in Persian digits, with
 * a leading "-" when negative. The fraction is dropped, not rounded; a missing or empty value gives "۰".
 */
export function formatInteger(value: number | string | null | undefined): string {
  if (value === null || value === undefined || value === '') return toPersianDigits(0);
  let text = String(value);
  const negative = text.startsWith('-');
  if (negative) text = text.slice(1);
  const point = text.indexOf('.');
  let whole = point >= 0 ? text.slice(0, point) : text;
  if (whole === '') whole = '0';
  return (negative ? '-' : '') + toPersianDigits(groupThousands(whole));
}

/** Inserts "," before every group of three characters counted from the right. */
function groupThousands(whole: string): string {
  const chars = Array.from(whole);
  let out = '';
  chars.forEach((ch, i) => {
    if (i > 0 && (chars.length - i) % 3 === 0) out += ',';
    out += ch;
  });
  return out;
}

/**
 * What the operator typed into a money field, regrouped while typing: whole rials only, so every
 * character but the digits is dropped; a leading "-" stays.
 */
export function formatMoneyInput(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return '';
  const latin = toLatinDigits(text);
  const negative = latin.startsWith('-');
  const digits = latin.replace(/[^0-9]/g, '');
  if (digits === '') return negative ? '-' : '';
  return (negative ? '-' : '') + formatInteger(digits);
}

/** Whole kilograms grouped in Persian digits, or "—" when there is no weight. */
export function formatKg(kg: number | string | null | undefined): string {
  if (kg === null || kg === undefined) return kMissing;
  return formatInteger(kg);
}

function instantOf(iso: string | null | undefined): Date | null {
  if (typeof iso !== 'string' || iso === '') return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

function part(parts: Intl.DateTimeFormatPart[], type: Intl.DateTimeFormatPartTypes, width: number): string {
  const value = parts.find((p) => p.type === type)?.value ?? '';
  return toPersianDigits(toLatinDigits(value).padStart(width, '0'));
}

const kTimeOptions: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
const kDateOptions: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' };

/**
 * The formatters made so far, by kind and time zone: making one costs far more than formatting with
 * it, and lists format an instant or two a row. The computer's own zone is kept with the UTC offset
 * it had when its formatter was made, so a change of the zone makes a new one.
 */
const formatters = new Map<string, { offset: number; format: Intl.DateTimeFormat }>();

function formatter(locale: string, options: Intl.DateTimeFormatOptions, timeZone?: string): Intl.DateTimeFormat {
  const key = `${locale} ${timeZone ?? ''}`;
  const offset = timeZone === undefined ? new Date().getTimezoneOffset() : 0;
  const known = formatters.get(key);
  if (known !== undefined && known.offset === offset) return known.format;
  // An unknown zone throws here, before anything is kept.
  const format = new Intl.DateTimeFormat(locale, { ...options, timeZone });
  formatters.set(key, { offset, format });
  return format;
}

function timeOf(date: Date, timeZone?: string): string {
  const parts = formatter('fa-IR', kTimeOptions, timeZone).formatToParts(date);
  return `${part(parts, 'hour', 2)}:${part(parts, 'minute', 2)}`;
}

function dateOf(date: Date, timeZone?: string): string {
  const parts = formatter('fa-IR-u-ca-persian', kDateOptions, timeZone).formatToParts(date);
  return `${part(parts, 'year', 1)}/${part(parts, 'month', 2)}/${part(parts, 'day', 2)}`;
}

/** The Jalali date and the 24-hour time of an instant in local time, as ۱۴۰۲/۰۹/۲۲ ۱۴:۰۵; "—" when invalid. */
export function formatDateTime(iso: string | null | undefined): string {
  const date = instantOf(iso);
  return date === null ? kMissing : `${dateOf(date)} ${timeOf(date)}`;
}

/**
 * The Jalali date of an instant as year/month/day in Persian digits, in `timeZone` (an IANA name) or
 * local time when it is absent; "—" when invalid.
 */
export function formatDate(iso: string | null | undefined, timeZone?: string): string {
  const date = instantOf(iso);
  return date === null ? kMissing : dateOf(date, timeZone);
}

/** The 24-hour time of an instant as hours:minutes in Persian digits, in `timeZone` or local time; "—" when invalid. */
export function formatTime(iso: string | null | undefined, timeZone?: string): string {
  const date = instantOf(iso);
  return date === null ? kMissing : timeOf(date, timeZone);
}
