import { ApplicationConfig, provideAppInitializer, provideBrowserGlobalErrorListeners } from '@angular/core';

import { startAgentLink } from './agent/agent-boot';

/** Providers of the whole interface. */
export const appConfig: ApplicationConfig = {
  providers: [provideBrowserGlobalErrorListeners(), provideAppInitializer(startAgentLink)],
};
