import { Directive, ElementRef, inject } from '@angular/core';

import { formatMoneyInput, toLatinDigits } from '../../shared/format';

/** The text of a money field regrouped as typed: digits only, since a stored amount never has a sign. */
export function moneyInputText(text: string): string {
  return formatMoneyInput(toLatinDigits(text).replace(/-/g, ''));
}

/** How many digits stand before the position. */
function digitsBefore(text: string, position: number): number {
  return toLatinDigits(text.slice(0, position)).replace(/[^0-9]/g, '').length;
}

/** The position right after the `count`th digit of the text (0 for none). */
function afterDigits(text: string, count: number): number {
  if (count === 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (/[0-9]/.test(toLatinDigits(text[i]))) seen++;
    if (seen === count) return i + 1;
  }
  return text.length;
}

/**
 * A money field: regroups its text after every keystroke with the caret kept after the same digits,
 * and lets one Backspace or Delete beside a "," take the separator and a digit together. A "-" is
 * dropped as it is typed, as the stored amount drops it.
 */
@Directive({ selector: 'input[appMoneyInput]' })
export class MoneyInput {
  private readonly el: HTMLInputElement = inject(ElementRef<HTMLInputElement>).nativeElement;

  constructor() {
    // Capture on the field itself runs before the field's other input handlers.
    this.el.addEventListener('input', () => this.regroup(), true);
    this.el.addEventListener('keydown', (event) => this.widenDeletion(event), true);
  }

  private regroup(): void {
    const text = this.el.value;
    const formatted = moneyInputText(text);
    if (formatted === text) return;
    const digits = digitsBefore(text, this.el.selectionStart ?? text.length);
    this.el.value = formatted;
    const caret = afterDigits(formatted, digits);
    this.el.setSelectionRange(caret, caret);
  }

  private widenDeletion(event: KeyboardEvent): void {
    const start = this.el.selectionStart;
    if (start === null || start !== this.el.selectionEnd) return;
    const text = this.el.value;
    if (event.key === 'Backspace' && start >= 2 && text[start - 1] === ',') this.el.setSelectionRange(start - 2, start);
    else if (event.key === 'Delete' && text[start] === ',' && start + 2 <= text.length) this.el.setSelectionRange(start, start + 2);
  }
}
