import type { AgentProcessState } from '../agent/agent-process';
import type { SessionState } from '../session/session-rules';
import { kCompanySeparator, kNavHelp, kNavRidedur, kNavSettings, kNavTechnician, kNewVersionPrefix } from './texts';

/** One link of the header's navigation; `exact` marks it active only on its own address. */
export interface NavLink {
  readonly path: string;
  readonly label: string;
  readonly exact: boolean;
}

/**
 * The header's links: the workspace and, with the device permission, the technician page while the
 * session can be worked with; the settings and help pages always.
 */
export function navLinks(canUse: boolean, tanzimDastgah: boolean): NavLink[] {
  const links: NavLink[] = [];
  if (canUse) {
    links.push({ path: '/ridedur', label: kNavRidedur, exact: true });
    if (tanzimDastgah) links.push({ path: '/ridedur/tanzim', label: kNavTechnician, exact: true });
  }
  links.push({ path: '/settings', label: kNavSettings, exact: false });
  links.push({ path: '/help', label: kNavHelp, exact: false });
  return links;
}

/** The operator line of the header: the user, then the company when there is one. */
export function operatorLine(userName: string, companyName: string): string {
  return companyName === '' ? userName : userName + kCompanySeparator + companyName;
}

/** The update badge's text while a newer version is known, else null. */
export function updateBadge(available: string | null | undefined): string | null {
  return available ? `${kNewVersionPrefix} ${available}` : null;
}

/** Whether the agent alert shows the agent process manager's message. */
export function agentAlertShown(state: AgentProcessState): boolean {
  return state === 'failed' || state === 'blocked';
}

/** An offline or expired login whose seven-day window has closed goes back to the login page. */
export function sendsToLogin(state: SessionState, canUse: boolean): boolean {
  return (state === 'expired' || state === 'offlineReady') && !canUse;
}
