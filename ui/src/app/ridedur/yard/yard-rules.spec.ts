import { openTicket } from '../../../testing/ticket-fixtures';
import type { Barname } from '../../tickets/barname';
import * as T from './texts';
import { startOfLocalDay, ticketBadge, todayList, yardCustomerLabel } from './yard-rules';

describe('ticketBadge', () => {
  it.each<[string, Pick<Barname, 'status' | 'syncState'>, string, string]>([
    ['open', { status: 'baz', syncState: 'local' }, T.kInYard, 'local'],
    ['cancelled, never sent', { status: 'batel', syncState: 'local' }, T.kBatelLocal, 'local'],
    ['cancellation queued', { status: 'batel', syncState: 'pending' }, T.kBatelPrefix + T.kStatePending, 'pending'],
    ['final queued', { status: 'nahayi', syncState: 'pending' }, T.kStatePending, 'pending'],
    ['final sent', { status: 'nahayi', syncState: 'sent' }, T.kStateSent, 'sent'],
    ['final rejected', { status: 'nahayi', syncState: 'error' }, T.kStateError, 'error'],
  ])('%s', (_name, t, label, tone) => {
    expect(ticketBadge(t)).toEqual({ label, tone });
  });
});

describe('todayList', () => {
  const since = '2024-03-01T00:00:00.000Z';
  it('keeps closed tickets changed since the day began and rejected ones of any day, in order', () => {
    const rows = [
      openTicket({ clientUuid: 'open-today', status: 'baz', updatedAt: '2024-03-01T09:00:00.000Z' }),
      openTicket({ clientUuid: 'final-today', status: 'nahayi', syncState: 'pending', updatedAt: '2024-03-01T08:00:00.000Z' }),
      openTicket({ clientUuid: 'final-yesterday', status: 'nahayi', syncState: 'sent', updatedAt: '2024-02-29T23:59:59.999Z' }),
      openTicket({ clientUuid: 'rejected-old', status: 'nahayi', syncState: 'error', updatedAt: '2024-01-01T00:00:00.000Z' }),
      openTicket({ clientUuid: 'cancelled-at-midnight', status: 'batel', syncState: 'local', updatedAt: since }),
    ];
    expect(todayList(rows, since).map((t) => t.clientUuid)).toEqual(['final-today', 'rejected-old', 'cancelled-at-midnight']);
  });

  it('starts the day at local midnight', () => {
    // The unit tests run in Asia/Tehran (UTC+3:30).
    expect(startOfLocalDay(Date.parse('2024-03-01T10:00:00.000Z'))).toBe('2024-02-29T20:30:00.000Z');
    expect(startOfLocalDay(Date.parse('2024-03-01T21:00:00.000Z'))).toBe('2024-03-01T20:30:00.000Z');
  });
});

describe('yardCustomerLabel', () => {
  const names: Record<string, string> = { c1: 'Buyer One' };
  const nameOf = (id: string) => names[id];
  it.each<[string, Pick<Barname, 'moshtariId' | 'namKharidar'>, string]>([
    ['no customer, no name', { moshtariId: null, namKharidar: null }, T.kWalkInCustomer],
    ['walk-in with a typed name', { moshtariId: 'cash', namKharidar: 'Ali' }, 'Ali'],
    ['known customer', { moshtariId: 'c1', namKharidar: 'ignored' }, 'Buyer One'],
    ['unknown customer', { moshtariId: 'c9', namKharidar: null }, '\u2014'],
  ])('%s', (_name, t, label) => {
    expect(yardCustomerLabel(t, nameOf, 'cash')).toBe(label);
  });
});
