import { weighedTicket } from '../../../testing/ticket-fixtures';
import { KeyDecision, OpenDialogs, keyDecision, parseManualKg, plateSwitchDecision, reweighMessage } from './page-rules';

describe('keyDecision', () => {
  const none: OpenDialogs = { confirm: false, form: false };
  const confirm: OpenDialogs = { confirm: true, form: false };
  const form: OpenDialogs = { confirm: false, form: true };
  const press = (key: string, repeat = false, defaultPrevented = false) => ({ key, repeat, defaultPrevented });

  it.each<[string, ReturnType<typeof press>, OpenDialogs, KeyDecision]>([
    ['F2 captures the first weight', press('F2'), none, { preventDefault: true, action: 'capture1' }],
    ['F3 captures the second weight', press('F3'), none, { preventDefault: true, action: 'capture2' }],
    ['F4 uses the reference empty weight', press('F4'), none, { preventDefault: true, action: 'tare' }],
    ['F9 finalises', press('F9'), none, { preventDefault: true, action: 'finalize' }],
    ['F11 moves into the yard', press('F11'), none, { preventDefault: true, action: 'yard' }],
    ['a held F2 is ignored but still suppressed', press('F2', true), none, { preventDefault: true, action: null }],
    ['F2 under a confirmation is only suppressed', press('F2'), confirm, { preventDefault: true, action: null }],
    ['F9 under a form dialog is only suppressed', press('F9'), form, { preventDefault: true, action: null }],
    ['Esc closes the form', press('Escape'), none, { preventDefault: false, action: 'close' }],
    ['a held Esc closes the form too', press('Escape', true), none, { preventDefault: false, action: 'close' }],
    ['Esc a control used is ignored', press('Escape', false, true), none, { preventDefault: false, action: null }],
    ['Esc closes a form dialog', press('Escape'), form, { preventDefault: true, action: 'closeDialog' }],
    ['Esc is left to a confirmation', press('Escape'), confirm, { preventDefault: false, action: null }],
    ['Enter is left to a form dialog', press('Enter'), form, { preventDefault: false, action: null }],
    ['other keys do nothing', press('a'), none, { preventDefault: false, action: null }],
    ['F5 is not the page\'s', press('F5'), none, { preventDefault: false, action: null }],
  ])('%s', (_name, key, dialogs, expected) => {
    expect(keyDecision(key, dialogs)).toEqual(expected);
  });
});

describe('plateSwitchDecision', () => {
  const open = weighedTicket({ clientUuid: 'a', status: 'baz' });
  const other = weighedTicket({ clientUuid: 'b', status: 'baz' });
  const final = weighedTicket({ clientUuid: 'c', status: 'nahayi' });

  it.each([
    ['the found ticket is on the form', open, open, { kind: 'none', confirm: false }],
    ['nothing on the form, a ticket found', null, other, { kind: 'select', confirm: false }],
    ['nothing on the form, none found', null, null, { kind: 'new', confirm: false }],
    ['an open ticket on the form, another found', open, other, { kind: 'select', confirm: true }],
    ['an open ticket on the form, none found', open, null, { kind: 'new', confirm: true }],
    ['a closed ticket on the form, one found', final, other, { kind: 'select', confirm: false }],
    ['a closed ticket on the form, none found', final, null, { kind: 'new', confirm: false }],
  ])('%s', (_name, onForm, found, expected) => {
    expect(plateSwitchDecision(onForm, found)).toEqual(expected);
  });
});

describe('parseManualKg', () => {
  it.each<[string, string, number | null]>([
    ['Persian digits with the Arabic thousands separator', '۱۲٬۳۴۰', 12340],
    ['Arabic-Indic digits', '٣٨٦٥٠', 38650],
    ['Latin digits with commas and spaces around', '  38,650 ', 38650],
    ['the largest safe whole number', '9007199254740991', 9007199254740991],
    ['zero', '0', null],
    ['a fraction', '12.5', null],
    ['a negative weight', '-5', null],
    ['an empty field', '', null],
    ['only separators', ',٬', null],
    ['beyond 2^53 - 1', '9007199254740992', null],
    ['a space inside', '12 340', null],
  ])('%s', (_name, text, expected) => {
    expect(parseManualKg(text)).toBe(expected);
  });
});

describe('reweighMessage', () => {
  it('joins the step, the middle, the weight source and the question with nothing between them', () => {
    expect(reweighMessage(1, false)).toBe('وزن اول این بارنامه ثبت شده است. وزن فعلی باسکول جایگزین شود؟');
    expect(reweighMessage(2, true)).toBe('وزن دوم این بارنامه ثبت شده است. وزن دستی جایگزین شود؟');
  });
});
