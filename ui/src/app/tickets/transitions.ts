// The rules of the ticket workflow: each takes a stored ticket, the operation's context and its
// arguments and gives the changed ticket or the first refusal, tested in a fixed order. None of
// them stores anything; the ticket service runs them in its queue and writes what they give.

import { Result, ok, refuse } from '../shared/result';
import { toPersianDigits } from '../shared/format';
import { trimWhiteSpace } from '../shared/white-space';
import type { RidedurKhodroRow, RidedurTanzimat } from '../store/rows';
import type { Barname, PelakEvent, ReadingEntry } from './barname';
import type { BarnameContext, WeightSource } from './barname-context';
import { compare, formatDecimal, isWholeKg, parseDecimal } from './decimal';
import { calculatePrice, checkTicketAmounts } from './price';
import { isPositiveDecimal, isUnsentFinal, isRejectedCancel } from './ticket-rules';
import {
  kCancelReasonRequired,
  kCancelledLocked,
  kFinalLocked,
  kFirstRawReadingMismatch,
  kFirstWeighingFirst,
  kFirstWeighingRequired,
  kGoodsRequired,
  kGoodsSettingMissing,
  kInvalidPlateEvent,
  kLimitEnd,
  kLimitMiddle,
  kLocalCancelMessage,
  kNetWeightNotPositive,
  kNetWeightZero,
  kNoActiveReferenceEmptyWeight,
  kNoCashBox,
  kNoCashCustomer,
  kNoManualWeightPermission,
  kNoPricePermission,
  kNoReferenceEmptyWeightPermission,
  kNoTruckPayee,
  kOneWeighingHasNoSecond,
  kOneWeighingNeedsVehicle,
  kOnlyRejectedCancelLocal,
  kOnlyUnsentFinalReopens,
  kOtherOpenTicketForPlate,
  kPlateConfidenceRange,
  kReferenceEmptyWeightExpired,
  kReferenceEmptyWeightMismatch,
  kReferenceEmptyWeightNeedsVehicle,
  kReferenceEmptyWeightOnlyFromTwoWeighings,
  kScaleWeightWithoutRawReading,
  kSecondRawReadingMismatch,
  kSecondReadingWithoutSecondWeight,
  kSecondWeighingRequired,
  kSyncedLocked,
  kTextLabels,
  kWeightMustBeWholeKg,
} from './texts';

/** The longest cancel reason, and the longest name of a camera or an agent device, in code points. */
export const kCancelReasonLimit = 500;
export const kDeviceNameLimit = 64;
const kPlateTextLimit = 64;

/** The fields of a ticket the form may change; `updateBarname` ignores every other key of a change. */
export const kEditableFields = [
  'ranandeCustomerId',
  'noeKhodro',
  'moshtariId',
  'namKharidar',
  'kalaId',
  'maghsadId',
  'address',
  'yaddasht',
  'sharh',
  'mablaghVahed',
  'takhfifNoe',
  'takhfif',
  'maliatDarsad',
  'haghTozin',
  'kerayehMoshtari',
  'pardakhtiKamyon',
  'daryafti',
  'noeTasviye',
] as const;

/** A change of the form: some editable fields of a ticket. */
export type BarnameChange = Partial<Pick<Barname, (typeof kEditableFields)[number]>>;

/** The plate a ticket is drafted for. */
export interface DraftPlate {
  raw: string;
  normal: string;
  confidence: number | null;
}

const kCanonicalAmountFields = [
  'mablaghVahed',
  'takhfif',
  'maliatDarsad',
  'haghTozin',
  'kerayehMoshtari',
  'pardakhtiKamyon',
  'daryafti',
] as const;

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

function nonEmpty(value: unknown): boolean {
  return present(value) && value !== '';
}

/** The count of code points of the trimmed text. */
export function textLength(text: string): number {
  let count = 0;
  for (const _ of trimWhiteSpace(text)) count++;
  return count;
}

/** The text cut to at most `limit` code points. */
export function cutToCodePoints(text: string, limit: number): string {
  return Array.from(text).slice(0, limit).join('');
}

/** A confidence as a ticket stores it: a finite percentage from 0 to 100, else null. */
export function storedConfidence(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 100 ? value : null;
}

/** Two decimal texts with equal values; a text that does not parse equals nothing. */
export function equalByValue(a: unknown, b: unknown): boolean {
  const x = typeof a === 'string' ? parseDecimal(a) : null;
  const y = typeof b === 'string' ? parseDecimal(b) : null;
  return x !== null && y !== null && compare(x, y) === 0;
}

function limitMessage(label: string, limit: number): string {
  return label + kLimitMiddle + toPersianDigits(limit) + kLimitEnd;
}

function instantMs(text: unknown): number {
  return typeof text === 'string' ? Date.parse(text) : Number.NaN;
}

/** The text that forbids changing the ticket, or null for an open ticket. */
export function lockReason(t: Barname): string | null {
  if (t.syncState === 'sent') return kSyncedLocked;
  if (t.status === 'batel') return kCancelledLocked;
  if (t.status === 'nahayi') return kFinalLocked;
  if (t.status !== 'baz') return kSyncedLocked;
  return null;
}

const kLimitedTexts: readonly [keyof typeof kTextLabels & keyof Barname, number][] = [
  ['shomare', 32],
  ['cancelReason', kCancelReasonLimit],
  ['plaqueRaw', 64],
  ['noeKhodro', 2000],
  ['namKharidar', 255],
  ['address', 2000],
  ['yaddasht', 2000],
  ['sharh', 2000],
];

function tooLong(value: unknown, limit: number): boolean {
  return present(value) && textLength(String(value)) > limit;
}

/** The first text of the ticket longer than its limit, as its message, or null. */
export function checkTicketTexts(t: Barname): string | null {
  for (const [field, limit] of kLimitedTexts) {
    if (tooLong(t[field], limit)) return limitMessage(kTextLabels[field], limit);
  }
  for (const entry of t.readings ?? []) {
    if (tooLong(entry.agentDevice, kDeviceNameLimit)) return limitMessage(kTextLabels.agentDevice, kDeviceNameLimit);
  }
  for (const event of t.pelakEvents ?? []) {
    if (tooLong(event.raw, kPlateTextLimit)) return limitMessage(kTextLabels.eventRaw, kPlateTextLimit);
    if (tooLong(event.camera, kDeviceNameLimit)) return limitMessage(kTextLabels.eventCamera, kDeviceNameLimit);
  }
  return null;
}

function validConfidence(value: unknown): boolean {
  return !present(value) || (typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 100);
}

/** Checks the plate confidences and the plate events, or null when they hold. */
export function checkPlateFields(t: Barname): string | null {
  if (!validConfidence(t.plaqueConfidence)) return kPlateConfidenceRange;
  for (const event of t.pelakEvents ?? []) {
    if (!validConfidence(event.confidence)) return kPlateConfidenceRange;
    const length = typeof event.raw === 'string' ? textLength(event.raw) : 0;
    if (length < 1 || length > kPlateTextLimit || !nonEmpty(event.seenAt)) return kInvalidPlateEvent;
  }
  return null;
}

/** The first failure among the ticket's amounts, texts and plate fields, or null. */
export function checkTicket(t: Barname): string | null {
  return checkTicketAmounts(t) || checkTicketTexts(t) || checkPlateFields(t);
}

/** Settles the buyer (the cash customer when none is named) and the settlement kind. */
export function applyCashCustomer(t: Barname, settings: RidedurTanzimat): Result<Barname> {
  const cash = nonEmpty(settings.moshtariNaghdiId) ? (settings.moshtariNaghdiId as string) : null;
  const buyer = nonEmpty(t.moshtariId) ? t.moshtariId : cash;
  if (buyer === null) return refuse(kNoCashCustomer);
  const noeTasviye = cash !== null && buyer === cash ? 'naghdi' : t.noeTasviye || 'naghdi';
  return ok({ ...t, moshtariId: buyer, noeTasviye });
}

/**
 * Whether the vehicle's reference empty weight counts at the instant: the refusal, or null. An
 * expiry (or an instant) that cannot be read counts as expired.
 */
export function checkReferenceEmptyWeight(vehicle: RidedurKhodroRow | null, instant: string): string | null {
  if (vehicle === null) return kOneWeighingNeedsVehicle;
  if (!isWholeKg(vehicle.khaliVaznKg) || !nonEmpty(vehicle.khaliExpiresAt)) return kNoActiveReferenceEmptyWeight;
  const expires = instantMs(vehicle.khaliExpiresAt);
  const at = instantMs(instant);
  if (Number.isNaN(expires) || Number.isNaN(at) || expires < at) return kReferenceEmptyWeightExpired;
  return null;
}

/** A new open ticket for the plate; never refuses. The first weighing and the unit are absent. */
export function draftBarname(ctx: BarnameContext, plate: DraftPlate, shomare: string, clientUuid: string): Barname {
  const vehicle = ctx.khodro;
  const raw = trimWhiteSpace(plate.raw ?? '');
  return {
    clientUuid,
    shomare,
    status: 'baz',
    syncState: 'local',
    karbarId: null,
    cancelReason: null,
    tarikh: ctx.now,
    khodroId: vehicle?.id ?? null,
    plaqueRaw: raw || vehicle?.plaque || null,
    plaqueConfidence: storedConfidence(plate.confidence),
    plaqueNormal: plate.normal,
    ranandeCustomerId: vehicle?.ranandeCustomerId ?? null,
    noeKhodro: vehicle?.noeKarbari ?? null,
    moshtariId: ctx.tanzimat.moshtariNaghdiId ?? null,
    namKharidar: null,
    kalaId: null,
    maghsadId: null,
    address: null,
    yaddasht: null,
    sharh: null,
    projectId: null,
    ravesh: 'do_marhale',
    vaznDovom: null,
    zamanDovom: null,
    manbaDovom: null,
    stableDovom: null,
    vaznKhaliMarja: null,
    mablaghVahed: '0',
    takhfifNoe: 'mablaghi',
    takhfif: '0',
    maliatDarsad: '0',
    avarez: '0',
    haghTozin: '0',
    kerayehMoshtari: '0',
    pardakhtiKamyon: '0',
    noeTasviye: 'naghdi',
    daryafti: '0',
    zakhireVaznKhali: false,
    readings: [],
    pelakEvents: [],
    createdAt: ctx.now,
    updatedAt: ctx.now,
  };
}

/** Stores a weighing of step 1 or 2 from a manual weight or a scale reading. */
export function captureWeight(t: Barname, step: 1 | 2, source: WeightSource, ctx: BarnameContext): Result<Barname> {
  const locked = lockReason(t);
  if (locked) return refuse(locked);

  let weight: unknown;
  let entry: ReadingEntry | null = null;
  if (source.kind === 'dasti') {
    if (!ctx.karbar.ridedurVaznDasti) return refuse(kNoManualWeightPermission);
    weight = source.vaznKg;
  } else {
    const reading = source.reading;
    if (!reading || reading.stable !== true || !nonEmpty(reading.capturedAt)) {
      return refuse(kScaleWeightWithoutRawReading);
    }
    weight = reading.vaznKg;
    entry = {
      step,
      vaznKg: reading.vaznKg,
      stable: true,
      rawFrame: reading.rawFrame,
      capturedAt: reading.capturedAt,
      agentDevice: cutToCodePoints(String(reading.agentDevice ?? ''), kDeviceNameLimit),
    };
  }
  if (!isWholeKg(weight) || weight <= 0) return refuse(kWeightMustBeWholeKg);

  const oneWeighing = t.ravesh === 'tak_marhale';
  if (step === 2 && oneWeighing) return refuse(kOneWeighingHasNoSecond);
  if (step === 2 && !present(t.vaznAval)) return refuse(kFirstWeighingFirst);
  const other = step === 1 ? t.vaznDovom : t.vaznAval;
  if (!oneWeighing && present(other) && other === weight) return refuse(kNetWeightZero);
  if (step === 1 && oneWeighing && present(t.vaznKhaliMarja) && weight <= (t.vaznKhaliMarja as number)) {
    return refuse(kNetWeightNotPositive);
  }

  const readings = (t.readings ?? []).filter((r) => r.step !== step);
  if (entry) readings.push(entry);
  const manba = source.kind;
  const stable = source.kind === 'ridedur';
  const next: Barname = { ...t, readings, updatedAt: ctx.now };
  if (step === 1) {
    Object.assign(next, { vaznAval: weight, zamanAval: ctx.now, manbaAval: manba, stableAval: stable });
  } else {
    Object.assign(next, { vaznDovom: weight, zamanDovom: ctx.now, manbaDovom: manba, stableDovom: stable });
  }
  return ok(next);
}

/**
 * Switches the ticket to one weighing against the vehicle's reference empty weight. A ticket that
 * names no vehicle takes the plate's vehicle, so that finalising judges the same one.
 */
export function useReferenceEmptyWeight(t: Barname, ctx: BarnameContext): Result<Barname> {
  const locked = lockReason(t);
  if (locked) return refuse(locked);
  if (present(t.vaznDovom)) return refuse(kOneWeighingHasNoSecond);
  const named = nonEmpty(t.khodroId);
  const vehicle = ctx.khodro !== null && (!named || ctx.khodro.id === t.khodroId) ? ctx.khodro : null;
  const expiry = checkReferenceEmptyWeight(vehicle, t.zamanAval ?? ctx.now);
  if (expiry) return refuse(expiry);
  const reference = vehicle!.khaliVaznKg as number;
  if (present(t.vaznAval) && (t.vaznAval as number) <= reference) return refuse(kNetWeightNotPositive);
  return ok({
    ...t,
    khodroId: vehicle!.id,
    ravesh: 'tak_marhale',
    vaznKhaliMarja: reference,
    zakhireVaznKhali: false,
    updatedAt: ctx.now,
  });
}

function editableFieldsOf(change: Record<string, unknown>): BarnameChange {
  const out: Record<string, unknown> = {};
  for (const field of kEditableFields) {
    if (Object.prototype.hasOwnProperty.call(change, field) && change[field] !== undefined) out[field] = change[field];
  }
  return out as BarnameChange;
}

/**
 * Lays a change of the form over an open ticket. Only the editable fields of the change count;
 * the unit price and tax percentage follow the goods' defaults until the operator sets his own.
 */
export function updateBarname(t: Barname, change: Record<string, unknown>, ctx: BarnameContext): Result<Barname> {
  const locked = lockReason(t);
  if (locked) return refuse(locked);
  const edit = editableFieldsOf(change);
  const has = (field: keyof BarnameChange): boolean => Object.prototype.hasOwnProperty.call(edit, field);
  let next: Barname = { ...t, ...edit };

  const goodsChanged = has('kalaId') && edit.kalaId !== t.kalaId;
  if (goodsChanged) {
    if (nonEmpty(edit.kalaId)) {
      if (ctx.kalaTanzim === null || ctx.kalaTanzim.kalaId !== edit.kalaId) return refuse(kGoodsSettingMissing);
      if (nonEmpty(ctx.kalaTanzim.vahed)) next.vahed = ctx.kalaTanzim.vahed as string;
      else delete next.vahed;
    } else {
      delete next.vahed;
    }
  }

  const amounts = checkTicketAmounts(next);
  if (amounts) return refuse(amounts);

  const hasGoods = nonEmpty(next.kalaId);
  if (has('maliatDarsad')) next.maliatDarsadEdited = !equalByValue(edit.maliatDarsad, ctx.defaultMaliatDarsad);
  if (hasGoods && next.maliatDarsadEdited !== true) next.maliatDarsad = ctx.defaultMaliatDarsad;

  if (has('mablaghVahed')) {
    next.mablaghVahedEdited = !equalByValue(edit.mablaghVahed, ctx.defaultMablaghVahed);
    if (next.mablaghVahedEdited && hasGoods && !ctx.karbar.ridedurGheymat) return refuse(kNoPricePermission);
  } else if (goodsChanged) {
    next.mablaghVahedEdited = false;
  }
  if (hasGoods && next.mablaghVahedEdited !== true) next.mablaghVahed = ctx.defaultMablaghVahed;

  for (const field of kCanonicalAmountFields) {
    const d = typeof next[field] === 'string' ? parseDecimal(next[field]) : null;
    if (d !== null) next[field] = formatDecimal(d);
  }

  const texts = checkTicketTexts(next);
  if (texts) return refuse(texts);

  if (!nonEmpty(next.moshtariId) && !nonEmpty(ctx.tanzimat.moshtariNaghdiId) && !has('moshtariId')) {
    return ok({ ...next, updatedAt: ctx.now });
  }
  const settled = applyCashCustomer(next, ctx.tanzimat);
  if (!settled.ok) return settled;
  next = settled.value;
  return ok({ ...next, updatedAt: ctx.now });
}

function laterInstant(first: string, second: string): string {
  const a = instantMs(first);
  const b = instantMs(second);
  if (!Number.isNaN(a) && !Number.isNaN(b)) return b > a ? second : first;
  return second > first ? second : first;
}

function ticketVehicle(t: Barname, ctx: BarnameContext): RidedurKhodroRow | null {
  return ctx.khodro !== null && nonEmpty(t.khodroId) && ctx.khodro.id === t.khodroId ? ctx.khodro : null;
}

/** Checks that each scale weighing has its raw reading and that no reading contradicts a weighing. */
function checkReadings(t: Barname): string | null {
  let first = false;
  let second = false;
  for (const entry of t.readings ?? []) {
    if (entry.step === 1) {
      if (entry.vaznKg === t.vaznAval) first = true;
      else if (t.manbaAval === 'ridedur') return kFirstRawReadingMismatch;
    } else if (entry.step === 2) {
      if (!present(t.vaznDovom)) return kSecondReadingWithoutSecondWeight;
      if (entry.vaznKg === t.vaznDovom) second = true;
      else if (t.manbaDovom === 'ridedur') return kSecondRawReadingMismatch;
    }
  }
  if (t.manbaAval === 'ridedur' && !first) return kScaleWeightWithoutRawReading;
  if (present(t.vaznDovom) && t.manbaDovom === 'ridedur' && !second) return kScaleWeightWithoutRawReading;
  return null;
}

/** Makes an open ticket final: every check in its order, then the price. */
export function finalizeBarname(
  t: Barname,
  ctx: BarnameContext,
  option: { zakhireVaznKhali: boolean },
): Result<Barname> {
  const locked = lockReason(t);
  if (locked) return refuse(locked);
  let next: Barname = { ...t };
  if (next.mablaghVahedEdited !== true) {
    const d = parseDecimal(ctx.defaultMablaghVahed);
    next.mablaghVahed = d !== null ? formatDecimal(d) : ctx.defaultMablaghVahed;
  }
  if (!nonEmpty(next.zamanAval) || !present(next.vaznAval) || !nonEmpty(next.manbaAval)) {
    return refuse(kFirstWeighingRequired);
  }
  const checked = checkTicket(next);
  if (checked) return refuse(checked);
  if (!nonEmpty(next.kalaId)) return refuse(kGoodsRequired);

  const ravesh = next.ravesh ?? 'do_marhale';
  const twoWeighings = ravesh === 'do_marhale';
  if (twoWeighings) {
    if (!present(next.vaznDovom) || !nonEmpty(next.zamanDovom) || !nonEmpty(next.manbaDovom)) {
      return refuse(kSecondWeighingRequired);
    }
  } else if (ravesh === 'tak_marhale' && (present(next.vaznDovom) || nonEmpty(next.zamanDovom))) {
    return refuse(kOneWeighingHasNoSecond);
  }
  const setting = ctx.kalaTanzim;
  if (setting === null || setting.kalaId !== next.kalaId) return refuse(kGoodsSettingMissing);
  if ((next.manbaAval === 'dasti' || next.manbaDovom === 'dasti') && !ctx.karbar.ridedurVaznDasti) {
    return refuse(kNoManualWeightPermission);
  }
  if (option.zakhireVaznKhali) {
    if (!ctx.karbar.ridedurVaznKhali) return refuse(kNoReferenceEmptyWeightPermission);
    if (!twoWeighings) return refuse(kReferenceEmptyWeightOnlyFromTwoWeighings);
    if (!nonEmpty(next.khodroId)) return refuse(kReferenceEmptyWeightNeedsVehicle);
  }
  const readings = checkReadings(next);
  if (readings) return refuse(readings);

  const vehicle = ticketVehicle(next, ctx);
  if (ravesh === 'tak_marhale') {
    const expiry = checkReferenceEmptyWeight(vehicle, next.zamanAval as string);
    if (expiry) return refuse(expiry);
    if (next.vaznKhaliMarja !== vehicle!.khaliVaznKg) return refuse(kReferenceEmptyWeightMismatch);
  }

  const settled = applyCashCustomer(next, ctx.tanzimat);
  if (!settled.ok) return settled;
  next = settled.value;
  if (!ctx.karbar.ridedurGheymat && !equalByValue(next.mablaghVahed, ctx.defaultMablaghVahed)) {
    return refuse(kNoPricePermission);
  }

  const price = calculatePrice({
    ravesh,
    vaznAval: next.vaznAval,
    vaznDovom: next.vaznDovom ?? null,
    vaznKhaliMarja: next.vaznKhaliMarja ?? null,
    vahed: setting.vahed,
    chegaliKgM3: setting.chegaliKgM3 ?? null,
    mablaghVahed: next.mablaghVahed ?? '0',
    takhfifNoe: next.takhfifNoe ?? 'mablaghi',
    takhfif: next.takhfif ?? '0',
    maliatDarsad: next.maliatDarsad ?? '0',
    avarez: next.avarez ?? '0',
    haghTozin: next.haghTozin ?? '0',
    kerayehMoshtari: next.kerayehMoshtari ?? '0',
  });
  if (!price.ok) return price;

  const payingTruck = isPositiveDecimal(next.pardakhtiKamyon);
  if ((isPositiveDecimal(next.daryafti) || payingTruck) && !nonEmpty(ctx.tanzimat.sandoughId)) {
    return refuse(kNoCashBox);
  }
  if (payingTruck) {
    const owner = vehicle !== null && vehicle.noeMalekiat !== 'melki' ? vehicle.malekCustomerId : null;
    if (!nonEmpty(owner) && !nonEmpty(next.ranandeCustomerId)) return refuse(kNoTruckPayee);
  }

  const zamanAval = next.zamanAval as string;
  const tarikh = twoWeighings ? laterInstant(zamanAval, next.zamanDovom as string) : zamanAval;
  const result: Barname = {
    ...next,
    status: 'nahayi',
    vaznKhales: price.value.vaznKhales,
    meghdar: price.value.meghdar,
    jam: price.value.jam,
    tarikh,
    zakhireVaznKhali: option.zakhireVaznKhali,
    updatedAt: ctx.now,
  };
  if (nonEmpty(setting.vahed)) result.vahed = setting.vahed as string;
  else delete result.vahed;
  return ok(result);
}

/** Cancels an open ticket, or an unsent final one (which becomes local again). */
export function cancelBarname(t: Barname, reason: string, instant: string): Result<Barname> {
  const unsentFinal = isUnsentFinal(t);
  if (!unsentFinal) {
    const locked = lockReason(t);
    if (locked) return refuse(locked);
  }
  const trimmed = trimWhiteSpace(typeof reason === 'string' ? reason : '');
  if (trimmed === '') return refuse(kCancelReasonRequired);
  if (textLength(trimmed) > kCancelReasonLimit) return refuse(limitMessage(kTextLabels.cancelReason, kCancelReasonLimit));
  const next: Barname = { ...t, status: 'batel', cancelReason: trimmed, zakhireVaznKhali: false, updatedAt: instant };
  if (unsentFinal) {
    next.syncState = 'local';
    delete next.syncMessage;
  }
  const checked = checkTicket(next);
  if (checked) return refuse(checked);
  return ok(next);
}

/** Reopens a final ticket the server has not taken, unless another open ticket holds its plate. */
export function reopenBarname(t: Barname, instant: string, openOfPlate: Barname | null): Result<Barname> {
  if (t.syncState === 'sent') return refuse(kSyncedLocked);
  if (!isUnsentFinal(t)) return refuse(kOnlyUnsentFinalReopens);
  if (openOfPlate !== null && openOfPlate.clientUuid !== t.clientUuid) return refuse(kOtherOpenTicketForPlate);
  const next: Barname = { ...t, status: 'baz', syncState: 'local', updatedAt: instant };
  delete next.syncMessage;
  delete next.vaznKhales;
  delete next.meghdar;
  delete next.jam;
  return ok(next);
}

/** Keeps a cancellation the server refused as a local one. */
export function localCancel(t: Barname, instant: string): Result<Barname> {
  if (t.syncState === 'sent') return refuse(kSyncedLocked);
  if (!isRejectedCancel(t)) return refuse(kOnlyRejectedCancelLocal);
  return ok({ ...t, syncState: 'local', syncMessage: kLocalCancelMessage, updatedAt: instant });
}

/** A plate event as a ticket keeps it: the camera's name cut to its limit, a confidence out of range dropped. */
export function storedPlateEvent(event: PelakEvent): PelakEvent {
  const camera = present(event.camera) ? cutToCodePoints(String(event.camera), kDeviceNameLimit) : null;
  return { ...event, confidence: storedConfidence(event.confidence), camera };
}
