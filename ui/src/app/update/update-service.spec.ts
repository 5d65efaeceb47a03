import { TestBed } from '@angular/core/testing';

import { CLOCK, FakeClock } from '../platform/clock';
import { FakePlatform, provideFakePlatform } from '../platform/platform';
import {
  USER_AGENT,
  UpdateHandle,
  UpdateService,
  checkFailureMessage,
  kCheckPeriodMs,
  kFirstCheckDelayMs,
} from './update-service';
import {
  kUpdateInstallFailed,
  kUpdateNotPublished,
  kUpdatePlatformOnly,
  kUpdateServerUnreachable,
} from './texts';

const kWindows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0';
const kLinux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const kMac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';

function handle(version: string, rid = 7): UpdateHandle {
  return { rid, version, currentVersion: '0.1.0', date: '2026-12-01T10:00:00Z', body: 'notes' };
}

/** A promise with its resolve and reject in hand, for answers that arrive when a test says. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function setUp(options: { desktop?: boolean; userAgent?: string } = {}) {
  const platform = new FakePlatform(options.desktop ?? true);
  const clock = new FakeClock();
  TestBed.configureTestingModule({
    providers: [
      provideFakePlatform(platform),
      { provide: CLOCK, useValue: clock },
      { provide: USER_AGENT, useValue: options.userAgent ?? kWindows },
    ],
  });
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  return { platform, clock, logged, service: TestBed.inject(UpdateService) };
}

function checks(platform: FakePlatform): number {
  return platform.calls.filter((call) => call.cmd === 'plugin:updater|check').length;
}

afterEach(() => vi.restoreAllMocks());

describe('checkFailureMessage', () => {
  const cases: { name: string; text: string; message: string }[] = [
    { name: 'feed not found', text: 'update feed answered 404 Not Found', message: kUpdateNotPublished },
    { name: 'feed that is not JSON', text: 'error decoding response body: expected value', message: kUpdateNotPublished },
    { name: 'first row wins over time-out', text: 'status 404 after the request timed out', message: kUpdateNotPublished },
    { name: 'refused connection', text: 'Could not connect to 127.0.0.1: Connection refused', message: kUpdateServerUnreachable },
    { name: 'send failure', text: 'error sending request: Unacceptable TLS certificate', message: kUpdateServerUnreachable },
    { name: 'name not resolved', text: 'DNS lookup failed', message: kUpdateServerUnreachable },
    { name: 'time-out spelled timeout', text: 'request TIMEOUT', message: kUpdateServerUnreachable },
    { name: 'time-out spelled time out', text: 'time out', message: kUpdateServerUnreachable },
    { name: 'network down', text: 'Network is unreachable', message: kUpdateServerUnreachable },
    {
      name: 'other failure shown unchanged',
      text: 'the update feed has no package for linux-x86_64',
      message: 'the update feed has no package for linux-x86_64',
    },
  ];
  it.each(cases)('$name', ({ text, message }) => expect(checkFailureMessage(text)).toBe(message));
});

describe('UpdateService outside the desktop program', () => {
  it('neither checks nor installs, and has no version', async () => {
    const { platform, clock, service } = setUp({ desktop: false });
    service.start();
    clock.advance(kCheckPeriodMs * 2);
    await service.checkNow();
    await service.install();
    expect(await service.version()).toBe('');
    expect(platform.calls).toEqual([]);
    expect(service.checkError()).toBeNull();
  });
});

describe('UpdateService platform', () => {
  it('on a platform without automatic update schedules nothing and a check says so', async () => {
    const { platform, clock, service } = setUp({ userAgent: kMac });
    platform.handle('plugin:updater|check', () => handle('0.2.0'));
    service.start();
    clock.advance(kCheckPeriodMs * 2);
    expect(checks(platform)).toBe(0);
    await service.checkNow();
    expect(service.checkError()).toBe(kUpdatePlatformOnly);
    expect(checks(platform)).toBe(0);
  });

  it.each([
    { name: 'Windows', userAgent: kWindows },
    { name: 'Linux, the build platform', userAgent: kLinux },
  ])('checks on $name', async ({ userAgent }) => {
    const { platform, service } = setUp({ userAgent });
    platform.handle('plugin:updater|check', () => handle('0.2.0'));
    await service.checkNow();
    expect(service.checkError()).toBeNull();
    expect(service.available()).toBe('0.2.0');
  });
});

describe('UpdateService timers', () => {
  it('checks 20 s after start, then 6 h, 12 h after start', () => {
    const { platform, clock, service } = setUp();
    platform.handle('plugin:updater|check', () => null);
    service.start();
    clock.advance(kFirstCheckDelayMs - 1);
    expect(checks(platform)).toBe(0);
    clock.advance(1);
    expect(checks(platform)).toBe(1);
    clock.advance(kCheckPeriodMs - kFirstCheckDelayMs - 1);
    expect(checks(platform)).toBe(1);
    clock.advance(1);
    expect(checks(platform)).toBe(2);
    clock.advance(kCheckPeriodMs);
    expect(checks(platform)).toBe(3);
  });
});

describe('UpdateService.checkNow', () => {
  it('keeps a found version when a later check finds none, and sends no headers', async () => {
    const { platform, service } = setUp();
    let answer: UpdateHandle | null = handle('0.2.0');
    platform.handle('plugin:updater|check', () => answer);
    await service.checkNow();
    answer = null;
    await service.checkNow();
    expect(service.available()).toBe('0.2.0');
    expect(service.update()?.rid).toBe(7);
    expect(platform.calls[0]?.args).toEqual({});
  });

  it('maps a failure, keeps what was found, logs it, and a later success clears the message', async () => {
    const { platform, service, logged } = setUp();
    let fail: unknown = null;
    platform.handle('plugin:updater|check', () => {
      if (fail !== null) throw fail;
      return handle('0.2.0');
    });
    await service.checkNow();
    fail = new Error('error sending request: Connection refused');
    await service.checkNow();
    expect(service.checkError()).toBe(kUpdateServerUnreachable);
    expect(service.available()).toBe('0.2.0');
    expect(logged).toHaveBeenCalledWith('[desktop-update] check failed', fail);
    fail = 'the update feed address must use https: http://127.0.0.1/latest.json';
    await service.checkNow();
    expect(service.checkError()).toBe(fail);
    fail = null;
    await service.checkNow();
    expect(service.checkError()).toBeNull();
  });

  it('lets the check that finishes last win', async () => {
    const { platform, service } = setUp();
    const answers = [deferred<UpdateHandle | null>(), deferred<UpdateHandle | null>()];
    let next = 0;
    platform.handle('plugin:updater|check', () => answers[next++]!.promise);
    const first = service.checkNow();
    const second = service.checkNow();
    answers[1]!.resolve(handle('0.3.0', 2));
    await second;
    answers[0]!.resolve(handle('0.2.0', 1));
    await first;
    expect(service.available()).toBe('0.2.0');
    expect(service.update()?.rid).toBe(1);
  });
});

describe('UpdateService.install', () => {
  it('downloads and installs the kept update, then restarts, staying in the installing state', async () => {
    const { platform, service } = setUp();
    platform.handle('plugin:updater|check', () => handle('0.2.0', 9));
    platform.handle('plugin:updater|download_and_install', () => null);
    platform.handle('plugin:process|restart', () => null);
    await service.checkNow();
    await service.install();
    expect(platform.calls.slice(1)).toEqual([
      { cmd: 'plugin:updater|download_and_install', args: { rid: 9 } },
      { cmd: 'plugin:process|restart', args: {} },
    ]);
    expect(service.installing()).toBe(true);
    expect(service.error()).toBeNull();
    await service.checkNow();
    await service.install();
    expect(platform.calls).toHaveLength(3);
  });

  it.each([
    { name: 'the download or the signature', failing: 'plugin:updater|download_and_install' },
    { name: 'the restart', failing: 'plugin:process|restart' },
  ])('a failure of $name gives the one message and keeps the update', async ({ failing }) => {
    const { platform, service, logged } = setUp();
    platform.handle('plugin:updater|check', () => handle('0.2.0'));
    platform.handle('plugin:updater|download_and_install', () => null);
    platform.handle('plugin:process|restart', () => null);
    platform.handle(failing, () => {
      throw 'signature verification failed';
    });
    await service.checkNow();
    await service.install();
    expect(service.error()).toBe(kUpdateInstallFailed);
    expect(service.installing()).toBe(false);
    expect(service.available()).toBe('0.2.0');
    expect(service.update()).not.toBeNull();
    expect(logged).toHaveBeenCalledWith('[desktop-update] install failed', 'signature verification failed');
  });

  it('does nothing without an update, or while another install runs', async () => {
    const { platform, service } = setUp();
    await service.install();
    expect(platform.calls).toEqual([]);
    const download = deferred<null>();
    platform.handle('plugin:updater|check', () => handle('0.2.0'));
    platform.handle('plugin:updater|download_and_install', () => download.promise);
    await service.checkNow();
    const running = service.install();
    await service.install();
    download.reject('dropped');
    await running;
    expect(platform.calls.filter((call) => call.cmd === 'plugin:updater|download_and_install')).toHaveLength(1);
  });
});

describe('UpdateService.version', () => {
  it('answers the program version, and the empty text when the call fails', async () => {
    const { platform, service } = setUp();
    platform.handle('plugin:app|version', () => '0.1.0');
    expect(await service.version()).toBe('0.1.0');
    platform.handle('plugin:app|version', () => {
      throw 'refused';
    });
    expect(await service.version()).toBe('');
  });
});
