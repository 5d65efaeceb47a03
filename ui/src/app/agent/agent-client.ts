import { Injectable, InjectionToken, Provider, inject, signal } from '@angular/core';
import { Observable, Subject } from 'rxjs';

import {
  LiveRecord,
  PlateEvent,
  PlateTracker,
  initialPlateTracker,
  liveFingerprint,
  parseLive,
  shownFingerprint,
  trackPlate,
} from './live';

/** What the agent client needs from outside the page: where the agent is, a fetch and a clock. */
export interface AgentEnv {
  readonly baseUrl: string;
  fetch(input: string, init: RequestInit): Promise<Response>;
  /** The interface clock in milliseconds. */
  nowMs(): number;
}

export const kAgentBaseUrl = 'http://127.0.0.1:7790';

/**
 * The page's own fetch, looked up at each call: inside the desktop program start-up replaces it with
 * one that sends requests to other origins through the native HTTP facility.
 */
export function realAgentEnv(): AgentEnv {
  return {
    baseUrl: kAgentBaseUrl,
    fetch: (input, init) => globalThis.fetch(input, init),
    nowMs: () => Date.now(),
  };
}

export const AGENT_ENV = new InjectionToken<AgentEnv>('AgentEnv', { providedIn: 'root', factory: realAgentEnv });

/** Provides an agent environment for tests (a fetch of the test's own and its clock). */
export function provideAgentEnv(env: Partial<AgentEnv>): Provider {
  return { provide: AGENT_ENV, useValue: { ...realAgentEnv(), ...env } };
}

export const kLiveTimeoutMs = 1000;
export const kRequestTimeoutMs = 3000;
export const kPollAfterAnswerMs = 250;
export const kPollAfterFailureMs = 1000;

/** An answer of the agent with a status outside 200-299. */
export class AgentHttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'AgentHttpError';
  }
}

/**
 * The interface's one link to the device agent: requests with fixed time-outs, "/live" polling while
 * the weighing page is open, the published live record and online flag, and plate events.
 */
@Injectable({ providedIn: 'root' })
export class AgentClient {
  private readonly env = inject(AGENT_ENV);
  private readonly liveRecord = signal<LiveRecord | null>(null);
  private readonly shownRecord = signal<LiveRecord | null>(null);
  private readonly onlineFlag = signal(false);
  private readonly plates = new Subject<PlateEvent>();
  private tracker: PlateTracker = initialPlateTracker;
  private fingerprint = 'null';
  private shownPrint = 'null';

  // The poller: one request at a time; a generation number makes late answers harmless.
  private running = false;
  private generation = 0;
  private abort: AbortController | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** The last published live record, or null. */
  readonly live = this.liveRecord.asReadonly();
  /**
   * The live record as the pages draw it: renewed only when `shownFingerprint` changes, so that a
   * steady weight read again and again (a new `lastAt` at every answer) leaves the pages idle.
   * Whatever is taken from the reading itself (its time) is read from `live`.
   */
  readonly shown = this.shownRecord.asReadonly();
  /** Whether the last published answer was a valid live record. */
  readonly online = this.onlineFlag.asReadonly();
  /** A plate event each time the agent's plate sequence number grows. */
  readonly plateEvents: Observable<PlateEvent> = this.plates.asObservable();

  /** Learns plate sequences afresh and starts polling (while polling runs, only the tracker is reset). */
  start(): void {
    this.tracker = initialPlateTracker;
    if (this.running) return;
    this.running = true;
    const generation = ++this.generation;
    this.abort = new AbortController();
    void this.tick(generation, this.abort.signal);
  }

  /** Stops polling and publishes that no record is present. */
  stop(): void {
    if (this.running) {
      this.running = false;
      this.generation++;
      this.abort?.abort();
      this.abort = null;
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
    }
    this.publish(null);
  }

  /** One "/live" request; null for any failure or an answer of the wrong shape. Never throws. */
  async probe(): Promise<LiveRecord | null> {
    try {
      return parseLive(await this.request('GET', '/live', undefined, kLiveTimeoutMs));
    } catch {
      return null;
    }
  }

  /** A GET of the agent; rejects with `AgentHttpError` or the transport's error. */
  get<T = unknown>(path: string): Promise<T> {
    return this.request('GET', path, undefined, kRequestTimeoutMs) as Promise<T>;
  }

  /** A POST of a JSON value to the agent; rejects as `get` does. */
  post<T = unknown>(path: string, value: unknown): Promise<T> {
    return this.request('POST', path, value, kRequestTimeoutMs) as Promise<T>;
  }

  /**
   * Whether anything accepts an HTTP request on a loopback address ("host:port"), whatever it answers;
   * false when the connection fails or nothing answers within 1,000 ms.
   */
  async answers(address: string): Promise<boolean> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), kLiveTimeoutMs);
    try {
      const response = await this.env.fetch(`http://${address}/`, { method: 'GET', signal: controller.signal });
      await response.arrayBuffer().catch(() => undefined);
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  private async tick(generation: number, signal: AbortSignal): Promise<void> {
    let record: LiveRecord | null = null;
    try {
      record = parseLive(await this.request('GET', '/live', undefined, kLiveTimeoutMs, signal));
    } catch {
      record = null;
    }
    if (generation !== this.generation) return;
    this.publish(record);
    this.timer = setTimeout(
      () => {
        this.timer = null;
        if (generation === this.generation) void this.tick(generation, signal);
      },
      record === null ? kPollAfterFailureMs : kPollAfterAnswerMs,
    );
  }

  private publish(record: LiveRecord | null): void {
    if (record !== null) {
      const { tracker, event } = trackPlate(this.tracker, record, this.env.nowMs());
      this.tracker = tracker;
      if (event !== null) this.plates.next(event);
    }
    const fingerprint = liveFingerprint(record);
    if (fingerprint === this.fingerprint && this.onlineFlag() === (record !== null)) return;
    this.fingerprint = fingerprint;
    this.liveRecord.set(record);
    const shown = shownFingerprint(record);
    if (shown !== this.shownPrint || this.onlineFlag() !== (record !== null)) {
      this.shownPrint = shown;
      this.shownRecord.set(record);
    }
    this.onlineFlag.set(record !== null);
  }

  private async request(
    method: 'GET' | 'POST',
    path: string,
    value: unknown,
    timeoutMs: number,
    outer?: AbortSignal,
  ): Promise<unknown> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new DOMException('agent request timed out', 'TimeoutError')), timeoutMs);
    const onOuterAbort = () => controller.abort(outer?.reason);
    if (outer?.aborted) controller.abort(outer.reason);
    outer?.addEventListener('abort', onOuterAbort);
    try {
      const init: RequestInit = { method, signal: controller.signal };
      if (method === 'POST') {
        init.headers = { 'Content-Type': 'application/json' };
        init.body = JSON.stringify(value);
      }
      const response = await this.env.fetch(this.env.baseUrl + path, init);
      const text = await response.text();
      if (response.status < 200 || response.status > 299) {
        let message = `HTTP ${response.status}`;
        try {
          const body: unknown = JSON.parse(text);
          const err = typeof body === 'object' && body !== null ? (body as Record<string, unknown>)['err'] : undefined;
          if (typeof err === 'string' && err !== '') message = err;
        } catch {
          // A plain-text refusal keeps the status message.
        }
        throw new AgentHttpError(response.status, message);
      }
      return JSON.parse(text) as unknown;
    } finally {
      clearTimeout(timer);
      outer?.removeEventListener('abort', onOuterAbort);
    }
  }
}
