// The weighbridge ticket record as it is stored in the local database (real and demo tables alike).
// Weights are whole kilograms, amounts and percentages decimal texts, instants ISO 8601 texts in UTC.

/** Where a ticket stands: open in the yard, final, or cancelled. */
export type BarnameStatus = 'baz' | 'nahayi' | 'batel';

/** Where a ticket stands with the server. */
export type SyncState = 'local' | 'pending' | 'sent' | 'error';

/** Two weighings, or one weighing against the vehicle's reference empty weight. */
export type Ravesh = 'do_marhale' | 'tak_marhale';

/** The scale reading behind one weighing step. */
export interface ReadingEntry {
  step: 1 | 2;
  vaznKg: number;
  stable: boolean;
  rawFrame: string;
  capturedAt: string;
  agentDevice: string;
}

/** A camera sighting (or a typed plate) that led to the ticket. */
export interface PelakEvent {
  raw: string;
  confidence: number | null;
  camera: string | null;
  seenAt: string;
  imageFileId?: string | null;
}

/** One weighbridge ticket. */
export interface Barname {
  clientUuid: string;
  shomare: string;
  status: BarnameStatus;
  syncState: SyncState;
  syncMessage?: string;
  serverId?: string;
  demo?: boolean;
  karbarId: null;
  cancelReason: string | null;
  tarikh: string;
  khodroId: string | null;
  plaqueRaw: string | null;
  plaqueConfidence: number | null;
  plaqueNormal: string;
  ranandeCustomerId: string | null;
  noeKhodro: string | null;
  moshtariId: string | null;
  namKharidar: string | null;
  kalaId: string | null;
  vahed?: string;
  maghsadId: string | null;
  address: string | null;
  yaddasht: string | null;
  sharh: string | null;
  projectId: string | null;
  ravesh: Ravesh;
  vaznAval?: number;
  zamanAval?: string;
  manbaAval?: string;
  stableAval?: boolean;
  vaznDovom?: number | null;
  zamanDovom?: string | null;
  manbaDovom?: string | null;
  stableDovom?: boolean | null;
  vaznKhaliMarja: number | null;
  mablaghVahed: string;
  mablaghVahedEdited?: boolean;
  takhfifNoe: string;
  takhfif: string;
  maliatDarsad: string;
  maliatDarsadEdited?: boolean;
  avarez: string;
  haghTozin: string;
  kerayehMoshtari: string;
  pardakhtiKamyon: string;
  noeTasviye: string;
  daryafti: string;
  vaznKhales?: number;
  meghdar?: string;
  jam?: string;
  zakhireVaznKhali: boolean;
  readings: ReadingEntry[];
  pelakEvents: PelakEvent[];
  createdAt: string;
  updatedAt: string;
}
