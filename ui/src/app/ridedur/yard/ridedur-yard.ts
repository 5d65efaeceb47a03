import { ChangeDetectionStrategy, Component, ElementRef, computed, input, output, viewChildren } from '@angular/core';

import { formatInteger, formatKg, formatTime, kMissing } from '../../shared/format';
import type { Barname } from '../../tickets/barname';
import { isRejectedCancel, isUnsentFinal } from '../../tickets/ticket-rules';
import { PlateView } from '../plate/plate-view';
import * as T from './texts';
import { kToneClass, ticketBadge } from './yard-rules';

/** The open tickets in the yard and today's closed and rejected tickets, with their actions. */
@Component({
  selector: 'app-baskool-yard',
  imports: [PlateView],
  template: `
    <section class="pos-card card">
      <header class="head">
        <h2>{{ T.kInYard }}</h2>
        <span class="count">{{ yard().length }}</span>
        <kbd class="cap">F11</kbd>
      </header>
      <div class="list pos-scroll" role="listbox" [attr.aria-label]="T.kYardListLabel">
        @for (t of yard(); track t.clientUuid) {
          <button #row type="button" role="option" class="row" [class.current]="t.clientUuid === currentUuid()"
            [attr.aria-selected]="t.clientUuid === currentUuid()" (click)="pick.emit(t)" (keydown)="rowKey($event, $index)">
            <app-plate-view [raw]="t.plaqueRaw" size="sm" [empty]="T.kNoPlate" />
            <span class="weight">{{ t.vaznAval != null ? kg(t.vaznAval) + T.kKiloSuffix : T.kNoWeight }}</span>
            <span class="time">{{ time(t.zamanAval || t.createdAt) }}</span>
            <span class="customer">{{ customerName()(t) }}</span>
          </button>
        } @empty {
          <p class="empty muted">{{ T.kYardEmpty }}</p>
        }
      </div>
      <h3 class="head head--today">{{ T.kTodayTitle }}</h3>
      <div class="list list--today pos-scroll">
        @for (t of tickets(); track t.clientUuid) {
          <div class="today">
            <div class="line">
              <b>{{ t.shomare }}</b>
              <span class="plaque" dir="auto">{{ t.plaqueRaw || missing }}</span>
              <span class="jam">{{ t.jam != null && t.jam !== '' ? integer(t.jam) : '' }}</span>
              @if (t.demo) {
                <span class="pos-badge demo">{{ T.kDemoBadge }}</span>
              } @else {
                <span class="pos-badge" [class]="'pos-badge ' + toneClass(t)">{{ badge(t) }}</span>
              }
            </div>
            @if (!t.demo && t.syncState === 'error' && t.syncMessage) {
              <div class="alert" role="alert">{{ t.syncMessage }}</div>
            }
            @if (t.status === 'nahayi' || (!t.demo && (unsentFinal(t) || rejectedCancel(t)))) {
              <div class="actions">
                @if (t.status === 'nahayi') {
                  <button type="button" class="pos-btn pos-btn--sm" (click)="reprint.emit(t)">{{ T.kReprint }}</button>
                }
                @if (!t.demo && unsentFinal(t)) {
                  <button type="button" class="pos-btn pos-btn--sm" (click)="reopen.emit(t)">{{ T.kReopen }}</button>
                  <button type="button" class="pos-btn pos-btn--sm pos-btn--danger" (click)="cancelLocal.emit(t)">{{ T.kCancelLocal }}</button>
                }
                @if (!t.demo && rejectedCancel(t)) {
                  <button type="button" class="pos-btn pos-btn--sm" (click)="discardBatel.emit(t)">{{ T.kDiscardBatel }}</button>
                }
              </div>
            }
          </div>
        } @empty {
          <p class="empty muted">{{ T.kTodayEmpty }}</p>
        }
      </div>
    </section>
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; }
    .card { flex: 1; display: flex; flex-direction: column; min-height: 0; padding: 10px 12px; gap: 6px; }
    .head { display: flex; align-items: center; gap: 8px; margin: 0; }
    h2, h3 { font-size: 0.95rem; margin: 0; }
    .head--today { margin-top: 6px; padding-top: 8px; border-top: 1px solid var(--border); }
    .count { padding: 0 8px; border-radius: 999px; background: var(--surface-2); border: 1px solid var(--border); font-size: 0.8rem; }
    .cap { margin-inline-start: auto; font: 600 0.68rem/1 var(--font); padding: 3px 5px; border: 1px solid var(--border); border-radius: 4px; color: var(--muted); }
    .list { flex: 1 1 0; min-height: 80px; display: flex; flex-direction: column; gap: 4px; }
    .list--today { flex-grow: 1.3; }
    .row {
      display: grid; grid-template-columns: auto auto auto minmax(0, 1fr); align-items: center; gap: 8px;
      width: 100%; padding: 6px 8px; text-align: start; border: 1px solid var(--border); border-radius: var(--radius-sm);
      background: var(--surface); color: var(--text); font: inherit; font-size: 0.84rem;
    }
    .row:hover { background: var(--surface-2); }
    .row:focus-visible { outline: 2px solid var(--focus); outline-offset: 1px; }
    .row.current { border: 2px solid var(--primary); background: var(--pos-accent-bg); }
    .weight { font-weight: 600; white-space: nowrap; }
    .time { color: var(--muted); }
    .customer { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .today { padding: 6px 8px; border: 1px solid var(--border); border-radius: var(--radius-sm); font-size: 0.84rem; }
    .line { display: flex; align-items: center; gap: 8px; flex-wrap: wrap; }
    .plaque { color: var(--muted); }
    .jam { margin-inline-start: auto; font-weight: 600; }
    .demo { background: var(--danger); color: #fff; }
    .alert { margin-top: 4px; padding: 4px 8px; border-radius: 6px; background: var(--danger-bg); color: var(--danger); }
    .actions { display: flex; gap: 6px; flex-wrap: wrap; margin-top: 6px; }
    .empty { margin: 6px 0; font-size: 0.84rem; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurYard {
  readonly yard = input<readonly Barname[]>([]);
  readonly tickets = input<readonly Barname[]>([]);
  readonly currentUuid = input<string | null>(null);
  readonly customerName = input<(t: Barname) => string>(() => '');
  readonly pick = output<Barname>();
  readonly reopen = output<Barname>();
  readonly reprint = output<Barname>();
  readonly cancelLocal = output<Barname>();
  readonly discardBatel = output<Barname>();

  private readonly rows = viewChildren<ElementRef<HTMLButtonElement>>('row');

  protected readonly T = T;
  protected readonly missing = kMissing;
  protected readonly kg = formatKg;
  protected readonly time = formatTime;
  protected readonly integer = formatInteger;
  protected readonly unsentFinal = isUnsentFinal;
  protected readonly rejectedCancel = isRejectedCancel;
  protected readonly badge = (t: Barname) => ticketBadge(t).label;
  protected readonly toneClass = (t: Barname) => kToneClass[ticketBadge(t).tone];
  private readonly currentIndex = computed(() => this.yard().findIndex((t) => t.clientUuid === this.currentUuid()));

  /** Moves the focus to the yard row of the ticket on the form, else the first row; nothing when empty. */
  focus(): void {
    const rows = this.rows();
    if (rows.length === 0) return;
    rows[Math.max(this.currentIndex(), 0)]?.nativeElement.focus();
  }

  protected rowKey(event: KeyboardEvent, index: number): void {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const rows = this.rows();
    const next = Math.min(Math.max(index + (event.key === 'ArrowDown' ? 1 : -1), 0), rows.length - 1);
    rows[next]?.nativeElement.focus();
  }
}
