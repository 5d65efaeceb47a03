// White space as plates and typed texts count it: the Unicode White_Space characters. This is
// neither the set of JavaScript's \s (which adds U+FEFF) nor the one trim() removes (which lacks U+0085).

const kWhiteSpace = new Set<number>([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
  0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

/** True when the one character is white space. */
export function isPlateWhiteSpace(ch: string): boolean {
  return ch.length === 1 && kWhiteSpace.has(ch.charCodeAt(0));
}

/** The text with every run of white space made one space and white space at both ends removed. */
export function collapseWhiteSpace(text: string): string {
  let out = '';
  let pending = false;
  for (const ch of text) {
    if (isPlateWhiteSpace(ch)) {
      pending = out.length > 0;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += ch;
  }
  return out;
}

/** The text with white space (and, when asked, U+FEFF too) removed from both ends. */
export function trimWhiteSpace(text: string, alsoByteOrderMark = false): string {
  const strip = (ch: string): boolean => isPlateWhiteSpace(ch) || (alsoByteOrderMark && ch === '\ufeff');
  let start = 0;
  let end = text.length;
  while (start < end && strip(text[start])) start++;
  while (end > start && strip(text[end - 1])) end--;
  return text.slice(start, end);
}
