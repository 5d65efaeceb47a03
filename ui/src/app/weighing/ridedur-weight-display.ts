import { ChangeDetectionStrategy, Component, input } from '@angular/core';

import type { LiveRecord } from '../agent/live';

/** The scale's read-out: the weight, the link state, the stability and why a weight cannot be taken. */
@Component({
  selector: 'app-baskool-weight-display',
  template: '',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurWeightDisplay {
  readonly live = input<LiveRecord | null>(null);
  readonly online = input(false);
  readonly captureReason = input('');
}
