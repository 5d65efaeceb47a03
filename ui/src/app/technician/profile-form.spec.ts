import { FrameProfile, ProfileForm, normalizeNumberText, parseProfileForm, profileForm, testRequest } from './profile-form';
import { kBadHex, kEmptyTestInput } from './texts';

const preset = {
  name: 'generic_status_kg',
  terminator: '\\r\\n',
  frameRegex: '^(?P<s>ST|US),GS,(?P<w>[+-]?\\d+)kg$',
  stableValue: 'ST',
  multiplier: 1,
  decimals: 0,
  stableCount: 3,
  stableToleranceKg: 20,
  stableWindowMs: 1500,
};

function form(changes: Partial<ProfileForm> = {}): ProfileForm {
  return { ...profileForm(preset), ...changes };
}

describe('profileForm', () => {
  it('writes each value as text and an absent one as empty text', () => {
    expect(profileForm(preset)).toEqual({
      name: 'generic_status_kg', terminator: '\\r\\n', frameRegex: preset.frameRegex, stableValue: 'ST',
      multiplier: '1', decimals: '0', stableCount: '3', stableToleranceKg: '20', stableWindowMs: '1500',
    });
    expect(profileForm({ name: 'x', multiplier: 0.5, stableValue: null })).toEqual({
      name: 'x', terminator: '', frameRegex: '', stableValue: '', multiplier: '0.5', decimals: '',
      stableCount: '', stableToleranceKg: '', stableWindowMs: '',
    });
    expect(profileForm(null).name).toBe('');
  });
});

describe('parseProfileForm', () => {
  it('keeps the texts as typed, trims the name and reads Persian digits and the Persian separator', () => {
    const parsed = parseProfileForm(form({ name: '  mine ', terminator: ' \\x03', multiplier: '۰٫۵', stableWindowMs: ' ۱۰۰۰ ' }));
    expect(parsed).toEqual({
      ok: true,
      value: { ...preset, name: 'mine', terminator: ' \\x03', multiplier: 0.5, stableWindowMs: 1000 } satisfies FrameProfile,
    });
    const arabic = parseProfileForm(form({ multiplier: '١٠٠٠', decimals: '-1' }));
    expect(arabic.ok && [arabic.value.multiplier, arabic.value.decimals]).toEqual([1000, -1]);
  });

  const multiplierMessage = '«ضریب تبدیل به کیلو» باید عدد باشد.';
  const decimalsMessage = '«تعداد اعشار» باید عدد صحیح باشد.';
  const refused: [string, Partial<ProfileForm>, string][] = [
    ['an empty multiplier', { multiplier: '' }, multiplierMessage],
    ['a multiplier ending in a point', { multiplier: '1.' }, multiplierMessage],
    ['a multiplier starting with a point', { multiplier: '.5' }, multiplierMessage],
    ['a multiplier with an exponent', { multiplier: '1e3' }, multiplierMessage],
    ['a multiplier with a plus sign', { multiplier: '+1' }, multiplierMessage],
    ['a multiplier with a space inside', { multiplier: '1 0' }, multiplierMessage],
    ['a decimal count with a fraction', { decimals: '1.5' }, decimalsMessage],
    ['a stable count that is text', { stableCount: 'three' }, '«تعداد پایداری» باید عدد صحیح باشد.'],
    ['an empty tolerance', { stableToleranceKg: ' ' }, '«تلورانس پایداری (کیلو)» باید عدد صحیح باشد.'],
    ['a window with a Persian separator', { stableWindowMs: '۱٫۵' }, '«پنجرهٔ پایداری (میلیثانیه)» باید عدد صحیح باشد.'],
    ['the first failing field when several fail', { multiplier: 'x', decimals: 'y' }, multiplierMessage],
  ];
  it.each(refused)('refuses %s', (_name, changes, message) => {
    expect(parseProfileForm(form(changes))).toEqual({ ok: false, error: message });
  });

  it('normalises digits of every script and the Persian decimal separator', () => {
    expect(normalizeNumberText('۱۲٫۵ ٣')).toBe('12.5 3');
  });
});

describe('testRequest', () => {
  const profile = preset as FrameProfile;
  const cases: [string, string, 'text' | 'hex', unknown][] = [
    ['text sent as typed, escapes and spaces kept', ' ST,GS,+0012340kg\\r\\n', 'text', { ok: true, value: { raw: ' ST,GS,+0012340kg\\r\\n', profile } }],
    ['hex with prefixes and spaces cleaned and upper-cased', '0x53 0X54 2c\n0a', 'hex', { ok: true, value: { rawHex: '5354 2C0A'.replace(' ', ''), profile } }],
    ['an empty input', '  \n', 'text', { ok: false, error: kEmptyTestInput }],
    ['an empty hex input', '', 'hex', { ok: false, error: kEmptyTestInput }],
    ['hex of prefixes only', '0x 0x', 'hex', { ok: false, error: kEmptyTestInput }],
    ['an odd number of hex digits', 'ABC', 'hex', { ok: false, error: kBadHex }],
    ['a pair that is not hex', 'GG', 'hex', { ok: false, error: kBadHex }],
  ];
  it.each(cases)('%s', (_name, input, mode, expected) => {
    expect(testRequest(input, mode, profile)).toEqual(expected);
  });
});
