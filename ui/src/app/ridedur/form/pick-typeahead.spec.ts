import { PickOption, typeaheadKeyDecision, typeaheadRows } from './pick-typeahead';

const options: PickOption[] = Array.from({ length: 40 }, (_, i) => ({
  id: `c${i}`,
  name: i === 35 ? 'Sand Co' : `Customer ${i}`,
  detail: i === 35 ? 'K-35' : `09${String(i).padStart(9, '0')}`,
}));

describe('typeaheadRows', () => {
  it('shows at most 30 rows, also for an empty query', () => {
    expect(typeaheadRows(options, '').length).toBe(30);
    expect(typeaheadRows(options, '  ').map((o) => o.id)[29]).toBe('c29');
  });

  it('matches name or detail, ignoring case and digit script', () => {
    expect(typeaheadRows(options, 'sand').map((o) => o.id)).toEqual(['c35']);
    expect(typeaheadRows(options, 'k-35').map((o) => o.id)).toEqual(['c35']);
    expect(typeaheadRows(options, '۰۹۰۰۰۰۰۰۰۰۳').map((o) => o.id)).toEqual(['c3']);
  });
});

describe('typeaheadKeyDecision', () => {
  const open = { open: true, repeat: false, highlight: 0, query: '' };
  const rows = typeaheadRows(options, '');
  it.each<[string, string, Partial<typeof open>, ReturnType<typeof typeaheadKeyDecision>]>([
    ['closed list ignores keys', 'Enter', { open: false }, { action: 'none' }],
    ['repeated key ignored', 'ArrowDown', { repeat: true }, { action: 'none' }],
    ['Esc closes', 'Escape', {}, { action: 'close' }],
    ['Down moves on', 'ArrowDown', { highlight: 3 }, { action: 'highlight', index: 4 }],
    ['Down stops at the last row', 'ArrowDown', { highlight: 29 }, { action: 'highlight', index: 29 }],
    ['Up stops at the first row', 'ArrowUp', { highlight: 0 }, { action: 'highlight', index: 0 }],
    ['Enter picks the highlighted row', 'Enter', { highlight: 2 }, { action: 'pick', id: 'c2' }],
    ['Enter picks an exact code beyond the shown rows', 'Enter', { highlight: 2, query: ' K-35 ' }, { action: 'pick', id: 'c35' }],
    ['the exact code keeps its letter case', 'Enter', { highlight: 2, query: 'k-35' }, { action: 'pick', id: 'c2' }],
    ['other keys do nothing', 'a', {}, { action: 'none' }],
  ])('%s', (_name, key, state, decision) => {
    expect(typeaheadKeyDecision(key, { ...open, ...state }, options, rows)).toEqual(decision);
  });

  it('Enter with no row does nothing', () => {
    expect(typeaheadKeyDecision('Enter', { ...open, query: 'zzz' }, options, [])).toEqual({ action: 'none' });
  });
});
