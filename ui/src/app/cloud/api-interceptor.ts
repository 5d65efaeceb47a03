import { HttpInterceptorFn } from '@angular/common/http';
import { inject } from '@angular/core';
import { catchError, throwError } from 'rxjs';

import { CLOUD_CREDENTIALS, COMPANY_OVERRIDE } from './credentials';
import { expiryDecision, isHttpError } from './failures';
import { apiBaseUrl, kLoginPath } from './server-address';

/** Every cloud request is given up after this long and then fails like a lost connection (status 0). */
export const kCloudTimeoutMs = 60_000;

/**
 * Sends cloud requests ("/api/...") to the server address with the bearer token and the company and
 * fiscal-year headers of that moment (a header without a value is left out), gives each the cloud
 * time limit, and marks the login expired on a 401 to anything but the login while the token it
 * carried is still the current one. Other requests pass
 * unchanged. Failures reach the caller unchanged.
 */
export const apiInterceptor: HttpInterceptorFn = (req, next) => {
  if (!req.url.startsWith('/api/')) return next(req);
  const credentials = inject(CLOUD_CREDENTIALS);
  const override = req.context.get(COMPANY_OVERRIDE);
  const token = credentials.token();
  const companyId = override ? override.companyId : credentials.companyId();
  const salMaliId = override ? override.salMaliId : credentials.salMaliId();
  const headers: Record<string, string> = {};
  if (token) headers['Authorization'] = `Bearer ${token}`;
  if (companyId) headers['companyId'] = String(companyId);
  if (salMaliId) headers['salMaliId'] = String(salMaliId);
  const relative = req.url;
  const sent = req.clone({
    url: apiBaseUrl() + relative,
    setHeaders: headers,
    timeout: req.timeout ?? kCloudTimeoutMs,
  });
  return next(sent).pipe(
    catchError((error: unknown) => {
      // Only for the token this request carried: a late 401 of a login that has since been replaced
      // (a logout, another login) says nothing about the current one.
      const current = credentials.token();
      if (isHttpError(error) && expiryDecision(relative, error.status, kLoginPath) === 'expire' && current === token) {
        credentials.markExpired();
      }
      return throwError(() => error);
    }),
  );
};
