import { bootstrapDenialText, isHttpError, isNetworkError, serverText } from '../cloud/failures';
import { SessionRefusal } from './session';
import { kCredentialsText, kExpiredText, kLoginFailedText, kNetworkText } from './texts';

/** The operator's text for any failure of a login, a company choice or a cloud request. */
export function loginErrorMessage(failure: unknown): string {
  if (failure instanceof SessionRefusal) return failure.message;
  const url = isHttpError(failure) ? (failure.url ?? '') : '';
  const status = isHttpError(failure) ? failure.status : 0;
  if (status === 401 && url !== '' && !url.includes('/customer/login')) return kExpiredText;
  if (isNetworkError(failure)) return kNetworkText;
  const text = serverText(failure);
  const denial = bootstrapDenialText(url, status, typeof text === 'string' ? text : null);
  if (denial !== null) return denial;
  if (typeof text === 'string' && text !== '') return text;
  if (status === 401 || status === 400) return kCredentialsText;
  return kLoginFailedText;
}
