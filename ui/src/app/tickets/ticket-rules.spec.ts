import { openTicket, weighedTicket } from '../../testing/ticket-fixtures';
import type { Barname } from './barname';
import * as T from './texts';
import {
  isCancelledWithFirstWeighing,
  isEmptyDraft,
  isRejectedCancel,
  isUnsentFinal,
  isWithdrawable,
  moneyPermissionRefusal,
  ticketNumber,
  writeMode,
} from './ticket-rules';

describe('ticket rules', () => {
  it('numbers real and demo tickets', () => {
    expect([ticketNumber(1, false), ticketNumber(17, true)]).toEqual(['APP-1', 'DEMO-17']);
  });

  it.each<[Barname['status'], Barname['syncState'], boolean, boolean]>([
    ['nahayi', 'pending', true, false],
    ['nahayi', 'error', true, false],
    ['nahayi', 'sent', false, false],
    ['nahayi', 'local', false, false],
    ['batel', 'error', false, true],
    ['batel', 'pending', false, false],
    ['baz', 'error', false, false],
  ])('%s/%s: unsent final %s, rejected cancel %s', (status, syncState, unsentFinal, rejectedCancel) => {
    const t = { status, syncState };
    expect([isUnsentFinal(t), isRejectedCancel(t), isWithdrawable(t)]).toEqual([unsentFinal, rejectedCancel, unsentFinal || rejectedCancel]);
  });

  it('tells an empty draft and a cancellation with a first weighing', () => {
    expect(isEmptyDraft(openTicket())).toBe(true);
    expect(isEmptyDraft(openTicket({ zamanAval: '2024-01-01T00:00:00Z' }))).toBe(false);
    expect(isEmptyDraft(openTicket({ syncState: 'pending' }))).toBe(false);
    expect(isCancelledWithFirstWeighing(weighedTicket({ status: 'batel' }))).toBe(true);
    expect(isCancelledWithFirstWeighing(openTicket({ status: 'batel' }))).toBe(false);
    expect(isCancelledWithFirstWeighing(weighedTicket({ status: 'batel', manbaAval: undefined }))).toBe(false);
  });

  const open = openTicket();
  const weighed = weighedTicket();
  const unsent = weighedTicket({ status: 'nahayi', syncState: 'error' });
  it.each<[string, boolean, Parameters<typeof writeMode>[1], Barname, Barname, string]>([
    ['demo work is always local', true, 'finalize', weighed, { ...weighed, status: 'nahayi' }, 'local'],
    ['finalising enqueues', false, 'finalize', weighed, { ...weighed, status: 'nahayi' }, 'enqueue'],
    ['cancelling an unsent final ticket withdraws', false, 'cancel', unsent, { ...unsent, status: 'batel', syncState: 'local' }, 'withdraw'],
    ['cancelling after a first weighing enqueues', false, 'cancel', weighed, { ...weighed, status: 'batel' }, 'enqueue'],
    ['cancelling an empty ticket is local', false, 'cancel', open, { ...open, status: 'batel' }, 'local'],
    ['reopening withdraws', false, 'reopen', unsent, { ...unsent, status: 'baz', syncState: 'local' }, 'withdraw'],
  ])('write mode: %s', (_name, demo, operation, before, after, expected) => {
    expect(writeMode(demo, operation, before, after)).toBe(expected);
  });

  it.each<[string, unknown, unknown, { daryaft: boolean; pardakht: boolean }, string | null]>([
    ['a received amount without the permission', '1000', '0', { daryaft: false, pardakht: true }, T.kNoQuickReceiptPermission],
    ['the received amount is tried first', '۱٬۰۰۰', '5', { daryaft: false, pardakht: false }, T.kNoQuickReceiptPermission],
    ['a truck payment without the permission', '0', '5', { daryaft: true, pardakht: false }, T.kNoQuickPaymentPermission],
    ['zero and absent amounts need nothing', '0', undefined, { daryaft: false, pardakht: false }, null],
    ['an amount that does not parse needs nothing here', 'abc', '-5', { daryaft: false, pardakht: false }, null],
    ['with both permissions', '10', '10', { daryaft: true, pardakht: true }, null],
  ])('money permission: %s', (_name, daryafti, pardakhti, can, expected) => {
    expect(moneyPermissionRefusal(daryafti, pardakhti, can)).toBe(expected);
  });
});
