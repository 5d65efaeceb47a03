import { ApplicationConfig, provideBrowserGlobalErrorListeners } from '@angular/core';

/** Providers of the whole interface. */
export const appConfig: ApplicationConfig = {
  providers: [provideBrowserGlobalErrorListeners()],
};
