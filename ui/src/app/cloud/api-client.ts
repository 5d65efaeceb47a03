import { HttpClient, HttpContext, HttpParams } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import {
  BootstrapData,
  Captcha,
  CompanyEntry,
  LoginAnswer,
  PullItem,
  PullPage,
  PushResult,
  idText,
  recordOf,
  textOf,
} from './api-types';
import { COMPANY_OVERRIDE, CompanyOverride } from './credentials';
import { kApiPrefix } from './server-address';

/** How many items a pull page asks for unless told otherwise. */
export const kPullLimit = 500;

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function optionalText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  return typeof value === 'string' ? value : String(value);
}

/**
 * The REST client of the cloud accounting server. Paths are relative ("/api/v1/..."); the request
 * interceptor adds the server address, the token and the company headers. Every call resolves with
 * the answer or rejects with the HTTP error unchanged; no time-outs beyond the interceptor's, no
 * retries, no caching.
 */
@Injectable({ providedIn: 'root' })
export class ApiClient {
  private readonly http = inject(HttpClient);

  /** A new captcha image and its id (from the `captchaId` answer header). */
  async captcha(): Promise<Captcha> {
    const answer = await firstValueFrom(
      this.http.get(`${kApiPrefix}/captcha`, { responseType: 'blob', observe: 'response' }),
    );
    const image = answer.body ?? new Blob([]);
    return { id: answer.headers.get('captchaId') ?? '', imageUrl: URL.createObjectURL(image) };
  }

  /** Logs in; the answer's `token` is read by the session. */
  login(username: string, password: string, captcha: string, captchaId: string): Promise<LoginAnswer> {
    return firstValueFrom(
      this.http.post<LoginAnswer>(`${kApiPrefix}/customer/login`, { username, password, captcha, captchaId }),
    );
  }

  /** Ends the login on the server; the answer is ignored. */
  async logout(): Promise<void> {
    await firstValueFrom(this.http.get(`${kApiPrefix}/customer/logout`, { responseType: 'text' }));
  }

  /** The operator's companies, without those whose `enabled` is false; names trimmed. */
  async companies(): Promise<CompanyEntry[]> {
    const params = new HttpParams().set('items', 'companies');
    const answer = await firstValueFrom(this.http.get<unknown>(`${kApiPrefix}/customer/basic_info`, { params }));
    const entries: CompanyEntry[] = [];
    for (const item of list(recordOf(answer)['companies'])) {
      const company = recordOf(item);
      if (company['enabled'] === false) continue;
      const id = idText(company['id']);
      if (id === null) continue;
      entries.push({ id, name: textOf(company['name']).trim() });
    }
    return entries;
  }

  /**
   * The bootstrap answer for the session's company and fiscal year, or for those of `override`, which
   * this one request carries instead.
   */
  bootstrap(override?: CompanyOverride): Promise<BootstrapData> {
    const context = override ? new HttpContext().set(COMPANY_OVERRIDE, override) : undefined;
    return firstValueFrom(
      this.http.get<BootstrapData>(`${kApiPrefix}/customer/ridedur/app/bootstrap`, { context }),
    ).then((answer) => (recordOf(answer) as BootstrapData));
  }

  /** One page of an entity's rows changed since `since` (all rows when empty), from `cursor` on. */
  async pull(entity: string, since = '', cursor = '', limit = kPullLimit): Promise<PullPage> {
    let params = new HttpParams().set('entity', entity).set('limit', String(limit));
    if (since !== '') params = params.set('since', since);
    if (cursor !== '') params = params.set('cursor', cursor);
    const answer = recordOf(await firstValueFrom(this.http.get<unknown>(`${kApiPrefix}/customer/ridedur/app/pull`, { params })));
    return {
      items: list(answer['items']) as PullItem[],
      nextCursor: textOf(answer['nextCursor']),
      serverTime: optionalText(answer['serverTime']),
    };
  }

  /** Sends ticket payloads in one request; one result per ticket the server answered for. */
  async push(payloads: readonly unknown[]): Promise<PushResult[]> {
    const answer = recordOf(
      await firstValueFrom(this.http.post<unknown>(`${kApiPrefix}/customer/ridedur/app/push`, { barnameha: payloads })),
    );
    return list(answer['results']).map((item) => {
      const result = recordOf(item);
      return {
        clientUuid: textOf(result['clientUuid']),
        kind: result['kind'] === undefined || result['kind'] === null ? 'barname' : String(result['kind']),
        status: textOf(result['status']),
        message: optionalText(result['message']),
        serverId: optionalText(result['serverId']),
      };
    });
  }
}
