import { Provider } from '@angular/core';

import { ApiClient } from '../cloud/api-client';
import { Session } from '../session/session';
import { SYNC_SERVER, SYNC_SESSION } from './sync-ports';

/** Synchronisation over the interface's session and cloud client. */
export function provideSync(): Provider[] {
  return [
    { provide: SYNC_SESSION, useExisting: Session },
    { provide: SYNC_SERVER, useExisting: ApiClient },
  ];
}
