import { ltrRuns } from './ltr-runs';
import { kFrameRegexLabel, kTerminatorLabel } from './texts';

describe('ltrRuns', () => {
  it('isolates escapes and patterns and leaves the parentheses of the Persian text outside', () => {
    expect(ltrRuns(kTerminatorLabel).filter((r) => r.ltr).map((r) => r.text)).toEqual(['\\r\\n', '\\x03']);
    expect(ltrRuns(kFrameRegexLabel).filter((r) => r.ltr).map((r) => r.text)).toEqual(['regex', '(?P<w>…)', '(?P<s>…)']);
    expect(ltrRuns(kTerminatorLabel).map((r) => r.text).join('')).toBe(kTerminatorLabel);
  });

  it('keeps plain Persian text in one run', () => {
    expect(ltrRuns('نام')).toEqual([{ text: 'نام', ltr: false }]);
    expect(ltrRuns('')).toEqual([]);
  });
});
