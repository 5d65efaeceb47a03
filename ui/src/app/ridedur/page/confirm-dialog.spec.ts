import { TestBed } from '@angular/core/testing';

import { ConfirmDialog } from './confirm-dialog';

describe('ConfirmDialog', () => {
  function shown(inputs: Record<string, unknown> = {}) {
    const fixture = TestBed.createComponent(ConfirmDialog);
    for (const [name, value] of Object.entries(inputs)) fixture.componentRef.setInput(name, value);
    const answers: string[] = [];
    fixture.componentInstance.confirm.subscribe(() => answers.push('confirm'));
    fixture.componentInstance.cancel.subscribe(() => answers.push('cancel'));
    fixture.detectChanges();
    const el = fixture.nativeElement as HTMLElement;
    return { fixture, el, answers, buttons: Array.from(el.querySelectorAll('button')) };
  }

  const key = (k: string) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    document.dispatchEvent(event);
    return event;
  };

  afterEach(() => TestBed.resetTestingModule());

  it('shows its defaults: the title, cancel first, then confirm in the primary style', () => {
    const { el, buttons } = shown({ message: 'm' });
    expect(el.querySelector('h2')?.textContent).toBe('تأیید');
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['انصراف (Esc)', 'تأیید (Enter)']);
    expect(buttons[1].classList.contains('pos-btn--primary')).toBe(true);
    expect(el.querySelector('.note')).toBeNull();
  });

  it('answers Esc with cancel and Enter with confirm, suppressing Enter so a focused button is not clicked too', () => {
    const { answers } = shown({ message: 'm' });
    expect(key('Escape').defaultPrevented).toBe(false);
    expect(key('Enter').defaultPrevented).toBe(true);
    key('a');
    expect(answers).toEqual(['cancel', 'confirm']);
  });

  it('cancels on the backdrop but not on a click inside the box, and focuses confirm when asked', () => {
    const { el, answers, buttons } = shown({ message: 'm', autofocus: true, danger: true, note: 'n' });
    expect(document.activeElement).toBe(buttons[1]);
    expect(buttons[1].classList.contains('pos-btn--danger')).toBe(true);
    expect(el.querySelector('.note')?.textContent).toBe('n');
    (el.querySelector('.box') as HTMLElement).click();
    expect(answers).toEqual([]);
    (el.querySelector('.pos-backdrop') as HTMLElement).click();
    buttons[1].click();
    expect(answers).toEqual(['cancel', 'confirm']);
  });
});
