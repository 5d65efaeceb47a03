// The ticket form's rules that are not drawn: who may edit the two guarded money fields, the live
// price preview and the previous balance. Pure functions of the ticket and the reference data.

import type { Permissions } from '../cloud/api-types';
import type { PriceResult } from '../tickets/price';

/** Whether a guarded money field may take a positive amount, and the reason shown when not. */
export interface MoneyFieldAccess {
  enabled: boolean;
  reason: string;
}

/** The permissions the form reads. */
export interface RidedurFormPerms {
  vaznDasti: boolean;
  vaznKhali: boolean;
  gheymat: boolean;
  daryafti: MoneyFieldAccess;
  pardakhtiKamyon: MoneyFieldAccess;
}

/** Everything off, until the page hands the operator's permissions over. */
export const kNoFormPerms: Readonly<RidedurFormPerms> = Object.freeze({
  vaznDasti: false,
  vaznKhali: false,
  gheymat: false,
  daryafti: Object.freeze({ enabled: false, reason: '' }),
  pardakhtiKamyon: Object.freeze({ enabled: false, reason: '' }),
});

/** The previous balance of the ticket's customer. */
export interface MandeInfo {
  mande: string;
  asOf: string | null;
}

/** Weights and price of the ticket on the form, as far as they can be worked out now. */
export interface PricePreview {
  khali: number | null;
  por: number | null;
  khales: number | null;
  calc: PriceResult | null;
  error: string;
}

/** The preview with every member empty. */
export const kEmptyPreview: Readonly<PricePreview> = Object.freeze({ khali: null, por: null, khales: null, calc: null, error: '' });

export type { Permissions };
