import { trimWhiteSpace } from '../shared/white-space';
import { kInvalidAmount, kInvalidWholeNumber } from './texts';

/**
 * An exact decimal: `unscaled` × 10^−`scale`. Equal values may carry different scales (1.50 is
 * (150n, 2), 1.5 is (15n, 1)); every operation brings both operands to the larger scale first.
 */
export interface Decimal {
  readonly unscaled: bigint;
  readonly scale: number;
}

/** A refusal of `normalizeAmount` or `decimalFromWhole`, carrying the operator's message. */
export class DecimalError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'DecimalError';
  }
}

/** The largest magnitude a whole-kilogram number may have (2^53 − 1). */
export const kMaxWhole = Number.MAX_SAFE_INTEGER;

/** Zero at scale 0. */
export const kDecimalZero: Decimal = { unscaled: 0n, scale: 0 };
const kNumberPattern = /^([+-]?)([0-9]*)(?:\.([0-9]+))?$/;

function pow10(n: number): bigint {
  return 10n ** BigInt(n);
}

function abs(n: bigint): bigint {
  return n < 0n ? -n : n;
}

function checkScale(scale: number): void {
  if (!Number.isInteger(scale) || scale < 0) throw new RangeError(`invalid decimal scale ${scale}`);
}

/** Makes a decimal from an unscaled integer and a scale. */
export function decimal(unscaled: bigint, scale = 0): Decimal {
  checkScale(scale);
  return { unscaled, scale };
}

/** Brings a value to a scale not below its own by appending zeros. */
function widen(d: Decimal, scale: number): bigint {
  return d.unscaled * pow10(scale - d.scale);
}

/** Divides two integers, rounding half away from zero. */
function divRound(numerator: bigint, denominator: bigint): bigint {
  if (denominator === 0n) throw new RangeError('decimal division by zero');
  const r = abs(numerator);
  const n = abs(denominator);
  const magnitude = (2n * r + n) / (2n * n);
  return numerator < 0n !== denominator < 0n ? -magnitude : magnitude;
}

/**
 * Reads a decimal text as the operator or the server writes it: white space around it (every
 * Unicode White_Space character, U+0085 included, and U+FEFF) is ignored, Persian and Arabic-Indic
 * digits count as Latin ones, "٫" is the decimal point, and "٬" and "," group digits.
 * Returns null when the text is not a number (empty, a lone sign or point, "5.", "1e3").
 */
export function parseDecimal(text: string | null | undefined): Decimal | null {
  if (typeof text !== 'string') return null;
  let mapped = '';
  for (const ch of trimWhiteSpace(text, true)) {
    const code = ch.codePointAt(0)!;
    if (code >= 0x06f0 && code <= 0x06f9) mapped += String.fromCharCode(0x30 + code - 0x06f0);
    else if (code >= 0x0660 && code <= 0x0669) mapped += String.fromCharCode(0x30 + code - 0x0660);
    else if (code === 0x066b) mapped += '.';
    else if (code === 0x066c || ch === ',') continue;
    else mapped += ch;
  }
  const match = kNumberPattern.exec(mapped);
  if (!match) return null;
  const [, sign, whole, fraction = ''] = match;
  if (whole.length === 0 && fraction.length === 0) return null;
  const magnitude = BigInt((whole + fraction) || '0');
  return { unscaled: sign === '-' ? -magnitude : magnitude, scale: fraction.length };
}

/**
 * Writes a decimal as text in Latin digits with "." and no grouping. With a scale the text carries
 * exactly that many fractional digits (rounding half away from zero); without one it is the
 * canonical text, with no trailing fractional zeros.
 */
export function formatDecimal(d: Decimal, scale?: number): string {
  let value = d;
  if (scale === undefined) {
    value = stripZeros(d);
  } else {
    checkScale(scale);
    value = scale < d.scale ? rescale(d, scale) : { unscaled: widen(d, scale), scale };
  }
  const digits = abs(value.unscaled).toString().padStart(value.scale + 1, '0');
  const sign = value.unscaled < 0n ? '-' : '';
  if (value.scale === 0) return sign + digits;
  const point = digits.length - value.scale;
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

function stripZeros(d: Decimal): Decimal {
  let { unscaled, scale } = d;
  while (scale > 0 && unscaled % 10n === 0n) {
    unscaled /= 10n;
    scale -= 1;
  }
  return { unscaled, scale };
}

/** True when the value is below zero. */
export function isNegative(d: Decimal): boolean {
  return d.unscaled < 0n;
}

/** True when the value is zero, at any scale. */
export function isZero(d: Decimal): boolean {
  return d.unscaled === 0n;
}

/** The canonical text of an amount; throws a DecimalError with "مبلغ نامعتبر است" when it does not parse. */
export function normalizeAmount(text: string): string {
  const d = parseDecimal(text);
  if (d === null) throw new DecimalError(kInvalidAmount);
  return formatDecimal(d);
}

/**
 * The decimal of a whole number within ±(2^53 − 1); throws a DecimalError with
 * "عدد صحیح نامعتبر است" for a fraction, a number out of that range or anything that is not a number.
 */
export function decimalFromWhole(n: number): Decimal {
  if (typeof n !== 'number' || !Number.isInteger(n) || Math.abs(n) > kMaxWhole) {
    throw new DecimalError(kInvalidWholeNumber);
  }
  return { unscaled: BigInt(n), scale: 0 };
}

/** True when `n` is a whole number within the whole-kilogram range. */
export function isWholeKg(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && Math.abs(n) <= kMaxWhole;
}

/** −1, 0 or 1 as a is below, equal to or above b. */
export function compare(a: Decimal, b: Decimal): -1 | 0 | 1 {
  const scale = Math.max(a.scale, b.scale);
  const x = widen(a, scale);
  const y = widen(b, scale);
  return x < y ? -1 : x > y ? 1 : 0;
}

/** a + b at the larger of the two scales. */
export function add(a: Decimal, b: Decimal): Decimal {
  const scale = Math.max(a.scale, b.scale);
  return { unscaled: widen(a, scale) + widen(b, scale), scale };
}

/** a − b at the larger of the two scales. */
export function subtract(a: Decimal, b: Decimal): Decimal {
  const scale = Math.max(a.scale, b.scale);
  return { unscaled: widen(a, scale) - widen(b, scale), scale };
}

/** a × b; the scales add. */
export function multiply(a: Decimal, b: Decimal): Decimal {
  return { unscaled: a.unscaled * b.unscaled, scale: a.scale + b.scale };
}

/**
 * a ÷ b carried to `scale` fractional digits and rounded half away from zero. Dividing by zero is a
 * bug of the caller and throws a RangeError.
 */
export function divide(a: Decimal, b: Decimal, scale: number): Decimal {
  checkScale(scale);
  if (b.unscaled === 0n) throw new RangeError('decimal division by zero');
  const k = scale + b.scale - a.scale;
  const quotient =
    k >= 0 ? divRound(a.unscaled * pow10(k), b.unscaled) : divRound(a.unscaled, b.unscaled * pow10(-k));
  return { unscaled: quotient, scale };
}

/** The value at a smaller scale, rounded half away from zero; a larger scale appends zeros. */
export function rescale(d: Decimal, scale: number): Decimal {
  checkScale(scale);
  if (scale >= d.scale) return { unscaled: widen(d, scale), scale };
  return { unscaled: divRound(d.unscaled, pow10(d.scale - scale)), scale };
}

/** The greatest whole number not above the value (−1.5 gives −2), at scale 0. */
export function floor(d: Decimal): Decimal {
  if (d.scale === 0) return d;
  const unit = pow10(d.scale);
  let whole = d.unscaled / unit;
  if (d.unscaled < 0n && whole * unit !== d.unscaled) whole -= 1n;
  return { unscaled: whole, scale: 0 };
}

/** True when the value has no non-zero fractional digit. */
export function isWhole(d: Decimal): boolean {
  return d.scale === 0 || d.unscaled % pow10(d.scale) === 0n;
}

/**
 * The decimal of a value received from elsewhere (a server row): a decimal text or a finite number;
 * null for anything else. Numbers are read from their shortest decimal form, never from binary.
 */
export function decimalFromValue(value: unknown): Decimal | null {
  if (typeof value === 'string') return parseDecimal(value);
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const text = String(value);
  const exp = /^(-?)([0-9]+)(?:\.([0-9]+))?e([+-][0-9]+)$/.exec(text);
  if (!exp) return parseDecimal(text);
  const [, sign, whole, fraction = '', power] = exp;
  const mantissa: Decimal = { unscaled: BigInt(sign + whole + fraction), scale: fraction.length };
  const shift = Number(power);
  return shift >= 0
    ? { unscaled: mantissa.unscaled * pow10(shift), scale: mantissa.scale }
    : { unscaled: mantissa.unscaled, scale: mantissa.scale - shift };
}
