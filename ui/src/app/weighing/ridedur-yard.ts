import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

import type { Barname } from '../tickets/barname';

/** The open tickets in the yard and today's closed and rejected tickets, with their actions. */
@Component({
  selector: 'app-baskool-yard',
  template: '',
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

  /** Moves the focus to the yard row of the ticket on the form, else the first row; nothing when empty. */
  focus(): void {}
}
