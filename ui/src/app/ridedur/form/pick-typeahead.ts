import { ChangeDetectionStrategy, Component, ElementRef, computed, inject, input, output, signal } from '@angular/core';

import { toLatinDigits } from '../../shared/format';
import { trimWhiteSpace } from '../../shared/white-space';
import * as T from './texts';

/** One row a typeahead can pick. */
export interface PickOption {
  id: string;
  name: string;
  detail: string;
}

/** The most rows the list shows. */
export const kTypeaheadRows = 30;

/** The rows for a query: the first 30 options whose name or detail holds it, in their order. */
export function typeaheadRows(options: readonly PickOption[], query: string): PickOption[] {
  const q = toLatinDigits(trimWhiteSpace(query)).toLowerCase();
  const rows: PickOption[] = [];
  for (const option of options) {
    if (rows.length === kTypeaheadRows) break;
    if (q === '' || option.name.toLowerCase().includes(q) || option.detail.toLowerCase().includes(q)) rows.push(option);
  }
  return rows;
}

/** What a key does to an open list. */
export type TypeaheadKeyDecision =
  | { action: 'none' }
  | { action: 'close' }
  | { action: 'highlight'; index: number }
  | { action: 'pick'; id: string };

/**
 * The effect of a key on the list: Esc closes, Down and Up move the highlight within the rows, Enter
 * picks the option whose detail is exactly the query (among all options, so a code typed in full
 * wins) or else the highlighted row. A closed list and an auto-repeated key do nothing.
 */
export function typeaheadKeyDecision(
  key: string,
  state: { open: boolean; repeat: boolean; highlight: number; query: string },
  options: readonly PickOption[],
  rows: readonly PickOption[],
): TypeaheadKeyDecision {
  if (!state.open || state.repeat) return { action: 'none' };
  switch (key) {
    case 'Escape':
      return { action: 'close' };
    case 'ArrowDown':
      return { action: 'highlight', index: Math.max(0, Math.min(state.highlight + 1, rows.length - 1)) };
    case 'ArrowUp':
      return { action: 'highlight', index: Math.max(0, state.highlight - 1) };
    case 'Enter': {
      const code = toLatinDigits(trimWhiteSpace(state.query));
      const exact = code === '' ? undefined : options.find((o) => o.detail === code);
      if (exact) return { action: 'pick', id: exact.id };
      const row = rows[state.highlight];
      return row ? { action: 'pick', id: row.id } : { action: 'none' };
    }
    default:
      return { action: 'none' };
  }
}

const kListKeys = new Set(['Escape', 'ArrowDown', 'ArrowUp', 'Enter']);

/** A search field that opens a list of options to pick one from, by keyboard or mouse. */
@Component({
  selector: 'app-pick-typeahead',
  template: `
    <input class="pos-input field" type="search" autocomplete="off" spellcheck="false" role="combobox"
      [attr.aria-expanded]="open()" [placeholder]="placeholder()" [disabled]="disabled()"
      [value]="open() ? query() : selectedLabel()" (focus)="opened()" (input)="typed($event)" (keydown)="key($event)" />
    @if (open()) {
      <div class="list" role="listbox">
        @if (defaultLabel()) {
          <div role="option" class="row row--default" (mousedown)="$event.preventDefault()" (click)="pickId(null)">{{ defaultLabel() }}</div>
        }
        @for (row of rows(); track row.id) {
          <div role="option" class="row" [class.on]="$index === highlight()" [attr.aria-selected]="$index === highlight()"
            (mousedown)="$event.preventDefault()" (click)="pickId(row.id)">
            <span class="name">{{ row.name }}</span>
            @if (row.detail) {
              <span class="detail" dir="ltr">{{ row.detail }}</span>
            }
          </div>
        } @empty {
          <div class="none">{{ T.kNothingFound }}</div>
        }
      </div>
    }
  `,
  styles: `
    :host { display: block; position: relative; min-width: 0; }
    .field { min-height: 40px; }
    .list {
      position: absolute; inset-inline: 0; top: calc(100% + 2px); z-index: 20; max-height: 320px; overflow-y: auto;
      background: var(--surface); border: 1px solid var(--border); border-radius: var(--radius-sm); box-shadow: 0 8px 24px rgb(0 0 0 / 18%);
    }
    .row { display: flex; justify-content: space-between; gap: 10px; padding: 7px 10px; cursor: pointer; font-size: 0.9rem; }
    .row:hover { background: var(--surface-2); }
    .row.on { background: var(--info-bg); color: var(--info); }
    .row--default { border-bottom: 1px solid var(--border); color: var(--muted); }
    .detail { color: var(--muted); font-size: 0.8rem; }
    .none { padding: 8px 10px; color: var(--muted); font-size: 0.88rem; }
  `,
  host: { '(focusout)': 'focusLeft($event)' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PickTypeahead {
  readonly options = input<readonly PickOption[]>([]);
  readonly selectedLabel = input('');
  readonly placeholder = input(T.kSearchPlaceholder);
  readonly defaultLabel = input('');
  readonly disabled = input(false);
  readonly picked = output<string | null>();

  private readonly host: HTMLElement = inject(ElementRef<HTMLElement>).nativeElement;
  protected readonly T = T;
  readonly query = signal('');
  readonly open = signal(false);
  readonly highlight = signal(0);
  protected readonly rows = computed(() => typeaheadRows(this.options(), this.query()));

  protected opened(): void {
    this.query.set('');
    this.highlight.set(0);
    this.open.set(true);
  }

  protected typed(event: Event): void {
    const el = event.target as HTMLInputElement;
    if (!this.open()) {
      // The closed field shows the picked label; what is typed now starts a new query.
      const input = event as InputEvent;
      el.value = input.inputType?.startsWith('insert') ? (input.data ?? '') : '';
    }
    this.query.set(el.value);
    this.open.set(true);
    this.highlight.set(0);
  }

  protected focusLeft(event: FocusEvent): void {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !this.host.contains(next)) this.open.set(false);
  }

  protected key(event: KeyboardEvent): void {
    if (!this.open() || !kListKeys.has(event.key)) return;
    event.preventDefault();
    // Esc closes only the list; the page must not close the form for it.
    if (event.key === 'Escape') event.stopPropagation();
    const decision = typeaheadKeyDecision(
      event.key,
      { open: this.open(), repeat: event.repeat, highlight: this.highlight(), query: this.query() },
      this.options(),
      this.rows(),
    );
    if (decision.action === 'close') this.open.set(false);
    else if (decision.action === 'highlight') {
      this.highlight.set(decision.index);
      this.host.querySelectorAll('.row:not(.row--default)')[decision.index]?.scrollIntoView({ block: 'nearest' });
    }
    else if (decision.action === 'pick') this.pickId(decision.id);
  }

  protected pickId(id: string | null): void {
    this.picked.emit(id);
    this.query.set('');
    this.open.set(false);
    this.highlight.set(0);
  }
}
