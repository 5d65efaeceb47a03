// A raw receipt queue of our own for runs of the real program: a listener that plays the printer (each
// connection one job, kept whole) and a private cupsd in a temporary folder, reached over its own socket,
// whose default queue "Roll80" (our 80 mm roll description, the one of
// desktop/tests/printing/private_cups.cpp) hands every job unfiltered to that listener.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';

// Raw jobs pass unfiltered to the device.
const kRoll80Ppd = `*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLL80.PPD"
*Manufacturer: "Velmora Tests"
*Product: "(Roll 80)"
*ModelName: "Velmora Test Roll 80"
*ShortNickName: "Velmora Test Roll 80"
*NickName: "Velmora Test Roll 80"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 -"
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: X80MMY200MM
*PageSize X80MMY200MM/80 x 200 mm: "<</PageSize[227 566.9]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: X80MMY200MM
*PageRegion X80MMY200MM/80 x 200 mm: "<</PageSize[227 566.9]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: X80MMY200MM
*ImageableArea X80MMY200MM/80 x 200 mm: "11.35 0 215.65 566.9"
*DefaultPaperDimension: X80MMY200MM
*PaperDimension X80MMY200MM/80 x 200 mm: "227 566.9"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 DPI: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
*DefaultFont: Courier
`;

/** The printer behind the raw queue: each connection is one job, kept whole. */
export function startPrinter() {
  const jobs = [];
  const server = createServer((socket) => {
    const parts = [];
    socket.on('data', (chunk) => parts.push(chunk));
    socket.on('end', () => jobs.push(Buffer.concat(parts)));
    socket.on('error', () => undefined);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ jobs, port: server.address().port, server })));
}

/** A cupsd of our own in a temporary folder, reached over its own socket; resolves with CUPS_SERVER. */
export async function startCups(children, printerPort) {
  const root = mkdtempSync('/tmp/velmora-cups-');
  for (const dir of ['conf/ppd', 'spool', 'cache', 'state', 'log', 'tmp']) mkdirSync(join(root, dir), { recursive: true, mode: 0o755 });
  // The backends run as another user: they must reach the spool through these folders.
  for (const dir of [root, join(root, 'conf')]) chmodSync(dir, 0o755);
  chmodSync(join(root, 'spool'), 0o777);
  chmodSync(join(root, 'tmp'), 0o1777);
  const socket = join(root, 'cups.sock');
  writeFileSync(join(root, 'conf/cupsd.conf'), `Listen ${socket}\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\nMaxJobTime 60\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n`);
  writeFileSync(join(root, 'conf/cups-files.conf'), ['ServerRoot conf', 'RequestRoot spool', 'CacheDir cache', 'StateDir state', 'TempDir tmp', 'ErrorLog log/error_log', 'AccessLog log/access_log', 'PageLog log/page_log']
    .map((line) => line.replace(/ (\S+)$/, ` ${root}/$1`)).join('\n') + '\n');
  writeFileSync(join(root, 'conf/printers.conf'), `<DefaultPrinter Roll80>\nInfo Roll80\nDeviceURI socket://127.0.0.1:${printerPort}\nState Idle\nAccepting Yes\nShared No\nJobSheets none none\nOpPolicy default\nErrorPolicy abort-job\n</Printer>\n`);
  writeFileSync(join(root, 'conf/ppd/Roll80.ppd'), kRoll80Ppd);
  children.start('/usr/sbin/cupsd', ['-f', '-c', join(root, 'conf/cupsd.conf'), '-s', join(root, 'conf/cups-files.conf')], 'cupsd.log');
  const answers = () => new Promise((r) => {
    const s = connect(socket, () => {
      s.destroy();
      r(true);
    });
    s.on('error', () => r(false));
  });
  const end = Date.now() + 20000;
  while (!(await answers())) {
    if (Date.now() > end) throw new Error('cupsd did not start');
    await new Promise((r) => setTimeout(r, 100));
  }
  return { server: socket, root };
}

/** The environment with our spooler and no default printer of the caller's. */
export function spoolerEnvironment(server) {
  const env = { ...process.env, CUPS_SERVER: server };
  delete env.PRINTER;
  delete env.LPDEST;
  return env;
}

/** Copies the spooler's own logs into `out` and removes its folder. */
export function removeCups(cups, out) {
  for (const name of ['error_log', 'access_log', 'page_log']) {
    try {
      writeFileSync(join(out, `cups-${name}`), readFileSync(join(cups.root, 'log', name)));
    } catch {
      // Not written.
    }
  }
  rmSync(cups.root, { recursive: true, force: true });
}
