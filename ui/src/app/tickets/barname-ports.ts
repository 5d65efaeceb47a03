// What the ticket service reads from outside the ticket area: the login state, the demo flag,
// the live weight, the clock and a source of random UUIDs. Each is a narrow view behind its own
// token, so the session, the agent process manager and the agent client provide them.

import { InjectionToken, inject } from '@angular/core';

import { AgentClient } from '../agent/agent-client';
import { AgentProcess } from '../agent/agent-process';
import { readingRule } from '../agent/live';

import { Permissions, noPermissions } from '../cloud/api-types';
import type { Result } from '../shared/result';
import type { WeightReading } from './barname-context';

/** The permission set of the server's bootstrap answer, as the session reads it. */
export type Can = Permissions;

export { noPermissions };

/** The part of the bootstrap answer the ticket service reads: the logged-in operator. */
export interface BootstrapUser {
  user?: { id?: string | null; name?: string | null } | null;
}

/** The login state as the ticket service reads it (the session's `data` and `can`). */
export interface BarnameSession {
  data(): BootstrapUser | null;
  can(): Can;
}

/** The login state; the session provides it with its own `data` and `can` (`useExisting`). */
export const BARNAME_SESSION = new InjectionToken<BarnameSession>('BarnameSession');

/** The demo flag of the agent process manager: true while demo work runs on the demo table. */
export interface DemoFlag {
  /** Resolves once the stored flag has been read; `demo` is meaningful only after it. */
  demoKnown(): Promise<unknown>;
  demo(): boolean;
}

/** The demo flag: the agent process manager's own `demoKnown` and `demo`. */
export const BARNAME_DEMO_FLAG = new InjectionToken<DemoFlag>('BarnameDemoFlag', {
  providedIn: 'root',
  factory: () => inject(AgentProcess),
});

/**
 * The reading rule over the agent client's latest live record at the current time: a stable
 * reading, or the reason the operator sees.
 */
export interface LiveWeight {
  reading(): Result<WeightReading>;
}

/** The live weight: `readingRule` over the agent client's `live()` at the current time. */
export const BARNAME_LIVE_WEIGHT = new InjectionToken<LiveWeight>('BarnameLiveWeight', {
  providedIn: 'root',
  factory: () => {
    const agent = inject(AgentClient);
    return { reading: () => readingRule(agent.live(), Date.now()) };
  },
});

/** The current time, in milliseconds since the epoch. */
export interface Clock {
  now(): number;
}

/** The wall clock; tests give a fake one. */
export const BARNAME_CLOCK = new InjectionToken<Clock>('BarnameClock', {
  providedIn: 'root',
  factory: () => ({ now: () => Date.now() }),
});

/** A source of random version-4 UUIDs; tests give a counting one. */
export const BARNAME_UUID = new InjectionToken<() => string>('BarnameUuid', {
  providedIn: 'root',
  factory: () => () => globalThis.crypto.randomUUID(),
});
