import { inject } from '@angular/core';

import { PLATFORM, installNativeFetch } from '../platform/platform';
import { AgentProcess } from './agent-process';

/**
 * Start-up of the agent link: inside the desktop program every request to another origin leaves
 * through the native HTTP facility (the agent's address among them), then the agent process manager
 * starts or reuses the device agent without being waited for.
 */
export function startAgentLink(): void {
  if (inject(PLATFORM).desktop) installNativeFetch();
  void inject(AgentProcess).start();
}
