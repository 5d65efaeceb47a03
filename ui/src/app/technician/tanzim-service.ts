import { Injectable, InjectionToken, OnDestroy, computed, inject, signal } from '@angular/core';

import { AgentClient, AgentHttpError } from '../agent/agent-client';
import { AgentProcess } from '../agent/agent-process';
import { ProfileForm, ProfileKey, TestMode, emptyProfileForm, parseProfileForm, profileForm, testRequest } from './profile-form';
import { kConfigFailed, kDemoNoSave, kNoAnswer, kPortsFailed, kProfileSaved, kSniffFailed } from './texts';

/** One raw frame the agent's reader kept, as "/sniff" lists it. */
export interface SniffedFrame {
  at: string;
  ascii: string;
  hex: string;
  parsed: boolean;
  err: string;
}

/** The agent's answer to "/test-parse". */
export interface TestParseAnswer {
  err: string;
  ok: boolean;
  stable: boolean;
  weightKg: number | null;
}

/** The part of the agent's masked configuration the page shows. */
export interface AgentScaleConfig {
  transport?: string;
  tcpAddr?: string;
  port?: string;
  baud?: number;
  profile?: Record<string, unknown> | null;
}

export interface AgentConfig {
  scale?: AgentScaleConfig | null;
  [key: string]: unknown;
}

/** One-shot timers, behind a token so tests can run them by hand. */
export interface OneShotTimer {
  /** Calls `callback` once after `ms` milliseconds unless the returned function is called first. */
  after(ms: number, callback: () => void): () => void;
}

export const TANZIM_TIMER = new InjectionToken<OneShotTimer>('TanzimTimer', {
  providedIn: 'root',
  factory: () => ({
    after: (ms, callback) => {
      const id = setTimeout(callback, ms);
      return () => clearTimeout(id);
    },
  }),
});

/** The pause before each request for the agent's raw frames. */
export const kSniffPauseMs = 1000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function agentFailure(failure: unknown): string {
  return failure instanceof AgentHttpError ? failure.message : kNoAnswer;
}

/**
 * The technician page's state while it is open: the agent's connection, ports and presets, the
 * profile form, the raw frames sniffed every second, the sample test and the save to the agent.
 * One instance per opening of the page; nothing is kept after it closes.
 */
@Injectable()
export class TanzimService implements OnDestroy {
  private readonly client = inject(AgentClient);
  private readonly agent = inject(AgentProcess);
  private readonly timer = inject(TANZIM_TIMER);

  private readonly configValue = signal<AgentConfig | null>(null);
  private readonly offlineValue = signal(false);
  private readonly portsValue = signal<readonly string[]>([]);
  private readonly portsErrValue = signal('');
  private readonly presetsValue = signal<Record<string, unknown>>({});
  private readonly presetSelValue = signal('');
  private readonly formValue = signal<ProfileForm>({ ...emptyProfileForm });
  private readonly framesValue = signal<readonly SniffedFrame[]>([]);
  private readonly sniffErrValue = signal('');
  private readonly modeValue = signal<TestMode>('text');
  private readonly testInputValue = signal('');
  private readonly testResultValue = signal<TestParseAnswer | null>(null);
  private readonly errorValue = signal('');
  private readonly noticeValue = signal('');
  private readonly busyValue = signal(false);

  readonly config = this.configValue.asReadonly();
  readonly offline = this.offlineValue.asReadonly();
  readonly ports = this.portsValue.asReadonly();
  readonly portsErr = this.portsErrValue.asReadonly();
  readonly presets = this.presetsValue.asReadonly();
  readonly presetNames = computed(() => Object.keys(this.presetsValue()));
  readonly presetSel = this.presetSelValue.asReadonly();
  readonly form = this.formValue.asReadonly();
  /** Newest first. */
  readonly frames = this.framesValue.asReadonly();
  readonly sniffErr = this.sniffErrValue.asReadonly();
  readonly mode = this.modeValue.asReadonly();
  readonly testInput = this.testInputValue.asReadonly();
  readonly testResult = this.testResultValue.asReadonly();
  readonly error = this.errorValue.asReadonly();
  readonly notice = this.noticeValue.asReadonly();
  readonly busy = this.busyValue.asReadonly();
  readonly demo = this.agent.demo;

  private open = false;
  private cancelSniff: (() => void) | null = null;

  /** Loads everything and starts sniffing. */
  start(): void {
    if (this.open) return;
    this.open = true;
    void this.agent.demoKnown();
    void this.reload();
    this.scheduleSniff();
  }

  /** Stops sniffing; answers that arrive later are dropped. */
  stop(): void {
    this.open = false;
    this.cancelSniff?.();
    this.cancelSniff = null;
  }

  ngOnDestroy(): void {
    this.stop();
  }

  /** Reads the configuration, ports and presets again, each answer on its own. */
  async reload(): Promise<void> {
    this.errorValue.set('');
    const config = this.client.get<unknown>('/config').then(
      (answer) => {
        const doc = (isRecord(answer) ? answer : {}) as AgentConfig;
        this.offlineValue.set(false);
        this.configValue.set(doc);
        this.formValue.set(profileForm(isRecord(doc.scale) ? doc.scale['profile'] : null));
        this.presetSelValue.set('');
      },
      () => {
        this.offlineValue.set(true);
        this.configValue.set(null);
        this.errorValue.set(kConfigFailed);
      },
    );
    const ports = this.client.get<unknown>('/ports').then(
      (answer) => {
        const record = isRecord(answer) ? answer : {};
        const list = Array.isArray(record['ports']) ? record['ports'].filter((p): p is string => typeof p === 'string') : [];
        this.portsValue.set(list);
        this.portsErrValue.set(typeof record['err'] === 'string' ? record['err'] : '');
      },
      () => {
        this.portsValue.set([]);
        this.portsErrValue.set(kPortsFailed);
      },
    );
    const presets = this.client.get<unknown>('/presets').then(
      (answer) => {
        const record = isRecord(answer) && isRecord(answer['presets']) ? answer['presets'] : {};
        this.presetsValue.set(record);
      },
      () => undefined,
    );
    await Promise.all([config, ports, presets]);
  }

  /** Edits one field of the form; a chosen preset no longer describes it. */
  setField(key: ProfileKey, value: string): void {
    this.formValue.update((form) => ({ ...form, [key]: value }));
    this.presetSelValue.set('');
  }

  /** Fills the form with a preset of the agent. */
  applyPreset(name: string): void {
    const preset = this.presetsValue()[name];
    if (!isRecord(preset)) {
      this.presetSelValue.set('');
      return;
    }
    this.presetSelValue.set(name);
    const form = profileForm(preset);
    if (form.name === '') form.name = name;
    this.formValue.set(form);
    this.noticeValue.set('');
  }

  setMode(mode: TestMode): void {
    this.modeValue.set(mode);
  }

  setTestInput(text: string): void {
    this.testInputValue.set(text);
  }

  /** Puts a sniffed frame's bytes into the test. */
  useFrame(frame: SniffedFrame): void {
    this.modeValue.set('hex');
    this.testInputValue.set(frame.hex);
  }

  /** Tests the sample against the form's profile, never the agent's current one. */
  async testParse(): Promise<void> {
    if (this.busyValue()) return;
    this.errorValue.set('');
    this.testResultValue.set(null);
    const profile = parseProfileForm(this.formValue());
    if (!profile.ok) return this.errorValue.set(profile.error);
    const body = testRequest(this.testInputValue(), this.modeValue(), profile.value);
    if (!body.ok) return this.errorValue.set(body.error);
    this.busyValue.set(true);
    try {
      const answer = await this.client.post<unknown>('/test-parse', body.value);
      const record = isRecord(answer) ? answer : {};
      this.testResultValue.set({
        err: typeof record['err'] === 'string' ? record['err'] : '',
        ok: record['ok'] === true,
        stable: record['stable'] === true,
        weightKg: typeof record['weightKg'] === 'number' ? record['weightKg'] : null,
      });
    } catch (failure) {
      this.errorValue.set(agentFailure(failure));
    } finally {
      this.busyValue.set(false);
    }
  }

  /** Replaces the agent's profile whole with the form's; refused in demo mode. */
  async save(): Promise<void> {
    if (this.busyValue()) return;
    this.errorValue.set('');
    this.noticeValue.set('');
    if (this.agent.demo()) return this.errorValue.set(kDemoNoSave);
    const profile = parseProfileForm(this.formValue());
    if (!profile.ok) return this.errorValue.set(profile.error);
    this.busyValue.set(true);
    try {
      await this.client.post('/profile', { profile: profile.value });
      this.noticeValue.set(kProfileSaved);
      await this.reload();
    } catch (failure) {
      this.errorValue.set(agentFailure(failure));
    } finally {
      this.busyValue.set(false);
    }
  }

  private scheduleSniff(): void {
    if (!this.open) return;
    this.cancelSniff = this.timer.after(kSniffPauseMs, () => {
      this.cancelSniff = null;
      void this.sniff();
    });
  }

  private async sniff(): Promise<void> {
    try {
      const answer = await this.client.get<unknown>('/sniff');
      if (!this.open) return;
      const list = isRecord(answer) && Array.isArray(answer['frames']) ? answer['frames'] : [];
      this.framesValue.set(list.filter(isRecord).map(frameOf).reverse());
      this.sniffErrValue.set('');
    } catch {
      if (!this.open) return;
      this.sniffErrValue.set(kSniffFailed);
    }
    this.scheduleSniff();
  }
}

function frameOf(record: Record<string, unknown>): SniffedFrame {
  const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '');
  return { at: text('at'), ascii: text('ascii'), hex: text('hex'), parsed: record['parsed'] === true, err: text('err') };
}
