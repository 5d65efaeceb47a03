import { provideHttpClient, withFetch, withInterceptors } from '@angular/common/http';
import { ApplicationConfig, provideAppInitializer, provideBrowserGlobalErrorListeners } from '@angular/core';
import { provideRouter } from '@angular/router';

import { routes } from './app.routes';
import { apiInterceptor } from './cloud/api-interceptor';
import { provideSession } from './session/session';
import { startUp } from './shell/start-up';
import { provideSync } from './sync/sync-providers';

/** Providers of the whole interface; the start-up runs before the first page. */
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
