import { receiptContext, twoWeighingReceipt } from '../../testing/receipt-fixtures';
import { weighedTicket } from '../../testing/ticket-fixtures';
import { kMissing, toPersianDigits as fa } from '../shared/format';
import { escapeHtml, receiptPageHtml, sheetReceiptHtml, thermalReceiptHtml } from './receipt-html';
import { ReceiptView, buildReceiptView } from './receipt-view';
import * as texts from './texts';

const kHostile = '<img src=x onerror="alert(1)">&amp;';

/** Every text of a view set to markup, numbers and dates included. */
function hostileView(): ReceiptView {
  const view = twoWeighingReceipt();
  const w = { kg: kHostile, date: kHostile, time: kHostile, manual: true };
  return {
    ...view,
    title: kHostile, companyName: kHostile, dastgahName: kHostile, shomare: kHostile, tarikh: kHostile, saat: kHostile,
    plate: kHostile, driver: kHostile, noeKhodro: kHostile, customer: kHostile, kala: kHostile, maghsad: kHostile,
    por: w, khali: w, vaznKhales: kHostile, meghdar: kHostile, mablaghVahed: kHostile,
    moneyLines: [{ label: kHostile, amount: kHostile }], jam: kHostile, daryafti: kHostile, settlement: kHostile,
    karbarName: kHostile, yaddasht: kHostile, cancelled: true, cancelReason: kHostile,
  };
}

function parse(body: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><html><body>${body}</body></html>`, 'text/html');
}

/** The label and value texts of the roll receipt's rows, in order. */
function rows(body: string): [string, string][] {
  return Array.from(parse(body).querySelectorAll('.row')).map((r) => [
    r.children[0].textContent ?? '',
    r.children[1].textContent ?? '',
  ]);
}

describe('escapeHtml', () => {
  it.each<[string, string]>([
    ['a & b', 'a &amp; b'],
    ['<b>', '&lt;b&gt;'],
    ['say "hi"', 'say &quot;hi&quot;'],
    ['&lt;', '&amp;lt;'],
    ["it's", "it's"],
  ])('%j', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});

describe('both templates escape every value', () => {
  it.each<[string, (v: ReceiptView) => string]>([
    ['thermal', thermalReceiptHtml],
    ['sheet', sheetReceiptHtml],
  ])('%s prints markup literally, numbers and dates included', (_name, template) => {
    const body = template(hostileView());
    const doc = parse(body);
    expect(doc.querySelectorAll('img')).toHaveLength(0);
    expect(body).not.toContain('<img');
    // The roll receipt writes each of the 26 values once; the sheet writes the plate and driver twice.
    const literal = doc.body.textContent?.split(kHostile).length ?? 0;
    expect(literal - 1).toBeGreaterThanOrEqual(24);
  });
});

describe('thermalReceiptHtml', () => {
  it('writes the rows in order with the bold and manual marks', () => {
    const view = buildReceiptView(
      weighedTicket({ manbaDovom: 'dasti', vaznKhales: 24450, meghdar: '24.45', haghTozin: '50000', daryafti: '1000', yaddasht: 'تحویل فوری', address: 'انبار' }),
      receiptContext(),
    );
    const body = thermalReceiptHtml(view);
    expect(rows(body).map(([label]) => label)).toEqual([
      texts.kRowNumber, texts.kRowDate, texts.kRowPlate, texts.kRowVehicleType, texts.kRowDriver, texts.kRowBuyer,
      texts.kRowGoods, texts.kRowDestination, texts.kRowFull, texts.kRowEmpty, texts.kRowNet, texts.kRowQuantity,
      texts.kRowUnitPrice, texts.kTaxPercent, texts.kWeighingFee, texts.kRowTotal, texts.kRowSettlement,
      texts.kRowReceived, texts.kRowNote, texts.kRowOperator,
    ]);
    const doc = parse(body);
    expect(doc.querySelectorAll('.total-row')).toHaveLength(2);
    expect(doc.querySelectorAll('.hr')).toHaveLength(3);
    expect(doc.querySelector('.brand-line')?.textContent).toBe(texts.kBrand);
    expect(rows(body)[9][1]).toBe(`${fa('14,200')} ${texts.kManualMark}`);
    expect(rows(body)[8][1]).toBe(fa('38,650'));
  });

  it('leaves out the rows with nothing to say, and shows a cancellation', () => {
    const view = buildReceiptView(
      weighedTicket({ noeKhodro: null, status: 'batel', cancelReason: '' }),
      receiptContext({ ranandeName: '', karbarName: '' }),
    );
    const body = thermalReceiptHtml(view);
    expect(rows(body).map(([label]) => label)).toEqual([
      texts.kRowNumber, texts.kRowDate, texts.kRowPlate, texts.kRowBuyer, texts.kRowGoods, texts.kRowFull,
      texts.kRowEmpty, texts.kRowNet, texts.kRowQuantity, texts.kRowUnitPrice, texts.kTaxPercent, texts.kRowTotal,
      texts.kRowSettlement,
    ]);
    expect(parse(body).querySelector('.center + .hr + .center')?.textContent).toBe(texts.kCancelled);
    const withReason = thermalReceiptHtml({ ...view, cancelReason: 'اشتباه' });
    expect(withReason).toContain(`${texts.kCancelled} — اشتباه`);
  });
});

describe('sheetReceiptHtml', () => {
  function cells(body: string): string[][] {
    return Array.from(parse(body).querySelectorAll('tr')).map((tr) =>
      Array.from(tr.children).map((c) => `${c.getAttribute('colspan') ?? '1'}:${c.textContent}`),
    );
  }

  it('lays out the weighing rows, the buyer across the table and no money lines', () => {
    const view = buildReceiptView(weighedTicket({ maliatDarsad: '0', vaznKhales: 24450 }), receiptContext({ ranandeName: 'رضا' }));
    const table = cells(sheetReceiptHtml(view));
    const plate = fa('12ب34567');
    expect(table[1]).toEqual(
      [texts.kHeadRow, texts.kHeadStatus, texts.kHeadTime, texts.kHeadDate, texts.kHeadPlate, texts.kHeadDriver, texts.kHeadWeight].map((h) => `1:${h}`),
    );
    expect(table[2]).toEqual(['1:۱', `1:${texts.kStatusFull}`, `1:${fa('11:40')}`, `1:${fa('1402/12/11')}`, `1:${plate}`, '1:رضا', `1:${fa('38,650')}`]);
    expect(table[3][0]).toBe('1:۲');
    expect(table[4]).toEqual([`4:${texts.kSheetGoods}شن`, `2:${texts.kSheetVehicleType}کامیون`, `1:${texts.kSheetNet}${fa('24,450')}`]);
    expect(table[5]).toEqual([`7:${texts.kSheetBuyer}${texts.kWalkIn}`]);
    expect(table[6][2]).toBe('3:\u00a0');
    expect(table.at(-1)?.[0]).toBe(`3:${texts.kSheetOperator}اپراتور یک`);
    expect(parse(sheetReceiptHtml(view)).querySelector('td[dir="ltr"]')?.textContent).toBe(plate);
  });

  it('splits buyer and destination, joins the money lines and shows the received amount and the note', () => {
    const view = buildReceiptView(
      weighedTicket({ takhfif: '1000', maliatDarsad: '9', daryafti: '5000', yaddasht: 'یادداشت', manbaAval: 'dasti', vaznKhales: undefined }),
      receiptContext({ maghsadName: 'کارخانه', dastgahName: 'آزمایشی' }),
    );
    const body = sheetReceiptHtml(view);
    const table = cells(body);
    expect(table[0][0]).toBe(`4:${texts.kTitle}شرکت نمونه — آزمایشی`);
    expect(table[2][6]).toBe(`1:${fa('38,650')}${texts.kManualLine}`);
    expect(table[4][2]).toBe(`1:${texts.kSheetNet}${kMissing}`);
    expect(table[5]).toEqual([`4:${texts.kSheetBuyer}${texts.kWalkIn}`, `3:${texts.kSheetDestination}کارخانه`]);
    expect(body).toContain(`${texts.kDiscount}: ${fa('1,000')} &nbsp;|&nbsp; ${texts.kTaxPercent}: ${fa('9')}`);
    expect(body).toContain(`${texts.kSheetSettlement}${texts.kSettlementNaghdi}${texts.kSheetReceived}${fa('5,000')}`);
    expect(table[8]).toEqual([`7:${texts.kSheetNote}یادداشت`]);
  });

  it('puts the cancel banner above the table', () => {
    const view = { ...twoWeighingReceipt('a4'), cancelled: true, cancelReason: 'تکراری' };
    const sheet = parse(sheetReceiptHtml(view)).querySelector('.sheet');
    expect(sheet?.firstElementChild?.className).toBe('void');
    expect(sheet?.firstElementChild?.textContent).toBe(`${texts.kCancelled} — تکراری`);
  });
});

describe('receiptPageHtml', () => {
  it.each<[string, Parameters<typeof receiptPageHtml>[2], boolean, string[], string[]]>([
    ['a roll for the dialog', { paper: null, widthMm: 80, contentMm: 72 }, true,
      ['@page{size:80mm auto;margin:0}', 'width:72mm;margin:0 auto;'], []],
    ['a roll for the raster', { paper: null, widthMm: 58, contentMm: 48 }, false,
      ['@page{margin:0}', 'width:48mm;padding'], ['size:58', 'margin:0 auto']],
    ['an A4 sheet for the dialog', { paper: 'a4', widthMm: 80, contentMm: 194 }, true, ['@page{size:A4;margin:6mm}', 'width:194mm'], []],
    ['an A5 sheet silently', { paper: 'a5', widthMm: 80, contentMm: 136 }, false, ['@page{margin:6mm}', 'width:136mm'], ['size:A5']],
    ['widths that are not finite numbers', { paper: null, widthMm: Number.NaN, contentMm: Infinity }, true,
      ['size:80mm auto', 'width:72mm'], ['NaN', 'Infinity']],
  ])('%s', (_name, layout, forDialog, present, absent) => {
    const page = receiptPageHtml('<p>x</p>', '', layout, forDialog);
    for (const text of present) expect(page).toContain(text);
    for (const text of absent) expect(page).not.toContain(text);
    expect(page).toMatch(/^<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8">/);
    expect(page).not.toMatch(/onload|<script/i);
  });

  it('a paper text other than a4 prints as A5, and the body class is escaped', () => {
    const layout = { paper: 'x}body{color:red' as unknown as 'a5', widthMm: 80, contentMm: 136 };
    const page = receiptPageHtml('', 'bk-sheet" onload="alert(1)', layout, true);
    expect(page).toContain('@page{size:A5;margin:6mm}');
    expect(page).not.toContain('color:red');
    expect(page).toContain('<body class="bk-sheet&quot; onload=&quot;alert(1)">');
  });
});
