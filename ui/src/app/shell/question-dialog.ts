import { ChangeDetectionStrategy, Component, ElementRef, effect, inject, viewChild } from '@angular/core';

import { ShellQuestion } from './question';
import { kQuestionCancel, kQuestionConfirm, kQuestionTitle } from './texts';

/**
 * The shell's question dialog: the open question of `ShellQuestion` with "no" first, then "yes".
 * Enter answers yes and Esc or a click on the backdrop no; the yes button takes the focus.
 */
@Component({
  selector: 'app-shell-question',
  template: `@if (question.open(); as q) {
    <div class="backdrop" (click)="q.answer(false)">
      <section class="pos-card box" role="alertdialog" aria-modal="true" aria-labelledby="shell-question-title"
               aria-describedby="shell-question-message" (click)="$event.stopPropagation()">
        <h2 id="shell-question-title">{{ title }}</h2>
        <p id="shell-question-message">{{ q.message }}</p>
        <div class="buttons">
          <button type="button" class="pos-btn" data-answer="no" (click)="q.answer(false)">{{ cancelLabel }}</button>
          <button #yes type="button" class="pos-btn pos-btn--primary" data-answer="yes" (click)="q.answer(true)">{{ confirmLabel }}</button>
        </div>
      </section>
    </div>
  }`,
  styles: `
    .backdrop {
      position: fixed;
      inset: 0;
      z-index: 50;
      display: grid;
      place-items: center;
      padding: 16px;
      background: rgb(0 0 0 / 45%);
    }
    .box { width: 100%; max-width: 380px; padding: 20px; }
    h2 { font-size: 1.1rem; margin-block-end: 8px; }
    p { margin: 0 0 16px; }
    .buttons { display: flex; gap: 8px; justify-content: flex-end; flex-wrap: wrap; }
  `,
  host: { '(document:keydown)': 'onKey($event)' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ShellQuestionDialog {
  protected readonly question = inject(ShellQuestion);
  protected readonly title = kQuestionTitle;
  protected readonly confirmLabel = kQuestionConfirm;
  protected readonly cancelLabel = kQuestionCancel;
  private readonly yes = viewChild<ElementRef<HTMLButtonElement>>('yes');

  constructor() {
    effect(() => this.yes()?.nativeElement.focus());
  }

  protected onKey(event: KeyboardEvent): void {
    const open = this.question.open();
    if (open === null) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      open.answer(false);
    } else if (event.key === 'Enter') {
      // The key's own action would click the focused button as well.
      event.preventDefault();
      open.answer(true);
    }
  }
}
