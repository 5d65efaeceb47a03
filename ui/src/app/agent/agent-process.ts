import { Injectable, InjectionToken, inject, signal } from '@angular/core';

import { ChildExit, ChildProcess, PLATFORM } from '../platform/platform';
import { formatInteger } from '../shared/format';
import { LocalStore } from '../store/local-store';
import type { RidedurKhodroRow } from '../store/rows';
import { serialQueue } from '../store/serial-queue';
import { AgentClient, AgentHttpError } from './agent-client';
import {
  HardwareSettings,
  agentConfigNameFor,
  buildAgentConfig,
  kAgentListen,
  kDemoDeviceName,
  kRealDeviceName,
  mergeHardwareSettings,
  randomToken,
} from './hardware';
import { LiveRecord } from './live';
import {
  kAgentErrorPrefix,
  kAgentStopped,
  kBlockedMessage,
  kBrowserMessage,
  kDefaultDemoPlate,
  kDemoStartFailed,
  kExitCodePrefix,
  kForeignMessage,
  kLeaveDemoQuestionTail,
  kStartFailedPrefix,
} from './texts';

export type AgentProcessState =
  | 'off'
  | 'browser'
  | 'starting'
  | 'running'
  | 'reused'
  | 'foreign'
  | 'blocked'
  | 'failed';

/** The agent executable shipped beside the desktop program. */
export const kAgentSidecar = 'binaries/kesto-baskool-agent';
export const kSimScaleArgs: readonly string[] = [
  'sim-scale', '-listen', '127.0.0.1:7799', '-format', 'status_kg', '-scenario', 'truck', '-hz', '5',
];
/** Stop requests sent to an agent before waiting for it to end, when one fails on its way. */
export const kStopRequests = 2;
/** Probes while waiting for an agent to stop, and the pause between them. */
export const kStopProbes = 20;
export const kProbePauseMs = 300;
/** Probes while waiting for a started agent to answer under its name (about 15 s). */
export const kStartProbes = 50;

export function agentArgs(path: string): string[] {
  return ['-config', path, 'run'];
}

export function simPlateArgs(token: string, plates: readonly string[]): string[] {
  return ['sim-plate', '-url', 'http://127.0.0.1:7791/plate', '-token', token, '-plates', plates.join(','), '-every', '60s'];
}

/** The window event the desktop program sends instead of closing, while a page listens for it. */
export const kCloseRequested = 'window:close-requested';

/** Waiting, behind a token so tests need not wait. */
export interface ProcessTiming {
  sleep(ms: number): Promise<void>;
}

export const PROCESS_TIMING = new InjectionToken<ProcessTiming>('ProcessTiming', {
  providedIn: 'root',
  factory: () => ({ sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)) }),
});

export type AgentIdentity = 'none' | 'ours' | 'other-mode' | 'foreign';

/** Whose agent answered: none, the interface's own for this mode or the other, or another's. */
export function agentIdentity(live: LiveRecord | null, demo: boolean): AgentIdentity {
  if (live === null) return 'none';
  if (live.deviceName === (demo ? kDemoDeviceName : kRealDeviceName)) return 'ours';
  if (live.deviceName === (demo ? kRealDeviceName : kDemoDeviceName)) return 'other-mode';
  return 'foreign';
}

export type StartDecision = 'spawn' | 'reuse' | 'restart' | 'reuse-foreign';

export function startDecision(identity: AgentIdentity, same: boolean): StartDecision {
  switch (identity) {
    case 'none':
      return 'spawn';
    case 'ours':
      return same ? 'reuse' : 'restart';
    case 'other-mode':
      return 'restart';
    default:
      return 'reuse-foreign';
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Whether the agent's file already holds the wanted document: every key of the wanted document holds
 * an equal value (keys the agent adds when it rewrites its file are not compared), and the plate's
 * vendor agrees, an absent or empty one counting as "auto", since the interface leaves that key out
 * for "auto" while the agent's file may still name a vendor chosen before.
 */
export function sameConfig(wanted: unknown, existing: unknown): boolean {
  if (!equalForWanted(wanted, existing)) return false;
  if (!isRecord(wanted) || !isRecord(existing)) return true;
  const vendor = (doc: Record<string, unknown>): unknown => {
    const plate = doc['plate'];
    const value = isRecord(plate) ? plate['vendor'] : undefined;
    return value === undefined || value === null || value === '' ? 'auto' : value;
  };
  return vendor(wanted) === vendor(existing);
}

function equalForWanted(wanted: unknown, existing: unknown): boolean {
  if (Array.isArray(wanted)) return Array.isArray(existing) && JSON.stringify(wanted) === JSON.stringify(existing);
  if (isRecord(wanted)) {
    if (!isRecord(existing)) return false;
    return Object.keys(wanted).every((key) => equalForWanted(wanted[key], existing[key]));
  }
  return wanted === existing;
}

/** The plates the camera simulator sends: the first two usable vehicle plates, or the default one. */
export function demoPlates(rows: readonly Pick<RidedurKhodroRow, 'plaque'>[]): string[] {
  const plates = rows
    .map((row) => (typeof row.plaque === 'string' ? row.plaque.trim() : ''))
    .filter((plate) => plate !== '' && !plate.includes(','))
    .slice(0, 2);
  return plates.length > 0 ? plates : [kDefaultDemoPlate];
}

/** The question asked before demo tickets are removed, or null when there are none. */
export function leaveDemoQuestion(count: number): string | null {
  return count <= 0 ? null : `${formatInteger(count)} ${kLeaveDemoQuestionTail}`;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Where a push receiver listening on `listen` can be reached from this computer. */
function loopbackFor(listen: string): string | null {
  const colon = listen.lastIndexOf(':');
  if (colon < 0) return null;
  const host = listen.slice(0, colon);
  const port = listen.slice(colon + 1);
  if (host === '' || host === '0.0.0.0' || host === 'localhost') return `127.0.0.1:${port}`;
  if (host === '[::]') return `[::1]:${port}`;
  return listen;
}

function pushListen(doc: unknown): string | null {
  if (!isRecord(doc) || !isRecord(doc['plate'])) return null;
  const plate = doc['plate'];
  return plate['mode'] === 'push' && typeof plate['listen'] === 'string' ? loopbackFor(plate['listen'].trim()) : null;
}

/**
 * Keeps a device agent serving the weighbridge while the desktop program runs: writes its
 * configuration file, reuses, restarts or starts it (with the simulators in demo mode), and holds
 * the demo flag. Starts, stops, restarts and demo entry run one at a time.
 */
@Injectable({ providedIn: 'root' })
export class AgentProcess {
  private readonly platform = inject(PLATFORM);
  private readonly store = inject(LocalStore);
  private readonly client = inject(AgentClient);
  private readonly timing = inject(PROCESS_TIMING);
  private readonly queue = serialQueue();

  private agentChild: ChildProcess | null = null;
  private sims: ChildProcess[] = [];
  private gen = 0;
  private closeHooked = false;
  private demoLoad: Promise<boolean> | null = null;

  private readonly stateValue = signal<AgentProcessState>('off');
  private readonly messageValue = signal('');
  private readonly demoValue = signal(false);

  readonly state = this.stateValue.asReadonly();
  readonly message = this.messageValue.asReadonly();
  /** Whether demo mode is on; known once `demoKnown` has resolved. */
  readonly demo = this.demoValue.asReadonly();

  /**
   * Resolves once the demo flag has been read from the local database (read once, at the first call).
   * The ticket workflow and the pages wait for it before they touch a ticket table.
   */
  demoKnown(): Promise<boolean> {
    this.demoLoad ??= this.store.getDemoMode().then(
      (on) => {
        this.demoValue.set(on);
        return on;
      },
      () => false,
    );
    return this.demoLoad;
  }

  /** Reads the demo flag and starts the agent of that mode. Called once at boot, without waiting. */
  start(): Promise<void> {
    return this.queue(async () => {
      await this.demoKnown();
      await this.startNow(this.demoValue());
    });
  }

  stop(): Promise<void> {
    return this.queue(() => this.stopNow());
  }

  restart(): Promise<void> {
    return this.queue(async () => {
      await this.stopNow();
      await this.startNow(this.demoValue());
    });
  }

  /** The stored hardware settings over the defaults. */
  async hardwareSettings(): Promise<HardwareSettings> {
    return mergeHardwareSettings(await this.store.getHardwareSettings());
  }

  /**
   * Stores the settings and restarts the agent with them. Choosing another frame preset marks the
   * settings so that the next write of the agent's file drops the profile the agent saved in it.
   */
  async saveHardwareSettings(settings: HardwareSettings): Promise<void> {
    const current = await this.hardwareSettings();
    const profileChanged = current.profileChanged || settings.profileName !== current.profileName;
    await this.store.setHardwareSettings({ ...settings, profileChanged });
    await this.restart();
  }

  /** Enters demo mode; null on success, else the message to show. */
  enterDemo(): Promise<string | null> {
    return this.queue(async () => {
      await this.demoKnown();
      if (this.demoValue()) return null;
      await this.stopNow();
      await this.startNow(true);
      const state = this.stateValue();
      if (state === 'running' || state === 'reused' || state === 'foreign') {
        await this.store.setDemoMode(true);
        this.demoValue.set(true);
        return null;
      }
      const message = this.messageValue() || kDemoStartFailed;
      await this.stopNow();
      await this.startNow(false);
      return message;
    });
  }

  /**
   * Leaves demo mode, first asking whether the demo tickets may go when there are any; true when demo
   * mode was left.
   */
  async leaveDemo(confirm: (question: string) => Promise<boolean>): Promise<boolean> {
    const count = await this.store.countDemoBarname();
    const question = leaveDemoQuestion(count);
    if (question !== null) {
      if (!(await confirm(question))) return false;
      await this.store.clearDemoBarname();
    }
    await this.store.setDemoMode(false);
    this.demoValue.set(false);
    await this.restart();
    if (this.platform.desktop) {
      await this.platform.invoke('agent_config_remove', { name: 'demo' }).catch(() => undefined);
    }
    return true;
  }

  private setState(state: AgentProcessState, message = ''): void {
    // Written to the console too: the desktop program's log is where a technician looks first.
    if (state !== this.stateValue() || message !== this.messageValue()) console.info(`[agent] ${state} ${message}`.trim());
    this.stateValue.set(state);
    this.messageValue.set(message);
  }

  private async startNow(demo: boolean): Promise<void> {
    if (!this.platform.desktop) {
      this.setState('browser', kBrowserMessage);
      return;
    }
    if (this.agentChild !== null) return;
    await this.killAll();
    await this.hookWindowClose();
    this.setState('starting');
    try {
      const name = agentConfigNameFor(demo);
      const existing = await this.configRead(name);
      const token = demo ? randomToken() : undefined;
      const settings = await this.hardwareSettings();
      const profileChanged = !demo && settings.profileChanged;
      const wanted = buildAgentConfig(settings, demo, { demoToken: token, existing, profileChanged });
      const identity = agentIdentity(await this.client.probe(), demo);
      const decision = startDecision(identity, sameConfig(wanted, existing) && !profileChanged);
      if (decision === 'reuse-foreign') {
        this.setState('foreign', kForeignMessage);
        return;
      }
      if (decision === 'reuse') {
        this.setState('reused');
        return;
      }
      if (decision === 'restart' && !(await this.shutdownRunningAgent([wanted, existing]))) {
        this.setState('blocked', kBlockedMessage);
        return;
      }
      const path = await this.platform.invoke<string>('agent_config_write', {
        name,
        json: JSON.stringify(wanted, null, 2),
      });
      if (profileChanged) await this.store.setHardwareSettings({ ...settings, profileChanged: false });
      const gen = this.gen;
      await this.spawn(agentArgs(path), true);
      if (demo && token !== undefined && this.stateValue() === 'starting') {
        const plates = demoPlates(await this.store.firstRidedurKhodro(10));
        await this.spawn(kSimScaleArgs, false);
        await this.spawn(simPlateArgs(token, plates), false);
      }
      await this.waitAgentUp(demo ? kDemoDeviceName : kRealDeviceName, gen);
    } catch (error) {
      await this.killAll();
      this.setState('failed', kStartFailedPrefix + errorText(error));
    }
  }

  /**
   * "running" only once the started agent answers under its own name; a child that ends first has
   * already set "failed" with its last error line.
   */
  private async waitAgentUp(deviceName: string, gen: number): Promise<void> {
    for (let i = 0; i < kStartProbes; i++) {
      if (gen !== this.gen || this.stateValue() !== 'starting') return;
      const live = await this.client.probe();
      if (gen !== this.gen || this.stateValue() !== 'starting') return;
      if (live?.deviceName === deviceName) {
        this.setState('running');
        return;
      }
      await this.timing.sleep(kProbePauseMs);
    }
    if (gen !== this.gen || this.stateValue() !== 'starting') return;
    throw new Error(`the agent did not answer on ${kAgentListen}`);
  }

  private async configRead(name: string): Promise<unknown> {
    try {
      const text = await this.platform.invoke<string | null>('agent_config_read', { name });
      return typeof text === 'string' ? (JSON.parse(text) as unknown) : null;
    } catch {
      return null;
    }
  }

  private async stopNow(): Promise<void> {
    const held = this.agentChild !== null;
    await this.killAll();
    if (held) await this.waitAgentGone([]);
    if (this.stateValue() !== 'browser') this.setState('off');
  }

  /**
   * Asks the running agent to stop and waits until it has. An agent that refuses (it answers with an
   * error status) is left running. A request that fails on its way (sent on a kept-alive connection
   * as the agent closed it, or answered after its time-out) is sent once more, and whether the agent
   * then stops is what counts: the failed request may have reached it.
   */
  private async shutdownRunningAgent(docs: unknown[]): Promise<boolean> {
    for (let attempt = 1; attempt <= kStopRequests; attempt++) {
      try {
        await this.client.post('/shutdown', {});
        break;
      } catch (error) {
        console.warn(`[agent] stop request ${attempt} failed: ${errorText(error)}`);
        if (error instanceof AgentHttpError) return false;
      }
    }
    const gone = await this.waitAgentGone(docs);
    if (!gone) console.warn('[agent] the old agent or its push receiver still answers');
    return gone;
  }

  /**
   * Waits until "/live" stops answering and the push receivers of the given documents no longer
   * accept connections, so a new agent can bind the same ports.
   */
  private async waitAgentGone(docs: unknown[]): Promise<boolean> {
    const receivers = [...new Set(docs.map(pushListen).filter((a): a is string => a !== null))];
    for (let i = 0; i < kStopProbes; i++) {
      if ((await this.client.probe()) === null) {
        const held = await Promise.all(receivers.map((address) => this.client.answers(address)));
        if (!held.includes(true)) return true;
      }
      await this.timing.sleep(kProbePauseMs);
    }
    return false;
  }

  private async killAll(): Promise<void> {
    this.gen++;
    const children = [...(this.agentChild ? [this.agentChild] : []), ...this.sims];
    this.agentChild = null;
    this.sims = [];
    await Promise.all(children.map((child) => child.kill().catch(() => undefined)));
  }

  private async spawn(args: readonly string[], isAgent: boolean): Promise<void> {
    const gen = this.gen;
    let lastLine = '';
    let ended = false;
    let handle: ChildProcess | null = null;
    const child = await this.platform.spawn(kAgentSidecar, args, {
      onStderr: (line) => {
        const trimmed = line.trim();
        if (trimmed !== '') lastLine = trimmed;
      },
      onClose: (exit: ChildExit) => {
        ended = true;
        if (gen !== this.gen) return;
        if (!isAgent) {
          this.sims = this.sims.filter((sim) => sim !== handle);
          return;
        }
        this.agentChild = null;
        void this.killAll();
        let message = kAgentStopped;
        if (lastLine !== '') message += ': ' + lastLine;
        else if (exit.code !== null) message += kExitCodePrefix + String(exit.code) + ')';
        this.setState('failed', message);
      },
      onError: (text) => {
        if (isAgent && gen === this.gen) this.setState('failed', kAgentErrorPrefix + text);
      },
    });
    handle = child;
    if (ended) return;
    if (gen !== this.gen) {
      await child.kill().catch(() => undefined);
      return;
    }
    if (isAgent) this.agentChild = child;
    else this.sims.push(child);
  }

  /** Kills the children when the main window is asked to close, then lets it close. */
  private async hookWindowClose(): Promise<void> {
    if (this.closeHooked) return;
    this.closeHooked = true;
    try {
      await this.platform.listen(kCloseRequested, () => {
        void this.killAll()
          .catch(() => undefined)
          .then(() => this.platform.invoke('plugin:window|destroy'))
          .catch(() => undefined);
      });
    } catch {
      this.closeHooked = false;
    }
  }
}
