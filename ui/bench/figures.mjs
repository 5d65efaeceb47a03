// The figures the benches, in Chromium and in the program, report over their samples. Both take the
// values in any order and leave them as they are.

/** The median: the middle value, or the mean of the two middle ones; NaN for no values. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  if (sorted.length === 0) return Number.NaN;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The nearest-rank quantile `q` (0.95 for the p95): the smallest value with that share at or below it. */
export function nearestRank(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}
