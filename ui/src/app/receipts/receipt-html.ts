// The receipt's HTML: a narrow roll receipt, a table-shaped A4/A5 sheet, and the page wrapper that
// makes either a complete printable document. Every value is escaped before it is written, numbers
// and dates included, so a name or a server text can never become markup.
import { toPersianDigits } from '../shared/format';
import type { ReceiptView, ReceiptWeighing } from './receipt-view';
import * as texts from './texts';

/** A sheet template's paper, or null for a roll. */
export type ReceiptPaper = 'a4' | 'a5';

/** How the page is laid out: the sheet's paper, or a roll `widthMm` wide; the printed content width. */
export interface ReceiptPageLayout {
  paper: ReceiptPaper | null;
  /** The roll width; read only for a roll. */
  widthMm: number;
  contentMm: number;
}

/** Text with "&", "<", ">" and the double quote written as entities (the apostrophe stays). */
export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

const e = escapeHtml;

function row(label: string, valueHtml: string, extraClass = ''): string {
  const cls = extraClass === '' ? 'row' : `row ${extraClass}`;
  return `<div class="${cls}"><span>${e(label)}</span><span>${valueHtml}</span></div>`;
}

const kSeparator = '<div class="hr"></div>';

function cancelText(view: ReceiptView): string {
  return view.cancelReason !== '' ? `${e(texts.kCancelled)} — ${e(view.cancelReason)}` : e(texts.kCancelled);
}

function thermalWeighing(label: string, w: ReceiptWeighing): string {
  const manual = w.manual ? ` <b>${e(texts.kManualMark)}</b>` : '';
  return row(label, `${e(w.kg)}${manual}`) + `<div class="muted">${e(w.date)} ${e(w.time)}</div>`;
}

/** The body of the roll receipt. */
export function thermalReceiptHtml(view: ReceiptView): string {
  const out: string[] = [];
  out.push(
    '<div class="center">' +
      `<div style="font-weight:bold;font-size:14px">${e(view.companyName)}</div>` +
      `<div class="muted">${e(view.dastgahName)}</div>` +
      `<div style="font-weight:bold;font-size:15px">${e(view.title)}</div>` +
      '</div>',
    kSeparator,
  );
  if (view.cancelled) out.push(`<div class="center" style="font-weight:bold;font-size:14px">${cancelText(view)}</div>`);
  out.push(row(texts.kRowNumber, `<b>${e(view.shomare)}</b>`));
  out.push(row(texts.kRowDate, `${e(view.tarikh)} ${e(view.saat)}`));
  out.push(row(texts.kRowPlate, `<b>${e(view.plate)}</b>`));
  if (view.noeKhodro !== '') out.push(row(texts.kRowVehicleType, e(view.noeKhodro)));
  if (view.driver !== '') out.push(row(texts.kRowDriver, e(view.driver)));
  out.push(row(texts.kRowBuyer, e(view.customer)));
  out.push(row(texts.kRowGoods, `<b>${e(view.kala)}</b>`));
  if (view.maghsad !== '') out.push(row(texts.kRowDestination, e(view.maghsad)));
  out.push(kSeparator);
  out.push(thermalWeighing(texts.kRowFull, view.por));
  out.push(thermalWeighing(texts.kRowEmpty, view.khali));
  out.push(row(texts.kRowNet, e(view.vaznKhales), 'total-row'));
  out.push(row(texts.kRowQuantity, e(view.meghdar)));
  out.push(kSeparator);
  out.push(row(texts.kRowUnitPrice, e(view.mablaghVahed)));
  for (const line of view.moneyLines) out.push(row(line.label, e(line.amount)));
  out.push(row(texts.kRowTotal, e(view.jam), 'total-row'));
  out.push(row(texts.kRowSettlement, e(view.settlement)));
  if (view.daryafti !== '۰') out.push(row(texts.kRowReceived, e(view.daryafti)));
  if (view.yaddasht !== '') out.push(row(texts.kRowNote, e(view.yaddasht)));
  if (view.karbarName !== '') out.push(row(texts.kRowOperator, e(view.karbarName)));
  out.push(`<div class="brand-line">${e(texts.kBrand)}</div>`);
  return out.join('');
}

const kSheetStyle =
  '<style>' +
  '.sheet{font-size:13px}' +
  '.sheet table{width:100%;border-collapse:collapse;margin:0}' +
  '.sheet td,.sheet th{border:1px solid #000;padding:4px 6px;text-align:center;vertical-align:middle}' +
  '.sheet th{background:#000;color:#fff;font-weight:bold}' +
  '.sheet td.l{text-align:right}' +
  '.sheet td.num{white-space:nowrap}' +
  '.sheet .title{font-size:18px;font-weight:bold}' +
  '.sheet .man{font-size:11px;font-weight:bold}' +
  '.sheet .big{font-size:16px;font-weight:bold}' +
  '.sheet .void{font-size:20px;font-weight:bold;text-align:center;border:2px solid #000;padding:4px;margin-bottom:4px}' +
  '</style>';

function sheetWeighing(n: number, status: string, w: ReceiptWeighing, view: ReceiptView): string {
  const manual = w.manual ? `<div class="man">${e(texts.kManualLine)}</div>` : '';
  return (
    '<tr>' +
    `<td>${e(toPersianDigits(n))}</td>` +
    `<td><b>${e(status)}</b></td>` +
    `<td>${e(w.time)}</td>` +
    `<td>${e(w.date)}</td>` +
    `<td dir="ltr">${e(view.plate)}</td>` +
    `<td>${e(view.driver)}</td>` +
    `<td class="num"><b>${e(w.kg)}</b>${manual}</td>` +
    '</tr>'
  );
}

/** The body of the A4/A5 sheet, with its own style element. */
export function sheetReceiptHtml(view: ReceiptView): string {
  const out: string[] = [kSheetStyle, '<div class="sheet">'];
  if (view.cancelled) out.push(`<div class="void">${cancelText(view)}</div>`);
  out.push('<table>');
  const company = view.dastgahName !== '' ? `${e(view.companyName)} — ${e(view.dastgahName)}` : e(view.companyName);
  out.push(
    '<tr>' +
      `<td colspan="4" class="l"><div class="title">${e(view.title)}</div><div>${company}</div></td>` +
      `<td colspan="3" class="l">${e(texts.kSheetNumber)}<b class="big">${e(view.shomare)}</b><br>` +
      `${e(texts.kSheetDate)}${e(view.tarikh)}${texts.kSheetTime}${e(view.saat)}</td>` +
      '</tr>',
  );
  const heads = [
    texts.kHeadRow,
    texts.kHeadStatus,
    texts.kHeadTime,
    texts.kHeadDate,
    texts.kHeadPlate,
    texts.kHeadDriver,
    texts.kHeadWeight,
  ];
  out.push(`<tr>${heads.map((h) => `<th>${e(h)}</th>`).join('')}</tr>`);
  out.push(sheetWeighing(1, texts.kStatusFull, view.por, view));
  out.push(sheetWeighing(2, texts.kStatusEmpty, view.khali, view));
  const type = view.noeKhodro !== '' ? `${e(texts.kSheetVehicleType)}${e(view.noeKhodro)}` : '';
  out.push(
    '<tr>' +
      `<td colspan="4" class="l">${e(texts.kSheetGoods)}<b>${e(view.kala)}</b></td>` +
      `<td colspan="2" class="l">${type}</td>` +
      `<td class="num big">${e(texts.kSheetNet)}${e(view.vaznKhales)}</td>` +
      '</tr>',
  );
  const buyer = `${e(texts.kSheetBuyer)}<b>${e(view.customer)}</b>`;
  out.push(
    view.maghsad !== ''
      ? `<tr><td colspan="4" class="l">${buyer}</td>` +
          `<td colspan="3" class="l">${e(texts.kSheetDestination)}${e(view.maghsad)}</td></tr>`
      : `<tr><td colspan="7" class="l">${buyer}</td></tr>`,
  );
  const money =
    view.moneyLines.length === 0
      ? '&nbsp;'
      : view.moneyLines.map((m) => `${e(m.label)}: ${e(m.amount)}`).join(' &nbsp;|&nbsp; ');
  out.push(
    '<tr>' +
      `<td colspan="2" class="l">${e(texts.kSheetQuantity)}<b>${e(view.meghdar)}</b></td>` +
      `<td colspan="2" class="l">${e(texts.kSheetUnitPrice)}${e(view.mablaghVahed)}</td>` +
      `<td colspan="3" class="l">${money}</td>` +
      '</tr>',
  );
  const received = view.daryafti !== '۰' ? `${texts.kSheetReceived}${e(view.daryafti)}` : '';
  out.push(
    '<tr>' +
      `<td colspan="4" class="l big">${e(texts.kSheetTotal)}${e(view.jam)}${e(texts.kSheetRial)}</td>` +
      `<td colspan="3" class="l">${e(texts.kSheetSettlement)}${e(view.settlement)}${received}</td>` +
      '</tr>',
  );
  if (view.yaddasht !== '') out.push(`<tr><td colspan="7" class="l">${e(texts.kSheetNote)}${e(view.yaddasht)}</td></tr>`);
  out.push(
    '<tr>' +
      `<td colspan="3" class="l">${e(texts.kSheetOperator)}${e(view.karbarName)}</td>` +
      `<td colspan="2" class="l">${e(texts.kSheetDriverSign)}<br><br></td>` +
      `<td colspan="2" class="l">${e(texts.kSheetDelivererSign)}<br><br></td>` +
      '</tr>',
  );
  out.push('</table>');
  out.push(
    `<div style="text-align:center;margin-top:2mm;font-size:11px">${e(view.companyName)}${e(texts.kSheetFooterBrand)}</div>`,
  );
  out.push('</div>');
  return out.join('');
}

/** A length for the style sheet: the number when finite and positive, else the fallback. */
function finiteMm(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

/** The CSS page size of a sheet: only "A4" or "A5", whatever text the caller carries. */
export function paperSize(paper: string): 'A4' | 'A5' {
  return paper === 'a4' ? 'A4' : 'A5';
}

/**
 * A complete receipt document around `body`. The dialog variant sizes the printed page with an @page
 * rule and centres the content; it carries no script: whoever prints it calls the frame's print().
 */
export function receiptPageHtml(body: string, bodyClass: string, layout: ReceiptPageLayout, forDialog: boolean): string {
  const sheet = layout.paper !== null;
  const contentMm = finiteMm(layout.contentMm, sheet ? 136 : 72);
  const rules: string[] = [];
  if (forDialog) {
    const size = sheet ? paperSize(layout.paper as string) : `${finiteMm(layout.widthMm, 80)}mm auto`;
    rules.push(`@page{size:${size};margin:${sheet ? '6mm' : '0'}}`);
  } else {
    rules.push(`@page{margin:${sheet ? '6mm' : '0'}}`);
  }
  rules.push(
    '*{box-sizing:border-box}',
    'html,body{margin:0}',
    `body{font-family:Tahoma,Vazirmatn,sans-serif;width:${contentMm}mm;${forDialog ? 'margin:0 auto;' : ''}` +
      'padding:3mm 1.5mm;font-size:11px;color:#000}',
    '.center{text-align:center}',
    '.row{display:flex;justify-content:space-between;gap:6px}',
    '.hr{border-top:1px dashed #000;margin:4px 0}',
    'table{width:100%;border-collapse:collapse;font-size:10.5px}',
    'td{padding:2px 0;vertical-align:top}',
    '.total-row{font-weight:bold;font-size:13px}',
    '.muted{color:#000;font-size:11px}',
    '.brand-line{margin-top:2mm;padding-top:1.5mm;border-top:1px dashed #000;font-size:10px;text-align:center}',
  );
  return (
    '<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8">' +
    `<style>${rules.join('')}</style></head>` +
    `<body class="${escapeHtml(bodyClass)}">${body}</body></html>`
  );
}
