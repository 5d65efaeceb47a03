// Splitting, joining and filtering the plate the operator types in four boxes, and the vehicle's
// reference empty weight as the plate box and the form show it. Pure functions.

import type { RidedurKhodroRow } from '../../store/rows';
import { normalizePlate } from '../../tickets/plate';
import { kAlef, kLatinPlateKeys } from '../../tickets/texts';
import { cutToCodePoints } from '../../tickets/transitions';
import { isPlateWhiteSpace, trimWhiteSpace } from '../../shared/white-space';
import { kAlefMadda, kArabicKaf, kArabicYeh, kBareAlef, kPickerLetters } from './texts';

/** The four parts of an Iranian plate, digits in Latin; each may be short or empty while typed. */
export interface PlateParts {
  d2: string;
  letter: string;
  d3: string;
  region: string;
}

/** The most characters (code points) a plate text may have; a ticket refuses a longer one. */
export const kPlateTextLimit = 64;

export const kEmptyParts: Readonly<PlateParts> = Object.freeze({ d2: '', letter: '', d3: '', region: '' });

/** The parts of a text that is a standard plate, else null. */
export function plateParts(text: string | null | undefined): PlateParts | null {
  const plate = normalizePlate(text);
  if (!plate.ok) return null;
  const chars = Array.from(plate.normal);
  const tail = chars.slice(-5);
  return {
    d2: chars.slice(0, 2).join(''),
    letter: chars.slice(2, -5).join(''),
    d3: tail.slice(0, 3).join(''),
    region: tail.slice(3).join(''),
  };
}

/** True when every part has its full width. */
export function platePartsComplete(p: PlateParts): boolean {
  return p.d2.length === 2 && p.letter !== '' && p.d3.length === 3 && p.region.length === 2;
}

/** The parts as one text, such as 12ب345-67. */
export function formatPlateParts(p: PlateParts): string {
  return `${p.d2}${p.letter}${p.d3}-${p.region}`;
}

/** The first `n` digits of the text (Persian, Arabic-Indic or Latin) in Latin digits. */
export function takeDigits(text: string, n: number): string {
  let out = '';
  for (const ch of text) {
    if (out.length >= n) break;
    const code = ch.codePointAt(0)!;
    if (code >= 0x06f0 && code <= 0x06f9) out += String.fromCharCode(0x30 + code - 0x06f0);
    else if (code >= 0x0660 && code <= 0x0669) out += String.fromCharCode(0x30 + code - 0x0660);
    else if (code >= 0x30 && code <= 0x39) out += ch;
  }
  return out;
}

/** The plate letter a typed text stands for (its last character counts), or empty. */
export function plateLetterFromText(text: string): string {
  const cleaned = Array.from(text)
    .filter((ch) => ch !== '\u200c' && !isPlateWhiteSpace(ch))
    .map((ch) => (ch === kArabicYeh ? '\u06cc' : ch === kArabicKaf ? '\u06a9' : ch))
    .join('');
  if (cleaned === '') return '';
  if (cleaned === kAlef || cleaned === kBareAlef || cleaned === kAlefMadda) return kAlef;
  const last = Array.from(cleaned).pop()!;
  if (last === kBareAlef || last === kAlefMadda) return kAlef;
  if (kPickerLetters.includes(last)) return last;
  return kLatinPlateKeys[last.toLowerCase()] ?? '';
}

/** The vehicle's reference empty weight and whether it still counts at an instant. */
export interface TareStatus {
  kg: number;
  expiresAt: string;
  active: boolean;
}

/**
 * The reference empty weight of the vehicle at the instant, or null without one. An expiry or an
 * instant that cannot be read counts as expired, as the ticket service counts it when the weight is used.
 */
export function tareStatus(vehicle: RidedurKhodroRow | null | undefined, at: string): TareStatus | null {
  if (!vehicle || vehicle.khaliVaznKg === null || vehicle.khaliVaznKg === undefined) return null;
  if (!vehicle.khaliExpiresAt) return null;
  const expires = Date.parse(vehicle.khaliExpiresAt);
  const instant = Date.parse(at);
  const active = !Number.isNaN(expires) && !Number.isNaN(instant) && expires >= instant;
  return { kg: vehicle.khaliVaznKg, expiresAt: vehicle.khaliExpiresAt, active };
}

/** The page clock's time as an instant text; empty (so unreadable) for a time no date can hold. */
export function clockInstant(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

/**
 * A free plate text as it is handed on: trimmed; a standard plate in its standard form; any other
 * text cut to the plate text limit, so that no ticket is made with a plate it would refuse later.
 */
export function freePlateText(text: string): string {
  const trimmed = trimWhiteSpace(text);
  if (trimmed === '') return '';
  const parts = plateParts(trimmed);
  if (parts !== null) return formatPlateParts(parts);
  return trimWhiteSpace(cutToCodePoints(trimmed, kPlateTextLimit));
}
