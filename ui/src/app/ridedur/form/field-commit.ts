import { Directive, ElementRef, inject, output } from '@angular/core';

/**
 * Reports a field's text once the operator is done with it: when the field loses the focus with a
 * text other than the one it had when it took the focus (or when it last reported), and on Enter.
 *
 * It stands in for the field's `change` event, which a field rewritten from script while it is typed
 * into (a money field regrouping its digits) does not get in every engine: WebKitGTK fires no
 * `change` on leaving such a field. A `change` that does come is reported the same way, never twice
 * for one text.
 */
@Directive({ selector: 'input[appFieldCommit]' })
export class FieldCommit {
  readonly appFieldCommit = output<void>();

  private readonly el: HTMLInputElement = inject(ElementRef<HTMLInputElement>).nativeElement;
  /** The text last reported or found on taking the focus. */
  private reported: string | null = null;

  constructor() {
    this.el.addEventListener('focus', () => (this.reported = this.el.value));
    this.el.addEventListener('blur', () => this.report());
    this.el.addEventListener('change', () => this.report());
    this.el.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) this.report();
    });
  }

  private report(): void {
    if (this.el.value === this.reported) return;
    this.reported = this.el.value;
    this.appFieldCommit.emit();
  }
}
