import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';

import { Session } from '../session/session';
import { SessionState } from '../session/session-rules';
import { HelpPage } from './help-page';
import * as T from './texts';

const kSectionIds = ['start', 'permissions', 'ridedur', 'rejected', 'panel', 'demo', 'hardware'];

let scrolled: { id: string; options: unknown }[];
const state = signal<SessionState>('loggedOut');

async function show(url: string) {
  TestBed.configureTestingModule({
    providers: [provideRouter([{ path: 'help', component: HelpPage }]), { provide: Session, useValue: { state } }],
  });
  const harness = await RouterTestingHarness.create();
  await harness.navigateByUrl(url);
  harness.detectChanges();
  await harness.fixture.whenStable();
  const root = harness.routeNativeElement as HTMLElement;
  const openCards = () => Array.from(root.querySelectorAll('details')).filter((card) => card.open).map((card) => card.id);
  return { harness, root, openCards };
}

beforeEach(() => {
  scrolled = [];
  state.set('loggedOut');
  Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
    scrolled.push({ id: this.id, options });
  };
});

describe('HelpPage', () => {
  it('shows the seven sections in order, closed, then the shortcut card with its six keys', async () => {
    const { root, openCards } = await show('/help');
    const cards = Array.from(root.querySelectorAll('details'));
    expect(cards.map((card) => card.id)).toEqual([...kSectionIds.map((id) => `help-${id}`), 'help-keys']);
    expect(cards.map((card) => card.querySelector('summary')?.textContent?.trim())).toEqual([
      ...T.kHelpSections.map((section) => section.title),
      T.kKeysTitle,
    ]);
    expect(openCards()).toEqual([]);
    const rows = Array.from(root.querySelectorAll('#help-keys tr')).map((row) => Array.from(row.querySelectorAll('td')).map((td) => td.textContent?.trim()));
    expect(rows.map((row) => row[0])).toEqual(['F2', 'F3', 'F4', 'F9', 'F11', 'Esc']);
    expect(rows.map((row) => row[1])).toEqual(T.kShortcuts.map((shortcut) => shortcut.text));
    const links = Array.from(root.querySelectorAll('nav a'));
    expect(root.querySelector('nav')?.getAttribute('aria-label')).toBe(T.kTocLabel);
    expect(links.map((link) => link.getAttribute('href'))).toEqual([...kSectionIds.map((id) => `#help-${id}`), '#help-keys']);
  });

  it('shows each part a section has, in order: intro, numbered steps, bullets, tip, warning', async () => {
    const { root } = await show('/help');
    for (const section of T.kHelpSections) {
      const body = root.querySelector(`#help-${section.id} .help-body`)!;
      const kinds = Array.from(body.children).map((child) =>
        child.classList.contains('help-note--tip') ? 'tip' : child.classList.contains('help-note--warning') ? 'warning' : child.tagName,
      );
      const expected = [
        section.intro && 'P',
        section.steps && 'OL',
        section.items && 'UL',
        section.tip && 'tip',
        section.warning && 'warning',
      ].filter(Boolean);
      expect(kinds, section.id).toEqual(expected);
      expect(body.querySelectorAll('ol li').length, section.id).toBe(section.steps?.length ?? 0);
      expect(body.querySelectorAll('ul li').length, section.id).toBe(section.items?.length ?? 0);
    }
  });

  const deepLinks: { name: string; url: string; open: string[] }[] = [
    { name: 'a section id opens that section', url: '/help?s=demo', open: ['help-demo'] },
    { name: '"keys" opens the shortcut card', url: '/help?s=keys', open: ['help-keys'] },
    { name: 'an unknown id opens nothing', url: '/help?s=nothing', open: [] },
    { name: 'a hostile id with quotes opens nothing and throws nothing', url: `/help?s=${encodeURIComponent(`'"`)}`, open: [] },
    { name: 'an id shaped like a selector opens nothing', url: `/help?s=${encodeURIComponent('demo], details, [x')}`, open: [] },
    { name: 'an empty id opens nothing', url: '/help?s=', open: [] },
  ];
  for (const { name, url, open } of deepLinks) {
    it(`deep link: ${name}`, async () => {
      const { openCards } = await show(url);
      expect(openCards()).toEqual(open);
      expect(scrolled.map((s) => s.id)).toEqual(open);
      for (const s of scrolled) expect(s.options).toEqual({ behavior: 'smooth', block: 'start' });
    });
  }

  it('finds only its own cards: an element elsewhere with a matching id is left alone', async () => {
    const stray = document.createElement('details');
    stray.id = 'help-stray';
    document.body.appendChild(stray);
    try {
      await show('/help?s=stray');
      expect(stray.open).toBe(false);
      expect(scrolled).toEqual([]);
    } finally {
      stray.remove();
    }
  });

  it('a table-of-contents link opens its section instead of navigating', async () => {
    const { root, openCards } = await show('/help');
    const link = root.querySelector<HTMLAnchorElement>('nav a[href="#help-rejected"]')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(openCards()).toEqual(['help-rejected']);
  });

  it('a later change of the query opens that section too', async () => {
    const { harness, openCards } = await show('/help');
    await harness.navigateByUrl('/help?s=panel');
    expect(openCards()).toEqual(['help-panel']);
  });

  const backLink: { state: SessionState; shown: boolean }[] = [
    { state: 'loggedOut', shown: true },
    { state: 'ready', shown: false },
    { state: 'expired', shown: false },
  ];
  for (const { state: value, shown } of backLink) {
    it(`the link back to the login page ${shown ? 'shows' : 'is hidden'} while ${value}`, async () => {
      state.set(value);
      const { root } = await show('/help');
      const back = root.querySelector('.help-back a');
      expect(back !== null).toBe(shown);
      if (back) {
        expect(back.textContent?.trim()).toBe(T.kBackToLogin);
        expect(back.getAttribute('href')).toBe('/login');
      }
    });
  }
});
