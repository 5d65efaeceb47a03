import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';

import { toPersianDigits } from '../../shared/format';
import { kIran } from '../../tickets/texts';
import { plateParts } from './plate-parts';
import * as T from './texts';

/** A plate text drawn as an Iranian plate when it is one, else in a plain box. */
@Component({
  selector: 'app-plate-view',
  template: `
    @if (parts(); as p) {
      <span class="plate" [class]="'plate plate--' + size()" role="img" [attr.aria-label]="label()">
        <span class="strip" aria-hidden="true">
          <span class="flag"><i></i><i></i><i></i></span>
          @if (size() !== 'sm') {
            <span class="ir">{{ T.kPlateStripTop }}</span><span class="ir">{{ T.kPlateStripBottom }}</span>
          }
        </span>
        <span class="num" aria-hidden="true">{{ fa(p.d2) }}</span>
        <span class="letter" aria-hidden="true">{{ p.letter }}</span>
        <span class="num" aria-hidden="true">{{ fa(p.d3) }}</span>
        <span class="region" aria-hidden="true"><small>{{ iran }}</small><span>{{ fa(p.region) }}</span></span>
      </span>
    } @else if (raw()) {
      <span [class]="'plain plate--' + size()" dir="auto">{{ raw() }}</span>
    } @else {
      <span [class]="'plain plain--empty plate--' + size()">{{ empty() }}</span>
    }
  `,
  styles: `
    :host { display: inline-flex; vertical-align: middle; max-width: 100%; }
    .plate {
      direction: ltr; display: inline-flex; align-items: stretch; height: var(--h);
      background: #fff; color: #111; border: 2px solid #111; border-radius: calc(var(--h) * 0.14);
      font-weight: 700; font-variant-numeric: tabular-nums; font-size: calc(var(--h) * 0.56);
      line-height: 1; overflow: hidden; white-space: nowrap;
    }
    .plate--sm { --h: 28px; }
    .plate--md { --h: 46px; }
    .plate--lg { --h: 62px; }
    .strip {
      display: flex; flex-direction: column; align-items: center; justify-content: space-between;
      background: #1f4fa6; color: #fff; padding: calc(var(--h) * 0.07) calc(var(--h) * 0.08);
      font-size: calc(var(--h) * 0.15); font-weight: 600; min-width: calc(var(--h) * 0.32);
    }
    .flag { display: flex; flex-direction: column; width: calc(var(--h) * 0.3); height: calc(var(--h) * 0.26); }
    .flag i { flex: 1; }
    .flag i:nth-child(1) { background: #239f40; }
    .flag i:nth-child(2) { background: #fff; }
    .flag i:nth-child(3) { background: #da0000; }
    .num, .letter { display: flex; align-items: center; padding-inline: calc(var(--h) * 0.14); }
    .letter { padding-inline: calc(var(--h) * 0.06); }
    .region {
      display: flex; flex-direction: column; align-items: center; justify-content: center;
      border-inline-start: 2px solid #111; padding-inline: calc(var(--h) * 0.14);
    }
    .region small { font-size: calc(var(--h) * 0.2); font-weight: 600; line-height: 1.15; }
    .region span { font-size: calc(var(--h) * 0.46); }
    .plain {
      display: inline-flex; align-items: center; min-height: var(--h); padding-inline: 10px; max-width: 100%;
      border: 2px solid var(--border); border-radius: var(--radius-sm); background: var(--surface);
      font-weight: 700; font-size: calc(var(--h) * 0.42); overflow-wrap: anywhere;
    }
    .plain--empty { border-style: dashed; color: var(--muted); font-weight: 500; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PlateView {
  readonly raw = input<string | null | undefined>('');
  readonly size = input<'sm' | 'md' | 'lg'>('md');
  readonly empty = input(T.kPlateViewEmpty);

  protected readonly T = T;
  protected readonly iran = kIran;
  protected readonly fa = toPersianDigits;
  protected readonly parts = computed(() => plateParts(this.raw()));
  protected readonly label = computed(() => {
    const p = this.parts();
    if (p === null) return '';
    return T.kPlateLabelPrefix + this.fa(p.d2) + ' ' + p.letter + ' ' + this.fa(p.d3) + T.kPlateLabelIran + this.fa(p.region);
  });
}
