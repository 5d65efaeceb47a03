// A receipt context and a two-weighing receipt shared by the receipt specs, the test pages and the bench.
import type { Barname } from '../app/tickets/barname';
import { ReceiptContext, ReceiptView, buildReceiptView } from '../app/receipts/receipt-view';
import * as texts from '../app/receipts/texts';
import { kCash, weighedTicket } from './ticket-fixtures';

export function receiptContext(fields: Partial<ReceiptContext> = {}): ReceiptContext {
  return {
    companyName: 'شرکت نمونه',
    dastgahName: '',
    karbarName: 'اپراتور یک',
    customerName: 'مشتری ثبت شده',
    kalaName: 'شن',
    vahedLabel: texts.kUnitTon,
    maghsadName: '',
    ranandeName: 'راننده یک',
    walkInName: texts.kWalkIn,
    naghdiId: kCash,
    template: 'thermal',
    ...fields,
  };
}

/** The receipt of a finalised two-weighing ticket, for the given template. */
export function twoWeighingReceipt(template = 'thermal', fields: Partial<Barname> = {}): ReceiptView {
  return buildReceiptView(
    weighedTicket({
      shomare: 'APP-1024',
      status: 'nahayi',
      vaznKhales: 24450,
      meghdar: '24.450',
      jam: '33618750',
      takhfif: '0',
      maliatDarsad: '10',
      haghTozin: '50000',
      daryafti: '33618750',
      ...fields,
    }),
    receiptContext({ template }),
  );
}
