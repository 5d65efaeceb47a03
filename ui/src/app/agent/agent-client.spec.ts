import { TestBed } from '@angular/core/testing';

import { AgentClient, AgentHttpError, provideAgentEnv } from './agent-client';
import { PlateEvent } from './live';
import { liveAnswer } from './testdata/live-answer';

interface Seen {
  url: string;
  init: RequestInit;
}

/** A fetch whose answers the test gives one at a time; a request without an answer waits for one. */
class ScriptedFetch {
  readonly seen: Seen[] = [];
  private readonly waiting: { resolve: (r: Response) => void; reject: (e: unknown) => void }[] = [];
  private readonly queued: (() => Response)[] = [];

  readonly fetch = (url: string, init: RequestInit): Promise<Response> => {
    this.seen.push({ url, init });
    const next = this.queued.shift();
    if (next) return Promise.resolve().then(next);
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject };
      this.waiting.push(waiter);
      init.signal?.addEventListener('abort', () => {
        this.waiting.splice(this.waiting.indexOf(waiter), 1);
        reject(init.signal?.reason);
      });
    });
  };

  /** Answers the oldest waiting request, or the next request to come. */
  answer(make: () => Response): void {
    const waiter = this.waiting.shift();
    if (waiter) waiter.resolve(make());
    else this.queued.push(make);
  }
}

const json = (value: unknown, status = 200) => () => new Response(JSON.stringify(value), { status });
const plate = (seq: number, raw: string) => ({ raw, confidence: 90, camera: 'gate', at: `at-${seq}`, seq });

describe('AgentClient', () => {
  let scripted: ScriptedFetch;
  let client: AgentClient;
  let clock = 0;

  beforeEach(() => {
    // Only the timers: reading a response's body runs on the real event loop.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    scripted = new ScriptedFetch();
    clock = 0;
    TestBed.configureTestingModule({
      providers: [provideAgentEnv({ fetch: scripted.fetch, nowMs: () => clock })],
    });
    client = TestBed.inject(AgentClient);
  });

  afterEach(() => {
    client.stop();
    vi.useRealTimers();
  });

  /** Lets answered requests and their follow-ups run, without moving the clock. */
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it('polls 250 ms after a valid answer and 1,000 ms after a failure, one request at a time', async () => {
    client.start();
    expect(scripted.seen.map((s) => s.url)).toEqual(['http://127.0.0.1:7790/live']);
    scripted.answer(json(liveAnswer()));
    await settle();
    expect(client.online()).toBe(true);
    await vi.advanceTimersByTimeAsync(249);
    expect(scripted.seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(scripted.seen).toHaveLength(2);
    scripted.answer(json({ deviceName: 'x' }));
    await settle();
    expect([client.online(), client.live()]).toEqual([false, null]);
    await vi.advanceTimersByTimeAsync(999);
    expect(scripted.seen).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(scripted.seen).toHaveLength(3);
    // An agent that does not answer: the request gives up after 1,000 ms and the next waits 1,000 ms.
    await vi.advanceTimersByTimeAsync(1000);
    expect(scripted.seen).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(scripted.seen).toHaveLength(4);
  });

  it('publishes only what changed and announces growing plate numbers', async () => {
    const events: PlateEvent[] = [];
    client.plateEvents.subscribe((e) => events.push(e));
    client.start();
    scripted.answer(json(liveAnswer({}, { plate: plate(7, 'A') })));
    await settle();
    const first = client.live();
    expect(first?.plate?.seq).toBe(7);
    scripted.answer(json(liveAnswer({ rawFrame: 'other frame' }, { plate: plate(7, 'A'), now: '2026-03-01T10:00:02.300Z' })));
    await vi.advanceTimersByTimeAsync(250);
    expect(scripted.seen).toHaveLength(2);
    expect(client.live()).toBe(first);
    scripted.answer(json(liveAnswer({ weightKg: 32160 }, { plate: plate(8, 'B') })));
    await vi.advanceTimersByTimeAsync(250);
    expect(events.map((e) => e.raw)).toEqual(['B']);
    expect(client.live()?.scale.weightKg).toBe(32160);
  });

  it('renews the drawn record only when what the pages show changes, not for a later reading of the same weight', async () => {
    client.start();
    const answers = [
      // The first answer, then the same steady weight read again later: live takes it, shown keeps the first.
      { scale: {}, extra: {}, live: true, shown: true },
      { scale: { lastAt: '2026-03-01T10:00:01.900Z' }, extra: { now: '2026-03-01T10:00:02.250Z' }, live: true, shown: false },
      // A new weight, and then the reading left too old to take: both renewed.
      { scale: { lastAt: '2026-03-01T10:00:02.200Z', weightKg: 32160 }, extra: {}, live: true, shown: true },
      { scale: { lastAt: '2026-03-01T10:00:02.200Z', weightKg: 32160 }, extra: { now: '2026-03-01T10:00:04.300Z' }, live: true, shown: true },
    ];
    for (const [i, a] of answers.entries()) {
      const before = { live: client.live(), shown: client.shown() };
      scripted.answer(json(liveAnswer(a.scale, a.extra)));
      await vi.advanceTimersByTimeAsync(i === 0 ? 0 : 250);
      expect([i, client.live() !== before.live, client.shown() !== before.shown]).toEqual([i, a.live, a.shown]);
    }
    expect(client.shown()?.scale.weightKg).toBe(32160);
    expect(client.shown()?.now).toBe('2026-03-01T10:00:04.300Z');
    scripted.answer(json({ deviceName: 'x' }));
    await vi.advanceTimersByTimeAsync(250);
    expect([client.live(), client.shown(), client.online()]).toEqual([null, null, false]);
  });

  it('relearns plate numbers at every start', async () => {
    const events: string[] = [];
    client.plateEvents.subscribe((e) => events.push(e.raw));
    client.start();
    scripted.answer(json(liveAnswer({}, { plate: plate(3, 'A') })));
    await settle();
    client.stop();
    client.start();
    scripted.answer(json(liveAnswer({}, { plate: plate(4, 'B') })));
    await settle();
    expect(events).toEqual([]);
  });

  it('drops an answer that arrives after polling stopped and started again', async () => {
    client.start();
    client.stop();
    client.start();
    expect(scripted.seen).toHaveLength(2);
    expect(scripted.seen[0]?.init.signal?.aborted).toBe(true);
    scripted.answer(json(liveAnswer({ weightKg: 1 })));
    await settle();
    expect(client.live()?.scale.weightKg).toBe(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(scripted.seen).toHaveLength(3);
  });

  it('publishes no record after stop', async () => {
    client.start();
    scripted.answer(json(liveAnswer()));
    await settle();
    client.stop();
    expect([client.online(), client.live()]).toEqual([false, null]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(scripted.seen).toHaveLength(1);
  });

  it('probes without polling and never throws', async () => {
    scripted.answer(json(liveAnswer()));
    expect((await client.probe())?.deviceName).toBe('kesto-baskool-app');
    scripted.answer(() => {
      throw new TypeError('connection refused');
    });
    expect(await client.probe()).toBeNull();
    scripted.answer(() => new Response('not json'));
    expect(await client.probe()).toBeNull();
    const late = client.probe();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await late).toBeNull();
    expect(client.online()).toBe(false);
  });

  it('posts JSON and gives every answer outside 200-299 as AgentHttpError', async () => {
    scripted.answer(json({ ok: true }));
    expect(await client.post('/shutdown', {})).toEqual({ ok: true });
    const sent = scripted.seen[0]!;
    expect([sent.url, sent.init.method, sent.init.body]).toEqual(['http://127.0.0.1:7790/shutdown', 'POST', '{}']);
    expect(sent.init.headers).toEqual({ 'Content-Type': 'application/json' });

    const cases: [() => Response, number, string][] = [
      [json({ ok: false, err: 'frameRegex نامعتبر' }, 400), 400, 'frameRegex نامعتبر'],
      [() => new Response('origin not allowed\n', { status: 403 }), 403, 'HTTP 403'],
      [json({ err: '' }, 500), 500, 'HTTP 500'],
    ];
    for (const [answer, status, message] of cases) {
      scripted.answer(answer);
      const error = await client.post('/profile', { name: 'x' }).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(AgentHttpError);
      expect([(error as AgentHttpError).status, (error as AgentHttpError).message]).toEqual([status, message]);
    }
  });

  it('rejects a GET that times out after 3,000 ms or answers no JSON', async () => {
    const slow = client.get('/ports').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2999);
    scripted.answer(json([]));
    expect(await slow).toEqual([]);
    const timedOut = client.get('/presets').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await timedOut).toMatchObject({ name: 'TimeoutError' });
    scripted.answer(() => new Response('<html>'));
    expect(await client.get('/config').catch((e: unknown) => e)).toBeInstanceOf(SyntaxError);
  });
});
