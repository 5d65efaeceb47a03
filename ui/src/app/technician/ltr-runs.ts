/** A piece of a label: Persian text, or a technical run to be shown left to right. */
export interface TextRun {
  readonly text: string;
  readonly ltr: boolean;
}

const kTechnical = /[!-~…]+/g;

/** Drops a "(" or ")" at either end of a run that has no partner inside it. */
function trimUnpaired(run: string): [string, string, string] {
  let start = 0;
  let end = run.length;
  const count = (s: string, c: string) => s.split(c).length - 1;
  while (end > start && run[end - 1] === ')' && count(run.slice(start, end), ')') > count(run.slice(start, end), '(')) end--;
  while (start < end && run[start] === '(' && count(run.slice(start, end), '(') > count(run.slice(start, end), ')')) start++;
  return [run.slice(0, start), run.slice(start, end), run.slice(end)];
}

/**
 * Splits a Persian label into its Persian text and its technical runs (escapes such as \r\n, patterns
 * such as (?P<w>…)), so each run can be isolated left to right and its backslashes stay where they
 * are typed. A run counts as technical when it holds a Latin letter, a digit or a backslash.
 */
export function ltrRuns(text: string): TextRun[] {
  const runs: TextRun[] = [];
  const push = (piece: string, ltr: boolean) => {
    if (piece === '') return;
    const last = runs[runs.length - 1];
    if (last !== undefined && last.ltr === ltr) runs[runs.length - 1] = { text: last.text + piece, ltr };
    else runs.push({ text: piece, ltr });
  };
  let at = 0;
  for (const match of text.matchAll(kTechnical)) {
    push(text.slice(at, match.index), false);
    const [head, core, tail] = trimUnpaired(match[0]);
    const technical = /[A-Za-z0-9\\]/.test(core);
    push(head, false);
    push(core, technical);
    push(tail, false);
    at = match.index + match[0].length;
  }
  push(text.slice(at), false);
  return runs;
}
