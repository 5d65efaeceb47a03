import { InjectionToken, Provider } from '@angular/core';

/** An event delivered by the desktop program to a listening page. */
export interface BridgeEvent<T = unknown> {
  readonly event: string;
  readonly payload: T;
}

/** Stops a listener; resolves once the program no longer sends the event for it. */
export type Unlisten = () => Promise<void>;

/** How a child process ended: its exit code, or the signal that ended it (both null when unknown). */
export interface ChildExit {
  readonly code: number | null;
  readonly signal: number | null;
}

/** Callbacks of a child process; every line of standard error arrives before `onClose`. */
export interface ChildHandlers {
  onStdout?(line: string): void;
  onStderr?(line: string): void;
  onClose?(exit: ChildExit): void;
  onError?(text: string): void;
}

/** A started child process. `pid` is null for a child that was already gone. */
export interface ChildProcess {
  readonly id: number;
  readonly pid: number | null;
  kill(): Promise<void>;
  write(data: string): Promise<void>;
}

/** The object the desktop program puts on the window before the pages load (`window.__VELMORA__`). */
export interface VelmoraBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: BridgeEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
  spawn(program: string, args: readonly string[], handlers?: ChildHandlers): Promise<ChildProcess>;
}

/** The window property under which the desktop program offers its bridge. */
export const kBridgeProperty = '__VELMORA__';

/**
 * Host names the desktop framework serves itself under "localhost". Its command channel is the web
 * view's message handler and has no host; the embedded pages live on app.localhost.
 */
export const kFrameworkHosts: readonly string[] = ['app.localhost'];

/** The bridge of `scope`, or null outside the desktop program. */
export function bridgeOf(scope: object): VelmoraBridge | null {
  const bridge = (scope as Record<string, unknown>)[kBridgeProperty];
  if (typeof bridge !== 'object' || bridge === null) return null;
  return typeof (bridge as Partial<VelmoraBridge>).invoke === 'function' ? (bridge as VelmoraBridge) : null;
}

// Read once when the interface loads: the program puts the bridge in place before any page script runs.
const kBridge: VelmoraBridge | null = bridgeOf(globalThis);

/** Whether the interface runs inside the desktop program. */
export function isDesktop(): boolean {
  return kBridge !== null;
}

function requireBridge(): VelmoraBridge {
  if (kBridge === null) throw new Error('desktop bridge is not available');
  return kBridge;
}

/**
 * Runs a desktop command; resolves with its JSON result or rejects with the command's error text.
 * Outside the desktop program it rejects at once.
 */
export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await requireBridge().invoke(cmd, args)) as T;
}

/** Listens for a program event; resolves with the function that stops listening. */
export function listen<T>(event: string, callback: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  return requireBridge().listen(event, callback as (event: BridgeEvent) => void);
}

/** Starts a program as a child process of the desktop program (no shell). */
export function spawn(program: string, args: readonly string[], handlers: ChildHandlers = {}): Promise<ChildProcess> {
  return requireBridge().spawn(program, args, handlers);
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

function isFrameworkHost(url: string): boolean {
  const lower = url.toLowerCase();
  for (const scheme of ['http://', 'https://']) {
    for (const host of kFrameworkHosts) {
      const prefix = scheme + host;
      if (!lower.startsWith(prefix)) continue;
      const next = lower.charAt(prefix.length);
      if (next === '' || '/:?#'.includes(next)) return true;
    }
  }
  return false;
}

/**
 * Whether a request for `url` from a page of `origin` leaves through the native HTTP facility: an
 * http or https address that is neither the page's own origin nor one of the framework's own hosts.
 */
export function routesNatively(url: string, origin: string): boolean {
  if (!/^https?:\/\//i.test(url)) return false;
  if (origin !== '' && origin !== 'null' && url.startsWith(origin)) return false;
  return !isFrameworkHost(url);
}

/** Where `installNativeFetch` puts its fetch, and the page's origin; the window by default. */
export interface FetchScope {
  fetch: typeof fetch;
  readonly location?: { readonly origin: string };
}

/**
 * Puts a fetch in place of the page's that sends every request for a foreign origin through the
 * desktop program's native HTTP facility and everything else to the previous fetch. The page's
 * content security policy keeps `connect-src 'self'`, so this is the only way out for cloud and
 * agent requests. Called once at start-up inside the desktop program; answers the function it installed.
 */
export function installNativeFetch(
  bridge: VelmoraBridge = requireBridge(),
  scope: FetchScope = globalThis as unknown as FetchScope,
): typeof fetch {
  const previous = scope.fetch.bind(scope);
  const origin = scope.location?.origin ?? '';
  const routed: typeof fetch = (input, init) =>
    routesNatively(requestUrl(input), origin) ? bridge.fetch(input, init) : previous(input, init);
  scope.fetch = routed;
  return routed;
}

/** What the interface's services need of the desktop program, behind a token so tests can fake it. */
export interface Platform {
  /** Whether the interface runs inside the desktop program. */
  readonly desktop: boolean;
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, callback: (event: BridgeEvent<T>) => void): Promise<Unlisten>;
  spawn(program: string, args: readonly string[], handlers?: ChildHandlers): Promise<ChildProcess>;
}

/** The real platform: the bridge of the window, read once at load. */
export function realPlatform(): Platform {
  return {
    desktop: isDesktop(),
    invoke,
    listen,
    spawn,
  };
}

/** The desktop program, or the plain browser outside it. */
export const PLATFORM = new InjectionToken<Platform>('Platform', {
  providedIn: 'root',
  factory: realPlatform,
});

/** A command handler of the fake platform: its result, or a thrown text for the command's error. */
export type FakeCommand = (args: Record<string, unknown>) => unknown;

/** One recorded call of the fake platform. */
export interface FakeCall {
  readonly cmd: string;
  readonly args: Record<string, unknown>;
}

/**
 * A platform for tests: commands answer from handlers set per name (an unknown command rejects with
 * "unknown command"), every call is recorded, and `emit` delivers an event to the listeners.
 */
export class FakePlatform implements Platform {
  readonly calls: FakeCall[] = [];
  readonly spawned: { program: string; args: readonly string[]; handlers: ChildHandlers }[] = [];
  private readonly commands = new Map<string, FakeCommand>();
  private readonly listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  private nextChild = 1;

  constructor(readonly desktop = true) {}

  /** Sets the answer of a command. */
  handle(cmd: string, handler: FakeCommand): this {
    this.commands.set(cmd, handler);
    return this;
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const handler = this.commands.get(cmd);
    if (handler === undefined) throw 'unknown command';
    return (await handler(args)) as T;
  }

  async listen<T>(event: string, callback: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (set === undefined) this.listeners.set(event, (set = new Set()));
    const cb = callback as (event: BridgeEvent) => void;
    set.add(cb);
    return async () => {
      set.delete(cb);
    };
  }

  /** Delivers an event to its listeners, as the program would. */
  emit(event: string, payload: unknown = null): void {
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback({ event, payload });
  }

  async spawn(program: string, args: readonly string[], handlers: ChildHandlers = {}): Promise<ChildProcess> {
    this.spawned.push({ program, args, handlers });
    const id = this.nextChild++;
    return { id, pid: 1000 + id, kill: async () => handlers.onClose?.({ code: null, signal: 9 }), write: async () => {} };
  }
}

/** Provides a fake platform (by default inside the desktop program) in place of the real one. */
export function provideFakePlatform(fake: Platform = new FakePlatform()): Provider {
  return { provide: PLATFORM, useValue: fake };
}
