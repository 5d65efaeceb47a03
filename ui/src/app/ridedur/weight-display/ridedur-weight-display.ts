import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';

import type { LiveRecord } from '../../agent/live';
import { toPersianDigits } from '../../shared/format';
import * as T from './texts';
import { lcdText } from './weight-display-rules';

type Link = 'ok' | 'warn' | 'off';

/** One character of the read-out or of its ghost, in its column of the frame (1 = the leftmost). */
interface Cell {
  text: string;
  column: number;
}

/** The read-out and the ghost laid out over the same columns, both aligned to the right. */
interface Frame {
  /** The grid's columns: one figure width for every figure, dash, minus or space, the comma's own for a comma. */
  columns: string;
  ghost: Cell[];
  digits: Cell[];
}

/**
 * The columns of the read-out over its ghost. The dash, the minus and the padding space are not as
 * wide as a figure, and an engine may draw the Persian figures at widths of their own, so each
 * character is drawn centred in a column as wide as the widest of them: every character of the
 * weight then sits on the ghost's figure. A comma column holds the commas of both. Columns count
 * from the right, where both texts end.
 */
export function lcdFrame(ghost: string, digits: string): Frame {
  const g = Array.from(ghost);
  const d = Array.from(digits);
  const width = Math.max(g.length, d.length);
  const columns: string[] = [];
  for (let column = 1; column <= width; column++) {
    const fromRight = width - column;
    const shown = g[g.length - 1 - fromRight] ?? d[d.length - 1 - fromRight];
    columns.push(shown === ',' ? 'auto' : '1fr');
  }
  const cells = (chars: string[]) => chars.map((text, i) => ({ text, column: width - chars.length + i + 1 }));
  return { columns: columns.join(' '), ghost: cells(g), digits: cells(d) };
}

const kLinkLabels: Readonly<Record<Link, string>> = { ok: T.kLinkOk, warn: T.kLinkWarn, off: T.kLinkOff };

/** The scale's read-out: the weight, the link state, the stability and why a weight cannot be taken. */
@Component({
  selector: 'app-baskool-weight-display',
  template: `
    <section class="panel" [class.refused]="captureReason() !== ''" aria-live="polite">
      <div class="top">
        <span class="dot" [class]="'dot dot--' + link()" [title]="linkLabel()"></span>
        <span class="name">{{ live()?.scale?.name || T.kScaleFallback }}</span>
        <span class="link">{{ linkLabel() }}</span>
        <span class="pill" [class.stable]="stable()">{{ stateLabel() }}</span>
      </div>
      <div class="lcd">
        <span class="figures" [style.grid-template-columns]="frame().columns">
          <span class="ghost" aria-hidden="true">@for (cell of frame().ghost; track $index) {<span class="cell" [style.grid-column]="cell.column">{{ cell.text }}</span>}</span>
          <span class="digits" data-testid="lcd">@for (cell of frame().digits; track $index) {<span class="cell" [style.grid-column]="cell.column">{{ cell.text }}</span>}</span>
        </span>
        <span class="unit">{{ T.kKilogram }}</span>
      </div>
      <div class="foot">
        <span class="health">{{ live()?.scale?.health ?? '' }}</span>
        @if (captureReason()) {
          <span class="reason">{{ captureReason() }}</span>
        }
      </div>
    </section>
  `,
  styles: `
    :host { display: block; }
    .panel {
      background: linear-gradient(#1f1a17, #14110f); color: #f3e6d8; border-radius: var(--radius);
      box-shadow: inset 0 2px 10px rgb(0 0 0 / 65%), var(--shadow); padding: 10px 18px 8px;
    }
    /*
     * Greyed at once, without a fade: every frame of a fade redraws the whole panel through the filter,
     * glowing digits and all, in the frames where a steady weight lets the operator press F2.
     */
    .panel.refused { filter: grayscale(0.85) brightness(0.8); }
    .top { display: flex; align-items: center; gap: 10px; font-size: 0.9rem; }
    .dot { width: 11px; height: 11px; border-radius: 50%; flex: none; }
    .dot--ok { background: #35c46f; box-shadow: 0 0 6px #35c46f; }
    .dot--warn { background: #f0a23a; box-shadow: 0 0 6px #f0a23a; }
    .dot--off { background: #e5483f; box-shadow: 0 0 6px #e5483f; }
    .name { font-weight: 700; }
    .link { color: #cdb9a6; }
    .pill {
      margin-inline-start: auto; padding: 2px 12px; border-radius: 999px; font-size: 0.8rem; font-weight: 600;
      background: rgb(240 162 58 / 18%); color: #f5b75c; border: 1px solid rgb(240 162 58 / 45%);
    }
    .pill.stable { background: rgb(53 196 111 / 18%); color: #5fdc8f; border-color: rgb(53 196 111 / 45%); }
    .lcd { direction: ltr; display: flex; align-items: baseline; justify-content: flex-start; gap: 14px; padding: 2px 4px; }
    .figures {
      position: relative; display: inline-grid; font-weight: 700; font-variant-numeric: tabular-nums;
      font-size: clamp(44px, min(5.6vw, 10vh), 88px); line-height: 1.1; white-space: pre;
    }
    /* Each character has its own cell in the one row; the read-out's cells lie over the ghost's. */
    .ghost, .digits { display: contents; }
    .cell { grid-row: 1; justify-self: center; }
    .ghost { color: rgb(255 140 40 / 9%); }
    .digits { color: #ff9a3c; text-shadow: 0 0 12px rgb(255 140 40 / 55%); }
    .unit { font-size: 1.05rem; color: #cdb9a6; }
    .foot { display: flex; justify-content: space-between; gap: 12px; font-size: 0.84rem; min-height: 1.5em; color: #cdb9a6; }
    .reason { color: #ff8f86; font-weight: 600; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurWeightDisplay {
  readonly live = input<LiveRecord | null>(null);
  readonly online = input(false);
  readonly captureReason = input('');

  protected readonly T = T;
  protected readonly ghost = toPersianDigits(T.kLcdGhost);

  protected readonly link = computed<Link>(() => {
    if (!this.online()) return 'off';
    return this.live()?.scale.connected ? 'ok' : 'warn';
  });
  protected readonly linkLabel = computed(() => kLinkLabels[this.link()]);
  protected readonly stable = computed(() => {
    const s = this.live()?.scale;
    return !!s && s.connected && s.stable;
  });
  protected readonly stateLabel = computed(() => {
    const s = this.live()?.scale;
    if (!s || !s.connected || s.weightKg === null) return T.kNoData;
    return s.stable ? T.kStable : T.kChanging;
  });
  protected readonly digits = computed(() => lcdText(this.live()?.scale.weightKg));
  protected readonly frame = computed(() => lcdFrame(this.ghost, this.digits()));
}
