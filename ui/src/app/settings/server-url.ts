import { Result, ok, refuse } from '../shared/result';
import { kServerUrlInvalid } from './texts';

/** "scheme:" then slashes, then an authority holding "@": a user part, even an empty one. */
const kUserPart = /^[a-z][a-z0-9+.-]*:[\\/]*[^\\/?#]*@/i;

/**
 * The scheme, exactly two slashes and the first character of the host. URL parsing repairs
 * "http:/host", "https:host", "http:\\host" and "http:///host" into an address with a host (and a
 * backslash anywhere into a slash), but the text is stored as typed, and the requests made from it
 * then miss their way.
 */
const kSchemeStart = /^https?:\/\/[^\\/]/i;

/**
 * The server address as it will be stored: the text trimmed, every trailing "/" removed, path and
 * port kept; the empty text means the built-in server. Refused unless it is an absolute http or
 * https address with a host and without a query, a fragment or a user part, since the login is
 * posted to the address with the cloud path appended and would otherwise reach another resource.
 */
export function validateServerUrl(text: string): Result<string> {
  const trimmed = text.trim();
  if (trimmed === '') return ok('');
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return refuse(kServerUrlInvalid);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return refuse(kServerUrlInvalid);
  if (!kSchemeStart.test(trimmed) || trimmed.includes('\\')) return refuse(kServerUrlInvalid);
  if (url.hostname === '') return refuse(kServerUrlInvalid);
  if (trimmed.includes('?') || trimmed.includes('#')) return refuse(kServerUrlInvalid);
  if (url.username !== '' || url.password !== '' || kUserPart.test(trimmed)) return refuse(kServerUrlInvalid);
  return ok(trimmed.replace(/\/+$/, ''));
}
