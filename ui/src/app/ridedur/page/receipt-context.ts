// The context a receipt is printed with: names the ticket only refers to by id, and who printed it.

import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow, RidedurTanzimat } from '../../store/rows';
import type { Barname } from '../../tickets/barname';
import type { ReceiptContext } from '../../receipts/receipt-view';
import { vahedLabelOf } from '../form/form-rules';
import { kWalkInCustomer } from '../yard/texts';
import { kDemoDastgah } from './texts';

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
    dastgahName: t.demo === true ? kDemoDastgah : '',
    karbarName: refs.userName,
    customerName: nameById(refs.customers, t.moshtariId),
    kalaName: nameById(refs.kalaAll, t.kalaId),
    vahedLabel: vahedLabelOf({ id: '', kalaId: t.kalaId ?? '', vahed }),
    maghsadName: nameById(refs.maghsad, t.maghsadId),
    ranandeName: nameById(refs.customers, t.ranandeCustomerId) || (khodro?.ranandeName ?? '') || '',
    walkInName: kWalkInCustomer,
    naghdiId: refs.tanzimat?.moshtariNaghdiId ?? null,
    template: typeof template === 'string' && template !== '' ? template : 'a5',
  };
}
