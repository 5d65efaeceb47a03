// The context a receipt is printed with: names the ticket only refers to by id, and who printed it.

import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow, RidedurTanzimat } from '../store/rows';
import type { Barname } from '../tickets/barname';
import * as T from './page-texts';

/** What a receipt shows beside the ticket itself. */
export interface ReceiptContext {
  companyName: string;
  dastgahName: string;
  karbarName: string;
  customerName: string;
  kalaName: string;
  vahedLabel: string;
  maghsadName: string;
  ranandeName: string;
  walkInName: string;
  naghdiId: string | null;
  template: string;
}

/** The reference data the page holds, as the receipt context reads it. */
export interface ReceiptReferences {
  companyName: string;
  userName: string;
  customers: readonly CustomerRow[];
  kalaAll: readonly KalaRow[];
  kalaTanzim: ReadonlyMap<string, RidedurKalaTanzimRow>;
  maghsad: readonly RidedurMaghsadRow[];
  tanzimat: RidedurTanzimat | null;
}

/** The label of a goods unit: cubic metres or tonnes, else empty. */
export function vahedLabelOf(vahed: string | null | undefined): string {
  if (vahed === 'metr_mokaab') return T.kVahedMetrMokaab;
  if (vahed === 'ton') return T.kVahedTon;
  return '';
}

function nameById(rows: readonly { id: string; name?: string | null }[], id: string | null | undefined): string {
  if (id === null || id === undefined || id === '') return '';
  return rows.find((r) => r.id === id)?.name ?? '';
}

/** The receipt context of a ticket; `khodro` is its vehicle when the ticket names one. */
export function receiptContext(t: Barname, refs: ReceiptReferences, khodro: RidedurKhodroRow | null): ReceiptContext {
  const setting = t.kalaId ? refs.kalaTanzim.get(t.kalaId) : undefined;
  const vahed = t.vahed !== undefined && t.vahed !== null && t.vahed !== '' ? t.vahed : setting?.vahed;
  const template = refs.tanzimat?.ghalebChap;
  return {
    companyName: refs.companyName,
    dastgahName: t.demo === true ? T.kDemoDastgah : '',
    karbarName: refs.userName,
    customerName: nameById(refs.customers, t.moshtariId),
    kalaName: nameById(refs.kalaAll, t.kalaId),
    vahedLabel: vahedLabelOf(vahed),
    maghsadName: nameById(refs.maghsad, t.maghsadId),
    ranandeName: nameById(refs.customers, t.ranandeCustomerId) || (khodro?.ranandeName ?? '') || '',
    walkInName: T.kWalkIn,
    naghdiId: refs.tanzimat?.moshtariNaghdiId ?? null,
    template: typeof template === 'string' && template !== '' ? template : 'a5',
  };
}
