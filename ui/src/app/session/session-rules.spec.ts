import {
  SessionEvent,
  SessionState,
  bootstrapFailureClass,
  canUseAt,
  companySwitchDecision,
  initialSessionState,
  kOfflineWindowMs,
  loginRefusal,
  logoutRefusal,
  sessionTransition,
  withinOfflineWindow,
} from './session-rules';
import { kLoginRefusalText, kLogoutRefusalText, kOpenSwitchRefusalText, kUnsentSwitchRefusalText } from './texts';

const kNow = 1_800_000_000_000;

describe('withinOfflineWindow', () => {
  const cases: { name: string; fetchedAt: number | null; inside: boolean }[] = [
    { name: 'just fetched', fetchedAt: kNow, inside: true },
    { name: 'exactly seven days old', fetchedAt: kNow - kOfflineWindowMs, inside: true },
    { name: 'one millisecond past seven days', fetchedAt: kNow - kOfflineWindowMs - 1, inside: false },
    { name: 'from the future', fetchedAt: kNow + 3_600_000, inside: true },
    { name: 'never fetched', fetchedAt: null, inside: false },
    { name: 'zero', fetchedAt: 0, inside: false },
  ];
  it.each(cases)('$name', ({ fetchedAt, inside }) => {
    expect(withinOfflineWindow(fetchedAt, kNow)).toBe(inside);
  });
});

describe('canUseAt', () => {
  const fresh = kNow - 1000;
  const stale = kNow - kOfflineWindowMs - 1;
  const cases: { state: SessionState; fetchedAt: number | null; can: boolean }[] = [
    { state: 'ready', fetchedAt: null, can: true },
    { state: 'offlineReady', fetchedAt: fresh, can: true },
    { state: 'offlineReady', fetchedAt: stale, can: false },
    { state: 'expired', fetchedAt: fresh, can: true },
    { state: 'expired', fetchedAt: stale, can: false },
    { state: 'needCompany', fetchedAt: fresh, can: false },
    { state: 'loggedOut', fetchedAt: fresh, can: false },
  ];
  it.each(cases)('$state with fetchedAt $fetchedAt', ({ state, fetchedAt, can }) => {
    expect(canUseAt(state, fetchedAt, kNow)).toBe(can);
  });
});

describe('initialSessionState', () => {
  const cases: { name: string; hasToken: boolean; hasCompany: boolean; cachedAt: number | null; state: SessionState }[] = [
    { name: 'no token, company stored', hasToken: false, hasCompany: true, cachedAt: kNow, state: 'loggedOut' },
    { name: 'token, no company', hasToken: true, hasCompany: false, cachedAt: kNow, state: 'needCompany' },
    { name: 'token, company, fresh cache', hasToken: true, hasCompany: true, cachedAt: kNow - 604_700_000, state: 'offlineReady' },
    { name: 'token, company, old cache', hasToken: true, hasCompany: true, cachedAt: kNow - kOfflineWindowMs - 1, state: 'expired' },
    { name: 'token, company, no cache', hasToken: true, hasCompany: true, cachedAt: null, state: 'expired' },
  ];
  it.each(cases)('$name', ({ hasToken, hasCompany, cachedAt, state }) => {
    expect(initialSessionState({ hasToken, hasCompany, cachedAt, now: kNow })).toBe(state);
  });
});

describe('bootstrapFailureClass', () => {
  const inside = kNow - 1000;
  const outside = kNow - kOfflineWindowMs - 1;
  const cases: { name: string; status: number; fetchedAt: number | null; result: string }[] = [
    { name: '401 inside', status: 401, fetchedAt: inside, result: 'clearCompany' },
    { name: '403 outside', status: 403, fetchedAt: outside, result: 'clearCompany' },
    { name: '404 inside', status: 404, fetchedAt: inside, result: 'clearCompany' },
    { name: 'no answer inside', status: 0, fetchedAt: inside, result: 'keepOffline' },
    { name: '429 inside', status: 429, fetchedAt: inside, result: 'keepOffline' },
    { name: '503 inside', status: 503, fetchedAt: inside, result: 'keepOffline' },
    { name: '502 outside', status: 502, fetchedAt: outside, result: 'fail' },
    { name: 'no answer without a cache', status: 0, fetchedAt: null, result: 'fail' },
    { name: '400 inside', status: 400, fetchedAt: inside, result: 'fail' },
  ];
  it.each(cases)('$name', ({ status, fetchedAt, result }) => {
    expect(bootstrapFailureClass(status, fetchedAt, kNow)).toBe(result);
  });
});

describe('sessionTransition', () => {
  const states: SessionState[] = ['loggedOut', 'needCompany', 'ready', 'offlineReady', 'expired'];
  const table: { event: SessionEvent; results: SessionState[] }[] = [
    { event: { kind: 'loginOk', hasCompany: true }, results: ['ready', 'ready', 'ready', 'ready', 'ready'] },
    { event: { kind: 'loginOk', hasCompany: false }, results: ['needCompany', 'needCompany', 'needCompany', 'needCompany', 'needCompany'] },
    { event: { kind: 'bootstrapOnline' }, results: ['loggedOut', 'ready', 'ready', 'ready', 'ready'] },
    { event: { kind: 'bootstrapOffline' }, results: ['loggedOut', 'needCompany', 'offlineReady', 'offlineReady', 'expired'] },
    { event: { kind: 'unauthorized' }, results: ['loggedOut', 'expired', 'expired', 'expired', 'expired'] },
    { event: { kind: 'logout' }, results: ['loggedOut', 'loggedOut', 'loggedOut', 'loggedOut', 'loggedOut'] },
  ];
  it.each(table)('$event.kind', ({ event, results }) => {
    expect(states.map((state) => sessionTransition(state, event))).toEqual(results);
  });
});

describe('refusals', () => {
  it('refuses another user only while tickets are unsent', () => {
    expect(loginRefusal('ali', 'reza', 1)).toBe(kLoginRefusalText);
    expect(loginRefusal('ali', 'reza', 0)).toBeNull();
    expect(loginRefusal('ali', 'ali', 5)).toBeNull();
    expect(loginRefusal('', 'reza', 0)).toBeNull();
  });

  it('refuses a logout while tickets are unsent', () => {
    expect(logoutRefusal(3)).toBe(kLogoutRefusalText);
    expect(logoutRefusal(0)).toBeNull();
  });

  const switches: { name: string; owner: string | null; target: string; unsent: number; open: number; result: unknown }[] = [
    { name: 'the owner again, even with unsent tickets', owner: '12', target: '12', unsent: 3, open: 2, result: { kind: 'keep' } },
    { name: 'another company with unsent tickets', owner: '12', target: '13', unsent: 1, open: 2, result: { kind: 'refuse', text: kUnsentSwitchRefusalText } },
    { name: 'another company with open tickets', owner: '12', target: '13', unsent: 0, open: 2, result: { kind: 'refuse', text: kOpenSwitchRefusalText } },
    { name: 'another company with neither', owner: '12', target: '13', unsent: 0, open: 0, result: { kind: 'clear' } },
    { name: 'no owner yet', owner: null, target: '13', unsent: 0, open: 0, result: { kind: 'clear' } },
  ];
  it.each(switches)('company switch: $name', ({ owner, target, unsent, open, result }) => {
    expect(companySwitchDecision({ ownerCompanyId: owner, targetCompanyId: target, unsentCount: unsent, openCount: open })).toEqual(result);
  });
});
