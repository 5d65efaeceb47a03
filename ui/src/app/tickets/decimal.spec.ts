import {
  Decimal,
  DecimalError,
  add,
  compare,
  decimal,
  decimalFromValue,
  decimalFromWhole,
  divide,
  floor,
  formatDecimal,
  isNegative,
  isWhole,
  multiply,
  normalizeAmount,
  parseDecimal,
  rescale,
  subtract,
} from './decimal';
import { kInvalidAmount, kInvalidWholeNumber } from './texts';

function text(d: Decimal | null): string | null {
  return d === null ? null : `${d.unscaled}e-${d.scale}`;
}

describe('parseDecimal', () => {
  it.each<[string, string, string | null]>([
    ['Persian digits with Arabic grouping and point', '۱۲٬۳۴۵٫۵', '123455e-1'],
    ['Arabic-Indic digits', '٠٫٢٥', '25e-2'],
    ['comma grouping with spaces around', '  1,000 \n', '1000e-0'],
    ['trailing zeros keep their scale', '1.50', '150e-2'],
    ['leading point', '.5', '5e-1'],
    ['plus sign', '+7', '7e-0'],
    ['minus zero is zero', '-0', '0e-0'],
    ['negative fraction', '-0.005', '-5e-3'],
    ['byte order mark and no-break space trimmed', '\ufeff\u00a012\u3000', '12e-0'],
    ['next-line character trimmed', '\u008512\u0085', '12e-0'],
    ['huge integer beyond 64 bits', '123456789012345678901234567890', '123456789012345678901234567890e-0'],
    ['empty', '', null],
    ['only white space', ' \t ', null],
    ['lone plus', '+', null],
    ['lone minus', '-', null],
    ['lone point', '.', null],
    ['point without fraction digits', '5.', null],
    ['exponent', '1e3', null],
    ['two points', '1.2.3', null],
    ['sign after digits', '5-', null],
    ['inner space', '1 000', null],
    ['letters', 'abc', null],
    ['sign and point only', '-.', null],
  ])('%s', (_name, input, expected) => {
    expect(text(parseDecimal(input))).toBe(expected);
  });

  it('refuses values that are not text', () => {
    expect(parseDecimal(null)).toBeNull();
    expect(parseDecimal(undefined)).toBeNull();
    expect(parseDecimal(12 as unknown as string)).toBeNull();
  });
});

describe('formatDecimal', () => {
  it.each<[string, Decimal, number | undefined, string]>([
    ['small fraction gets leading zeros', decimal(5n, 3), undefined, '0.005'],
    ['negative half', decimal(-5n, 1), undefined, '-0.5'],
    ['canonical drops trailing zeros', decimal(-50n, 2), undefined, '-0.5'],
    ['canonical whole', decimal(1200n, 2), undefined, '12'],
    ['zero at a scale', decimal(0n, 4), undefined, '0'],
    ['extends to a larger scale', decimal(5n), 3, '5.000'],
    ['rounds half away from zero', decimal(12345n, 4), 3, '1.235'],
    ['rounds negative half away from zero', decimal(-12345n, 4), 3, '-1.235'],
    ['rounds down below half', decimal(12344n, 4), 3, '1.234'],
    ['keeps trailing zeros at a fixed scale', decimal(1234n, 2), 3, '12.340'],
    ['to scale zero', decimal(25n, 1), 0, '3'],
    ['negative rounding to zero gives plain zero', decimal(-4n, 1), 0, '0'],
  ])('%s', (_name, value, scale, expected) => {
    expect(formatDecimal(value, scale)).toBe(expected);
  });

  it('refuses a scale that is not a whole number of digits', () => {
    expect(() => formatDecimal(decimal(1n), -1)).toThrow(RangeError);
    expect(() => formatDecimal(decimal(1n), 1.5)).toThrow(RangeError);
  });
});

describe('normalizeAmount and decimalFromWhole', () => {
  it.each([
    ['-0.50', '-0.5'],
    ['۱۲٬۳۴۵٫۵', '12345.5'],
    [' 1,000 ', '1000'],
    ['-0', '0'],
    ['007.10', '7.1'],
  ])('normalizes %j to %j', (input, expected) => {
    expect(normalizeAmount(input)).toBe(expected);
  });

  it.each(['', '5.', '+', 'abc'])('refuses %j with the amount message', (input) => {
    expect(() => normalizeAmount(input)).toThrow(new DecimalError(kInvalidAmount));
  });

  it.each([
    [0, '0'],
    [-0, '0'],
    [9007199254740991, '9007199254740991'],
    [-9007199254740991, '-9007199254740991'],
  ])('takes the whole number %d', (n, expected) => {
    expect(formatDecimal(decimalFromWhole(n))).toBe(expected);
  });

  it.each([9007199254740992, -9007199254740992, 1.5, Number.NaN, Number.POSITIVE_INFINITY, '5' as unknown as number])(
    'refuses %j with the whole-number message',
    (n) => {
      expect(() => decimalFromWhole(n)).toThrow(new DecimalError(kInvalidWholeNumber));
    },
  );
});

describe('arithmetic', () => {
  const d = (s: string): Decimal => parseDecimal(s)!;

  it.each<[string, () => Decimal, string]>([
    ['add aligns scales', () => add(d('1.5'), d('0.25')), '1.75'],
    ['subtract into negative', () => subtract(d('1'), d('1.001')), '-0.001'],
    ['multiply adds scales', () => multiply(d('24.450'), d('1250000')), '30562500'],
    ['divide to 3 places rounds half up', () => divide(d('1'), d('2000'), 3), '0.001'],
    ['divide negative rounds half away', () => divide(d('-1'), d('2000'), 3), '-0.001'],
    ['divide both negative is positive', () => divide(d('-7'), d('-2'), 0), '4'],
    ['divide with negative k', () => divide(d('1.23456'), d('1'), 2), '1.23'],
    ['divide to 16 places', () => divide(d('764062.5'), d('100'), 16), '7640.625'],
    ['rescale rounds half away', () => rescale(d('-2.5'), 0), '-3'],
    ['floor of negative fraction', () => floor(d('-1.5')), '-2'],
    ['floor of positive fraction', () => floor(d('1.5')), '1'],
    ['floor of negative whole at a scale', () => floor(d('-2.00')), '-2'],
  ])('%s', (_name, run, expected) => {
    expect(formatDecimal(run())).toBe(expected);
  });

  it.each<[string, string, -1 | 0 | 1]>([
    ['1.50', '1.5', 0],
    ['-0.1', '0', -1],
    ['100.01', '100', 1],
    ['-0', '0', 0],
  ])('compares %s with %s', (a, b, expected) => {
    expect(compare(d(a), d(b))).toBe(expected);
  });

  it.each<[string, boolean]>([
    ['0.0', true],
    ['12.000', true],
    ['1000.5', false],
    ['-3', true],
  ])('isWhole(%s) is %s', (value, expected) => {
    expect(isWhole(d(value))).toBe(expected);
  });

  it('refuses division by zero', () => {
    expect(() => divide(d('1'), d('0.00'), 2)).toThrow(RangeError);
  });

  it('reads numbers received from a server exactly', () => {
    expect(formatDecimal(decimalFromValue(9.5)!)).toBe('9.5');
    expect(formatDecimal(decimalFromValue(1e21)!)).toBe('1000000000000000000000');
    expect(formatDecimal(decimalFromValue(1.5e-7)!)).toBe('0.00000015');
    expect(decimalFromValue(Number.NaN)).toBeNull();
    expect(decimalFromValue(true)).toBeNull();
    expect(isNegative(decimalFromValue('-1')!)).toBe(true);
  });
});

// An exact fraction num/den (den > 0) as the reference the decimal operations are checked against.
interface Fraction {
  num: bigint;
  den: bigint;
}

const toFraction = (x: Decimal): Fraction => ({ num: x.unscaled, den: 10n ** BigInt(x.scale) });
const sameValue = (a: Fraction, b: Fraction): boolean => a.num * b.den === b.num * a.den;

/** Rounds a fraction to `scale` digits, half away from zero, as an unscaled integer. */
function roundFraction(f: Fraction, scale: number): bigint {
  const num = f.num * 10n ** BigInt(scale);
  const negative = num < 0n !== f.den < 0n;
  const n = num < 0n ? -num : num;
  const m = f.den < 0n ? -f.den : f.den;
  const q = n / m;
  const magnitude = (n % m) * 2n >= m ? q + 1n : q;
  return negative ? -magnitude : magnitude;
}

/** A small deterministic generator, so a failing case can be replayed. */
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('arithmetic against an exact fraction reference', () => {
  const random = mulberry32(20231213);
  const int = (max: number): number => Math.floor(random() * (max + 1));
  const randomDecimal = (): Decimal => {
    let digits = String(1 + int(8));
    const length = int(24);
    for (let i = 0; i < length; i++) digits += String(int(9));
    if (int(5) === 0) digits = String(int(9));
    const unscaled = BigInt(digits) * (int(1) === 0 ? -1n : 1n);
    return decimal(unscaled, int(8));
  };
  const cases = Array.from({ length: 400 }, () => ({ a: randomDecimal(), b: randomDecimal(), t: int(18) }));

  it('adds, subtracts and multiplies exactly', () => {
    for (const { a, b } of cases) {
      const fa = toFraction(a);
      const fb = toFraction(b);
      const context = `${text(a)} ${text(b)}`;
      expect(sameValue(toFraction(add(a, b)), { num: fa.num * fb.den + fb.num * fa.den, den: fa.den * fb.den }), context).toBe(true);
      expect(sameValue(toFraction(subtract(a, b)), { num: fa.num * fb.den - fb.num * fa.den, den: fa.den * fb.den }), context).toBe(true);
      expect(sameValue(toFraction(multiply(a, b)), { num: fa.num * fb.num, den: fa.den * fb.den }), context).toBe(true);
      expect(compare(a, b), context).toBe(Math.sign(Number(fa.num * fb.den - fb.num * fa.den)));
    }
  });

  it('divides and rescales with half-away-from-zero rounding', () => {
    for (const { a, b, t } of cases) {
      if (b.unscaled === 0n) continue;
      const fa = toFraction(a);
      const fb = toFraction(b);
      const quotient = divide(a, b, t);
      const context = `${text(a)} / ${text(b)} to ${t}`;
      expect(quotient.scale, context).toBe(t);
      expect(quotient.unscaled, context).toBe(roundFraction({ num: fa.num * fb.den, den: fa.den * fb.num }, t));
      const smaller = Math.min(t, a.scale);
      expect(rescale(a, smaller).unscaled, context).toBe(roundFraction(fa, smaller));
    }
  });

  it('formats and parses back to the same value', () => {
    for (const { a } of cases) {
      const back = parseDecimal(formatDecimal(a))!;
      expect(compare(back, a), text(a)!).toBe(0);
    }
  });
});
