// The price of a ticket from its weighings and price fields, the rules its money fields must meet,
// and the default unit price and tax percentage of a goods item. Every step is exact; none uses floats.

import { Result, ok, refuse } from '../shared/result';
import type { CustomerRow, KalaRow, RidedurKalaTanzimRow } from '../store/rows';
import {
  Decimal,
  add,
  compare,
  decimal,
  decimalFromValue,
  divide,
  floor,
  formatDecimal,
  isNegative,
  isWhole,
  isWholeKg,
  isZero,
  multiply,
  parseDecimal,
  subtract,
} from './decimal';
import {
  kDensityRequired,
  kDiscountOverGoodsAmount,
  kDiscountPercentOver100,
  kDutiesMustBeZero,
  kInvalidAmount,
  kInvalidMethod,
  kInvalidUnit,
  kInvalidWeight,
  kLabelSeparator,
  kNegativeAmounts,
  kNegativeReceivedOrPaid,
  kNegativeWeight,
  kNetWeightNotPositive,
  kRialAmountLabels,
  kRialAmountsMustBeWhole,
  kReferenceEmptyWeightRequired,
  kSecondWeightRequired,
} from './texts';

/** The ticket fields the price is computed from. */
export interface PriceInput {
  ravesh: string;
  vaznAval: number | null | undefined;
  vaznDovom?: number | null;
  vaznKhaliMarja?: number | null;
  vahed: string | null | undefined;
  chegaliKgM3?: number | null;
  mablaghVahed: string;
  takhfifNoe: string;
  takhfif: string;
  maliatDarsad: string;
  avarez: string;
  haghTozin: string;
  kerayehMoshtari: string;
}

/** Weights, quantity and amounts of a priced ticket. */
export interface PriceResult {
  vaznKhali: number;
  vaznPor: number;
  vaznKhales: number;
  /** Quantity in the unit of `vahed`, with exactly three fractional digits. */
  meghdar: string;
  mablaghKala: string;
  takhfifMablagh: string;
  maliat: string;
  jam: string;
}

/** The money fields of a ticket; an absent field counts as "0". */
export interface TicketAmounts {
  mablaghVahed?: string | null;
  takhfifNoe?: string | null;
  takhfif?: string | null;
  maliatDarsad?: string | null;
  avarez?: string | null;
  haghTozin?: string | null;
  kerayehMoshtari?: string | null;
  pardakhtiKamyon?: string | null;
  daryafti?: string | null;
}

const kHundred = decimal(100n);
const kThousand = decimal(1000n);
/** Fractional digits of the percentage divisions before their floor. */
const kPercentScale = 16;
/** Fractional digits of a quantity. */
const kQuantityScale = 3;

function isPresent(n: unknown): boolean {
  return n !== null && n !== undefined;
}

/**
 * Prices a ticket: net weight, quantity, goods amount, discount, tax and total. Refuses with the
 * message of the first rule that fails; nothing is partly computed.
 */
export function calculatePrice(input: PriceInput): Result<PriceResult> {
  const { vaznAval, vaznDovom, vaznKhaliMarja, chegaliKgM3 } = input;
  if (!isWholeKg(vaznAval)) return refuse(kInvalidWeight);
  for (const w of [vaznDovom, vaznKhaliMarja, chegaliKgM3]) {
    if (isPresent(w) && !isWholeKg(w)) return refuse(kInvalidWeight);
  }
  for (const w of [vaznAval, vaznDovom, vaznKhaliMarja]) {
    if (isPresent(w) && (w as number) < 0) return refuse(kNegativeWeight);
  }

  const texts = [
    input.mablaghVahed,
    input.takhfif,
    input.maliatDarsad,
    input.avarez,
    input.haghTozin,
    input.kerayehMoshtari,
  ];
  const parsed = texts.map(parseDecimal);
  if (parsed.some((d) => d === null)) return refuse(kInvalidAmount);
  const [unitPrice, takhfif, maliatDarsad, avarez, haghTozin, kerayeh] = parsed as Decimal[];
  if (parsed.some((d) => isNegative(d!))) return refuse(kNegativeAmounts);

  const percentDiscount = input.takhfifNoe === 'darsadi';
  if (percentDiscount && compare(takhfif, kHundred) > 0) return refuse(kDiscountPercentOver100);

  let vaznKhali: number;
  let vaznPor: number;
  if (input.ravesh === 'do_marhale') {
    if (!isPresent(vaznDovom)) return refuse(kSecondWeightRequired);
    vaznKhali = Math.min(vaznAval, vaznDovom!);
    vaznPor = Math.max(vaznAval, vaznDovom!);
  } else if (input.ravesh === 'tak_marhale') {
    if (!isPresent(vaznKhaliMarja)) return refuse(kReferenceEmptyWeightRequired);
    vaznKhali = vaznKhaliMarja!;
    vaznPor = vaznAval;
  } else {
    return refuse(kInvalidMethod);
  }

  // Both weights lie within ±(2^53 − 1), so their difference is computed exactly as a bigint.
  const net = BigInt(vaznPor) - BigInt(vaznKhali);
  if (net <= 0n) return refuse(kNetWeightNotPositive);
  const netKg = decimal(net);

  let meghdar: Decimal;
  if (input.vahed === 'ton') {
    meghdar = divide(netKg, kThousand, kQuantityScale);
  } else if (input.vahed === 'metr_mokaab') {
    if (!isPresent(chegaliKgM3) || chegaliKgM3! <= 0) return refuse(kDensityRequired);
    meghdar = divide(netKg, decimal(BigInt(chegaliKgM3!)), kQuantityScale);
  } else {
    return refuse(kInvalidUnit);
  }

  const mablaghKala = floor(multiply(meghdar, unitPrice));
  let takhfifMablagh: Decimal;
  if (percentDiscount) {
    takhfifMablagh = floor(divide(multiply(mablaghKala, takhfif), kHundred, kPercentScale));
  } else {
    if (compare(takhfif, mablaghKala) > 0) return refuse(kDiscountOverGoodsAmount);
    takhfifMablagh = takhfif;
  }
  const base = subtract(mablaghKala, takhfifMablagh);
  const maliat = floor(divide(multiply(base, maliatDarsad), kHundred, kPercentScale));
  let jam = add(base, maliat);
  jam = add(jam, avarez);
  jam = add(jam, floor(haghTozin));
  jam = add(jam, floor(kerayeh));

  // A net weight of at most 2^53 − 1 fits a number exactly.
  const vaznKhales = vaznPor - vaznKhali;
  return ok({
    vaznKhali,
    vaznPor,
    vaznKhales,
    meghdar: formatDecimal(meghdar, kQuantityScale),
    mablaghKala: formatDecimal(mablaghKala),
    takhfifMablagh: formatDecimal(takhfifMablagh),
    maliat: formatDecimal(maliat),
    jam: formatDecimal(jam),
  });
}

type AmountField = keyof Omit<TicketAmounts, 'takhfifNoe'>;

const kAmountFields: readonly AmountField[] = [
  'mablaghVahed',
  'takhfif',
  'maliatDarsad',
  'avarez',
  'haghTozin',
  'kerayehMoshtari',
  'pardakhtiKamyon',
  'daryafti',
];

/**
 * Checks a ticket's money fields: the empty text when they meet every rule, else the message of
 * the first rule that fails. An absent field is skipped by the parse and sign rules and counts as "0".
 */
export function checkTicketAmounts(amounts: TicketAmounts): string {
  const values = new Map<AmountField, Decimal>();
  for (const field of kAmountFields) {
    const text = amounts[field];
    if (!isPresent(text)) continue;
    const d = parseDecimal(text);
    if (d === null) return kInvalidAmount;
    values.set(field, d);
  }
  const value = (field: AmountField): Decimal => values.get(field) ?? decimal(0n);

  if (isNegative(value('daryafti')) || isNegative(value('pardakhtiKamyon'))) return kNegativeReceivedOrPaid;
  for (const field of kAmountFields) {
    if (field !== 'daryafti' && field !== 'pardakhtiKamyon' && isNegative(value(field))) return kNegativeAmounts;
  }
  if (!isZero(value('avarez'))) return kDutiesMustBeZero;

  const percentDiscount = (amounts.takhfifNoe ?? 'mablaghi') === 'darsadi';
  const fractional: string[] = [];
  for (const [field, label] of Object.entries(kRialAmountLabels) as [AmountField, string][]) {
    if (field === 'takhfif' && percentDiscount) continue;
    if (!isWhole(value(field))) fractional.push(label);
  }
  if (fractional.length > 0) return kRialAmountsMustBeWhole + fractional.join(kLabelSeparator);
  return '';
}

function presentDecimal(value: unknown): Decimal | null {
  if (value === null || value === undefined || value === '') return null;
  return decimalFromValue(value);
}

/**
 * The unit price a ticket gets for a goods item, as canonical decimal text: the setting row's own
 * unit price, else its partner price for a partner customer (when above zero), else the setting
 * row's sell price, else the goods row's sell price, else "0". Values that are not numbers are skipped.
 */
export function defaultUnitPrice(
  setting: RidedurKalaTanzimRow | null | undefined,
  kala: KalaRow | null | undefined,
  customer: CustomerRow | null | undefined,
): string {
  const own = presentDecimal(setting?.mablaghVahed);
  if (own) return formatDecimal(own);
  if (customer?.activeMablaghHamkar === true) {
    const partner = presentDecimal(setting?.hamkarPrice);
    if (partner && compare(partner, decimal(0n)) > 0) return formatDecimal(partner);
  }
  const settingSell = presentDecimal(setting?.sellPrice);
  if (settingSell) return formatDecimal(settingSell);
  const kalaSell = presentDecimal(kala?.sellPrice);
  if (kalaSell) return formatDecimal(kalaSell);
  return '0';
}

/** The default tax percentage of a goods item: its `darsadeMaliat` as decimal text, "0" when absent. */
export function defaultMaliatDarsad(kala: KalaRow | null | undefined): string {
  const percent = presentDecimal(kala?.darsadeMaliat);
  return percent ? formatDecimal(percent) : '0';
}
