import { provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { ApplicationConfig, inject, provideAppInitializer, provideBrowserGlobalErrorListeners } from '@angular/core';
import { provideRouter } from '@angular/router';

import { AgentProcess } from './agent/agent-process';
import { routes } from './app.routes';
import { apiInterceptor } from './cloud/api-interceptor';
import { installNativeFetch, isDesktop } from './platform/platform';
import { Session, provideSession } from './session/session';
import { provideSync } from './sync/sync-providers';
import { SyncService } from './sync/sync-service';

/**
 * Start-up, before the first page: inside the desktop program foreign requests leave through native
 * HTTP (the agent's address among them); the agent process manager starts or reuses the device agent
 * without being waited for; then the stored login is restored and
 * synchronisation with the server starts.
 */
async function startUp(): Promise<void> {
  const session = inject(Session);
  const agent = inject(AgentProcess);
  const sync = inject(SyncService);
  if (isDesktop()) installNativeFetch();
  void agent.start();
  await session.init();
  sync.start();
}

/** Providers of the whole interface. */
export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    provideHttpClient(withFetch(), withInterceptors([apiInterceptor])),
    provideRouter(routes),
    provideSession(),
    provideSync(),
    provideAppInitializer(startUp),
  ],
};
