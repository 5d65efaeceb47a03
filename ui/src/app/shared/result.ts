/**
 * The answer of an operation that can be refused: its value, or the Persian text shown to the
 * operator unchanged.
 */
export type Result<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: string };

/** A successful answer. */
export function ok<T>(value: T): Result<T> {
  return { ok: true, value };
}

/** A refusal with its message. */
export function refuse<T = never>(error: string): Result<T> {
  return { ok: false, error };
}
