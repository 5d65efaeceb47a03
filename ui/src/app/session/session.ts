import { DestroyRef, Injectable, Provider, computed, inject, signal } from '@angular/core';

import { ApiClient } from '../cloud/api-client';
import { BootstrapData, CompanyEntry, FiscalYear, Permissions, idText, kPermissionNames, noPermissions, recordOf, textOf } from '../cloud/api-types';
import { CLOUD_CREDENTIALS, CloudCredentials } from '../cloud/credentials';
import { errorStatus, isHttpError } from '../cloud/failures';
import { CLOCK } from '../platform/clock';
import { PLATFORM } from '../platform/platform';
import { APP_DB } from '../store/app-db';
import { LocalStore } from '../store/local-store';
import { loadSecret, storeSecret } from './secret-storage';
import {
  SessionEvent,
  SessionState,
  bootstrapFailureClass,
  canUseAt,
  companySwitchDecision,
  initialSessionState,
  loginRefusal,
  logoutRefusal,
  sessionTransition,
  withinOfflineWindow,
} from './session-rules';
import { kBadLoginAnswerText } from './texts';

/** The credential-store key of the login token. */
export const kTokenKey = 'auth_token';

/** The session clock advances this often. */
export const kSessionTickMs = 60_000;

/** A refused login, logout or company change; its message is shown to the operator unchanged. */
export class SessionRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SessionRefusal';
  }
}

/**
 * A bootstrap answer that arrived after the token or the company it was asked with had changed (a
 * logout, another login, another company). It is dropped, and its caller fails with this.
 */
export class StaleBootstrapError extends Error {
  constructor() {
    super('the login or the company changed while the bootstrap answer was on its way');
    this.name = 'StaleBootstrapError';
  }
}

/** The fiscal years a preview of a company offers, and the one the server picks. */
export interface CompanyPreview {
  readonly current: FiscalYear | null;
  readonly years: readonly FiscalYear[];
}

interface SessionRow {
  username: string;
  companyId: string | null;
  salMaliId: string | null;
}

interface BootstrapRow {
  data: BootstrapData;
  fetchedAt: number;
}

function fiscalYear(value: unknown): FiscalYear | null {
  const year = recordOf(value);
  const id = idText(year['id']);
  return id === null ? null : { id, name: textOf(year['name']) };
}

/** The permission set of a bootstrap answer: each permission true only when the server says true. */
export function permissionsOf(data: BootstrapData | null): Permissions {
  if (data === null) return noPermissions;
  const can = recordOf(data.can);
  const set = { ...noPermissions } as Record<keyof Permissions, boolean>;
  for (const name of kPermissionNames) set[name] = can[name] === true;
  return set;
}

/**
 * Who is logged in, which company and fiscal year are chosen, the server's last bootstrap answer and
 * whether the operator may work: offline for seven days after that answer, expired after a 401. It
 * refuses a logout, another user's login and a change of company while local tickets are unsent (or
 * open). Values are signals; operations are asynchronous and run on the page thread.
 */
@Injectable({ providedIn: 'root' })
export class Session implements CloudCredentials {
  private readonly api = inject(ApiClient);
  private readonly store = inject(LocalStore);
  private readonly db = inject(APP_DB);
  private readonly platform = inject(PLATFORM);
  private readonly clock = inject(CLOCK);

  private readonly stateValue = signal<SessionState>('loggedOut');
  private readonly tokenValue = signal<string | null>(null);
  private readonly companyIdValue = signal<string | null>(null);
  private readonly salMaliIdValue = signal<string | null>(null);
  private readonly usernameValue = signal('');
  private readonly dataValue = signal<BootstrapData | null>(null);
  private readonly fetchedAtValue = signal<number | null>(null);
  private readonly nowValue = signal(0);

  readonly state = this.stateValue.asReadonly();
  readonly token = this.tokenValue.asReadonly();
  /** The chosen company's id, as text. */
  readonly companyId = this.companyIdValue.asReadonly();
  /** The chosen fiscal year's id, as text. */
  readonly salMaliId = this.salMaliIdValue.asReadonly();
  /** The user name as typed at login and trimmed; "" when logged out. */
  readonly username = this.usernameValue.asReadonly();
  /** The last successful bootstrap answer. */
  readonly data = this.dataValue.asReadonly();
  /** When that answer arrived, by the local clock. */
  readonly fetchedAt = this.fetchedAtValue.asReadonly();
  /** The session clock, moved on every minute. */
  readonly now = this.nowValue.asReadonly();

  /** Whether the operator may work now. */
  readonly canUse = computed(() => canUseAt(this.stateValue(), this.fetchedAtValue(), this.nowValue()));
  /** The operator's permissions; all refused without a bootstrap answer. */
  readonly can = computed(() => permissionsOf(this.dataValue()));
  /** The operator's identifier from the bootstrap answer, as text; null without one. */
  readonly userId = computed(() => idText(recordOf(this.dataValue()?.user)['id']));
  /** The server's name of the operator, else the login name. */
  readonly userName = computed(() => textOf(recordOf(this.dataValue()?.user)['name']) || this.usernameValue());
  /** The chosen company's name from the bootstrap answer; "" without one. */
  readonly companyName = computed(() => textOf(recordOf(this.dataValue()?.company)['name']));

  constructor() {
    this.nowValue.set(this.clock.now());
    const stop = this.clock.every(kSessionTickMs, () => this.nowValue.set(this.clock.now()));
    inject(DestroyRef).onDestroy(stop);
  }

  /** Restores the stored login; a stored company with a cached answer starts offline. Never `ready`. */
  async init(): Promise<void> {
    let token: string | null = null;
    try {
      token = await loadSecret(this.platform, kTokenKey);
    } catch {
      token = null;
    }
    if (token === '') token = null;
    const sessionRow = recordOf((await this.db.meta.get('session'))?.value);
    const bootstrapRow = recordOf((await this.db.meta.get('bootstrap'))?.value);
    const companyId = idText(sessionRow['companyId']);
    if (companyId !== null) await this.store.adoptDataOwner(companyId);
    const hasData = typeof bootstrapRow['data'] === 'object' && bootstrapRow['data'] !== null;
    const fetchedAt = hasData && typeof bootstrapRow['fetchedAt'] === 'number' ? bootstrapRow['fetchedAt'] : null;
    this.tokenValue.set(token);
    this.usernameValue.set(textOf(sessionRow['username']));
    this.companyIdValue.set(companyId);
    this.salMaliIdValue.set(idText(sessionRow['salMaliId']));
    this.dataValue.set(hasData ? (bootstrapRow['data'] as BootstrapData) : null);
    this.fetchedAtValue.set(fetchedAt);
    const state = initialSessionState({
      hasToken: token !== null,
      hasCompany: companyId !== null,
      cachedAt: fetchedAt,
      now: this.clock.now(),
    });
    this.stateValue.set(state);
    if (state === 'offlineReady' || state === 'expired') this.bootstrap().catch(() => undefined);
    this.nowValue.set(this.clock.now());
  }

  /**
   * Fetches the bootstrap answer for the chosen company and applies it. A 403 while a fiscal year is
   * set is asked once more without it (unless `retryWithoutYear` is false). When no answer came, or
   * the server is busy or failing, inside the offline window the held answer is kept and returned.
   */
  bootstrap(options: { retryWithoutYear?: boolean } = {}): Promise<BootstrapData> {
    return this.runBootstrap(options.retryWithoutYear ?? true, true);
  }

  /** Logs in; fails with a `SessionRefusal`, a plain error or the HTTP error. */
  async login(username: string, password: string, captchaText: string, captchaId = ''): Promise<void> {
    const name = username.trim();
    const refusal = loginRefusal(this.usernameValue(), name, await this.store.countUnsentOutbox());
    if (refusal !== null) throw new SessionRefusal(refusal);
    const answer = await this.api.login(name, password, captchaText.trim(), captchaId);
    const token = answer.token;
    if (typeof token !== 'string' || token === '') throw new Error(kBadLoginAnswerText);
    const keep = name === this.usernameValue() && this.companyIdValue() !== null;
    // The token first: a failed store leaves the previous login, company and cache as they were.
    await storeSecret(this.platform, kTokenKey, token);
    if (!keep) await this.clearCompany();
    this.tokenValue.set(token);
    this.usernameValue.set(name);
    this.apply({ kind: 'loginOk', hasCompany: keep });
    await this.saveSessionRow();
    if (!keep) return;
    try {
      await this.bootstrap();
    } catch (failure) {
      if (failure instanceof StaleBootstrapError) return;
      const now = this.clock.now();
      if (bootstrapFailureClass(errorStatus(failure), this.fetchedAtValue(), now) === 'clearCompany') {
        await this.clearCompany();
        this.stateValue.set('needCompany');
      } else if (this.dataValue() !== null) {
        this.stateValue.set('offlineReady');
        // Past the offline window the held answer cannot be worked with: the login fails with the
        // bootstrap's failure rather than succeeding into a bounce back to the login page.
        if (!withinOfflineWindow(this.fetchedAtValue(), now)) throw failure;
      } else {
        this.stateValue.set('needCompany');
      }
    }
  }

  /** The operator's companies (enabled ones, names trimmed). */
  companies(): Promise<CompanyEntry[]> {
    return this.api.companies();
  }

  /**
   * The fiscal years of a company, from a bootstrap asked for it alone: the request carries the
   * company in place of the session's, and the session's company and year never change.
   */
  async previewCompany(companyId: string): Promise<CompanyPreview> {
    const answer = await this.api.bootstrap({ companyId: String(companyId), salMaliId: null });
    const current = fiscalYear(answer.salMali);
    const listed = (Array.isArray(answer.salMaliList) ? answer.salMaliList : [])
      .map(fiscalYear)
      .filter((year): year is FiscalYear => year !== null);
    return { current, years: listed.length > 0 ? listed : current ? [current] : [] };
  }

  /**
   * Chooses a company and fiscal year: refused while another company's local tickets are unsent or
   * open; wipes the local business data when the company is not the data's owner; then needs a fresh
   * bootstrap answer. On any bootstrap failure the previous company and year come back.
   */
  async selectCompany(companyId: string, salMaliId: string): Promise<void> {
    const target = String(companyId);
    const owner = await this.store.getDataOwner();
    const decision = companySwitchDecision({
      ownerCompanyId: owner,
      targetCompanyId: target,
      unsentCount: await this.store.countUnsentOutbox(),
      openCount: await this.store.countOpenBarname(),
    });
    if (decision.kind === 'refuse') throw new SessionRefusal(decision.text);
    const previous = { companyId: this.companyIdValue(), salMaliId: this.salMaliIdValue() };
    this.companyIdValue.set(target);
    this.salMaliIdValue.set(salMaliId === '' ? null : String(salMaliId));
    if (decision.kind === 'clear') await this.store.clearBusinessData(target);
    try {
      // No offline fallback: a cached answer is the previous company's, and its data may be gone.
      await this.runBootstrap(false, false);
    } catch (failure) {
      if (!(failure instanceof StaleBootstrapError)) {
        this.companyIdValue.set(previous.companyId);
        this.salMaliIdValue.set(previous.salMaliId);
        if (decision.kind === 'clear') await this.store.clearBusinessData(owner);
      }
      throw failure;
    }
    await this.saveSessionRow();
  }

  /** A cloud request was answered 401: the login is expired (a logged-out session stays so). */
  markExpired(): void {
    this.apply({ kind: 'unauthorized' });
  }

  /** Logs out; answers the refusal text while tickets are unsent, else null. */
  async logout(): Promise<string | null> {
    const refusal = logoutRefusal(await this.store.countUnsentOutbox());
    if (refusal !== null) return refusal;
    if (this.tokenValue() !== null) {
      try {
        await this.api.logout();
      } catch {
        // The server forgets the token on its own; the local logout goes on.
      }
    }
    try {
      await storeSecret(this.platform, kTokenKey, null);
    } catch {
      // A token left in the store is read at the next start and refused by the server there.
    }
    this.tokenValue.set(null);
    this.usernameValue.set('');
    await this.clearCompany();
    this.apply({ kind: 'logout' });
    return null;
  }

  /** Forgets the company, the fiscal year and the bootstrap answer; leaves the local business data. */
  async clearCompany(): Promise<void> {
    this.companyIdValue.set(null);
    this.salMaliIdValue.set(null);
    this.dataValue.set(null);
    this.fetchedAtValue.set(null);
    await this.db.meta.delete('bootstrap');
    await this.saveSessionRow();
  }

  private apply(event: SessionEvent): void {
    this.stateValue.set(sessionTransition(this.stateValue(), event));
  }

  private async saveSessionRow(): Promise<void> {
    const username = this.usernameValue();
    if (username === '') {
      await this.db.meta.delete('session');
      return;
    }
    const row: SessionRow = { username, companyId: this.companyIdValue(), salMaliId: this.salMaliIdValue() };
    await this.db.meta.put({ key: 'session', value: row });
  }

  private async runBootstrap(retryWithoutYear: boolean, offlineFallback: boolean): Promise<BootstrapData> {
    const asked = { token: this.tokenValue(), companyId: this.companyIdValue() };
    const current = () => this.tokenValue() === asked.token && this.companyIdValue() === asked.companyId;
    let answer: BootstrapData;
    try {
      try {
        answer = await this.api.bootstrap();
      } catch (failure) {
        const retry = retryWithoutYear && isHttpError(failure) && failure.status === 403;
        if (!retry || this.salMaliIdValue() === null || !current()) throw failure;
        this.salMaliIdValue.set(null);
        answer = await this.api.bootstrap();
      }
    } catch (failure) {
      if (!current()) throw new StaleBootstrapError();
      const held = this.dataValue();
      const failureClass = bootstrapFailureClass(errorStatus(failure), this.fetchedAtValue(), this.clock.now());
      if (offlineFallback && held !== null && failureClass === 'keepOffline') {
        this.apply({ kind: 'bootstrapOffline' });
        return held;
      }
      throw failure;
    }
    if (!current()) throw new StaleBootstrapError();
    const row: BootstrapRow = { data: answer, fetchedAt: this.clock.now() };
    await this.db.meta.put({ key: 'bootstrap', value: row });
    if (!current()) throw new StaleBootstrapError();
    this.dataValue.set(answer);
    this.fetchedAtValue.set(row.fetchedAt);
    const year = idText(recordOf(answer.salMali)['id']);
    if (year !== null) this.salMaliIdValue.set(year);
    this.apply({ kind: 'bootstrapOnline' });
    await this.saveSessionRow();
    return answer;
  }
}

/** Lets the request interceptor read the session's token and ids and report an expired login. */
export function provideSession(): Provider[] {
  return [{ provide: CLOUD_CREDENTIALS, useExisting: Session }];
}
