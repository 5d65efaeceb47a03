import { normalizePlate } from './plate';
import { kAlef, kIran, kLatinPlateKeys, kPlateLetters } from './texts';

// Letters written by code point, so the cases do not depend on how an editor stores them.
const beh = '\u0628';
const sheen = '\u0634';
const sad = '\u0635';
const tah = '\u0637';
const bareAlef = '\u0627';
const alefMadda = '\u0622';
const persianYeh = '\u06cc';
const arabicYeh = '\u064a';
const persianKaf = '\u06a9';
const arabicKaf = '\u0643';
const persian = (latin: string): string => latin.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));
const arabicIndic = (latin: string): string => latin.replace(/[0-9]/g, (d) => String.fromCharCode(0x0660 + Number(d)));

describe('normalizePlate', () => {
  it.each<[string, string, string]>([
    ['normal text stays', `12${beh}34567`, `12${beh}34567`],
    ['Persian digits, spaces and the word for Iran', `${persian('12')} ${beh} ${persian('345')} ${kIran} ${persian('67')}`, `12${beh}34567`],
    ['Arabic-Indic digits', `${arabicIndic('12')}${beh}${arabicIndic('34567')}`, `12${beh}34567`],
    ['hyphens and a Latin letter', '12-b-345-67', `12${beh}34567`],
    ['capital Latin letter with spaces', '12 B 345 67', `12${beh}34567`],
    ['Latin a is alef', '12 a 345 67', `12${kAlef}34567`],
    ['bare alef is written in full', `12${bareAlef}34567`, `12${kAlef}34567`],
    ['alef with madda is written in full', `12${alefMadda}34567`, `12${kAlef}34567`],
    ['alef already in full', `12${kAlef}34567`, `12${kAlef}34567`],
    ['two-letter key sh', '12sh34567', `12${sheen}34567`],
    ['two-letter key ss', '12SS34567', `12${sad}34567`],
    ['two-letter key tt', '12tt34567', `12${tah}34567`],
    ['region code first', `67 12 ${beh} 345`, `12${beh}34567`],
    ['region code first with the word for Iran', `${kIran}67 12${beh}345`, `12${beh}34567`],
    ['Arabic yeh as the letter', `12${arabicYeh}34567`, `12${persianYeh}34567`],
    ['Arabic kaf as the letter', `12${arabicKaf}34567`, `12${persianKaf}34567`],
    ['slashes, bars, underscores, points and zero-width non-joiners', '12/b|345_67.\u200c', `12${beh}34567`],
    ['no-break, ideographic and next-line spaces', `12\u00a0${beh}\u3000345\u008567`, `12${beh}34567`],
  ])('%s', (_name, input, normal) => {
    expect(normalizePlate(input)).toEqual({ normal, ok: true });
  });

  it.each<[string, string, string]>([
    ['c is no key', '12c34567', '12c34567'],
    ['capital I with dot lowers to plain i, no key', '12\u0130 34567', '12\u0130 34567'],
    ['too short keeps Persian digits', `${persian('12')} ${beh} ${persian('345')}`, `${persian('12')} ${beh} ${persian('345')}`],
    ['words collapse their white space', '  TEST \t  1  ', 'TEST 1'],
    ['left-to-right mark breaks the match', `12\u200e${beh}34567`, `12\u200e${beh}34567`],
    ['byte order mark is not white space here', `\ufeff12${beh}34567`, `\ufeff12${beh}34567`],
    ['two letters', `12${beh}${beh}34567`, `12${beh}${beh}34567`],
    ['not a plate letter', `12\u0686${'34567'}`, `12\u0686${'34567'}`],
    ['empty', '', ''],
    ['only white space', ' \u2003\n', ''],
    ['unicode white space collapsed as typed', `ab\u2028\u2029cd`, 'ab cd'],
  ])('leaves %s as typed', (_name, input, normal) => {
    expect(normalizePlate(input)).toEqual({ normal, ok: false });
  });

  it('accepts every plate letter and every Latin key', () => {
    for (const letter of kPlateLetters) {
      const expected = letter === bareAlef || letter === alefMadda ? kAlef : letter;
      expect(normalizePlate(`11${letter}22233`), letter).toEqual({ normal: `11${expected}22233`, ok: true });
    }
    for (const [key, letter] of Object.entries(kLatinPlateKeys)) {
      expect(normalizePlate(`11 ${key.toUpperCase()} 222 33`), key).toEqual({ normal: `11${letter}22233`, ok: true });
    }
  });

  it('treats a missing text as empty', () => {
    expect(normalizePlate(null)).toEqual({ normal: '', ok: false });
    expect(normalizePlate(undefined)).toEqual({ normal: '', ok: false });
  });
});
