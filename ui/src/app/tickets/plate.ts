// Iranian plates to their normal text, the key under which vehicles and tickets are stored and found.

import { collapseWhiteSpace, isPlateWhiteSpace } from '../shared/white-space';
import { kAlef, kIran, kLatinPlateKeys, kPlateLetters } from './texts';

/** The normal text of a plate, or the as-typed text with `ok` false when it is no Iranian plate. */
export interface NormalizedPlate {
  normal: string;
  ok: boolean;
}

const kZeroWidthNonJoiner = '\u200c';
const kDropped = new Set([kZeroWidthNonJoiner, '/', '-', '|', '_', '.']);
const kArabicYeh = '\u064a';
const kPersianYeh = '\u06cc';
const kArabicKaf = '\u0643';
const kPersianKaf = '\u06a9';
const kCapitalIWithDot = '\u0130';

const kLetterPattern = [kAlef, ...kPlateLetters].join('|');
const kLetterFirst = new RegExp(`^([0-9]{2})(${kLetterPattern})([0-9]{3})([0-9]{2})$`);
const kRegionFirst = new RegExp(`^([0-9]{2})([0-9]{2})(${kLetterPattern})([0-9]{3})$`);

function mapCharacter(ch: string): string {
  const code = ch.codePointAt(0)!;
  if (code >= 0x06f0 && code <= 0x06f9) return String.fromCharCode(0x30 + code - 0x06f0);
  if (code >= 0x0660 && code <= 0x0669) return String.fromCharCode(0x30 + code - 0x0660);
  if (ch === kArabicYeh) return kPersianYeh;
  if (ch === kArabicKaf) return kPersianKaf;
  return ch;
}

/** Replaces the Latin keys of plate letters; null when a Latin letter is no key. */
function replaceLatinKeys(text: string): string | null {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch < 'a' || ch > 'z') {
      out += ch;
      continue;
    }
    const pair = kLatinPlateKeys[text.slice(i, i + 2)];
    if (pair !== undefined && i + 1 < text.length) {
      out += pair;
      i++;
      continue;
    }
    const single = kLatinPlateKeys[ch];
    if (single === undefined) return null;
    out += single;
  }
  return out;
}

function letterOf(letter: string): string {
  return letter === kPlateLetters[0] || letter === kPlateLetters[1] ? kAlef : letter;
}

/**
 * Turns a plate as read by a camera or typed by the operator (any digit script, separators, the
 * word for Iran, Latin letter keys, the region code first or last) into its normal text, such as
 * 12ب34567. A text that is no Iranian plate gives its as-typed form with white space collapsed.
 */
export function normalizePlate(text: string | null | undefined): NormalizedPlate {
  const asTyped = collapseWhiteSpace(text ?? '');
  let compact = '';
  for (const raw of text ?? '') {
    const ch = mapCharacter(raw);
    if (isPlateWhiteSpace(ch) || kDropped.has(ch)) continue;
    compact += ch;
  }
  compact = compact.split(kIran).join('');
  compact = compact.split(kCapitalIWithDot).join('i').toLowerCase();
  const keyed = replaceLatinKeys(compact);
  if (keyed === null) return { normal: asTyped, ok: false };

  let match = kLetterFirst.exec(keyed);
  if (match) return { normal: match[1] + letterOf(match[2]) + match[3] + match[4], ok: true };
  match = kRegionFirst.exec(keyed);
  if (match) return { normal: match[2] + letterOf(match[3]) + match[4] + match[1], ok: true };
  return { normal: asTyped, ok: false };
}
