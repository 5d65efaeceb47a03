// Stand-ins for synchronisation's outside views, for tests of the areas that queue tickets but
// never reach a server.

import { Provider } from '@angular/core';

import { SYNC_NETWORK, SYNC_SERVER, SYNC_SESSION } from '../app/sync/sync-ports';

/** Synchronisation logged out, with no network and a server that never answers. */
export function provideOfflineSync(): Provider[] {
  return [
    { provide: SYNC_SESSION, useValue: { state: () => 'loggedOut', companyId: () => null } },
    { provide: SYNC_NETWORK, useValue: { online: () => false, onOnline: () => () => undefined } },
    {
      provide: SYNC_SERVER,
      useValue: {
        pull: () => Promise.reject(new Error('no server in this test')),
        push: () => Promise.reject(new Error('no server in this test')),
      },
    },
  ];
}
