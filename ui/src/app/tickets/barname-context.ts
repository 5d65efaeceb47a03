// What a ticket operation knows besides the ticket: who works, the weighbridge settings, the
// vehicle and goods setting involved, the default prices and the current instant.

import type { RidedurKalaTanzimRow, RidedurKhodroRow, RidedurTanzimat } from '../store/rows';

/** The operator's identity and the permissions the ticket rules consult. */
export interface Karbar {
  id: string;
  ridedurVaznDasti: boolean;
  ridedurVaznKhali: boolean;
  ridedurGheymat: boolean;
}

/** The context of one operation, made anew for each. */
export interface BarnameContext {
  karbar: Karbar;
  tanzimat: RidedurTanzimat;
  khodro: RidedurKhodroRow | null;
  kalaTanzim: RidedurKalaTanzimRow | null;
  defaultMablaghVahed: string;
  defaultMaliatDarsad: string;
  /** ISO 8601 instant in UTC with milliseconds. */
  now: string;
}

/** A stable weight the reading rule accepted, with the indicator frame behind it. */
export interface WeightReading {
  vaznKg: number;
  stable: boolean;
  rawFrame: string;
  capturedAt: string;
  agentDevice: string;
}

/** Where the weight of a capture comes from: typed by the operator, or read from the scale. */
export type WeightSource =
  | { kind: 'dasti'; vaznKg: number }
  | { kind: 'ridedur'; reading: WeightReading | null };
