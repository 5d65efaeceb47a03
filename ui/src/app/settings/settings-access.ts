import type { Permissions } from '../cloud/api-types';
import type { SessionState } from '../session/session-rules';
import { kLockedLoggedOut, kLockedNoPermission } from './texts';

/** Whether a card of the settings page can be used, or why it is locked. */
export type CardAccess = 'usable' | 'loggedOut' | 'noPermission';

/** The settings page's cards that depend on the session. */
export interface SettingsAccess {
  /** The server address can be changed only while logged out. */
  readonly server: boolean;
  readonly hardware: CardAccess;
  readonly printers: CardAccess;
  readonly demo: CardAccess;
  readonly theme: CardAccess;
  readonly version: CardAccess;
}

/**
 * Which cards are usable for a session: logged out, only the server, the look and the version; logged
 * in, the printers too, and the scale and demo cards only with the device settings permission.
 */
export function settingsAccess(state: SessionState, can: Pick<Permissions, 'tanzimDastgah'>): SettingsAccess {
  if (state === 'loggedOut') {
    return { server: true, hardware: 'loggedOut', printers: 'loggedOut', demo: 'loggedOut', theme: 'usable', version: 'usable' };
  }
  const device: CardAccess = can.tanzimDastgah ? 'usable' : 'noPermission';
  return { server: false, hardware: device, printers: 'usable', demo: device, theme: 'usable', version: 'usable' };
}

/** The note a locked card shows instead of its fields; empty for a usable card. */
export function lockedNote(access: CardAccess): string {
  if (access === 'loggedOut') return kLockedLoggedOut;
  if (access === 'noPermission') return kLockedNoPermission;
  return '';
}
