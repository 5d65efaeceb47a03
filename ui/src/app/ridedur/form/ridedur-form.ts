import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';

import { formatDateTime, formatInteger, formatKg, formatMoneyInput, formatTime, kMissing, toPersianDigits } from '../../shared/format';
import type { CustomerRow, KalaRow, RidedurKhodroRow, RidedurMaghsadRow } from '../../store/rows';
import type { Barname } from '../../tickets/barname';
import type { BarnameChange } from '../../tickets/transitions';
import { clockInstant, tareStatus } from '../plate/plate-parts';
import { PlateView } from '../plate/plate-view';
import {
  MandeInfo,
  PricePreview,
  RidedurFormPerms,
  balanceView,
  kBalanceLabels,
  kEmptyPreview,
  kNoFormPerms,
  moneyChange,
  moneyFieldLocked,
  percentChange,
  textChange,
} from './form-rules';
import { FieldCommit } from './field-commit';
import { MoneyInput } from './money-input';
import { PickOption, PickTypeahead } from './pick-typeahead';
import * as T from './texts';

export type { MandeInfo, PricePreview, RidedurFormPerms } from './form-rules';

/** What the form asks the page to do; the page runs each through its operation runner. */
export interface RidedurFormActions {
  /** Stores a field change of the ticket; answers true when it was stored. */
  patch(clientUuid: string, changes: BarnameChange): Promise<boolean>;
  capture(step: 1 | 2): void;
  manual(step: 1 | 2): void;
  tare(): void;
  finalize(): void;
  cancelTicket(): void;
  close(): void;
  setZakhire(flag: boolean): void;
}

const kNoActions: RidedurFormActions = {
  patch: async () => false,
  capture: () => undefined,
  manual: () => undefined,
  tare: () => undefined,
  finalize: () => undefined,
  cancelTicket: () => undefined,
  close: () => undefined,
  setZakhire: () => undefined,
};

type TextField = 'noeKhodro' | 'namKharidar' | 'address' | 'yaddasht' | 'sharh';
type MoneyField = 'mablaghVahed' | 'takhfif' | 'haghTozin' | 'kerayehMoshtari' | 'pardakhtiKamyon' | 'daryafti';
type PercentField = 'maliatDarsad' | 'takhfif';

/** The ticket on the weighing page's form: shows what is stored and hands every change to `actions`. */
@Component({
  selector: 'app-baskool-form',
  imports: [PlateView, PickTypeahead, MoneyInput, FieldCommit],
  templateUrl: './ridedur-form.html',
  styleUrl: './ridedur-form.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurForm {
  readonly ticket = input<Barname | null>(null);
  readonly waitingPlate = input('');
  readonly khodro = input<RidedurKhodroRow | null>(null);
  readonly kalaList = input<readonly KalaRow[]>([]);
  readonly kalaName = input('');
  readonly vahedLabel = input('');
  readonly customers = input<readonly CustomerRow[]>([]);
  readonly customerName = input<(id: string | null | undefined) => string>(() => '');
  readonly maghsadList = input<readonly RidedurMaghsadRow[]>([]);
  readonly naghdiId = input<string | null>(null);
  readonly perms = input<RidedurFormPerms>(kNoFormPerms);
  readonly mande = input<MandeInfo | null>(null);
  readonly preview = input<PricePreview>(kEmptyPreview);
  readonly zakhire = input(false);
  readonly busy = input(false);
  readonly nowMs = input(0);
  readonly actions = input<RidedurFormActions>(kNoActions);

  protected readonly T = T;
  protected readonly missing = kMissing;
  protected readonly kg = formatKg;
  protected readonly time = formatTime;
  protected readonly dateTime = formatDateTime;
  protected readonly integer = formatInteger;
  protected readonly fa = toPersianDigits;

  protected readonly editable = computed(() => {
    const t = this.ticket();
    return t !== null && t.status === 'baz' && t.syncState !== 'sent';
  });
  protected readonly walkIn = computed(() => {
    const id = this.ticket()?.moshtariId;
    return !id || id === this.naghdiId();
  });
  protected readonly buyerLabel = computed(() => {
    const t = this.ticket();
    if (t === null) return '';
    if (this.walkIn()) return T.kWalkInBuyer;
    return this.customerName()(t.moshtariId) || T.kCustomerFallback;
  });
  protected readonly driverLabel = computed(() => {
    const id = this.ticket()?.ranandeCustomerId;
    if (!id) return '';
    const name = this.customerName()(id);
    if (name) return name;
    const k = this.khodro();
    return k && k.ranandeCustomerId === id ? (k.ranandeName ?? '') : '';
  });
  protected readonly tare = computed(() => {
    const t = this.ticket();
    return tareStatus(this.khodro(), t?.zamanAval || clockInstant(this.nowMs()));
  });
  protected readonly customerOptions = computed<PickOption[]>(() =>
    this.customers().map((c) => ({ id: c.id, name: c.name, detail: [c.mobile, c.code].filter((v) => !!v).join(' · ') })),
  );
  protected readonly kalaOptions = computed<PickOption[]>(() =>
    this.kalaList().map((k) => ({ id: k.id, name: k.name, detail: k.code ?? '' })),
  );
  protected readonly balance = computed(() => {
    const m = this.mande();
    const view = m ? balanceView(m.mande) : null;
    if (!m || !view) return null;
    return {
      text: formatInteger(view.amount) + ' ' + kBalanceLabels[view.side],
      side: view.side,
      asOf: '(' + (m.asOf ? T.kAsOfPrefix + formatDateTime(m.asOf) : T.kTimeUnknown) + ')',
    };
  });
  protected readonly daryaftiLocked = computed(() => moneyFieldLocked(this.perms().daryafti, this.ticket()?.daryafti));
  protected readonly pardakhtiLocked = computed(() =>
    moneyFieldLocked(this.perms().pardakhtiKamyon, this.ticket()?.pardakhtiKamyon),
  );

  protected source(manba: string | null | undefined): string {
    return manba === 'dasti' ? T.kSourceManual : manba === 'ridedur' ? T.kSourceScale : '';
  }

  protected money(value: string | null | undefined): string {
    return formatMoneyInput(value || '0');
  }

  protected percent(value: string | null | undefined): string {
    return toPersianDigits(value || '0');
  }

  private async store(t: Barname, change: BarnameChange): Promise<boolean> {
    return this.actions().patch(t.clientUuid, change);
  }

  protected async commitText(t: Barname, field: TextField, el: HTMLInputElement): Promise<void> {
    const change = textChange(el.value, t[field]);
    if (!change.store) return;
    if (!(await this.store(t, { [field]: change.value }))) el.value = this.ticketNow(t)[field] ?? '';
  }

  protected async commitMoney(t: Barname, field: MoneyField, el: HTMLInputElement): Promise<void> {
    const change = moneyChange(el.value, t[field]);
    if (!change.store) {
      el.value = this.money(t[field]);
      return;
    }
    if (!(await this.store(t, { [field]: change.value }))) el.value = this.money(this.ticketNow(t)[field]);
    else el.value = this.money(change.value);
  }

  protected async commitPercent(t: Barname, field: PercentField, el: HTMLInputElement): Promise<void> {
    const change = percentChange(el.value, t[field]);
    if (!change.store) {
      el.value = this.percent(t[field]);
      return;
    }
    if (!(await this.store(t, { [field]: change.value }))) el.value = this.percent(this.ticketNow(t)[field]);
  }

  protected async commitDiscountType(t: Barname, el: HTMLSelectElement): Promise<void> {
    const takhfifNoe = el.value === 'darsadi' ? 'darsadi' : 'mablaghi';
    if (!(await this.store(t, { takhfifNoe, takhfif: '0' }))) el.value = this.ticketNow(t).takhfifNoe || 'mablaghi';
  }

  protected async commitMaghsad(t: Barname, el: HTMLSelectElement): Promise<void> {
    const maghsadId = el.value === '' ? null : el.value;
    if (maghsadId === (t.maghsadId ?? null)) return;
    if (!(await this.store(t, { maghsadId }))) el.value = this.ticketNow(t).maghsadId ?? '';
  }

  protected pickDriver(t: Barname, id: string | null): void {
    if (this.editable()) void this.store(t, { ranandeCustomerId: id });
  }

  protected pickBuyer(t: Barname, id: string | null): void {
    if (this.editable()) void this.store(t, { moshtariId: id });
  }

  protected pickKala(t: Barname, id: string | null): void {
    if (this.editable() && id !== null) void this.store(t, { kalaId: id });
  }

  protected setTasviye(t: Barname, noeTasviye: 'naghdi' | 'nesie'): void {
    const stored = t.noeTasviye === 'nesie' ? 'nesie' : 'naghdi';
    if (noeTasviye !== stored) void this.store(t, { noeTasviye });
  }

  /** The stored ticket after an answer: the one on the form when it is still the same ticket. */
  private ticketNow(t: Barname): Barname {
    const now = this.ticket();
    return now !== null && now.clientUuid === t.clientUuid ? now : t;
  }
}
