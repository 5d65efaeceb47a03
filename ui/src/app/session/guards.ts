import { inject } from '@angular/core';
import { CanActivateFn, Router } from '@angular/router';

import { Session } from './session';

/** The workspace: open while the session can be worked with; else the company or login page. */
export const canUseGuard: CanActivateFn = () => {
  const session = inject(Session);
  if (session.canUse()) return true;
  return inject(Router).parseUrl(session.state() === 'needCompany' ? '/company' : '/login');
};

/** The company page: open while a token is held and the operator has not logged out. */
export const hasTokenGuard: CanActivateFn = () => {
  const session = inject(Session);
  if (session.token() !== null && session.state() !== 'loggedOut') return true;
  return inject(Router).parseUrl('/login');
};

/** The technician page: open with the device settings permission; else the workspace. */
export const tanzimDastgahGuard: CanActivateFn = () => {
  if (inject(Session).can().tanzimDastgah) return true;
  return inject(Router).parseUrl('/ridedur');
};
