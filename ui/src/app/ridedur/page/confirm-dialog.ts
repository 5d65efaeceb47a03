import { AfterViewInit, ChangeDetectionStrategy, Component, ElementRef, input, output, viewChild } from '@angular/core';

import { kCancelEsc, kConfirmLabel, kConfirmTitle } from './texts';

/**
 * A yes-or-no question over a dimmed backdrop. While it is shown it answers Esc (cancel) and Enter
 * (confirm, with the key's own action suppressed so a focused button is not clicked as well) anywhere
 * on the page; a click on the backdrop cancels.
 */
@Component({
  selector: 'app-confirm-dialog',
  template: `
    <div class="pos-backdrop" (click)="cancel.emit()">
      <div
        class="box pos-card"
        role="alertdialog"
        aria-modal="true"
        [attr.aria-label]="title()"
        aria-describedby="confirm-message"
        (click)="$event.stopPropagation()"
      >
        <h2>{{ title() }}</h2>
        <p id="confirm-message">{{ message() }}</p>
        @if (note()) {
          <p class="muted note">{{ note() }}</p>
        }
        <div class="buttons">
          <button type="button" class="pos-btn" (click)="cancel.emit()">{{ cancelLabel() }}</button>
          <button #confirmButton type="button" class="pos-btn" [class.pos-btn--primary]="!danger()" [class.pos-btn--danger]="danger()" (click)="confirm.emit()">
            {{ confirmLabel() }}
          </button>
        </div>
      </div>
    </div>
  `,
  styles: `
    .box {
      width: 100%;
      max-width: 380px;
      padding: 20px;
      display: grid;
      gap: 12px;
    }
    h2 {
      font-size: 1.15rem;
    }
    p {
      margin: 0;
      overflow-wrap: anywhere;
    }
    .note {
      font-size: 0.9rem;
    }
    .buttons {
      display: flex;
      gap: 8px;
      justify-content: flex-end;
      flex-wrap: wrap;
    }
  `,
  host: { '(document:keydown)': 'onKey($event)' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ConfirmDialog implements AfterViewInit {
  readonly title = input(kConfirmTitle);
  readonly message = input('');
  readonly note = input('');
  readonly confirmLabel = input(kConfirmLabel);
  readonly cancelLabel = input(kCancelEsc);
  readonly danger = input(false);
  readonly autofocus = input(false);
  readonly confirm = output<void>();
  readonly cancel = output<void>();

  private readonly confirmButton = viewChild.required<ElementRef<HTMLButtonElement>>('confirmButton');

  ngAfterViewInit(): void {
    if (this.autofocus()) this.confirmButton().nativeElement.focus();
  }

  protected onKey(event: KeyboardEvent): void {
    if (event.key === 'Escape' || event.key === 'Esc') {
      this.cancel.emit();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.confirm.emit();
    }
  }
}
