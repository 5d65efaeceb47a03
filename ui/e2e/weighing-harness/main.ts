// Test page: the weighing page's parts (weight display, ticket form, plate box, yard) placed as the
// page places them, built ahead of time like the interface, with their inputs set and their events
// and form actions recorded through `window.weighingHarness`. The weight display can follow a real
// agent (the suite sets the content security policy aside for that). Never part of the production build.
import {
  ChangeDetectionStrategy,
  Component,
  Injector,
  computed,
  inject,
  provideZonelessChangeDetection,
  signal,
  viewChild,
} from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';

import { AGENT_ENV, AgentClient, realAgentEnv } from '../../src/app/agent/agent-client';
import { LiveRecord, readingRule } from '../../src/app/agent/live';
import { Permissions, noPermissions } from '../../src/app/cloud/api-types';
import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow } from '../../src/app/store/rows';
import type { Barname } from '../../src/app/tickets/barname';
import { kNoQuickReceiptPermission } from '../../src/app/tickets/texts';
import { moneyPermissionRefusal } from '../../src/app/tickets/ticket-rules';
import type { BarnameChange } from '../../src/app/tickets/transitions';
import {
  MandeInfo,
  formPerms,
  kalaChoices,
  kalaNameOf,
  kalaTanzimByKala,
  pricePreview,
  vahedLabelOf,
} from '../../src/app/weighing/form-rules';
import { RidedurForm, RidedurFormActions } from '../../src/app/weighing/ridedur-form';
import { RidedurPlate } from '../../src/app/weighing/ridedur-plate';
import { RidedurWeightDisplay } from '../../src/app/weighing/ridedur-weight-display';
import { RidedurYard } from '../../src/app/weighing/ridedur-yard';
import * as T from '../../src/app/weighing/texts';
import { yardCustomerLabel } from '../../src/app/weighing/yard-rules';

/** Everything the suite may set. */
interface State {
  ticket: Barname | null;
  draftPlate: string;
  khodro: RidedurKhodroRow | null;
  kala: KalaRow[];
  kalaTanzim: RidedurKalaTanzimRow[];
  customers: CustomerRow[];
  maghsad: RidedurMaghsadRow[];
  naghdiId: string | null;
  can: Permissions;
  mande: MandeInfo | null;
  zakhire: boolean;
  busy: boolean;
  nowMs: number;
  live: LiveRecord | null;
  online: boolean;
  formPlate: string;
  tareAt: string;
  yard: Barname[];
  tickets: Barname[];
  currentUuid: string | null;
  /** Field changes answer false (refused) while set. */
  refusePatches: boolean;
}

const initial: State = {
  ticket: null,
  draftPlate: '',
  khodro: null,
  kala: [],
  kalaTanzim: [],
  customers: [],
  maghsad: [],
  naghdiId: null,
  can: noPermissions,
  mande: null,
  zakhire: false,
  busy: false,
  nowMs: Date.parse('2024-03-01T10:00:00.000Z'),
  live: null,
  online: false,
  formPlate: '',
  tareAt: '',
  yard: [],
  tickets: [],
  currentUuid: null,
  refusePatches: false,
};

const events: { name: string; value: unknown }[] = [];
const record = (name: string, value: unknown = null) => events.push({ name, value });

@Component({
  selector: 'harness-root',
  imports: [RidedurWeightDisplay, RidedurForm, RidedurPlate, RidedurYard],
  template: `
    <div class="page">
      <div class="main">
        <app-baskool-weight-display [live]="live()" [online]="online()" [captureReason]="captureReason()" />
        <app-baskool-form
          [ticket]="s().ticket"
          [draftPlate]="s().draftPlate"
          [khodro]="s().khodro"
          [kalaList]="kalaList()"
          [kalaName]="kalaName()"
          [vahedLabel]="vahedLabel()"
          [customers]="s().customers"
          [customerName]="customerName()"
          [maghsadList]="s().maghsad"
          [naghdiId]="s().naghdiId"
          [perms]="perms()"
          [mande]="s().mande"
          [preview]="preview()"
          [zakhire]="s().zakhire"
          [busy]="s().busy"
          [nowMs]="s().nowMs"
          [actions]="actions"
        />
      </div>
      <div class="side">
        <app-baskool-plate
          [live]="live()"
          [formPlate]="s().formPlate"
          [khodro]="s().khodro"
          [tareAt]="s().tareAt"
          [nowMs]="s().nowMs"
          (useCamera)="record('useCamera')"
          (manualPlate)="record('manualPlate', $event)"
        />
        <app-baskool-yard
          [yard]="s().yard"
          [tickets]="s().tickets"
          [currentUuid]="s().currentUuid"
          [customerName]="yardName()"
          (pick)="record('pick', $event.clientUuid)"
          (reopen)="record('reopen', $event.clientUuid)"
          (reprint)="record('reprint', $event.clientUuid)"
          (cancelLocal)="record('cancelLocal', $event.clientUuid)"
          (discardBatel)="record('discardBatel', $event.clientUuid)"
        />
      </div>
    </div>
  `,
  styles: `
    .page { display: flex; gap: 14px; padding: 14px; align-items: flex-start; }
    .main { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 12px; }
    .side { width: clamp(370px, 30vw, 460px); display: flex; flex-direction: column; gap: 12px; height: calc(100vh - 28px); }
    app-baskool-yard { flex: 1; min-height: 140px; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
class HarnessRoot {
  readonly s = signal<State>(initial);
  readonly client = signal<AgentClient | null>(null);
  private readonly injector = inject(Injector);
  private readonly yardPart = viewChild.required(RidedurYard);
  protected readonly record = record;

  readonly live = computed(() => this.client()?.live() ?? this.s().live);
  readonly online = computed(() => this.client()?.online() ?? this.s().online);
  readonly captureReason = computed(() => {
    const rule = readingRule(this.live(), new Date());
    return rule.ok ? '' : rule.error;
  });
  private readonly tanzim = computed(() => kalaTanzimByKala(this.s().kalaTanzim));
  readonly kalaList = computed(() => kalaChoices(this.s().kala, this.tanzim()));
  readonly kalaName = computed(() => kalaNameOf(this.s().kala, this.s().ticket?.kalaId));
  private readonly setting = computed(() => {
    const id = this.s().ticket?.kalaId;
    return id ? (this.tanzim().get(id) ?? null) : null;
  });
  readonly vahedLabel = computed(() => vahedLabelOf(this.setting()));
  readonly preview = computed(() => pricePreview(this.s().ticket, this.setting()));
  readonly perms = computed(() => formPerms(this.s().can));
  readonly customerName = computed(() => {
    const names = new Map(this.s().customers.map((c) => [c.id, c.name]));
    return (id: string | null | undefined) => (id ? (names.get(id) ?? '') : '');
  });
  readonly yardName = computed(() => {
    const nameOf = this.customerName();
    const cash = this.s().naghdiId;
    return (t: Barname) => yardCustomerLabel(t, nameOf, cash);
  });

  readonly actions: RidedurFormActions = {
    patch: async (clientUuid: string, changes: BarnameChange) => {
      record('patch', { clientUuid, changes });
      const state = this.s();
      const t = state.ticket;
      if (state.refusePatches || t === null || t.clientUuid !== clientUuid) return false;
      const next = { ...t, ...changes } as Barname;
      if (moneyPermissionRefusal(next.daryafti, next.pardakhtiKamyon, state.can) !== null) return false;
      this.s.set({ ...state, ticket: next });
      return true;
    },
    capture: (step) => record('capture', step),
    manual: (step) => record('manual', step),
    tare: () => record('tare'),
    finalize: () => record('finalize'),
    cancelTicket: () => record('cancelTicket'),
    close: () => record('close'),
    setZakhire: (flag) => {
      record('setZakhire', flag);
      this.s.update((s) => ({ ...s, zakhire: flag }));
    },
  };

  startAgent(baseUrl: string): void {
    const child = Injector.create({
      parent: this.injector,
      providers: [
        { provide: AGENT_ENV, useValue: { ...realAgentEnv(), baseUrl } },
        { provide: AgentClient, useFactory: () => new AgentClient() },
      ],
    });
    const client = child.get(AgentClient);
    client.start();
    this.client.set(client);
  }

  stopAgent(): void {
    this.client()?.stop();
    this.client.set(null);
  }

  focusYard(): void {
    this.yardPart().focus();
  }
}

async function main() {
  const app = await bootstrapApplication(HarnessRoot, { providers: [provideZonelessChangeDetection()] });
  const root = app.components[0].instance as HarnessRoot;
  // A key the parts let through reaches the page: Esc recorded here would close the form.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) record('pageEscape');
  });
  const harness = {
    texts: { ...T, kNoQuickReceiptPermission },
    set(changes: Partial<State>): void {
      root.s.update((s) => ({ ...s, ...changes }));
    },
    state: () => root.s(),
    events: () => [...events],
    clearEvents: () => void events.splice(0),
    startAgent: (baseUrl: string) => root.startAgent(baseUrl),
    stopAgent: () => root.stopAgent(),
    focusYard: () => root.focusYard(),
    theme(name: 'light' | 'dark'): void {
      document.documentElement.dataset['theme'] = name;
    },
  };
  (window as unknown as { weighingHarness: typeof harness }).weighingHarness = harness;
  document.body.dataset['ready'] = 'true';
}

void main();
