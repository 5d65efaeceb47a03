// The session's pure rules: no side effects, every input passed in.
import {
  kLoginRefusalText,
  kLogoutRefusalText,
  kOpenSwitchRefusalText,
  kUnsentSwitchRefusalText,
} from './texts';

/** The login states. */
export type SessionState = 'loggedOut' | 'needCompany' | 'ready' | 'offlineReady' | 'expired';

/** What happens to the session. */
export type SessionEvent =
  | { readonly kind: 'loginOk'; readonly hasCompany: boolean }
  | { readonly kind: 'bootstrapOnline' }
  | { readonly kind: 'bootstrapOffline' }
  | { readonly kind: 'unauthorized' }
  | { readonly kind: 'logout' };

/** A login stays usable offline this long after the last successful bootstrap answer. */
export const kOfflineWindowMs = 604_800_000;

/** Whether an answer fetched at `fetchedAt` still counts at `now`; one from the future counts. */
export function withinOfflineWindow(fetchedAt: number | null | undefined, now: number): boolean {
  if (fetchedAt === null || fetchedAt === undefined || fetchedAt === 0) return false;
  return now - fetchedAt <= kOfflineWindowMs;
}

/** Whether the operator may work. */
export function canUseAt(state: SessionState, fetchedAt: number | null | undefined, now: number): boolean {
  switch (state) {
    case 'ready':
      return true;
    case 'offlineReady':
    case 'expired':
      return withinOfflineWindow(fetchedAt, now);
    default:
      return false;
  }
}

/** The state the interface starts in; never `ready`, since nothing has been asked of the server yet. */
export function initialSessionState(input: {
  hasToken: boolean;
  hasCompany: boolean;
  cachedAt: number | null | undefined;
  now: number;
}): SessionState {
  if (!input.hasToken) return 'loggedOut';
  if (!input.hasCompany) return 'needCompany';
  return withinOfflineWindow(input.cachedAt, input.now) ? 'offlineReady' : 'expired';
}

/** How a failed bootstrap is handled. */
export function bootstrapFailureClass(
  status: number,
  fetchedAt: number | null | undefined,
  now: number,
): 'clearCompany' | 'keepOffline' | 'fail' {
  if (status === 401 || status === 403 || status === 404) return 'clearCompany';
  if ((status === 0 || status === 429 || status >= 500) && withinOfflineWindow(fetchedAt, now)) return 'keepOffline';
  return 'fail';
}

/** The state after an event. */
export function sessionTransition(state: SessionState, event: SessionEvent): SessionState {
  switch (event.kind) {
    case 'loginOk':
      return event.hasCompany ? 'ready' : 'needCompany';
    case 'bootstrapOnline':
      return state === 'loggedOut' ? 'loggedOut' : 'ready';
    case 'bootstrapOffline':
      return state === 'ready' || state === 'offlineReady' ? 'offlineReady' : state;
    case 'unauthorized':
      return state === 'loggedOut' ? 'loggedOut' : 'expired';
    case 'logout':
      return 'loggedOut';
  }
}

/** The refusal of a login by another user while the previous user's tickets are unsent. */
export function loginRefusal(previousUsername: string, nextUsername: string, unsentCount: number): string | null {
  return previousUsername !== nextUsername && unsentCount > 0 ? kLoginRefusalText : null;
}

/** The refusal of a logout while tickets are unsent. */
export function logoutRefusal(unsentCount: number): string | null {
  return unsentCount > 0 ? kLogoutRefusalText : null;
}

/** What choosing a company does to the local data: keep them, wipe them, or refuse with a text. */
export type CompanySwitch = { readonly kind: 'keep' } | { readonly kind: 'clear' } | { readonly kind: 'refuse'; readonly text: string };

export function companySwitchDecision(input: {
  ownerCompanyId: string | null;
  targetCompanyId: string;
  unsentCount: number;
  openCount: number;
}): CompanySwitch {
  if (input.ownerCompanyId !== null && String(input.ownerCompanyId) === String(input.targetCompanyId)) return { kind: 'keep' };
  if (input.unsentCount > 0) return { kind: 'refuse', text: kUnsentSwitchRefusalText };
  if (input.openCount > 0) return { kind: 'refuse', text: kOpenSwitchRefusalText };
  return { kind: 'clear' };
}
