import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

import type { LiveRecord } from '../agent/live';
import type { RidedurKhodroRow } from '../store/rows';

/** The plate box of the weighing page: the plate in focus, the camera's sighting, the vehicle, manual entry. */
@Component({
  selector: 'app-baskool-plate',
  template: '',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurPlate {
  readonly live = input<LiveRecord | null>(null);
  readonly formPlate = input('');
  readonly khodro = input<RidedurKhodroRow | null>(null);
  readonly tareAt = input('');
  readonly nowMs = input(0);
  readonly useCamera = output<void>();
  readonly manualPlate = output<string>();
}
