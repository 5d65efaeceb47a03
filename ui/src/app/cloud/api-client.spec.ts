import { HttpClient, HttpErrorResponse, provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { HttpTestingController, provideHttpClientTesting } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { ApiClient } from './api-client';
import { apiInterceptor, kCloudTimeoutMs } from './api-interceptor';
import { CLOUD_CREDENTIALS, CloudCredentials } from './credentials';
import { kServerUrlKey } from './server-address';

const kBase = 'https://acc.example.ir';

class FakeCredentials implements CloudCredentials {
  tokenValue: string | null = null;
  company: string | null = null;
  year: string | null = null;
  expired = 0;
  token() {
    return this.tokenValue;
  }
  companyId() {
    return this.company;
  }
  salMaliId() {
    return this.year;
  }
  markExpired() {
    this.expired++;
  }
}

function setUp() {
  localStorage.setItem(kServerUrlKey, kBase + '/');
  const credentials = new FakeCredentials();
  TestBed.configureTestingModule({
    providers: [
      provideHttpClient(withInterceptors([apiInterceptor])),
      provideHttpClientTesting(),
      { provide: CLOUD_CREDENTIALS, useValue: credentials },
    ],
  });
  return { credentials, api: TestBed.inject(ApiClient), http: TestBed.inject(HttpClient), backend: TestBed.inject(HttpTestingController) };
}

afterEach(() => localStorage.clear());

describe('apiInterceptor', () => {
  const headerCases: {
    name: string;
    token: string | null;
    company: string | null;
    year: string | null;
    headers: Record<string, string | null>;
  }[] = [
    { name: 'nothing held', token: null, company: null, year: null, headers: { Authorization: null, companyId: null, salMaliId: null } },
    { name: 'token only', token: 't1', company: null, year: null, headers: { Authorization: 'Bearer t1', companyId: null, salMaliId: null } },
    { name: 'all three', token: 't1', company: '12', year: '1403', headers: { Authorization: 'Bearer t1', companyId: '12', salMaliId: '1403' } },
    { name: 'empty texts are absent', token: '', company: '', year: '', headers: { Authorization: null, companyId: null, salMaliId: null } },
  ];
  it.each(headerCases)('sends the headers held: $name', async ({ token, company, year, headers }) => {
    const { credentials, api, backend } = setUp();
    Object.assign(credentials, { tokenValue: token, company, year });
    const done = api.bootstrap();
    const req = backend.expectOne(`${kBase}/api/v1/customer/ridedur/app/bootstrap`);
    for (const [name, value] of Object.entries(headers)) expect(req.request.headers.get(name)).toBe(value);
    expect(req.request.timeout).toBe(kCloudTimeoutMs);
    req.flush({});
    await done;
  });

  it('reads the headers when the request is sent, not when the client was made', async () => {
    const { credentials, api, backend } = setUp();
    credentials.tokenValue = 'old';
    const first = api.companies();
    credentials.tokenValue = 'new';
    credentials.company = '7';
    const second = api.companies();
    const [a, b] = backend.match(() => true);
    expect(a.request.headers.get('Authorization')).toBe('Bearer old');
    expect(a.request.headers.get('companyId')).toBeNull();
    expect(b.request.headers.get('Authorization')).toBe('Bearer new');
    expect(b.request.headers.get('companyId')).toBe('7');
    a.flush({});
    b.flush({});
    await Promise.all([first, second]);
  });

  it('leaves requests outside /api/ alone', async () => {
    const { credentials, http, backend } = setUp();
    Object.assign(credentials, { tokenValue: 't', company: '1', year: '2' });
    const done = firstValueFrom(http.get('http://127.0.0.1:7790/live'));
    const req = backend.expectOne('http://127.0.0.1:7790/live');
    expect(req.request.headers.keys()).toEqual([]);
    expect(req.request.timeout).toBeUndefined();
    req.flush({});
    await done;
  });

  const expiryCases: { name: string; url: string; status: number; expired: number }[] = [
    { name: '401 of the company list expires', url: '/customer/basic_info?items=companies', status: 401, expired: 1 },
    { name: '401 of the login does not', url: '/customer/login', status: 401, expired: 0 },
    { name: '403 does not', url: '/customer/basic_info?items=companies', status: 403, expired: 0 },
    { name: '500 does not', url: '/customer/basic_info?items=companies', status: 500, expired: 0 },
  ];
  it.each(expiryCases)('$name, and the failure reaches the caller unchanged', async ({ url, status, expired }) => {
    const { credentials, api, backend } = setUp();
    const call = url.startsWith('/customer/login') ? api.login('u', 'p', '', '') : api.companies();
    backend.expectOne(`${kBase}/api/v1${url}`).flush({ message: 'x' }, { status, statusText: 'E' });
    const failure = await call.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HttpErrorResponse);
    expect((failure as HttpErrorResponse).status).toBe(status);
    expect((failure as HttpErrorResponse).error).toEqual({ message: 'x' });
    expect(credentials.expired).toBe(expired);
  });

  it('leaves a 401 alone when the token it carried is no longer the current one', async () => {
    const { credentials, api, backend } = setUp();
    credentials.tokenValue = 'old';
    const late = api.bootstrap().catch(() => null);
    const req = backend.expectOne(() => true);
    credentials.tokenValue = 'new';
    req.flush({}, { status: 401, statusText: 'E' });
    await late;
    expect(credentials.expired).toBe(0);
  });

  it('carries a per-request company override in place of the session company', async () => {
    const { credentials, api, backend } = setUp();
    Object.assign(credentials, { tokenValue: 't', company: 'A', year: 'yA' });
    const preview = api.bootstrap({ companyId: 'B', salMaliId: null });
    const plain = api.bootstrap();
    const [a, b] = backend.match(() => true);
    expect([a.request.headers.get('companyId'), a.request.headers.get('salMaliId')]).toEqual(['B', null]);
    expect([b.request.headers.get('companyId'), b.request.headers.get('salMaliId')]).toEqual(['A', 'yA']);
    a.flush({});
    b.flush({});
    await Promise.all([preview, plain]);
  });
});

describe('the cloud time limit', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('gives up a request that gets no answer after 60 s, as a network failure', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    });
    localStorage.setItem(kServerUrlKey, kBase);
    TestBed.configureTestingModule({
      providers: [
        provideHttpClient(withFetch(), withInterceptors([apiInterceptor])),
        { provide: CLOUD_CREDENTIALS, useValue: new FakeCredentials() },
      ],
    });
    const outcome = TestBed.inject(ApiClient).bootstrap().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(kCloudTimeoutMs - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = (await outcome) as HttpErrorResponse;
    expect(failure).toBeInstanceOf(HttpErrorResponse);
    expect(failure.status).toBe(0);
    expect(failure.url).toBe(`${kBase}/api/v1/customer/ridedur/app/bootstrap`);
  });
});

describe('ApiClient', () => {
  it('sends the login body with its keys in order', async () => {
    const { api, backend } = setUp();
    const done = api.login('ali', 'p@ss', '1234', 'c-9');
    const req = backend.expectOne(`${kBase}/api/v1/customer/login`);
    expect(req.request.method).toBe('POST');
    expect(JSON.stringify(req.request.body)).toBe('{"username":"ali","password":"p@ss","captcha":"1234","captchaId":"c-9"}');
    req.flush({ token: 'T' });
    expect(await done).toEqual({ token: 'T' });
  });

  it('reads the captcha image and its id header, "" without one', async () => {
    const { api, backend } = setUp();
    const withId = api.captcha();
    backend.expectOne(`${kBase}/api/v1/captcha`).flush(new Blob([new Uint8Array([137, 80])]), { headers: { captchaId: 'k1' } });
    const captcha = await withId;
    expect(captcha.id).toBe('k1');
    expect(captcha.imageUrl).toMatch(/^blob:/);
    URL.revokeObjectURL(captcha.imageUrl);
    const without = api.captcha();
    backend.expectOne(`${kBase}/api/v1/captcha`).flush(new Blob([]));
    expect((await without).id).toBe('');
  });

  it('lists enabled companies with ids as text and names trimmed, a non-text name as ""', async () => {
    const { api, backend } = setUp();
    const done = api.companies();
    const req = backend.expectOne(`${kBase}/api/v1/customer/basic_info?items=companies`);
    req.flush({
      companies: [
        { id: 12, name: '  شرکت الف  ', enabled: true },
        { id: 'b7', name: 'ب', enabled: false },
        { id: 13, name: { fa: 'x' } },
        { id: 14 },
        { name: 'no id' },
      ],
    });
    expect(await done).toEqual([
      { id: '12', name: 'شرکت الف' },
      { id: '13', name: '' },
      { id: '14', name: '' },
    ]);
  });

  it('treats a missing company list as empty', async () => {
    const { api, backend } = setUp();
    const done = api.companies();
    backend.expectOne(() => true).flush({});
    expect(await done).toEqual([]);
  });

  const pullCases: { name: string; args: [string, string?, string?, number?]; query: string }[] = [
    { name: 'full first page', args: ['kala'], query: 'entity=kala&limit=500' },
    { name: 'incremental', args: ['kala', '2026-01-01T00:00:00.000Z'], query: 'entity=kala&limit=500&since=2026-01-01T00:00:00.000Z' },
    { name: 'follow-up page', args: ['customer', 's', 'c2', 100], query: 'entity=customer&limit=100&since=s&cursor=c2' },
    { name: 'cursor without since', args: ['customer', '', 'c2'], query: 'entity=customer&limit=500&cursor=c2' },
  ];
  it.each(pullCases)('asks for a pull page: $name', async ({ args, query }) => {
    const { api, backend } = setUp();
    const done = api.pull(...args);
    const req = backend.expectOne(() => true);
    expect(req.request.urlWithParams).toBe(`${kBase}/api/v1/customer/ridedur/app/pull?${query}`);
    req.flush({ items: [{ id: 'a' }], serverTime: '2026-01-02T00:00:00.000Z' });
    expect(await done).toEqual({ items: [{ id: 'a' }], nextCursor: '', serverTime: '2026-01-02T00:00:00.000Z' });
  });

  it('pushes tickets as barnameha and reads the results, kind "barname" when absent', async () => {
    const { api, backend } = setUp();
    const done = api.push([{ clientUuid: 'u1' }]);
    const req = backend.expectOne(`${kBase}/api/v1/customer/ridedur/app/push`);
    expect(req.request.body).toEqual({ barnameha: [{ clientUuid: 'u1' }] });
    req.flush({ results: [{ clientUuid: 'u1', status: 'ok', serverId: 99 }, { clientUuid: 'u2', kind: 'x', status: 'rejected', message: 'm' }] });
    expect(await done).toEqual([
      { clientUuid: 'u1', kind: 'barname', status: 'ok', message: null, serverId: '99' },
      { clientUuid: 'u2', kind: 'x', status: 'rejected', message: 'm', serverId: null },
    ]);
  });
});
