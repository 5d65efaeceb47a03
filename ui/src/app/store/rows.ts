// Rows of the local database's reference tables and the values of its meta rows. Reference rows come
// from the server's pulls and keep every field it sent; the fields listed are the ones the interface reads.

/** Fields every reference row carries: the server's id, its change time and its deletion mark. */
export interface ReferenceRow {
  id: string;
  updatedAt?: string | null;
  /** True marks a row the server deleted; such rows are removed, never stored. */
  deleted?: boolean;
}

/** A vehicle. */
export interface RidedurKhodroRow extends ReferenceRow {
  plaque?: string | null;
  plaqueNormal: string;
  noeKarbari?: string | null;
  ranandeCustomerId?: string | null;
  ranandeName?: string | null;
  /** Reference empty weight in whole kilograms. */
  khaliVaznKg?: number | null;
  khaliExpiresAt?: string | null;
  noeMalekiat?: string | null;
  malekCustomerId?: string | null;
}

/** A destination. */
export interface RidedurMaghsadRow extends ReferenceRow {
  name?: string | null;
}

/** The weighbridge setting of one goods item: its unit, density and prices. */
export interface RidedurKalaTanzimRow extends ReferenceRow {
  kalaId: string;
  vahed?: string | null;
  chegaliKgM3?: number | null;
  mablaghVahed?: string | number | null;
  hamkarPrice?: string | number | null;
  sellPrice?: string | number | null;
}

/** A goods item. */
export interface KalaRow extends ReferenceRow {
  code?: string;
  name: string;
  vahedName?: string;
  sellPrice?: string | number | null;
  hamkarPrice?: string | number | null;
  darsadeMaliat?: string | number | null;
}

/** A customer: buyer, driver or owner. */
export interface CustomerRow extends ReferenceRow {
  code?: string;
  name: string;
  mobile?: string;
  saghfEtebar?: string | null;
  activeMablaghHamkar?: boolean;
  mande?: string | null;
  mandeAt?: string | null;
}

/** The server's weighbridge settings row. */
export interface RidedurTanzimat {
  moshtariNaghdiId?: string | null;
  sandoughId?: string | null;
  ghalebChap?: string | null;
  [field: string]: unknown;
}

/** A row of the key/value table. */
export interface MetaRow {
  key: string;
  value: unknown;
}

/** A number sequence: the last number handed out. */
export interface CounterRow {
  name: string;
  value: number;
}

/** What an outbox row sends and where it stands. */
export type OutboxStatus = 'pending' | 'sent' | 'error';

/** A ticket waiting to be pushed, or already answered by the server. */
export interface OutboxRow {
  /** Generated ascending key; absent until the row is added. */
  id?: number;
  kind: string;
  clientUuid: string;
  payload: Record<string, unknown>;
  status: OutboxStatus;
  message: string | null;
  attempts: number;
  createdAt: string;
  updatedAt: string;
  /**
   * When the row was last sent without an answer for it yet: the server may hold the ticket, so
   * the ticket must not change until an answer arrives. Absent or null when no send is unanswered.
   */
  inFlightAt?: string | null;
}

/** The mark from which the next pull of one entity starts. */
export interface PullMark {
  since: string;
}

/** The receipt printers and the roll width. */
export interface PrintSettings {
  receiptPrinter: string;
  sheetPrinter: string;
  receiptWidthMm: number;
}

/** Print settings before the operator chose any. */
export const defaultPrintSettings: Readonly<PrintSettings> = Object.freeze({
  receiptPrinter: '',
  sheetPrinter: '',
  receiptWidthMm: 80,
});
