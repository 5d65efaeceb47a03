// The ticket's wire form for the server: built when the ticket is queued, kept in its outbox row
// and sent unchanged. Keys in a fixed order, each converted by its own rule; local-only fields stay out.

import { Result, ok, refuse } from '../shared/result';
import type { Barname } from './barname';
import { isWholeKg, normalizeAmount } from './decimal';
import { textLength } from './transitions';
import {
  kEmptySuffix,
  kIdentifierPrefix,
  kInstantPrefix,
  kInvalidPlateConfidence,
  kInvalidPlateEvent,
  kInvalidSuffix,
  kInvalidTicketAmount,
  kOpenTicketNotSent,
  kPayloadLabels,
  kTicketNotSendable,
  kWeightMustBeWholeKg,
} from './texts';

/** The push payload of one ticket. */
export type PushPayload = Record<string, unknown>;

/** A refused conversion, carrying the operator's message. */
class ConversionError extends Error {}

type Label = keyof typeof kPayloadLabels;

const kUuid = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const kInstant = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;

function fail(message: string): never {
  throw new ConversionError(message);
}

function absent(value: unknown): boolean {
  return value === null || value === undefined;
}

function text(value: unknown): unknown {
  return absent(value) || value === '' ? null : value;
}

function valueOrNull(value: unknown): unknown {
  return value === undefined ? null : value;
}

function identifier(value: unknown, label: Label, required = false): string | null {
  if (absent(value) || value === '') {
    if (required) fail(kIdentifierPrefix + kPayloadLabels[label] + kEmptySuffix);
    return null;
  }
  if (typeof value !== 'string' || !kUuid.test(value)) fail(kIdentifierPrefix + kPayloadLabels[label] + kInvalidSuffix);
  return value;
}

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** True for year-month-dayThour:minute:second[.fraction](Z|±hh:mm) naming a real date and time. */
export function isValidInstant(value: string): boolean {
  const m = kInstant.exec(value);
  if (!m) return false;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (m[7] !== undefined && (Number(m[8]) > 23 || Number(m[9]) > 59)) return false;
  return true;
}

function instant(value: unknown, label: Label, required = false): string | null {
  if (absent(value)) {
    if (required) fail(kInstantPrefix + kPayloadLabels[label] + kEmptySuffix);
    return null;
  }
  if (typeof value !== 'string' || !isValidInstant(value)) fail(kInstantPrefix + kPayloadLabels[label] + kInvalidSuffix);
  return value;
}

function wholeKg(value: unknown): number | null {
  if (absent(value)) return null;
  if (!isWholeKg(value)) fail(kWeightMustBeWholeKg);
  return value;
}

function amount(value: unknown): string | null {
  if (absent(value)) return null;
  if (typeof value !== 'string') fail(kInvalidTicketAmount);
  try {
    return normalizeAmount(value);
  } catch {
    return fail(kInvalidTicketAmount);
  }
}

function finiteNumber(value: unknown): number | null {
  if (absent(value)) return null;
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(kInvalidPlateConfidence);
  return value;
}

function plateText(value: unknown): string {
  if (typeof value !== 'string') fail(kInvalidPlateEvent);
  const length = textLength(value);
  if (length < 1 || length > 64) fail(kInvalidPlateEvent);
  return value;
}

function list(value: unknown): unknown[] {
  if (absent(value)) return [];
  if (!Array.isArray(value)) throw new TypeError('not a list');
  return value;
}

function convert(t: Barname): PushPayload {
  const r = t as unknown as Record<string, unknown>;
  return {
    clientUuid: identifier(r['clientUuid'], 'clientUuid', true),
    karbarId: identifier(r['karbarId'], 'karbarId'),
    shomare: text(r['shomare']),
    status: r['status'],
    cancelReason: text(r['cancelReason']),
    tarikh: instant(r['tarikh'], 'tarikh', true),
    khodroId: identifier(r['khodroId'], 'khodroId'),
    plaqueRaw: text(r['plaqueRaw']),
    plaqueConfidence: finiteNumber(r['plaqueConfidence']),
    ranandeCustomerId: identifier(r['ranandeCustomerId'], 'ranandeCustomerId'),
    noeKhodro: text(r['noeKhodro']),
    moshtariId: identifier(r['moshtariId'], 'moshtariId'),
    namKharidar: text(r['namKharidar']),
    kalaId: identifier(r['kalaId'], 'kalaId'),
    vahed: valueOrNull(r['vahed']),
    maghsadId: identifier(r['maghsadId'], 'maghsadId'),
    address: text(r['address']),
    yaddasht: text(r['yaddasht']),
    sharh: text(r['sharh']),
    projectId: identifier(r['projectId'], 'projectId'),
    ravesh: valueOrNull(r['ravesh']),
    vaznAval: wholeKg(r['vaznAval']),
    zamanAval: instant(r['zamanAval'], 'zamanAval'),
    manbaAval: valueOrNull(r['manbaAval']),
    stableAval: valueOrNull(r['stableAval']),
    vaznDovom: wholeKg(r['vaznDovom']),
    zamanDovom: instant(r['zamanDovom'], 'zamanDovom'),
    manbaDovom: valueOrNull(r['manbaDovom']),
    stableDovom: valueOrNull(r['stableDovom']),
    vaznKhaliMarja: wholeKg(r['vaznKhaliMarja']),
    mablaghVahed: amount(r['mablaghVahed']),
    takhfifNoe: valueOrNull(r['takhfifNoe']),
    takhfif: amount(r['takhfif']),
    maliatDarsad: amount(r['maliatDarsad']),
    avarez: amount(r['avarez']),
    haghTozin: amount(r['haghTozin']),
    kerayehMoshtari: amount(r['kerayehMoshtari']),
    pardakhtiKamyon: amount(r['pardakhtiKamyon']),
    noeTasviye: valueOrNull(r['noeTasviye']),
    daryafti: amount(r['daryafti']),
    vaznKhales: wholeKg(r['vaznKhales']),
    meghdar: amount(r['meghdar']),
    jam: amount(r['jam']),
    zakhireVaznKhali: r['zakhireVaznKhali'] ?? false,
    readings: list(r['readings']).map((item) => {
      const e = item as Record<string, unknown>;
      return {
        step: valueOrNull(e['step']),
        vaznKg: wholeKg(e['vaznKg']),
        stable: valueOrNull(e['stable']),
        rawFrame: valueOrNull(e['rawFrame']),
        capturedAt: instant(e['capturedAt'], 'capturedAt', true),
        agentDevice: valueOrNull(e['agentDevice']),
      };
    }),
    pelakEvents: list(r['pelakEvents']).map((item) => {
      const e = item as Record<string, unknown>;
      return {
        raw: plateText(e['raw']),
        confidence: finiteNumber(e['confidence']),
        camera: valueOrNull(e['camera']),
        seenAt: instant(e['seenAt'], 'seenAt', true),
        imageFileId: identifier(e['imageFileId'], 'imageFileId'),
      };
    }),
  };
}

/**
 * The push payload of a final or cancelled ticket, or the message of the first key that fails
 * its conversion. An open ticket is never sent.
 */
export function buildPushPayload(t: Barname): Result<PushPayload> {
  try {
    if (t.status !== 'nahayi' && t.status !== 'batel') return refuse(kOpenTicketNotSent);
    return ok(convert(t));
  } catch (e) {
    return refuse(e instanceof ConversionError ? e.message : kTicketNotSendable);
  }
}
