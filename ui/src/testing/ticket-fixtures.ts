// Small tickets, contexts and reference rows shared by the ticket specs.

import type { RidedurKalaTanzimRow, RidedurKhodroRow, RidedurTanzimat } from '../app/store/rows';
import type { Barname } from '../app/tickets/barname';
import type { BarnameContext, WeightReading } from '../app/tickets/barname-context';

/** A UUID text whose last digits are `n`. */
export function uuid(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export const kCash = uuid(900);
export const kBox = uuid(901);
export const kKala = uuid(100);
export const kKalaTanzim = uuid(101);
export const kKhodro = uuid(200);
export const kDriver = uuid(300);
export const kOwner = uuid(301);
export const kBuyer = uuid(302);
export const kPlate = '12ب34567';

export const kT0 = '2024-03-01T08:00:00.000Z';
export const kT1 = '2024-03-01T08:10:00.000Z';
export const kT2 = '2024-03-01T09:30:00.000Z';
export const kNow = '2024-03-01T10:00:00.000Z';

export function tanzimat(fields: Partial<RidedurTanzimat> = {}): RidedurTanzimat {
  return { moshtariNaghdiId: kCash, sandoughId: kBox, ghalebChap: 'thermal', ...fields };
}

export function kalaTanzim(fields: Partial<RidedurKalaTanzimRow> = {}): RidedurKalaTanzimRow {
  return { id: kKalaTanzim, kalaId: kKala, vahed: 'ton', chegaliKgM3: null, sellPrice: '1250000', ...fields };
}

export function khodro(fields: Partial<RidedurKhodroRow> = {}): RidedurKhodroRow {
  return {
    id: kKhodro,
    plaque: '12 ب 345 ایران 67',
    plaqueNormal: kPlate,
    noeKarbari: 'کامیون',
    ranandeCustomerId: kDriver,
    ranandeName: 'driver',
    khaliVaznKg: 12000,
    khaliExpiresAt: '2024-06-01T00:00:00.000Z',
    noeMalekiat: 'sherkati',
    malekCustomerId: kOwner,
    ...fields,
  };
}

export function context(fields: Partial<BarnameContext> = {}, karbar: Partial<BarnameContext['karbar']> = {}): BarnameContext {
  return {
    karbar: { id: 'user-1', ridedurVaznDasti: true, ridedurVaznKhali: true, ridedurGheymat: true, ...karbar },
    tanzimat: tanzimat(),
    khodro: khodro(),
    kalaTanzim: kalaTanzim(),
    defaultMablaghVahed: '1250000',
    defaultMaliatDarsad: '10',
    now: kNow,
    ...fields,
  };
}

export function reading(vaznKg: number, fields: Partial<WeightReading> = {}): WeightReading {
  return { vaznKg, stable: true, rawFrame: `ST,GS,+${vaznKg}kg`, capturedAt: kT0, agentDevice: 'kesto-baskool-app', ...fields };
}

/** An open ticket with a plate and no weighing. */
export function openTicket(fields: Partial<Barname> = {}): Barname {
  return {
    clientUuid: uuid(1),
    shomare: 'APP-1',
    status: 'baz',
    syncState: 'local',
    karbarId: null,
    cancelReason: null,
    tarikh: kT0,
    khodroId: kKhodro,
    plaqueRaw: '12ب34567',
    plaqueConfidence: 90,
    plaqueNormal: kPlate,
    ranandeCustomerId: kDriver,
    noeKhodro: 'کامیون',
    moshtariId: kCash,
    namKharidar: null,
    kalaId: null,
    maghsadId: null,
    address: null,
    yaddasht: null,
    sharh: null,
    projectId: null,
    ravesh: 'do_marhale',
    vaznDovom: null,
    zamanDovom: null,
    manbaDovom: null,
    stableDovom: null,
    vaznKhaliMarja: null,
    mablaghVahed: '0',
    takhfifNoe: 'mablaghi',
    takhfif: '0',
    maliatDarsad: '0',
    avarez: '0',
    haghTozin: '0',
    kerayehMoshtari: '0',
    pardakhtiKamyon: '0',
    noeTasviye: 'naghdi',
    daryafti: '0',
    zakhireVaznKhali: false,
    readings: [],
    pelakEvents: [{ raw: '12ب34567', confidence: 90, camera: 'gate', seenAt: kT0 }],
    createdAt: kT0,
    updatedAt: kT0,
    ...fields,
  };
}

/** An open two-weighing ticket with goods and both scale weighings: ready to be finalised. */
export function weighedTicket(fields: Partial<Barname> = {}): Barname {
  return openTicket({
    kalaId: kKala,
    vahed: 'ton',
    mablaghVahed: '1250000',
    maliatDarsad: '10',
    vaznAval: 38650,
    zamanAval: kT1,
    manbaAval: 'ridedur',
    stableAval: true,
    vaznDovom: 14200,
    zamanDovom: kT2,
    manbaDovom: 'ridedur',
    stableDovom: true,
    readings: [
      { step: 1, vaznKg: 38650, stable: true, rawFrame: 'ST,GS,+38650kg', capturedAt: kT1, agentDevice: 'kesto-baskool-app' },
      { step: 2, vaznKg: 14200, stable: true, rawFrame: 'ST,GS,+14200kg', capturedAt: kT2, agentDevice: 'kesto-baskool-app' },
    ],
    ...fields,
  });
}
