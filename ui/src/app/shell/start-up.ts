import { inject } from '@angular/core';

import { AgentProcess } from '../agent/agent-process';
import { installNativeFetch, isDesktop } from '../platform/platform';
import { Session } from '../session/session';
import { SyncService } from '../sync/sync-service';
import { UpdateService } from '../update/update-service';

/** The steps of the interface's start-up, each one service call. */
export interface StartUpSteps {
  readonly desktop: boolean;
  installNativeFetch(): void;
  startAgent(): Promise<void>;
  startUpdates(): void;
  initSession(): Promise<void>;
  startSync(): void;
}

/**
 * Runs the start-up in its fixed order: inside the desktop program foreign requests leave through
 * native HTTP (the agent's address among them); the agent process manager starts or reuses the
 * device agent and the update service schedules its checks, neither waited for; then the stored
 * login is restored and synchronisation starts. Rejects when restoring the login fails.
 */
export async function runStartUp(steps: StartUpSteps): Promise<void> {
  if (steps.desktop) steps.installNativeFetch();
  void steps.startAgent().catch((error: unknown) => console.error('[shell] agent start failed', error));
  steps.startUpdates();
  await steps.initSession();
  steps.startSync();
}

/**
 * The interface's start-up, run before the first page (creating the session and the sync service
 * starts the session clock and synchronisation's reaction to the session). A failure rejects the
 * interface's bootstrap, which writes it to the console, and no page is shown.
 */
export async function startUp(): Promise<void> {
  const session = inject(Session);
  const sync = inject(SyncService);
  const agent = inject(AgentProcess);
  const updates = inject(UpdateService);
  await runStartUp({
    desktop: isDesktop(),
    installNativeFetch: () => void installNativeFetch(),
    startAgent: () => agent.start(),
    startUpdates: () => updates.start(),
    initSession: () => session.init(),
    startSync: () => sync.start(),
  });
}
