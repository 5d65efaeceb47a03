import { TestBed } from '@angular/core/testing';

import { toPersianDigits } from '../../shared/format';
import type { Barname } from '../../tickets/barname';
import type { BarnameChange } from '../../tickets/transitions';
import { openTicket } from '../../../testing/ticket-fixtures';
import type { RidedurFormPerms } from './form-rules';
import { RidedurForm, RidedurFormActions } from './ridedur-form';

const kAllowed: RidedurFormPerms = {
  vaznDasti: true,
  vaznKhali: true,
  gheymat: true,
  daryafti: { enabled: true, reason: '' },
  pardakhtiKamyon: { enabled: true, reason: '' },
};

/**
 * The form on an open ticket, typed into as WebKitGTK does it: each key sets the text and fires
 * `input`, and leaving a field the money field has rewritten fires `blur` but no `change`.
 */
function shown(ticket: Barname = openTicket()) {
  const fixture = TestBed.createComponent(RidedurForm);
  const patches: BarnameChange[] = [];
  const actions: RidedurFormActions = {
    patch: async (_id, change) => {
      patches.push(change);
      return true;
    },
    capture: () => undefined,
    manual: () => undefined,
    tare: () => undefined,
    finalize: () => undefined,
    cancelTicket: () => undefined,
    close: () => undefined,
    setZakhire: () => undefined,
  };
  fixture.componentRef.setInput('ticket', ticket);
  fixture.componentRef.setInput('perms', kAllowed);
  fixture.componentRef.setInput('actions', actions);
  fixture.detectChanges();
  const root = fixture.nativeElement as HTMLElement;
  const field = (name: string) => {
    const el = root.querySelector<HTMLInputElement>(`input[name=${name}]`);
    if (!el) throw new Error(`no field ${name}`);
    return el;
  };
  // Entered as by Tab, which selects the field's text.
  const type = (el: HTMLInputElement, text: string) => {
    el.focus();
    el.select();
    for (const ch of text) {
      const at = el.selectionStart ?? el.value.length;
      el.value = el.value.slice(0, at) + ch + el.value.slice(el.selectionEnd ?? at);
      el.setSelectionRange(at + 1, at + 1);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
  };
  const key = (el: HTMLInputElement, k: string) =>
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  return { fixture, patches, field, type, key };
}

describe('RidedurForm fields typed into as in the real window', () => {
  afterEach(() => TestBed.resetTestingModule());

  it.each<[string, string, string, BarnameChange]>([
    ['the weighing fee in Latin digits', 'haghTozin', '150000', { haghTozin: '150000' }],
    ['the amount received, one digit', 'daryafti', '7', { daryafti: '7' }],
    ['the amount paid to the truck in Arabic-Indic digits', 'pardakhtiKamyon', '٢٥٠٠٠', { pardakhtiKamyon: '25000' }],
    ['the unit price in Persian digits', 'mablaghVahed', '۹۰۰۰۰۰', { mablaghVahed: '900000' }],
    ['the customer freight', 'kerayehMoshtari', '1200000', { kerayehMoshtari: '1200000' }],
    ['a discount in rial', 'takhfif', '5000', { takhfif: '5000' }],
    ['the VAT percent', 'maliatDarsad', '9', { maliatDarsad: '9' }],
    ['a text field', 'yaddasht', 'bar', { yaddasht: 'bar' }],
  ])('stores %s when the field loses the focus without a change event', async (_name, name, text, change) => {
    const { fixture, patches, field, type } = shown();
    const el = field(name);
    type(el, text);
    el.blur();
    await fixture.whenStable();
    expect(patches).toEqual([change]);
  });

  it('shows the regrouped amount while typing and keeps it after storing', async () => {
    const { fixture, field, type } = shown();
    const el = field('haghTozin');
    type(el, '150000');
    expect(el.value).toBe(toPersianDigits('150,000'));
    el.blur();
    await fixture.whenStable();
    expect(el.value).toBe(toPersianDigits('150,000'));
  });

  it('stores on Enter without leaving the field, and not again when it is left or a change follows', async () => {
    const { fixture, patches, field, type, key } = shown();
    const el = field('daryafti');
    type(el, '300000');
    key(el, 'Enter');
    expect(document.activeElement).toBe(el);
    el.blur();
    el.dispatchEvent(new Event('change', { bubbles: true }));
    await fixture.whenStable();
    expect(patches).toEqual([{ daryafti: '300000' }]);
  });

  it('stores nothing for a field left as it was, and "0" for an emptied amount', async () => {
    const { fixture, patches, field, type } = shown(openTicket({ haghTozin: '150000' }));
    const fee = field('haghTozin');
    expect(fee.value).toBe(toPersianDigits('150,000'));
    fee.focus();
    fee.blur();
    field('noeKhodro').focus();
    field('noeKhodro').blur();
    await fixture.whenStable();
    expect(patches).toEqual([]);

    fee.focus();
    fee.value = '';
    fee.dispatchEvent(new Event('input', { bubbles: true }));
    fee.blur();
    await fixture.whenStable();
    expect(patches).toEqual([{ haghTozin: '0' }]);
    expect(fee.value).toBe(toPersianDigits('0'));
  });
});
