import {
  formatDate,
  formatDateTime,
  formatInteger,
  formatKg,
  formatMoneyInput,
  formatTime,
  kMissing,
  toLatinDigits,
  toPersianDigits,
} from './format';

// Expected texts are written in Latin digits and turned into Persian or Arabic-Indic ones by code point.
const fa = (latin: string): string => latin.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));
const ar = (latin: string): string => latin.replace(/[0-9]/g, (d) => String.fromCharCode(0x0660 + Number(d)));

describe('digits', () => {
  it.each<[unknown, string]>([
    ['APP-17', `APP-${fa('17')}`],
    [12, fa('12')],
    [-3.25, `-${fa('3.25')}`],
    [null, ''],
    [undefined, ''],
  ])('toPersianDigits(%j)', (value, expected) => {
    expect(toPersianDigits(value)).toBe(expected);
  });

  it.each<[string, string]>([
    [`${fa('12')}-${ar('34')}-56`, '12-34-56'],
    [`${fa('0123456789')}`, '0123456789'],
    [`${ar('0123456789')}`, '0123456789'],
    ['\u066b\u066c text', '\u066b\u066c text'],
  ])('toLatinDigits(%j)', (value, expected) => {
    expect(toLatinDigits(value)).toBe(expected);
  });
});

describe('formatInteger, formatKg and formatMoneyInput', () => {
  it.each<[number | string | null | undefined, string]>([
    ['', fa('0')],
    [null, fa('0')],
    [undefined, fa('0')],
    [0, fa('0')],
    [999, fa('999')],
    [1000, fa('1,000')],
    [1234567.89, fa('1,234,567')],
    ['1234567.89', fa('1,234,567')],
    ['-1500', `-${fa('1,500')}`],
    [-1500, `-${fa('1,500')}`],
    ['.75', fa('0')],
    ['123456789012345678901234567890', fa('123,456,789,012,345,678,901,234,567,890')],
    [9007199254740991, fa('9,007,199,254,740,991')],
  ])('formatInteger(%j)', (value, expected) => {
    expect(formatInteger(value)).toBe(expected);
  });

  it.each<[number | null | undefined, string]>([
    [null, kMissing],
    [undefined, kMissing],
    [0, fa('0')],
    [24450, fa('24,450')],
    [-120, `-${fa('120')}`],
  ])('formatKg(%j)', (value, expected) => {
    expect(formatKg(value)).toBe(expected);
  });

  it.each<[string | null | undefined, string]>([
    [fa('12') + '\u066b' + fa('5'), fa('125')],
    [`-${fa('1234')}`, `-${fa('1,234')}`],
    ['-', '-'],
    ['', ''],
    [null, ''],
    ['abc', ''],
    ['-abc', '-'],
    ['1,234,567', fa('1,234,567')],
    [ar('1000000'), fa('1,000,000')],
    ['12.75', fa('1,275')],
    [' 5', fa('5')],
  ])('formatMoneyInput(%j)', (value, expected) => {
    expect(formatMoneyInput(value)).toBe(expected);
  });
});

describe('formatDateTime and formatTime in Tehran', () => {
  it('runs in the time zone the test script sets', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Asia/Tehran');
  });

  it.each<[string, string, string]>([
    ['2023-12-13T10:35:00.000Z', '1402/09/22 14:05', '14:05'],
    ['2023-12-13T14:05:00+03:30', '1402/09/22 14:05', '14:05'],
    ['2024-03-19T20:30:00Z', '1403/01/01 00:00', '00:00'],
    ['2024-03-19T20:29:59.999Z', '1402/12/29 23:59', '23:59'],
    ['2021-06-01T12:00:00Z', '1400/03/11 16:30', '16:30'],
    ['2025-03-20t09:01:00z', '1403/12/30 12:31', '12:31'],
  ])('%s', (instant, dateTime, time) => {
    expect(formatDateTime(instant)).toBe(fa(dateTime));
    expect(formatTime(instant)).toBe(fa(time));
  });

  it('keeps each time zone apart when formatting in turn, and refuses an unknown zone every time', () => {
    const instant = '2023-12-13T10:35:00.000Z';
    const inTurn = [undefined, 'UTC', 'Asia/Tokyo', undefined, 'UTC'].map((zone) => formatTime(instant, zone));
    expect(inTurn).toEqual(['14:05', '10:35', '19:35', '14:05', '10:35'].map(fa));
    expect(formatDate('2024-03-19T21:00:00Z', 'UTC')).toBe(fa('1402/12/29'));
    expect(formatDate('2024-03-19T21:00:00Z')).toBe(fa('1403/01/01'));
    for (let i = 0; i < 2; i++) expect(() => formatTime(instant, 'Mars/Olympus')).toThrow(RangeError);
  });

  it.each<[string | null | undefined]>([[''], [null], [undefined], ['not a date'], ['2023-13-45T00:00:00Z']])(
    'gives the dash for %j',
    (value) => {
      expect(formatDateTime(value)).toBe(kMissing);
      expect(formatTime(value)).toBe(kMissing);
    },
  );
});
