import { ChangeDetectionStrategy, Component, input } from '@angular/core';

import type { Barname } from '../tickets/barname';
import type { BarnameChange } from '../tickets/transitions';
import type { CustomerRow, KalaRow, RidedurKhodroRow, RidedurMaghsadRow } from '../store/rows';
import { MandeInfo, PricePreview, RidedurFormPerms, kEmptyPreview, kNoFormPerms } from './form-rules';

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

/** The ticket on the weighing page's form: shows what is stored and hands every change to `actions`. */
@Component({
  selector: 'app-baskool-form',
  template: '',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurForm {
  readonly ticket = input<Barname | null>(null);
  readonly draftPlate = input('');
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
}
