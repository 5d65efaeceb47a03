import { HttpErrorResponse } from '@angular/common/http';

import { kBootstrapDeniedText, kServerAccessDeniedText } from './texts';

/** What a failed cloud request rejects with: status 0 when no HTTP answer arrived at all. */
export type HttpError = HttpErrorResponse;

/** Whether a failure is an HTTP error (as opposed to an exception or a failed desktop command). */
export function isHttpError(error: unknown): error is HttpError {
  return error instanceof HttpErrorResponse;
}

/** True for an HTTP error without an answer (status 0) and for every failure that is no HTTP error. */
export function isNetworkError(error: unknown): boolean {
  return isHttpError(error) ? error.status === 0 : true;
}

/** The status of an HTTP error; 0 for any other failure. */
export function errorStatus(error: unknown): number {
  return isHttpError(error) ? error.status : 0;
}

/** The server's text in an error body: its `message`, or its `error` when `message` is absent. */
export function serverText(error: unknown): unknown {
  if (!isHttpError(error)) return undefined;
  const body = error.error as unknown;
  if (typeof body !== 'object' || body === null) return undefined;
  const record = body as Record<string, unknown>;
  return record['message'] !== undefined ? record['message'] : record['error'];
}

/**
 * The operator's text for a bootstrap refused because the user lacks the weighbridge app's permission:
 * a 403 from the bootstrap path whose server text is absent, empty or the server's generic refusal.
 */
export function bootstrapDenialText(url: string, status: number, text: string | null | undefined): string | null {
  if (status !== 403 || !url.includes('/ridedur/app/bootstrap')) return null;
  if (text === null || text === undefined || text === '' || text === kServerAccessDeniedText) return kBootstrapDeniedText;
  return null;
}

/** "expire" for a 401 answer to anything but the login; "ignore" otherwise. */
export function expiryDecision(url: string, status: number, loginPath: string): 'expire' | 'ignore' {
  return status === 401 && !url.startsWith(loginPath) ? 'expire' : 'ignore';
}
