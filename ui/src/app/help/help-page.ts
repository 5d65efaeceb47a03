import { DOCUMENT } from '@angular/common';
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, afterNextRender, computed, inject } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { ActivatedRoute, RouterLink } from '@angular/router';

import { Session } from '../session/session';
import { kAnchorPrefix, kKeysId } from './help-content';
import * as T from './texts';

/**
 * The operator's guide: collapsible sections and the shortcut table. The query parameter `s` opens the
 * section of that id and scrolls to it, for deep links; an id that names no section does nothing.
 */
@Component({
  selector: 'app-help-page',
  imports: [RouterLink],
  templateUrl: './help-page.html',
  styleUrl: './help-page.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class HelpPage {
  private readonly session = inject(Session);
  private readonly route = inject(ActivatedRoute);
  private readonly document = inject(DOCUMENT);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  protected readonly T = T;
  protected readonly sections = T.kHelpSections;
  protected readonly shortcuts = T.kShortcuts;
  protected readonly keysId = kKeysId;
  protected readonly anchor = (id: string) => kAnchorPrefix + id;
  protected readonly loggedOut = computed(() => this.session.state() === 'loggedOut');

  constructor() {
    const destroyRef = inject(DestroyRef);
    // Once the cards exist; later changes of `s` on the same page open their sections too.
    afterNextRender(() => {
      this.route.queryParamMap.pipe(takeUntilDestroyed(destroyRef)).subscribe((params) => {
        const s = params.get('s');
        if (s !== null) this.openSection(s);
      });
    });
  }

  /** A table-of-contents link: opens its section instead of following the link. */
  open(event: Event, id: string): void {
    event.preventDefault();
    this.openSection(id);
  }

  /**
   * Opens the card of `id` and scrolls it smoothly to the top of the view. The card is looked up by its
   * element id, never through a selector: `id` may come from an address and hold any characters.
   */
  openSection(id: string): void {
    const card = this.document.getElementById(kAnchorPrefix + id);
    if (!card || !this.host.nativeElement.contains(card)) return;
    if (card instanceof HTMLDetailsElement) card.open = true;
    const scroll = () => card.scrollIntoView({ behavior: 'smooth', block: 'start' });
    // A deep link opens the page while its fonts may still be loading: the scroll waits for them, or
    // the position it aims at is taken from text that then grows and leaves the card off the top.
    const fonts = this.document.fonts as FontFaceSet | undefined;
    if (fonts && fonts.status !== 'loaded') void fonts.ready.then(scroll);
    else scroll();
  }
}
