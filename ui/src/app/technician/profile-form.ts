// The technician page's frame profile form and test request: texts typed by the technician turned
// into the profile and the "/test-parse" body the agent takes. Pure functions.

import { profileKeys } from '../agent/hardware';
import { Result, ok, refuse } from '../shared/result';
import { toLatinDigits } from '../shared/format';
import {
  kBadHex,
  kBe,
  kDecimalsLabel,
  kEmptyTestInput,
  kMultiplierLabel,
  kMust,
  kNumber,
  kStableCountLabel,
  kToleranceLabel,
  kWholeNumber,
  kWindowLabel,
} from './texts';

export type ProfileKey = (typeof profileKeys)[number];

/** The nine fields of a frame profile, each as typed. */
export type ProfileForm = Record<ProfileKey, string>;

/** A frame profile as the agent reads it. */
export interface FrameProfile {
  name: string;
  terminator: string;
  frameRegex: string;
  stableValue: string;
  multiplier: number;
  decimals: number;
  stableCount: number;
  stableToleranceKg: number;
  stableWindowMs: number;
}

export const emptyProfileForm: Readonly<ProfileForm> = Object.freeze(
  Object.fromEntries(profileKeys.map((key) => [key, ''])) as ProfileForm,
);

/** The form for a profile: each key's value as text, an absent value as the empty text. */
export function profileForm(profile: unknown): ProfileForm {
  const record = typeof profile === 'object' && profile !== null ? (profile as Record<string, unknown>) : {};
  const form = { ...emptyProfileForm };
  for (const key of profileKeys) {
    const value = record[key];
    form[key] = value === undefined || value === null ? '' : String(value);
  }
  return form;
}

/** Persian and Arabic-Indic digits as Latin digits, and the Persian decimal separator as ".". */
export function normalizeNumberText(text: string): string {
  return toLatinDigits(text).replace(/\u066b/g, '.');
}

const kWhole = /^-?\d+$/;
const kDecimal = /^-?\d+(\.\d+)?$/;

/** The number fields in the order they are checked, with their labels and whether they are whole. */
const kNumberFields: readonly { key: ProfileKey; label: string; whole: boolean }[] = [
  { key: 'multiplier', label: kMultiplierLabel, whole: false },
  { key: 'decimals', label: kDecimalsLabel, whole: true },
  { key: 'stableCount', label: kStableCountLabel, whole: true },
  { key: 'stableToleranceKg', label: kToleranceLabel, whole: true },
  { key: 'stableWindowMs', label: kWindowLabel, whole: true },
];

function numberMessage(label: string, whole: boolean): string {
  return `«${label}» ${kMust} ${whole ? kWholeNumber : kNumber} ${kBe}`;
}

/**
 * The profile the form describes, or the message of the first number field that is not a number.
 * Ranges are left to the agent, which validates every profile it is given.
 */
export function parseProfileForm(form: ProfileForm): Result<FrameProfile> {
  const numbers: Partial<Record<ProfileKey, number>> = {};
  for (const field of kNumberFields) {
    const text = normalizeNumberText(form[field.key].trim());
    if (!(field.whole ? kWhole : kDecimal).test(text)) return refuse(numberMessage(field.label, field.whole));
    numbers[field.key] = Number(text);
  }
  return ok({
    name: form.name.trim(),
    terminator: form.terminator,
    frameRegex: form.frameRegex,
    stableValue: form.stableValue,
    multiplier: numbers.multiplier!,
    decimals: numbers.decimals!,
    stableCount: numbers.stableCount!,
    stableToleranceKg: numbers.stableToleranceKg!,
    stableWindowMs: numbers.stableWindowMs!,
  });
}

export type TestMode = 'text' | 'hex';

/** The body of "/test-parse". */
export type TestParseBody = { raw: string; profile: FrameProfile } | { rawHex: string; profile: FrameProfile };

/**
 * The "/test-parse" body for a sample frame: in text mode the input as typed (the agent reads its
 * escapes), in hex mode the digits without "0x" prefixes and white space, in upper case.
 */
export function testRequest(input: string, mode: TestMode, profile: FrameProfile): Result<TestParseBody> {
  if (input.trim() === '') return refuse(kEmptyTestInput);
  if (mode === 'text') return ok({ raw: input, profile });
  const digits = input.replace(/0x/gi, '').replace(/\s+/g, '');
  // Only prefixes: nothing to send, as with an empty input.
  if (digits === '') return refuse(kEmptyTestInput);
  if (!/^[0-9a-fA-F]*$/.test(digits) || digits.length % 2 !== 0) return refuse(kBadHex);
  return ok({ rawHex: digits.toUpperCase(), profile });
}
