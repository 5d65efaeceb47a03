// What the weight display shows of the live record: the LCD text. Pure functions.

import { toPersianDigits } from '../../shared/format';
import * as T from './texts';

const kLcdWidth = 7;
const kFigureSpace = '\u2007';

/** The weight as the LCD shows it: grouped Persian digits padded to seven characters, or "---,---". */
export function lcdText(weight: number | null | undefined): string {
  if (weight === null || weight === undefined || !Number.isFinite(weight)) return T.kLcdNone;
  const whole = Math.trunc(weight);
  const digits = String(Math.abs(whole));
  let grouped = '';
  Array.from(digits).forEach((d, i) => {
    if (i > 0 && (digits.length - i) % 3 === 0) grouped += ',';
    grouped += d;
  });
  const text = toPersianDigits((whole < 0 ? '-' : '') + grouped);
  const length = Array.from(text).length;
  return length < kLcdWidth ? kFigureSpace.repeat(kLcdWidth - length) + text : text;
}
