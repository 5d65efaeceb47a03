import { HttpErrorResponse } from '@angular/common/http';

import { bootstrapDenialText, errorStatus, expiryDecision, isNetworkError, serverText } from './failures';
import { kLoginPath } from './server-address';
import { kBootstrapDeniedText, kServerAccessDeniedText } from './texts';

const http = (status: number, error: unknown = null, url = 'https://c.example/api/v1/x') =>
  new HttpErrorResponse({ status, error, url });

describe('isNetworkError and errorStatus', () => {
  const cases: { name: string; failure: unknown; network: boolean; status: number }[] = [
    { name: 'no answer', failure: http(0), network: true, status: 0 },
    { name: 'server error', failure: http(500), network: false, status: 500 },
    { name: 'unauthorised', failure: http(401), network: false, status: 401 },
    { name: 'page exception', failure: new TypeError('boom'), network: true, status: 0 },
    { name: 'failed desktop command', failure: 'no keyring', network: true, status: 0 },
  ];
  it.each(cases)('$name', ({ failure, network, status }) => {
    expect(isNetworkError(failure)).toBe(network);
    expect(errorStatus(failure)).toBe(status);
  });
});

describe('serverText', () => {
  it('reads message, then error, of an HTTP error body', () => {
    expect(serverText(http(400, { message: 'm', error: 'e' }))).toBe('m');
    expect(serverText(http(400, { error: 'e' }))).toBe('e');
    expect(serverText(http(400, 'plain text'))).toBeUndefined();
    expect(serverText(new Error('x'))).toBeUndefined();
  });
});

describe('bootstrapDenialText', () => {
  const boot = '/api/v1/customer/ridedur/app/bootstrap';
  const cases: { name: string; url: string; status: number; text: string | null | undefined; result: string | null }[] = [
    { name: '403 with the generic refusal', url: boot, status: 403, text: kServerAccessDeniedText, result: kBootstrapDeniedText },
    { name: '403 without text', url: boot, status: 403, text: undefined, result: kBootstrapDeniedText },
    { name: '403 with empty text', url: boot, status: 403, text: '', result: kBootstrapDeniedText },
    { name: '403 with null text', url: boot, status: 403, text: null, result: kBootstrapDeniedText },
    { name: '403 with another text', url: boot, status: 403, text: 'سال مالی بسته است', result: null },
    { name: '403 of another path', url: '/api/v1/customer/basic_info', status: 403, text: '', result: null },
    { name: '401 of the bootstrap', url: boot, status: 401, text: '', result: null },
    { name: 'absolute bootstrap URL', url: 'https://c.example' + boot, status: 403, text: '', result: kBootstrapDeniedText },
  ];
  it.each(cases)('$name', ({ url, status, text, result }) => {
    expect(bootstrapDenialText(url, status, text)).toBe(result);
  });
});

describe('expiryDecision', () => {
  const cases: { name: string; url: string; status: number; result: 'expire' | 'ignore' }[] = [
    { name: '401 of the company list', url: '/api/v1/customer/basic_info', status: 401, result: 'expire' },
    { name: '401 of the login', url: kLoginPath, status: 401, result: 'ignore' },
    { name: '401 of the login with a query', url: kLoginPath + '?x=1', status: 401, result: 'ignore' },
    { name: '403 of the bootstrap', url: '/api/v1/customer/ridedur/app/bootstrap', status: 403, result: 'ignore' },
    { name: 'no answer', url: '/api/v1/customer/basic_info', status: 0, result: 'ignore' },
  ];
  it.each(cases)('$name', ({ url, status, result }) => {
    expect(expiryDecision(url, status, kLoginPath)).toBe(result);
  });
});
