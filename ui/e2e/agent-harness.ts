// Test page script: the interface's agent client in Chromium against a real agent, on the address the
// suite gives. Never part of the production build.
import { Injector } from '@angular/core';

import { AGENT_ENV, AgentClient, AgentHttpError, realAgentEnv } from '../src/app/agent/agent-client';
import { PlateEvent, readingRule } from '../src/app/agent/live';

let client: AgentClient | null = null;
const events: PlateEvent[] = [];

const harness = {
  /** Starts polling the agent at `baseUrl`, collecting plate events. */
  start(baseUrl: string): void {
    const injector = Injector.create({
      providers: [
        { provide: AGENT_ENV, useValue: { ...realAgentEnv(), baseUrl } },
        // A factory, so the page needs no run-time template compiler (which the policy would refuse).
        { provide: AgentClient, useFactory: () => new AgentClient() },
      ],
    });
    client = injector.get(AgentClient);
    client.plateEvents.subscribe((event) => events.push(event));
    client.start();
  },

  /** What the weighing page would see now. */
  snapshot() {
    const live = client?.live() ?? null;
    return { online: client?.online() ?? false, live, reading: readingRule(live, new Date()), events: [...events] };
  },

  /** A POST as the technician page makes it; the error's status and text when the agent refuses. */
  async post(path: string, value: unknown) {
    try {
      return { ok: await client!.post(path, value) };
    } catch (e) {
      return e instanceof AgentHttpError ? { status: e.status, message: e.message } : { error: String(e) };
    }
  },

  stop(): void {
    client?.stop();
  },
};

(window as unknown as { agentHarness: typeof harness }).agentHarness = harness;
document.body.dataset['ready'] = 'true';
