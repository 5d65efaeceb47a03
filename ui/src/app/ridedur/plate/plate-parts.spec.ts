import { kAlef, kIran } from '../../tickets/texts';
import {
  clockInstant,
  formatPlateParts,
  freePlateText,
  plateLetterFromText,
  plateParts,
  platePartsComplete,
  takeDigits,
  tareStatus,
} from './plate-parts';

// Letters written by code point, so the cases do not depend on how an editor stores them.
const beh = '\u0628';
const sheen = '\u0634';
const persianYeh = '\u06cc';
const persianKaf = '\u06a9';
const persian = (latin: string): string => latin.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));

describe('plateParts', () => {
  it.each<[string, string, ReturnType<typeof plateParts>]>([
    ['normal text', `12${beh}34567`, { d2: '12', letter: beh, d3: '345', region: '67' }],
    ['Persian digits run together', persian(`12${beh}34567`), { d2: '12', letter: beh, d3: '345', region: '67' }],
    ['spaces and the word for Iran', `12 ${beh} 345 ${kIran} 67`, { d2: '12', letter: beh, d3: '345', region: '67' }],
    ['alef in three letters', `12${kAlef}34567`, { d2: '12', letter: kAlef, d3: '345', region: '67' }],
    ['not a plate', 'TEMP-123', null],
    ['empty', '', null],
  ])('%s', (_name, text, parts) => {
    expect(plateParts(text)).toEqual(parts);
  });

  it('joins complete parts with a hyphen before the region', () => {
    const parts = { d2: '12', letter: beh, d3: '345', region: '67' };
    expect(platePartsComplete(parts)).toBe(true);
    expect(formatPlateParts(parts)).toBe(`12${beh}345-67`);
    expect(platePartsComplete({ ...parts, d3: '34' })).toBe(false);
    expect(platePartsComplete({ ...parts, letter: '' })).toBe(false);
  });
});

describe('takeDigits', () => {
  it.each<[string, string, number, string]>([
    ['keeps the first digits', '3456', 3, '345'],
    ['any digit script', '\u06f1\u0662x3', 3, '123'],
    ['drops everything else', 'a-b', 2, ''],
  ])('%s', (_name, text, n, digits) => {
    expect(takeDigits(text, n)).toBe(digits);
  });
});

describe('plateLetterFromText', () => {
  it.each<[string, string, string]>([
    ['a plate letter', beh, beh],
    ['bare alef', '\u0627', kAlef],
    ['alef with madda', '\u0622', kAlef],
    ['alef in full', kAlef, kAlef],
    ['Arabic yeh', '\u064a', persianYeh],
    ['Arabic kaf', '\u0643', persianKaf],
    ['Latin key, upper case', 'B', beh],
    ['Latin s', 's', '\u0633'],
    ['the last character counts', `${beh}s`, '\u0633'],
    ['white space and a non-joiner dropped', ` \u200c${sheen} `, sheen],
    ['a Latin letter that is no key', 'x', ''],
    ['a digit', '5', ''],
    ['a letter that is on no plate', '\u062e', ''],
    ['empty', '', ''],
  ])('%s', (_name, text, letter) => {
    expect(plateLetterFromText(text)).toBe(letter);
  });
});

describe('tareStatus', () => {
  const vehicle = { id: 'v', plaqueNormal: `12${beh}34567`, khaliVaznKg: 12000, khaliExpiresAt: '2024-03-10T00:00:00.000Z' };
  it.each<[string, Partial<typeof vehicle> | null, string, boolean | null]>([
    ['valid before the expiry', {}, '2024-03-01T00:00:00.000Z', true],
    ['valid at the expiry', {}, '2024-03-10T00:00:00.000Z', true],
    ['expired after it', {}, '2024-03-11T00:00:00.000Z', false],
    ['an unreadable expiry counts as expired', { khaliExpiresAt: 'soon' }, '2024-03-01T00:00:00.000Z', false],
    ['an unreadable instant counts as expired', {}, '', false],
    ['no weight', { khaliVaznKg: null as unknown as number }, '2024-03-01T00:00:00.000Z', null],
    ['no expiry', { khaliExpiresAt: '' }, '2024-03-01T00:00:00.000Z', null],
    ['no vehicle', null, '2024-03-01T00:00:00.000Z', null],
  ])('%s', (_name, fields, at, active) => {
    const status = tareStatus(fields === null ? null : { ...vehicle, ...fields }, at);
    expect(status === null ? null : status.active).toBe(active);
    if (status !== null) expect(status.kg).toBe(12000);
  });
});

describe('freePlateText', () => {
  it.each<[string, string, string]>([
    ['a standard plate in its standard form', ` 12 ${beh} 345 ${kIran} 67 `, `12${beh}345-67`],
    ['other text trimmed', '  TEMP 12  ', 'TEMP 12'],
    ['blank gives nothing', '   ', ''],
    ['70 characters cut to 64', 'x'.repeat(70), 'x'.repeat(64)],
    ['cut by code points, not halves of pairs', '\u{1d400}'.repeat(70), '\u{1d400}'.repeat(64)],
  ])('%s', (_name, text, sent) => {
    expect(freePlateText(text)).toBe(sent);
  });
});

describe('clockInstant', () => {
  it('writes the clock as an instant, and nothing for a time no date holds', () => {
    expect(clockInstant(Date.parse('2024-03-01T10:00:00.000Z'))).toBe('2024-03-01T10:00:00.000Z');
    expect(clockInstant(Number.NaN)).toBe('');
    expect(clockInstant(9e15)).toBe('');
  });
});
