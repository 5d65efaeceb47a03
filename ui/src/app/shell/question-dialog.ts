import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { ConfirmDialog } from '../ridedur/page/confirm-dialog';
import { ShellQuestion } from './question';

/**
 * The shell's question dialog: the open question of `ShellQuestion` in the confirmation dialog with
 * its default title and labels. Enter answers yes and Esc or a click on the backdrop no; the yes
 * button takes the focus.
 */
@Component({
  selector: 'app-shell-question',
  imports: [ConfirmDialog],
  template: `@if (question.open(); as q) {
    <app-confirm-dialog [message]="q.message" [autofocus]="true" (confirm)="q.answer(true)" (cancel)="q.answer(false)" />
  }`,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ShellQuestionDialog {
  protected readonly question = inject(ShellQuestion);
}
