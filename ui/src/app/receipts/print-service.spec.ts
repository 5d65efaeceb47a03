import { TestBed } from '@angular/core/testing';

import { provideFakeIndexedDb } from '../../testing/fake-indexed-db';
import { twoWeighingReceipt } from '../../testing/receipt-fixtures';
import { FakePlatform, provideFakePlatform } from '../platform/platform';
import { toPersianDigits } from '../shared/format';
import { LocalStore } from '../store/local-store';
import { PrintSettings, defaultPrintSettings } from '../store/rows';
import type { EscPosOptions } from './escpos-raster';
import { HtmlToEscPos, PrintService, RASTER_CONVERTER, isRollPrinter, rollPreparationPage } from './print-service';
import type { PrinterInfo } from './printer-commands';
import { kCancelled, kProgramDialogFailedWarning, kRasterFailedWarning, kRowNet, kSilentFailedWarning } from './texts';

const kRollInfo: PrinterInfo = { name: 'XP-80', paperWidthMm: 80.1, printableWidthMm: 72.1, offsetLeftMm: 4, dpi: 203 };
const kLaserInfo: PrinterInfo = { name: 'Laser', paperWidthMm: 210, printableWidthMm: 201.5, offsetLeftMm: 4.2, dpi: 600 };
const kRasterBytes = new Uint8Array([0x1b, 0x40, 0x1b, 0x64, 0x04]);

/** The desktop program's printers: metrics per name ('' the default), and which commands refuse. */
class Printers {
  info = new Map<string, PrinterInfo | string>([['', kRollInfo]]);
  rawRefusal: string | null = null;
  htmlRefusal: string | null = null;
  /** The refusal of `print_html` with the program's dialog. */
  dialogRefusal: string | null = null;
  converterRefusal: Error | null = null;
  readonly converted: { html: string; options: EscPosOptions }[] = [];
  readonly platform = new FakePlatform();

  constructor(desktop = true) {
    this.platform = new FakePlatform(desktop);
    this.platform
      .handle('printer_info', (args) => {
        const answer = this.info.get((args['printerName'] as string | null) ?? '');
        if (answer === undefined) throw `printer «${args['printerName']}» not found`;
        if (typeof answer === 'string') throw answer;
        return answer;
      })
      .handle('print_raw', () => {
        if (this.rawRefusal !== null) throw this.rawRefusal;
        return null;
      })
      .handle('print_html', (args) => {
        const refusal = args['dialog'] === true ? this.dialogRefusal : this.htmlRefusal;
        if (refusal !== null) throw refusal;
        return null;
      })
      .handle('list_printers', () => ['XP-80', 'Laser']);
  }

  readonly converter: HtmlToEscPos = async (html, options) => {
    this.converted.push({ html, options });
    if (this.converterRefusal) throw this.converterRefusal;
    return kRasterBytes;
  };

  commands(): string[] {
    return this.platform.calls.map((c) => c.cmd);
  }

  args(cmd: string): Record<string, unknown>[] {
    return this.platform.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

async function setUp(printers: Printers, settings: Partial<PrintSettings> = {}): Promise<PrintService> {
  TestBed.configureTestingModule({
    providers: [
      provideFakeIndexedDb(),
      provideFakePlatform(printers.platform),
      { provide: RASTER_CONVERTER, useValue: () => Promise.resolve(printers.converter) },
    ],
  });
  await TestBed.inject(LocalStore).setPrintSettings({ ...defaultPrintSettings, ...settings });
  return TestBed.inject(PrintService);
}

let dialogs: string[] = [];

beforeEach(() => {
  dialogs = [];
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(PrintService.prototype, 'printViaDialog').mockImplementation(async (html: string) => {
    dialogs.push(html);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  TestBed.resetTestingModule();
});

describe('isRollPrinter', () => {
  it.each<[string, PrinterInfo | null, boolean]>([
    ['an 80 mm roll', kRollInfo, true],
    ['a 58 mm roll', { ...kRollInfo, paperWidthMm: 58 }, true],
    ['82 mm is still a roll', { ...kRollInfo, paperWidthMm: 82 }, true],
    ['over 82 mm is a sheet', { ...kRollInfo, paperWidthMm: 82.1 }, false],
    ['20 mm or less does not count', { ...kRollInfo, paperWidthMm: 20 }, false],
    ['a narrow PDF printer', { ...kRollInfo, name: 'Microsoft Print to PDF' }, false],
    ['a OneNote printer in any case', { ...kRollInfo, name: 'Send To ONENOTE 2016' }, false],
    ['a fax', { ...kRollInfo, name: 'Fax' }, false],
    ['no metrics', null, false],
  ])('%s', (_name, info, expected) => {
    expect(isRollPrinter(info)).toBe(expected);
  });
});

describe('PrintService: the roll receipt', () => {
  it('rasterises for a roll printer at its printable width and resolution, sent raw with a cut', async () => {
    const printers = new Printers();
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.commands()).toEqual(['printer_info', 'print_raw']);
    expect(printers.converted[0].options).toEqual({ widthMm: 72.1, dpi: 203, cut: true });
    expect(printers.converted[0].html).toContain('width:72.1mm');
    expect(printers.converted[0].html).not.toContain('@page{size');
    expect(printers.args('print_raw')).toEqual([{ printerName: null, data: Array.from(kRasterBytes) }]);
    expect(dialogs).toEqual([]);
  });

  it.each<[string, Partial<PrintSettings>, Partial<PrinterInfo> | string, number, number]>([
    ['58 mm roll with a 48 mm driver', { receiptWidthMm: 58 }, { paperWidthMm: 58, printableWidthMm: 48 }, 48, 203],
    ['76 mm printable on an 80 mm roll', {}, { printableWidthMm: 76 }, 76, 203],
    ['printable wider than the roll', {}, { printableWidthMm: 104, paperWidthMm: 80 }, 72, 203],
    ['100 dpi driver uses 203', {}, { dpi: 100 }, 72.1, 203],
    ['180 dpi driver keeps 180', {}, { dpi: 180 }, 72.1, 180],
  ])('%s', async (_name, settings, info, contentMm, dpi) => {
    const printers = new Printers();
    printers.info.set('XP-80', { ...kRollInfo, ...(info as Partial<PrinterInfo>) });
    const service = await setUp(printers, { receiptPrinter: 'XP-80', ...settings });
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.converted.map((c) => c.options)).toEqual([{ widthMm: contentMm, dpi, cut: true }]);
    expect(printers.args('printer_info')).toEqual([{ printerName: 'XP-80' }]);
    expect(printers.args('print_raw')[0]['printerName']).toBe('XP-80');
  });

  it.each<[string, Partial<PrintSettings>, PrinterInfo | string, number]>([
    ['no driver answer on a 58 mm roll', { receiptWidthMm: 58 }, 'printer «XP-80» not found', 48],
    ['a PDF printer that looks narrow', {}, { ...kRollInfo, name: 'Microsoft Print to PDF' }, 72.1],
    ['paper reported at 20 mm', {}, { ...kRollInfo, paperWidthMm: 20, printableWidthMm: 19 }, 72],
    ['paper wider than a roll', {}, { ...kRollInfo, paperWidthMm: 100, printableWidthMm: 100 }, 72],
  ])('%s goes straight to the silent print', async (_name, settings, info, contentMm) => {
    const printers = new Printers();
    printers.info.set('XP-80', info);
    const service = await setUp(printers, { receiptPrinter: 'XP-80', ...settings });
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.converted).toEqual([]);
    expect(printers.commands()).toEqual(['printer_info', 'print_html']);
    const [html] = printers.args('print_html');
    expect(html).toMatchObject({ printerName: 'XP-80', widthMm: contentMm });
  });

  it.each<[string, (p: Printers) => void]>([
    ['the raw job is refused', (p) => (p.rawRefusal = 'printer «XP-80» not found: No such queue')],
    ['the conversion fails', (p) => (p.converterRefusal = new Error('printed width too small'))],
  ])('falls back to the silent print when %s', async (_name, refuse) => {
    const printers = new Printers();
    refuse(printers);
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.commands().at(-1)).toBe('print_html');
    expect(printers.args('print_html')[0]).toMatchObject({ printerName: null, widthMm: 72.1 });
    expect(console.warn).toHaveBeenCalledWith(kRasterFailedWarning, expect.anything());
    expect(dialogs).toEqual([]);
  });

  it('opens the program\'s dialog with the page of the silent print when that fails too', async () => {
    const printers = new Printers();
    printers.rawRefusal = 'no';
    printers.htmlRefusal = 'printer unavailable';
    const service = await setUp(printers, { receiptPrinter: 'XP-80' });
    printers.info.set('XP-80', kRollInfo);
    await service.print(twoWeighingReceipt('thermal'));
    expect(console.warn).toHaveBeenCalledWith(kSilentFailedWarning, 'printer unavailable');
    expect(printers.commands()).toEqual(['printer_info', 'print_raw', 'print_html', 'print_html']);
    const [silent, dialog] = printers.args('print_html');
    expect(silent['dialog']).toBeUndefined();
    expect(dialog).toEqual({ ...silent, dialog: true });
    expect(dialogs).toEqual([]);
  });

  it('opens the page\'s own dialog with the roll-sized page only when the program cannot show one', async () => {
    const printers = new Printers();
    printers.rawRefusal = 'no';
    printers.htmlRefusal = 'printer unavailable';
    printers.dialogRefusal = 'print page did not render in time';
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt('thermal'));
    expect(console.warn).toHaveBeenCalledWith(kProgramDialogFailedWarning, 'print page did not render in time');
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toContain('@page{size:80mm auto;margin:0}');
    expect(dialogs[0]).not.toMatch(/onload|<script/i);
  });

  it('asks a printer once, remembers a failure, and asks again after forgetDriverInfo', async () => {
    const printers = new Printers();
    printers.info.set('', 'no default printer');
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt('thermal'));
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.args('printer_info')).toHaveLength(1);
    service.forgetDriverInfo();
    printers.info.set('', kRollInfo);
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.args('printer_info')).toHaveLength(2);
    expect(printers.commands().at(-1)).toBe('print_raw');
  });

  it('saving a setting forgets the metrics, so the next print asks the driver again', async () => {
    const printers = new Printers();
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt('thermal'));
    await service.saveSettings({ ...(await service.settings()), receiptWidthMm: 58 });
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.args('printer_info')).toHaveLength(2);
    expect(await TestBed.inject(LocalStore).getPrintSettings()).toEqual({ ...defaultPrintSettings, receiptWidthMm: 58 });
  });
});

describe('PrintService.prepare', () => {
  it('converts the preparation page once for a roll printer, and the first receipt asks for no metrics again', async () => {
    const printers = new Printers();
    printers.info.set('XP-80', { ...kRollInfo, printableWidthMm: 76, dpi: 180 });
    const service = await setUp(printers, { receiptPrinter: 'XP-80' });
    await service.prepare();
    await service.prepare();
    expect(printers.converted.map((c) => c.options)).toEqual([{ widthMm: 76, dpi: 180, cut: true }]);
    expect(printers.converted[0].html).toBe(rollPreparationPage(76, 80));
    expect(printers.commands()).toEqual(['printer_info']);
    await service.print(twoWeighingReceipt('thermal'));
    expect(printers.commands()).toEqual(['printer_info', 'print_raw']);
  });

  it('readies the path again for the printer that saved settings name', async () => {
    const printers = new Printers();
    printers.info.set('Laser', kLaserInfo);
    printers.info.set('XP-80', kRollInfo);
    const service = await setUp(printers, { receiptPrinter: 'Laser' });
    await service.prepare();
    expect(printers.converted).toEqual([]);
    await service.saveSettings({ ...defaultPrintSettings, receiptPrinter: 'XP-80' });
    await service.prepare();
    expect(printers.converted.map((c) => c.options)).toEqual([{ widthMm: 72.1, dpi: 203, cut: true }]);
  });

  it.each<[string, Printers, Partial<PrintSettings>]>([
    ['outside the desktop program', new Printers(false), {}],
    ['with a sheet printer as the receipt printer', new Printers(), { receiptPrinter: 'Laser' }],
  ])('converts nothing %s', async (_name, printers, settings) => {
    printers.info.set('Laser', kLaserInfo);
    const service = await setUp(printers, settings);
    await service.prepare();
    expect(printers.converted).toEqual([]);
    expect(printers.commands().filter((c) => c !== 'printer_info')).toEqual([]);
  });

  it('never rejects: no metrics, or a converter that fails', async () => {
    const printers = new Printers();
    printers.info.set('', 'no default printer');
    await expect((await setUp(printers)).prepare()).resolves.toBeUndefined();
    TestBed.resetTestingModule();
    const failing = new Printers();
    failing.converterRefusal = new Error('no 2D canvas');
    await expect((await setUp(failing)).prepare()).resolves.toBeUndefined();
    expect(failing.converted).toHaveLength(1);
  });

  it('fills the real roll template: every row the receipt has, cancelled, in Persian digits', () => {
    const page = rollPreparationPage(72, 80);
    expect(page).toContain('width:72mm');
    expect(page).toContain(kRowNet);
    expect(page).toContain(kCancelled);
    expect(page).toContain(toPersianDigits('24,450'));
  });
});

describe('PrintService: sheets', () => {
  it.each<[string, string, number, string]>([
    ['a4', 'a4', 194, 'A4'],
    ['a5', 'a5', 136, 'A5'],
    ['an unknown template', 'letter;}body{display:none', 136, 'A5'],
  ])('%s goes to the sheet printer at its content width, never as a raster', async (_name, template, contentMm, size) => {
    const printers = new Printers();
    printers.info.set('Laser', kLaserInfo);
    printers.htmlRefusal = 'printer unavailable';
    printers.dialogRefusal = 'print page closed';
    const service = await setUp(printers, { sheetPrinter: 'Laser', receiptPrinter: 'XP-80' });
    await service.print(twoWeighingReceipt(template));
    expect(printers.commands()).toEqual(['print_html', 'print_html']);
    const [call, inDialog] = printers.args('print_html');
    expect(call).toMatchObject({ printerName: 'Laser', widthMm: contentMm });
    expect(call['html']).toContain('<body class="bk-sheet">');
    expect(call['html']).toContain(`width:${contentMm}mm`);
    expect(inDialog).toEqual({ ...call, dialog: true });
    expect(dialogs[0]).toContain(`@page{size:${size};margin:6mm}`);
    expect(dialogs[0]).not.toContain('letter');
  });

  it('an empty sheet printer means the default printer', async () => {
    const printers = new Printers();
    const service = await setUp(printers, { receiptPrinter: 'XP-80' });
    await service.print(twoWeighingReceipt('a4'));
    expect(printers.args('print_html')[0]['printerName']).toBeNull();
  });
});

describe('PrintService in a plain browser', () => {
  it.each<[string, string]>([
    ['thermal', '@page{size:80mm auto;margin:0}'],
    ['a4', '@page{size:A4;margin:6mm}'],
    ['a5', '@page{size:A5;margin:6mm}'],
  ])('%s opens the print dialog sized by its @page rule', async (template, rule) => {
    const printers = new Printers(false);
    const service = await setUp(printers);
    await service.print(twoWeighingReceipt(template));
    expect(printers.commands()).toEqual([]);
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toContain(rule);
  });

  it('lists no printers', async () => {
    const service = await setUp(new Printers(false));
    expect(await service.listPrinters()).toEqual([]);
  });
});

describe('PrintService.printViaDialog', () => {
  beforeEach(() => {
    vi.mocked(PrintService.prototype.printViaDialog).mockRestore();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function frames(): HTMLIFrameElement[] {
    return Array.from(document.querySelectorAll('iframe'));
  }

  it('calls the frame print() once the page is ready and removes the frame 300 ms after the dialog closed', async () => {
    const service = await setUp(new Printers(false));
    vi.useFakeTimers();
    const printed: string[] = [];
    const done = service.printViaDialog('<!doctype html><html><body><p>receipt</p></body></html>');
    const [frame] = frames();
    expect(frame.getAttribute('style')).toBe('position:fixed;right:0;bottom:0;width:0;height:0;border:0');
    const win = frame.contentWindow as Window;
    win.print = () => {
      printed.push(win.document.body.textContent ?? '');
    };
    await vi.advanceTimersByTimeAsync(50);
    expect(printed).toEqual(['receipt']);
    win.dispatchEvent(new Event('afterprint'));
    await done;
    await vi.advanceTimersByTimeAsync(299);
    expect(frames()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(frames()).toHaveLength(0);
  });

  it('removes the frame at the latest 4.3 s after print() when no afterprint comes', async () => {
    const service = await setUp(new Printers(false));
    vi.useFakeTimers();
    let resolved = false;
    void service.printViaDialog('<p>x</p>').then(() => (resolved = true));
    const win = frames()[0].contentWindow as Window;
    win.print = () => {};
    await vi.advanceTimersByTimeAsync(4000);
    expect(resolved).toBe(true);
    expect(frames()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(400);
    expect(frames()).toHaveLength(0);
  });
});
