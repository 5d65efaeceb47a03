// Test page: the interface's cloud client and session, built like the interface (ahead of time, with
// the request interceptor on the page's fetch), exposed as `window.cloudHarness` to the end-to-end
// suite. The fake cloud answers on the same origin under /api/. Never part of the production build.
import { HttpErrorResponse, provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { ChangeDetectionStrategy, Component } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';

import { ApiClient } from '../../src/app/cloud/api-client';
import { apiInterceptor } from '../../src/app/cloud/api-interceptor';
import { saveServerUrl } from '../../src/app/cloud/server-address';
import { Session, SessionRefusal, provideSession } from '../../src/app/session/session';
import { APP_DB } from '../../src/app/store/app-db';
import { LocalStore } from '../../src/app/store/local-store';

@Component({ selector: 'harness-root', template: '', changeDetection: ChangeDetectionStrategy.OnPush })
class HarnessRoot {}

/** A failure as plain data the suite can compare. */
function described(error: unknown) {
  if (error instanceof SessionRefusal) return { kind: 'refusal', message: error.message };
  if (error instanceof HttpErrorResponse) {
    return { kind: 'http', status: error.status, url: error.url, body: error.error instanceof ProgressEvent ? null : error.error };
  }
  return { kind: 'error', name: error instanceof Error ? error.name : typeof error, message: String(error instanceof Error ? error.message : error) };
}

async function outcome<T>(work: Promise<T>) {
  try {
    return { ok: true, value: (await work) ?? null };
  } catch (error) {
    return { ok: false, error: described(error) };
  }
}

async function main() {
  // The fake cloud answers on this very origin.
  saveServerUrl(location.origin);
  const app = await bootstrapApplication(HarnessRoot, {
    providers: [provideHttpClient(withFetch(), withInterceptors([apiInterceptor])), provideSession()],
  });
  const injector = app.injector;
  const session = injector.get(Session);
  const api = injector.get(ApiClient);
  const store = injector.get(LocalStore);
  const db = injector.get(APP_DB);

  const harness = {
    snapshot: () => ({
      state: session.state(),
      token: session.token(),
      companyId: session.companyId(),
      salMaliId: session.salMaliId(),
      username: session.username(),
      canUse: session.canUse(),
      can: session.can(),
      userId: session.userId(),
      userName: session.userName(),
      companyName: session.companyName(),
      fetchedAt: session.fetchedAt(),
      hasData: session.data() !== null,
    }),
    init: () => outcome(session.init()),
    login: (username: string, password: string, captcha: string, captchaId: string) =>
      outcome(session.login(username, password, captcha, captchaId)),
    logout: () => outcome(session.logout()),
    companies: () => outcome(session.companies()),
    previewCompany: (id: string) => outcome(session.previewCompany(id)),
    selectCompany: (id: string, year: string) => outcome(session.selectCompany(id, year)),
    bootstrap: () => outcome(session.bootstrap()),
    /** A captcha with its image's natural size, once the image has loaded. */
    captcha: () =>
      outcome(
        api.captcha().then(
          (captcha) =>
            new Promise((resolve, reject) => {
              const image = new Image();
              image.onload = () => {
                resolve({ id: captcha.id, width: image.naturalWidth, height: image.naturalHeight });
                URL.revokeObjectURL(captcha.imageUrl);
              };
              image.onerror = () => reject(new Error('the captcha image did not load'));
              image.src = captcha.imageUrl;
            }),
        ),
      ),
    /** Lays out the stored login as an earlier run would have left it. */
    async seed(rows: { session?: unknown; bootstrap?: unknown; owner?: string; unsent?: number; open?: number }) {
      await db.meta.clear();
      await db.outbox.clear();
      await db.barname.clear();
      if (rows.session) await db.meta.put({ key: 'session', value: rows.session });
      if (rows.bootstrap) await db.meta.put({ key: 'bootstrap', value: rows.bootstrap });
      if (rows.owner) await store.adoptDataOwner(rows.owner);
      for (let i = 0; i < (rows.unsent ?? 0); i++) {
        await db.outbox.add({
          kind: 'barname',
          clientUuid: `00000000-0000-4000-8000-00000000000${i}`,
          payload: {},
          status: 'pending',
          message: null,
          attempts: 0,
          createdAt: new Date().toISOString(),
          updatedAt: new Date().toISOString(),
        });
      }
    },
    meta: async (key: string) => (await db.meta.get(key))?.value ?? null,
    owner: () => store.getDataOwner(),
    clearOutbox: () => db.outbox.clear(),
  };
  (globalThis as unknown as { cloudHarness: typeof harness }).cloudHarness = harness;
  document.body.dataset['ready'] = 'true';
}

main().catch((e: unknown) => console.error('[harness]', e));
