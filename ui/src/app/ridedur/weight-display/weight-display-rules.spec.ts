import { lcdText } from './weight-display-rules';

const fs = '\u2007';

describe('lcdText', () => {
  it.each<[string, number | null, string]>([
    ['none', null, '---,---'],
    ['not finite', Number.NaN, '---,---'],
    ['zero padded to seven', 0, fs.repeat(6) + '۰'],
    ['five digits', 12340, fs + '۱۲,۳۴۰'],
    ['six digits unpadded', 123456, '۱۲۳,۴۵۶'],
    ['wider than the ghost', 1234567, '۱,۲۳۴,۵۶۷'],
    ['negative keeps its sign, uncounted in groups', -1500, fs + '-۱,۵۰۰'],
    ['fraction cut toward zero', -12.9, fs.repeat(4) + '-۱۲'],
  ])('%s', (_name, weight, text) => {
    expect(lcdText(weight)).toBe(text);
  });
});
