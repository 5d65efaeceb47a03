import type { SessionState } from '../session/session-rules';
import { SettingsAccess, lockedNote, settingsAccess } from './settings-access';
import { kLockedLoggedOut, kLockedNoPermission } from './texts';

describe('settingsAccess', () => {
  const loggedOut: SettingsAccess = { server: true, hardware: 'loggedOut', printers: 'loggedOut', demo: 'loggedOut', theme: 'usable', version: 'usable' };
  const device: SettingsAccess = { server: false, hardware: 'usable', printers: 'usable', demo: 'usable', theme: 'usable', version: 'usable' };
  const noDevice: SettingsAccess = { ...device, hardware: 'noPermission', demo: 'noPermission' };
  const cases: [string, SessionState, boolean, SettingsAccess][] = [
    ['logged out, whatever the cached permissions say', 'loggedOut', true, loggedOut],
    ['logged out without permissions', 'loggedOut', false, loggedOut],
    ['ready with the device permission', 'ready', true, device],
    ['ready without the device permission', 'ready', false, noDevice],
    ['offline with the device permission', 'offlineReady', true, device],
    ['expired without the device permission', 'expired', false, noDevice],
    ['logged in before a company is chosen', 'needCompany', false, noDevice],
  ];
  it.each(cases)('%s', (_name, state, tanzimDastgah, expected) => {
    expect(settingsAccess(state, { tanzimDastgah })).toEqual(expected);
  });

  it('names the reason a card is locked', () => {
    expect(lockedNote('usable')).toBe('');
    expect(lockedNote('loggedOut')).toBe(kLockedLoggedOut);
    expect(lockedNote('noPermission')).toBe(kLockedNoPermission);
  });
});
