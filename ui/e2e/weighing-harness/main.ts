// Test page: the weighing page itself (`RidedurPage` with its real workspace, ticket service, session
// and local store), compiled ahead of time. Only what lies behind its ports is played here: the
// agent's answers (a live record the suite sets, or the real agent at `?agent=`), the clock (standing
// at the suite's instant), the synchronisation marks, the receipt printer (which records each job)
// and the desktop commands (the stored token). The cloud is unreachable, so the session keeps the
// permissions laid out for it. Exposed as `window.weighingHarness`. Never part of the production build.
import { provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import {
  ChangeDetectionStrategy,
  Component,
  EnvironmentInjector,
  effect,
  provideZonelessChangeDetection,
  signal,
  viewChild,
} from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';

import { AGENT_ENV, AgentClient, realAgentEnv } from '../../src/app/agent/agent-client';
import type { LiveRecord } from '../../src/app/agent/live';
import { apiInterceptor } from '../../src/app/cloud/api-interceptor';
import type { Permissions } from '../../src/app/cloud/api-types';
import { saveServerUrl } from '../../src/app/cloud/server-address';
import { CLOCK, FakeClock } from '../../src/app/platform/clock';
import { FakePlatform, provideFakePlatform } from '../../src/app/platform/platform';
import * as formTexts from '../../src/app/ridedur/form/texts';
import type { FormView } from '../../src/app/ridedur/page/form-view';
import { PAGE_SYNC, RECEIPT_PRINTER } from '../../src/app/ridedur/page/page-ports';
import type { PlateArrival } from '../../src/app/ridedur/page/plate-arrival';
import { RidedurPage } from '../../src/app/ridedur/page/ridedur-page';
import type { RidedurWorkspace } from '../../src/app/ridedur/page/ridedur-workspace';
import * as plateTexts from '../../src/app/ridedur/plate/texts';
import * as displayTexts from '../../src/app/ridedur/weight-display/texts';
import * as yardTexts from '../../src/app/ridedur/yard/texts';
import { Session, provideSession } from '../../src/app/session/session';
import { APP_DB } from '../../src/app/store/app-db';
import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow } from '../../src/app/store/rows';
import { provideSync } from '../../src/app/sync/sync-providers';
import type { Barname } from '../../src/app/tickets/barname';
import { BarnameService } from '../../src/app/tickets/barname-service';
import { kNoQuickReceiptPermission } from '../../src/app/tickets/texts';

/** What a test lays out before the page opens. */
interface Layout {
  can: Permissions;
  customers: CustomerRow[];
  kala: KalaRow[];
  kalaTanzim: RidedurKalaTanzimRow[];
  maghsad: RidedurMaghsadRow[];
  khodro: RidedurKhodroRow[];
  /** The walk-in customer of the weighbridge settings. */
  naghdiId: string | null;
  /** Stored tickets: the open ones make the yard, the others the today list. */
  tickets: Barname[];
  /** The stored ticket put on the form once the page is open. */
  onForm: string | null;
  live: LiveRecord | null;
}

const kEmpty: Layout = {
  can: { barnameCreate: false, vaznDasti: false, vaznKhali: false, gheymat: false, tanzimDastgah: false, daryaft: false, pardakht: false },
  customers: [],
  kala: [],
  kalaTanzim: [],
  maghsad: [],
  khodro: [],
  naghdiId: null,
  tickets: [],
  onForm: null,
  live: null,
};

/** The page's clock stands at this instant (the tickets of the suite are of that day). */
const kNow = Date.parse('2024-03-01T10:00:00.000Z');

const shown = signal(false);

@Component({
  selector: 'harness-root',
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
class HarnessRoot {
  protected readonly shown = shown;
  readonly page = viewChild(RidedurPage);
}

const events: { name: string; value: unknown }[] = [];
const record = (name: string, value: unknown = null) => events.push({ name, value });

async function main() {
  const query = new URLSearchParams(location.search);
  const agentUrl = query.get('agent');
  // Nothing answers there: the session keeps the permissions it holds (offline within its window).
  saveServerUrl('http://127.0.0.1:9');
  let token: string | null = null;
  const platform = new FakePlatform(true)
    .handle('secret_get', () => token)
    .handle('secret_set', (args) => {
      token = typeof args['value'] === 'string' ? args['value'] : null;
      return null;
    });

  // The agent: the live record the suite sets (no answer while it is null), or the real agent.
  let live: LiveRecord | null = null;
  const fakeAgent = {
    ...realAgentEnv(),
    fetch: async (input: string): Promise<Response> => {
      if (live === null || !input.endsWith('/live')) throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(live), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
  };
  const agentEnv = agentUrl === null ? fakeAgent : { ...realAgentEnv(), baseUrl: agentUrl };

  const lastSyncAt = signal<string | null>(null);
  const dataVersion = signal(0);
  const prints: { shomare: string; companyName: string }[] = [];

  const app = await bootstrapApplication(HarnessRoot, {
    providers: [
      provideZonelessChangeDetection(),
      provideHttpClient(withFetch(), withInterceptors([apiInterceptor])),
      provideFakePlatform(platform),
      provideSession(),
      provideSync(),
      { provide: AGENT_ENV, useValue: agentEnv },
      { provide: CLOCK, useValue: new FakeClock(kNow) },
      { provide: PAGE_SYNC, useValue: { lastSyncAt: () => lastSyncAt(), dataVersion: () => dataVersion() } },
      {
        provide: RECEIPT_PRINTER,
        useValue: {
          print: async (ticket: Barname, context: { companyName?: string }) => {
            prints.push({ shomare: ticket.shomare, companyName: context.companyName ?? '' });
          },
        },
      },
    ],
  });
  const injector = app.injector.get(EnvironmentInjector);
  const root = app.components[0].instance as HarnessRoot;
  const db = injector.get(APP_DB);
  const session = injector.get(Session);
  const barname = injector.get(BarnameService);
  const agent = injector.get(AgentClient);
  // The workspace and its parts are the page's own; the suite reads their state, it never drives them.
  const part = <P>(name: 'ws' | 'plates' | 'view'): P | null => {
    const page = root.page();
    return page ? (page[name] as P) : null;
  };
  const workspace = () => part<RidedurWorkspace>('ws');
  const plates = () => part<PlateArrival>('plates');
  const view = () => part<FormView>('view');

  // A key the page's parts let through reaches the document.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) record('pageEscape');
  });
  // Every plate the page takes as its waiting plate.
  effect(
    () => {
      const waiting = plates()?.waiting();
      if (waiting) record('waiting', waiting.raw);
    },
    { injector },
  );

  /** Tells the page that stored rows changed, as a pull would. */
  const changed = () => {
    dataVersion.update((v) => v + 1);
    lastSyncAt.set(new Date(kNow + dataVersion()).toISOString());
  };

  const harness = {
    texts: { ...formTexts, ...plateTexts, ...yardTexts, ...displayTexts, kNoQuickReceiptPermission },

    /** Lays out the stored data and the login, opens the page and puts `onForm` on the form. */
    async open(changes: Partial<Layout>): Promise<void> {
      const layout = { ...kEmpty, ...changes };
      live = layout.live;
      await db.transaction('rw', db.tables, async () => {
        for (const table of db.tables) await table.clear();
        await db.customer.bulkPut(layout.customers);
        await db.kala.bulkPut(layout.kala);
        await db.ridedurKalaTanzim.bulkPut(layout.kalaTanzim);
        await db.ridedurMaghsad.bulkPut(layout.maghsad);
        await db.ridedurKhodro.bulkPut(layout.khodro);
        await db.barname.bulkPut(layout.tickets);
        await db.meta.bulkPut([
          { key: 'session', value: { username: 'operator', companyId: '101', salMaliId: '1404' } },
          {
            key: 'bootstrap',
            value: {
              data: { can: layout.can, user: { id: 'u1', name: 'operator' }, company: { id: '101', name: 'Company 101' } },
              fetchedAt: kNow,
            },
          },
          { key: 'ridedurTanzimat', value: { moshtariNaghdiId: layout.naghdiId } },
        ]);
      });
      token = 'e2e-weighing-token';
      await session.init();
      changed();
      shown.set(true);
      await barname.refreshYard();
      if (layout.onForm !== null) await harness.select(layout.onForm);
    },

    /** Puts a stored ticket on the form, as picking it in the yard does. */
    async select(clientUuid: string): Promise<void> {
      barname.select(await barname.get(clientUuid));
    },

    /** Replaces stored tickets (as a pull would) and puts the one on the form again from the store. */
    async store(tickets: Barname[]): Promise<void> {
      await db.barname.bulkPut(tickets);
      changed();
      const current = barname.current();
      if (current !== null && tickets.some((t) => t.clientUuid === current.clientUuid)) await harness.select(current.clientUuid);
    },

    /** Writes tickets without telling the page, as another writer of the store would. */
    async storeQuietly(tickets: Barname[]): Promise<void> {
      await db.barname.bulkPut(tickets);
    },

    /** The agent's next answers: this live record, or none. */
    live(next: LiveRecord | null): void {
      live = next;
    },

    /** A stored ticket. */
    ticket: (clientUuid: string) => db.barname.get(clientUuid),

    /**
     * What the page holds: the ticket on the form, the waiting plate, the store-as-reference box, the
     * message line and the camera plate of the agent's last answer.
     */
    state: () => {
      const ws = workspace();
      return {
        camera: agent.live()?.plate?.raw ?? null,
        current: ws?.current() ?? null,
        waiting: plates()?.waiting()?.raw ?? null,
        zakhire: view()?.zakhire() ?? false,
        error: ws?.error() ?? '',
        notice: ws?.notice() ?? '',
      };
    },

    prints: () => [...prints],
    events: () => [...events],
    clearEvents: () => void events.splice(0),
    theme(name: 'light' | 'dark'): void {
      document.documentElement.dataset['theme'] = name;
    },
  };
  (window as unknown as { weighingHarness: typeof harness }).weighingHarness = harness;
  document.body.dataset['ready'] = 'true';
}

main().catch((e: unknown) => console.error('[harness]', e));
