import { TestBed } from '@angular/core/testing';

import {
  FakePlatform,
  PLATFORM,
  VelmoraBridge,
  bridgeOf,
  installNativeFetch,
  invoke,
  isDesktop,
  provideFakePlatform,
  routesNatively,
} from './platform';

const kOrigin = 'velmora://app.localhost';

describe('routesNatively', () => {
  const cases: { name: string; url: string; origin?: string; native: boolean }[] = [
    { name: 'cloud server over https', url: 'https://cloud.example.ir/api/v1/captcha', native: true },
    { name: 'agent on loopback', url: 'http://127.0.0.1:7790/live', native: true },
    { name: 'scheme letters in any case', url: 'HTTPS://cloud.example.ir/x', native: true },
    { name: 'relative page asset', url: '/fonts/Vazirmatn-Regular.woff2', native: false },
    { name: 'own origin', url: 'velmora://app.localhost/index.html', native: false },
    { name: 'own origin over http', url: 'http://localhost:4410/main.js', origin: 'http://localhost:4410', native: false },
    { name: 'framework host over http', url: 'http://app.localhost/x', native: false },
    { name: 'framework host over https, upper case', url: 'HTTPS://APP.LOCALHOST:443/x', native: false },
    { name: 'framework host then query', url: 'http://app.localhost?x=1', native: false },
    { name: 'framework host then fragment', url: 'https://app.localhost#a', native: false },
    { name: 'framework host alone', url: 'http://app.localhost', native: false },
    { name: 'host that only starts like the framework host', url: 'http://app.localhost.evil.ir/x', native: true },
    { name: 'other localhost name', url: 'http://localhost:7790/live', native: true },
    { name: 'data URL', url: 'data:text/plain,x', native: false },
    { name: 'blob URL', url: 'blob:velmora://app.localhost/1', native: false },
  ];
  it.each(cases)('$name', ({ url, origin, native }) => {
    expect(routesNatively(url, origin ?? kOrigin)).toBe(native);
  });
});

describe('installNativeFetch', () => {
  function setUp() {
    const nativeCalls: unknown[][] = [];
    const pageCalls: unknown[][] = [];
    const bridge = {
      fetch: async (...args: unknown[]) => {
        nativeCalls.push(args);
        return new Response('native');
      },
    } as unknown as VelmoraBridge;
    const scope = {
      location: { origin: kOrigin },
      fetch: (async (...args: unknown[]) => {
        pageCalls.push(args);
        return new Response('page');
      }) as typeof fetch,
    };
    installNativeFetch(bridge, scope);
    return { scope, nativeCalls, pageCalls };
  }

  it('sends foreign requests through the bridge with their arguments and keeps the rest', async () => {
    const { scope, nativeCalls, pageCalls } = setUp();
    const signal = new AbortController().signal;
    const init = { method: 'POST', body: '{}', headers: { Authorization: 'Bearer t' }, signal };
    expect(await (await scope.fetch('https://cloud.example.ir/api/v1/push', init)).text()).toBe('native');
    expect(nativeCalls).toEqual([['https://cloud.example.ir/api/v1/push', init]]);
    expect(await (await scope.fetch('/main.js')).text()).toBe('page');
    expect(pageCalls).toEqual([['/main.js', undefined]]);
  });

  it('reads the address of URL and Request objects', async () => {
    const { scope, nativeCalls, pageCalls } = setUp();
    await scope.fetch(new URL('http://127.0.0.1:7790/live'));
    await scope.fetch(new Request('https://cloud.example.ir/api/v1/bootstrap'));
    await scope.fetch(new URL('http://app.localhost/index.html'));
    expect(nativeCalls.length).toBe(2);
    expect(pageCalls.length).toBe(1);
  });
});

describe('the bridge outside the desktop program', () => {
  it('is absent in a plain browser, so commands reject', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('secret_get', { key: 'auth_token' })).rejects.toThrow();
  });

  it('is recognised only as an object with an invoke function', () => {
    expect(bridgeOf({})).toBeNull();
    expect(bridgeOf({ __VELMORA__: 'x' })).toBeNull();
    expect(bridgeOf({ __VELMORA__: { invoke: 1 } })).toBeNull();
    const bridge = { invoke: async () => null };
    expect(bridgeOf({ __VELMORA__: bridge })).toBe(bridge);
  });

  it('is the real platform by default', () => {
    expect(TestBed.inject(PLATFORM).desktop).toBe(false);
  });
});

describe('FakePlatform', () => {
  it('answers commands from handlers, records every call and rejects unknown ones', async () => {
    const fake = new FakePlatform().handle('secret_get', (args) => (args['key'] === 'auth_token' ? 't' : null));
    TestBed.configureTestingModule({ providers: [provideFakePlatform(fake)] });
    const platform = TestBed.inject(PLATFORM);
    expect(platform.desktop).toBe(true);
    expect(await platform.invoke('secret_get', { key: 'auth_token' })).toBe('t');
    await expect(platform.invoke('nope')).rejects.toBe('unknown command');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['secret_get', 'nope']);
  });

  it('delivers emitted events until the listener stops', async () => {
    const fake = new FakePlatform();
    const seen: unknown[] = [];
    const stop = await fake.listen<string>('window:close-requested', (e) => seen.push(e.payload));
    fake.emit('window:close-requested', 'one');
    await stop();
    fake.emit('window:close-requested', 'two');
    expect(seen).toEqual(['one']);
  });
});
