// The ticket form's rules that are not drawn: who may edit the two guarded money fields, how a typed
// value becomes a stored change, the live price preview, the previous balance, and the goods lists
// the page hands the form. Pure functions of the ticket and the reference data.

import type { Permissions } from '../../cloud/api-types';
import { toLatinDigits } from '../../shared/format';
import type { KalaRow, RidedurKalaTanzimRow } from '../../store/rows';
import type { Barname } from '../../tickets/barname';
import { formatDecimal, parseDecimal } from '../../tickets/decimal';
import { PriceResult, calculatePrice } from '../../tickets/price';
import { kNoQuickPaymentPermission, kNoQuickReceiptPermission } from '../../tickets/texts';
import { isPositiveDecimal } from '../../tickets/ticket-rules';
import { equalByValue } from '../../tickets/transitions';
import { trimWhiteSpace } from '../../shared/white-space';
import * as T from './texts';

/** Whether a guarded money field may take a positive amount, and the reason shown when not. */
export interface MoneyFieldAccess {
  enabled: boolean;
  reason: string;
}

/** The permissions the form reads. */
export interface RidedurFormPerms {
  vaznDasti: boolean;
  vaznKhali: boolean;
  gheymat: boolean;
  daryafti: MoneyFieldAccess;
  pardakhtiKamyon: MoneyFieldAccess;
}

/** Everything off, until the page hands the operator's permissions over. */
export const kNoFormPerms: Readonly<RidedurFormPerms> = Object.freeze({
  vaznDasti: false,
  vaznKhali: false,
  gheymat: false,
  daryafti: Object.freeze({ enabled: false, reason: '' }),
  pardakhtiKamyon: Object.freeze({ enabled: false, reason: '' }),
});

/** The access to the amount received and the amount paid to the truck. */
export function moneyFieldAccess(can: Pick<Permissions, 'daryaft' | 'pardakht'>): {
  daryafti: MoneyFieldAccess;
  pardakhtiKamyon: MoneyFieldAccess;
} {
  return {
    daryafti: { enabled: can.daryaft, reason: can.daryaft ? '' : kNoQuickReceiptPermission },
    pardakhtiKamyon: { enabled: can.pardakht, reason: can.pardakht ? '' : kNoQuickPaymentPermission },
  };
}

/** The form's permissions from the operator's permission set. */
export function formPerms(can: Permissions): RidedurFormPerms {
  return { vaznDasti: can.vaznDasti, vaznKhali: can.vaznKhali, gheymat: can.gheymat, ...moneyFieldAccess(can) };
}

/**
 * A guarded field is locked without its permission unless it holds a positive amount, which the
 * operator may still clear.
 */
export function moneyFieldLocked(access: MoneyFieldAccess, stored: string | null | undefined): boolean {
  return !access.enabled && !isPositiveDecimal(stored);
}

/** A typed text as the change it stores: `store` false when it equals the stored value. */
export interface FieldChange<V> {
  store: boolean;
  value: V;
}

/** Text rule: trimmed, empty is null, stored only when it differs. */
export function textChange(typed: string, stored: string | null | undefined): FieldChange<string | null> {
  const text = trimWhiteSpace(typed);
  const value = text === '' ? null : text;
  return { store: value !== (stored ?? null), value };
}

/**
 * Money rule: the digits alone (a "-" is dropped like every other sign), "0" when none is left;
 * stored only when the amount differs from the stored one.
 */
export function moneyChange(typed: string, stored: string | null | undefined): FieldChange<string> {
  const digits = toLatinDigits(typed).replace(/[^0-9]/g, '');
  const value = digits === '' ? '0' : formatDecimal(parseDecimal(digits)!);
  return { store: !sameAmount(value, stored), value };
}

/** Percent rule: Latin digits and one decimal point ("٫" or "."), "0" when nothing is left. */
export function percentChange(typed: string, stored: string | null | undefined): FieldChange<string> {
  const latin = toLatinDigits(typed).replace('\u066b', '.');
  const kept = latin.replace(/[^0-9.]/g, '');
  let value = kept === '' ? '0' : kept;
  const parsed = parseDecimal(value);
  if (parsed !== null) value = formatDecimal(parsed);
  return { store: !sameAmount(value, stored), value };
}

function sameAmount(value: string, stored: string | null | undefined): boolean {
  const before = stored === null || stored === undefined || stored === '' ? '0' : stored;
  return value === before || equalByValue(value, before);
}

/** The previous balance of the ticket's customer. */
export interface MandeInfo {
  mande: string;
  asOf: string | null;
}

export type BalanceSide = 'bedehkar' | 'bestankar' | 'tasvie';

/** A balance as the form shows it: the amount without sign and the side it lies on. */
export interface BalanceView {
  amount: string;
  side: BalanceSide;
}

export const kBalanceLabels: Readonly<Record<BalanceSide, string>> = {
  bedehkar: T.kBedehkar,
  bestankar: T.kBestankar,
  tasvie: T.kTasvie,
};

/** The balance of an exact decimal text, or null when it cannot be read. */
export function balanceView(mande: string | null | undefined): BalanceView | null {
  const d = parseDecimal(mande);
  if (d === null) return null;
  if (d.unscaled === 0n) return { amount: '0', side: 'tasvie' };
  if (d.unscaled < 0n) return { amount: formatDecimal({ unscaled: -d.unscaled, scale: d.scale }), side: 'bestankar' };
  return { amount: formatDecimal(d), side: 'bedehkar' };
}

/** Weights and price of the ticket on the form, as far as they can be worked out now. */
export interface PricePreview {
  khali: number | null;
  por: number | null;
  khales: number | null;
  calc: PriceResult | null;
  error: string;
}

/** The preview with every member empty. */
export const kEmptyPreview: Readonly<PricePreview> = Object.freeze({ khali: null, por: null, khales: null, calc: null, error: '' });

const present = (v: number | null | undefined): v is number => v !== null && v !== undefined;

/** The live preview of the ticket with the weighbridge setting of its goods (or none). */
export function pricePreview(t: Barname | null | undefined, setting: RidedurKalaTanzimRow | null | undefined): PricePreview {
  if (!t || !present(t.vaznAval)) return { ...kEmptyPreview };
  let khali: number;
  let por: number;
  if (t.ravesh === 'tak_marhale') {
    if (!present(t.vaznKhaliMarja)) return { ...kEmptyPreview };
    khali = t.vaznKhaliMarja;
    por = t.vaznAval;
  } else {
    if (!present(t.vaznDovom)) return { ...kEmptyPreview };
    khali = Math.min(t.vaznAval, t.vaznDovom);
    por = Math.max(t.vaznAval, t.vaznDovom);
  }
  const preview: PricePreview = { khali, por, khales: por - khali, calc: null, error: '' };
  if (!setting || !t.kalaId || setting.kalaId !== t.kalaId) return preview;
  const result = calculatePrice({
    ravesh: t.ravesh || 'do_marhale',
    vaznAval: t.vaznAval,
    vaznDovom: t.vaznDovom ?? null,
    vaznKhaliMarja: t.vaznKhaliMarja ?? null,
    vahed: setting.vahed,
    chegaliKgM3: setting.chegaliKgM3 ?? null,
    mablaghVahed: t.mablaghVahed ?? '0',
    takhfifNoe: t.takhfifNoe || 'mablaghi',
    takhfif: t.takhfif ?? '0',
    maliatDarsad: t.maliatDarsad ?? '0',
    avarez: t.avarez ?? '0',
    haghTozin: t.haghTozin ?? '0',
    kerayehMoshtari: t.kerayehMoshtari ?? '0',
  });
  if (result.ok) preview.calc = result.value;
  else preview.error = result.error;
  return preview;
}

/**
 * One weighbridge setting per goods item, keyed by `kalaId`: the first by id, the row the ticket
 * service reads, so that the preview and finalising agree. Deleted rows are left out.
 */
export function kalaTanzimByKala(rows: readonly RidedurKalaTanzimRow[]): Map<string, RidedurKalaTanzimRow> {
  const byKala = new Map<string, RidedurKalaTanzimRow>();
  for (const row of rows) {
    if (row.deleted) continue;
    const held = byKala.get(row.kalaId);
    if (held === undefined || row.id < held.id) byKala.set(row.kalaId, row);
  }
  return byKala;
}

/** The goods the form offers: not deleted, with a weighbridge setting, ordered by name. */
export function kalaChoices(kala: readonly KalaRow[], tanzim: ReadonlyMap<string, RidedurKalaTanzimRow>): KalaRow[] {
  return kala
    .filter((k) => !k.deleted && tanzim.has(k.id))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** The name of the ticket's goods among all goods, deleted ones included; empty without goods. */
export function kalaNameOf(kala: readonly KalaRow[], kalaId: string | null | undefined): string {
  if (!kalaId) return '';
  return kala.find((k) => k.id === kalaId)?.name ?? T.kUnknownKala;
}

/** The unit label of a weighbridge setting. */
export function vahedLabelOf(setting: RidedurKalaTanzimRow | null | undefined): string {
  if (setting?.vahed === 'metr_mokaab') return T.kVahedMetrMokaab;
  if (setting?.vahed === 'ton') return T.kVahedTon;
  return '';
}

export type { Permissions };
