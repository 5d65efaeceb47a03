import { HttpContextToken } from '@angular/common/http';
import { InjectionToken } from '@angular/core';

/**
 * What the request interceptor reads for every cloud request, at the moment it is sent, and whom it
 * tells of an expired login. The session provides it.
 */
export interface CloudCredentials {
  token(): string | null;
  companyId(): string | null;
  salMaliId(): string | null;
  markExpired(): void;
}

export const CLOUD_CREDENTIALS = new InjectionToken<CloudCredentials>('CloudCredentials');

/**
 * Company and fiscal year that one request carries in place of the session's, so a preview of another
 * company never changes what other requests send meanwhile. A null value sends no header.
 */
export interface CompanyOverride {
  readonly companyId: string | null;
  readonly salMaliId: string | null;
}

export const COMPANY_OVERRIDE = new HttpContextToken<CompanyOverride | null>(() => null);
