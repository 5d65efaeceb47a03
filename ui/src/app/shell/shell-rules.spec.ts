import type { AgentProcessState } from '../agent/agent-process';
import type { SessionState } from '../session/session-rules';
import { agentAlertShown, navLinks, operatorLine, sendsToLogin, updateBadge } from './shell-rules';
import { kCompanySeparator, kNavHelp, kNavRidedur, kNavSettings, kNavTechnician, kNewVersionPrefix } from './texts';

describe('navLinks', () => {
  const cases: { name: string; canUse: boolean; tanzim: boolean; paths: string[] }[] = [
    { name: 'usable with the device permission', canUse: true, tanzim: true, paths: ['/ridedur', '/ridedur/tanzim', '/settings', '/help'] },
    { name: 'usable without the device permission', canUse: true, tanzim: false, paths: ['/ridedur', '/settings', '/help'] },
    // needCompany, or a closed offline window: neither the workspace nor the technician page.
    { name: 'not usable, permission held', canUse: false, tanzim: true, paths: ['/settings', '/help'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(navLinks(c.canUse, c.tanzim).map((l) => l.path)).toEqual(c.paths);
    });
  }

  it('labels the links and marks the workspace active only on its own address', () => {
    const links = navLinks(true, true);
    expect(links.map((l) => l.label)).toEqual([kNavRidedur, kNavTechnician, kNavSettings, kNavHelp]);
    expect(links[0].exact).toBe(true);
  });
});

describe('header texts', () => {
  it('joins the company to the user only when there is one', () => {
    expect(operatorLine('Ali', 'Kesto')).toBe('Ali' + kCompanySeparator + 'Kesto');
    expect(operatorLine('Ali', '')).toBe('Ali');
  });

  it('shows the update badge only while a version is known', () => {
    expect(updateBadge('0.2.0')).toBe(`${kNewVersionPrefix} 0.2.0`);
    expect(updateBadge(null)).toBeNull();
    expect(updateBadge('')).toBeNull();
  });
});

describe('agentAlertShown', () => {
  const all: AgentProcessState[] = ['off', 'browser', 'starting', 'running', 'reused', 'foreign', 'blocked', 'failed'];
  it('shows the message for a failed or blocked agent only', () => {
    expect(all.filter(agentAlertShown)).toEqual(['blocked', 'failed']);
  });
});

describe('sendsToLogin', () => {
  const cases: { state: SessionState; canUse: boolean; send: boolean }[] = [
    { state: 'expired', canUse: false, send: true },
    { state: 'offlineReady', canUse: false, send: true },
    { state: 'expired', canUse: true, send: false },
    { state: 'offlineReady', canUse: true, send: false },
    // The guards, not the redirect, keep these off the workspace.
    { state: 'needCompany', canUse: false, send: false },
    { state: 'loggedOut', canUse: false, send: false },
    { state: 'ready', canUse: true, send: false },
  ];
  for (const c of cases) {
    it(`${c.state} with canUse ${c.canUse}`, () => {
      expect(sendsToLogin(c.state, c.canUse)).toBe(c.send);
    });
  }
});
