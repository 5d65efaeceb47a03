import { DestroyRef, Injectable, InjectionToken, inject, signal } from '@angular/core';

/** The operator's choice: a fixed theme, or following the operating system. */
export type ThemePref = 'light' | 'dark' | 'system';
/** The theme the pages are drawn in. */
export type Theme = 'light' | 'dark';

/** The local-storage key of the chosen theme; "system" is its absence. */
export const kThemeKey = 'pos-theme';
/** The media query of the operating system's dark colour scheme. */
export const kDarkSchemeQuery = '(prefers-color-scheme: dark)';

/** What the theme service needs of the page: storage, the scheme query and the root element. */
export interface ThemeHost {
  /** The stored text, or null; may throw when storage cannot be read. */
  read(): string | null;
  /** Stores a text, or removes the key for null; may throw. */
  write(value: string | null): void;
  /** The dark-scheme query, or null where the web view has none. */
  darkQuery(): MediaQueryList | null;
  /** Writes the root element's `data-theme`. */
  setRootTheme(theme: Theme): void;
}

/** The page's own storage, media query and document. */
export function windowThemeHost(): ThemeHost {
  return {
    read: () => globalThis.localStorage.getItem(kThemeKey),
    write: (value) => {
      if (value === null) globalThis.localStorage.removeItem(kThemeKey);
      else globalThis.localStorage.setItem(kThemeKey, value);
    },
    darkQuery: () => (typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(kDarkSchemeQuery) : null),
    setRootTheme: (theme) => document.documentElement.setAttribute('data-theme', theme),
  };
}

export const THEME_HOST = new InjectionToken<ThemeHost>('ThemeHost', { providedIn: 'root', factory: windowThemeHost });

/** A stored text as a preference: anything but "light" or "dark" follows the system. */
export function prefOf(stored: string | null): ThemePref {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

/**
 * The theme of the whole interface: the operator's preference, kept in local storage, and the
 * effective theme written to the root's `data-theme`; follows the operating system while the
 * preference is "system". Storage failures read as "system" and are otherwise ignored.
 */
@Injectable({ providedIn: 'root' })
export class ThemeService {
  private readonly host = inject(THEME_HOST);
  private readonly query = this.host.darkQuery();
  private readonly prefValue = signal<ThemePref>(this.readPref());
  private readonly themeValue = signal<Theme>('light');

  readonly pref = this.prefValue.asReadonly();
  readonly theme = this.themeValue.asReadonly();

  constructor() {
    const onChange = () => {
      if (this.prefValue() === 'system') this.apply();
    };
    this.query?.addEventListener?.('change', onChange);
    inject(DestroyRef).onDestroy(() => this.query?.removeEventListener?.('change', onChange));
    this.apply();
  }

  /** Keeps and stores a preference ("system" removes the key), then applies it. */
  set(pref: ThemePref): void {
    this.prefValue.set(pref);
    try {
      this.host.write(pref === 'system' ? null : pref);
    } catch {
      // Storage refused: the choice lasts until the program restarts.
    }
    this.apply();
  }

  /** Switches to the other theme; always leaves an explicit preference. */
  toggle(): void {
    this.set(this.themeValue() === 'dark' ? 'light' : 'dark');
  }

  /** Works out the effective theme and writes it to the root element. */
  apply(): void {
    const pref = this.prefValue();
    const theme: Theme = pref === 'system' ? (this.query?.matches ? 'dark' : 'light') : pref;
    this.themeValue.set(theme);
    this.host.setRootTheme(theme);
  }

  private readPref(): ThemePref {
    try {
      return prefOf(this.host.read());
    } catch {
      return 'system';
    }
  }
}
