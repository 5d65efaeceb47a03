// Test page: the weighing page as the interface runs it (the session, the cloud client, the local
// store, synchronisation, the agent client polling the real agent at the address in `?agent=`, and the
// print service), compiled ahead of time. The desktop program's commands are played by a fake
// platform that keeps the token and records every print job. Exposed as `window.ridedurHarness`.
// Never part of the production build.
import { provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { ChangeDetectionStrategy, Component, signal } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';

import { AGENT_ENV, AgentClient, realAgentEnv } from '../../src/app/agent/agent-client';
import { readingRule } from '../../src/app/agent/live';
import { apiInterceptor } from '../../src/app/cloud/api-interceptor';
import { saveServerUrl } from '../../src/app/cloud/server-address';
import { FakePlatform, provideFakePlatform } from '../../src/app/platform/platform';
import { RidedurPage } from '../../src/app/ridedur/page/ridedur-page';
import { Session, provideSession } from '../../src/app/session/session';
import { APP_DB } from '../../src/app/store/app-db';
import { LocalStore } from '../../src/app/store/local-store';
import { provideSync } from '../../src/app/sync/sync-providers';
import { SyncService } from '../../src/app/sync/sync-service';
import { BarnameService } from '../../src/app/tickets/barname-service';

const shown = signal(false);

@Component({
  selector: 'ridedur-root',
  imports: [RidedurPage],
  template: `@if (shown()) {
    <app-baskool-page />
  }`,
  styles: `
    :host {
      display: block;
      height: 100vh;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
class RidedurRoot {
  protected readonly shown = shown;
}

/** One job the fake desktop program was asked to print. */
interface PrintJob {
  cmd: string;
  printerName: string | null;
  bytes?: number[];
  html?: string;
}

async function main() {
  // The interface's start-up script sets the theme before the first paint; the page starts light here.
  document.documentElement.dataset['theme'] = 'light';
  const agentUrl = new URLSearchParams(location.search).get('agent') ?? 'http://127.0.0.1:7790';
  saveServerUrl(location.origin);
  let token: string | null = null;
  const jobs: PrintJob[] = [];
  const platform = new FakePlatform(true)
    .handle('secret_get', () => token)
    .handle('secret_set', (args) => {
      token = typeof args['value'] === 'string' ? args['value'] : null;
      return null;
    })
    .handle('list_printers', () => ['Roll-80', 'Sheet-A5'])
    .handle('printer_info', (args) =>
      args['printerName'] === 'Sheet-A5'
        ? { name: 'Sheet-A5', paperWidthMm: 148, printableWidthMm: 140, offsetLeftMm: 4, dpi: 300 }
        : { name: 'Roll-80', paperWidthMm: 80, printableWidthMm: 72, offsetLeftMm: 4, dpi: 203 },
    )
    .handle('print_raw', (args) => {
      jobs.push({ cmd: 'print_raw', printerName: (args['printerName'] as string | null) ?? null, bytes: args['data'] as number[] });
      return null;
    })
    .handle('print_html', (args) => {
      jobs.push({ cmd: 'print_html', printerName: (args['printerName'] as string | null) ?? null, html: args['html'] as string });
      return null;
    });

  const app = await bootstrapApplication(RidedurRoot, {
    providers: [
      provideHttpClient(withFetch(), withInterceptors([apiInterceptor])),
      provideFakePlatform(platform),
      provideSession(),
      provideSync(),
      { provide: AGENT_ENV, useValue: { ...realAgentEnv(), baseUrl: agentUrl } },
    ],
  });
  const injector = app.injector;
  const session = injector.get(Session);
  const sync = injector.get(SyncService);
  const store = injector.get(LocalStore);
  const db = injector.get(APP_DB);
  const agent = injector.get(AgentClient);
  const barname = injector.get(BarnameService);

  const harness = {
    /** Lays out a stored login at company 101 with the server's bootstrap answer, as a run would leave it. */
    async seedLogin(loginToken: string, username: string, data: Record<string, unknown>) {
      token = loginToken;
      await db.meta.put({ key: 'session', value: { username, companyId: '101', salMaliId: '1404' } });
      await db.meta.put({ key: 'bootstrap', value: { data, fetchedAt: Date.now() } });
      await store.setPrintSettings({ receiptPrinter: 'Roll-80', sheetPrinter: 'Sheet-A5', receiptWidthMm: 80 });
    },

    /** Restores the login, starts synchronisation and shows the weighing page. */
    async start() {
      await session.init();
      sync.start();
      shown.set(true);
    },

    /** Leaves the weighing page (and comes back with `start`). */
    hide() {
      shown.set(false);
    },

    setTheme(theme: 'light' | 'dark') {
      document.documentElement.dataset['theme'] = theme;
    },

    /** Every stored ticket with its outbox rows. */
    async tickets() {
      const [tickets, rows] = await Promise.all([db.barname.toArray(), db.outbox.toArray()]);
      return tickets.map((t) => ({ ...t, outbox: rows.filter((r) => r.clientUuid === t.clientUuid).map((r) => r.status) }));
    },

    /** The print jobs so far. */
    jobs: () => jobs.map((j) => ({ cmd: j.cmd, printerName: j.printerName, bytes: j.bytes?.length ?? 0, html: j.html ?? '' })),

    /** The first bytes of a raw job, to check its ESC/POS header. */
    jobHead: (index: number, count: number) => jobs[index]?.bytes?.slice(0, count) ?? [],

    /** Whether a weight may be taken now: the reading rule over the page's live record. */
    weight: () => readingRule(agent.live()),

    /** The ticket on the form and the yard. */
    form: () => ({ current: barname.current(), yard: barname.yard().map((t) => t.shomare) }),

    snapshot: () => ({ state: session.state(), can: session.can(), lastSyncAt: sync.lastSyncAt(), syncing: sync.syncing() }),
    unsent: () => store.countUnsentOutbox(),
    pushNow: () => sync.pushNow(),
  };
  (globalThis as unknown as { ridedurHarness: typeof harness }).ridedurHarness = harness;
  document.body.dataset['ready'] = 'true';
}

main().catch((e: unknown) => console.error('[harness]', e));
