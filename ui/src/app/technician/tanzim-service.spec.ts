import { TestBed } from '@angular/core/testing';

import { provideFakeIndexedDb } from '../../testing/fake-indexed-db';
import { provideAgentEnv } from '../agent/agent-client';
import { AgentProcess } from '../agent/agent-process';
import { FakePlatform, provideFakePlatform } from '../platform/platform';
import { LocalStore } from '../store/local-store';
import { OneShotTimer, TANZIM_TIMER, TanzimService } from './tanzim-service';
import { kConfigFailed, kDemoNoSave, kNoAnswer, kPortsFailed, kProfileSaved, kSniffFailed } from './texts';

/** The agent as the page reaches it: answers by path, or a refused connection while stopped. */
class FakeAgent {
  stopped = false;
  posts: { path: string; body: unknown }[] = [];
  answers = new Map<string, { status: number; body: unknown }>();

  fetch = async (input: string, init: RequestInit): Promise<Response> => {
    if (this.stopped) throw new TypeError('Failed to fetch');
    const path = new URL(input).pathname;
    if (init.method === 'POST') this.posts.push({ path, body: JSON.parse(String(init.body)) });
    const answer = this.answers.get(path) ?? { status: 404, body: 'not found' };
    const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    return new Response(text, { status: answer.status });
  };
}

/** Timers run by hand. */
class HandTimer implements OneShotTimer {
  pending: (() => void)[] = [];
  after(_ms: number, callback: () => void): () => void {
    this.pending.push(callback);
    return () => (this.pending = this.pending.filter((c) => c !== callback));
  }
  fire(): void {
    const due = this.pending;
    this.pending = [];
    for (const callback of due) callback();
  }
}

const statusKg = { name: 'generic_status_kg', terminator: '\\r\\n', frameRegex: '^(?P<s>ST|US),GS,(?P<w>.+)kg$', stableValue: 'ST', multiplier: 1, decimals: 0, stableCount: 3, stableToleranceKg: 0, stableWindowMs: 0 };

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

describe('TanzimService', () => {
  let agent: FakeAgent;
  let timer: HandTimer;
  let service: TanzimService;

  beforeEach(() => {
    agent = new FakeAgent();
    timer = new HandTimer();
    agent.answers.set('/config', { status: 200, body: { scale: { transport: 'tcp', tcpAddr: '127.0.0.1:4001', profile: statusKg } } });
    agent.answers.set('/ports', { status: 200, body: { ports: ['/dev/ttyS0'] } });
    agent.answers.set('/presets', { status: 200, body: { presets: { generic_kg: { terminator: '\\r\\n', multiplier: 1 }, generic_status_kg: statusKg } } });
    agent.answers.set('/sniff', { status: 200, body: { frames: [{ at: 'a', ascii: 'one', hex: '6F6E65', parsed: true, err: '' }, { at: 'b', ascii: 'two', hex: '74776F', parsed: false, err: 'no match' }] } });
    TestBed.configureTestingModule({
      providers: [
        provideFakeIndexedDb(),
        provideFakePlatform(new FakePlatform(false)),
        provideAgentEnv({ fetch: agent.fetch }),
        { provide: TANZIM_TIMER, useValue: timer },
        TanzimService,
      ],
    });
    service = TestBed.inject(TanzimService);
  });

  it('shows the connection, the form of the current profile and the frames newest first', async () => {
    service.start();
    await settle();
    expect(service.config()?.scale?.tcpAddr).toBe('127.0.0.1:4001');
    expect(service.form().stableCount).toBe('3');
    expect(service.ports()).toEqual(['/dev/ttyS0']);
    expect(service.presetNames()).toEqual(['generic_kg', 'generic_status_kg']);
    timer.fire();
    await settle();
    expect(service.frames().map((f) => f.ascii)).toEqual(['two', 'one']);
    expect(timer.pending.length).toBe(1);
    service.stop();
    expect(timer.pending.length).toBe(0);
  });

  it('with the agent stopped shows the connection error and keeps sniffing; a reload recovers', async () => {
    agent.stopped = true;
    service.start();
    await settle();
    expect([service.offline(), service.config(), service.error(), service.portsErr()]).toEqual([true, null, kConfigFailed, kPortsFailed]);
    for (let i = 0; i < 3; i++) {
      timer.fire();
      await settle();
      expect(service.sniffErr()).toBe(kSniffFailed);
    }
    agent.stopped = false;
    await service.reload();
    expect([service.offline(), service.error(), service.portsErr()]).toEqual([false, '', '']);
    timer.fire();
    await settle();
    expect(service.sniffErr()).toBe('');
  });

  it('fills the form from a preset, names it after its key, and leaves the preset when a field is edited', async () => {
    service.start();
    await settle();
    service.applyPreset('generic_kg');
    expect([service.presetSel(), service.form().name, service.form().multiplier, service.form().frameRegex]).toEqual(['generic_kg', 'generic_kg', '1', '']);
    service.setField('decimals', '2');
    expect(service.presetSel()).toBe('');
    expect(service.form().name).toBe('generic_kg');
    service.applyPreset('no_such');
    expect(service.presetSel()).toBe('');
  });

  it('takes a sniffed frame to the test as hex and tests the form profile, not the agent one', async () => {
    service.start();
    await settle();
    timer.fire();
    await settle();
    agent.answers.set('/test-parse', { status: 200, body: { err: '', ok: true, stable: false, weightKg: 12340 } });
    service.setField('stableCount', '۵');
    service.useFrame(service.frames()[0]!);
    await service.testParse();
    expect(agent.posts).toEqual([{ path: '/test-parse', body: { rawHex: '74776F', profile: { ...statusKg, stableCount: 5 } } }]);
    expect(service.testResult()).toEqual({ err: '', ok: true, stable: false, weightKg: 12340 });
  });

  it('saves the whole profile and reloads; shows the agent refusal one message per line, or no answer', async () => {
    service.start();
    await settle();
    agent.answers.set('/profile', { status: 200, body: { ok: true } });
    await service.save();
    expect(agent.posts).toEqual([{ path: '/profile', body: { profile: statusKg } }]);
    expect(service.notice()).toBe(kProfileSaved);
    agent.answers.set('/profile', { status: 400, body: { err: 'bad regex\nstableCount out of range', ok: false } });
    await service.save();
    expect(service.error()).toBe('bad regex\nstableCount out of range');
    agent.stopped = true;
    await service.save();
    expect(service.error()).toBe(kNoAnswer);
  });

  it('sends nothing in demo mode', async () => {
    await TestBed.inject(LocalStore).setDemoMode(true);
    await TestBed.inject(AgentProcess).demoKnown();
    service.start();
    await settle();
    await service.save();
    expect(service.error()).toBe(kDemoNoSave);
    expect(agent.posts).toEqual([]);
  });
});
