import { TestBed } from '@angular/core/testing';

import { THEME_HOST, Theme, ThemeHost, ThemeService, prefOf } from './theme-service';

/** A stand-in page: a storage slot, a scheme query that tests flip, and the root's theme. */
class FakeHost implements ThemeHost {
  stored: string | null = null;
  failRead = false;
  failWrite = false;
  root: Theme | null = null;
  private listeners: (() => void)[] = [];
  private dark = false;

  constructor(options: { stored?: string | null; dark?: boolean } = {}) {
    this.stored = options.stored ?? null;
    this.dark = options.dark ?? false;
  }

  read(): string | null {
    if (this.failRead) throw new Error('storage is off');
    return this.stored;
  }
  write(value: string | null): void {
    if (this.failWrite) throw new Error('storage is full');
    this.stored = value;
  }
  darkQuery(): MediaQueryList {
    const host = this;
    return {
      get matches() {
        return host.dark;
      },
      addEventListener: (_: string, listener: () => void) => host.listeners.push(listener),
      removeEventListener: () => undefined,
    } as unknown as MediaQueryList;
  }
  setRootTheme(theme: Theme): void {
    this.root = theme;
  }
  setSystemDark(dark: boolean): void {
    this.dark = dark;
    for (const listener of this.listeners) listener();
  }
}

function serviceWith(host: FakeHost): ThemeService {
  TestBed.configureTestingModule({ providers: [{ provide: THEME_HOST, useValue: host }] });
  return TestBed.inject(ThemeService);
}

describe('ThemeService', () => {
  it('reads stored texts: only "light" and "dark" are fixed choices', () => {
    const cases: [string, string | null, string][] = [
      ['absent', null, 'system'],
      ['light', 'light', 'light'],
      ['dark', 'dark', 'dark'],
      ['wrong case', 'Dark', 'system'],
      ['unknown', 'blue', 'system'],
    ];
    for (const [name, stored, pref] of cases) expect(prefOf(stored), name).toBe(pref);
  });

  it('follows the system while nothing is stored, at once on each change', () => {
    const host = new FakeHost({ dark: true });
    const theme = serviceWith(host);
    expect(theme.pref()).toBe('system');
    expect([theme.theme(), host.root]).toEqual(['dark', 'dark']);
    host.setSystemDark(false);
    expect([theme.theme(), host.root]).toEqual(['light', 'light']);
  });

  it('a stored choice ignores the system until "system" is chosen again, which removes the key', () => {
    const host = new FakeHost({ stored: 'dark', dark: false });
    const theme = serviceWith(host);
    expect(theme.theme()).toBe('dark');
    host.setSystemDark(true);
    host.setSystemDark(false);
    expect(host.root).toBe('dark');
    theme.set('system');
    expect([host.stored, theme.theme()]).toEqual([null, 'light']);
  });

  it('toggle from "system" on a dark system stores "light"', () => {
    const host = new FakeHost({ dark: true });
    const theme = serviceWith(host);
    theme.toggle();
    expect([host.stored, theme.pref(), host.root]).toEqual(['light', 'light', 'light']);
    theme.toggle();
    expect([host.stored, host.root]).toEqual(['dark', 'dark']);
  });

  it('storage that cannot be read gives "system"; a failed write still applies the choice', () => {
    const host = new FakeHost({ stored: 'dark' });
    host.failRead = true;
    host.failWrite = true;
    const theme = serviceWith(host);
    expect(theme.pref()).toBe('system');
    theme.set('dark');
    expect([theme.pref(), host.root, host.stored]).toEqual(['dark', 'dark', 'dark']);
  });
});
