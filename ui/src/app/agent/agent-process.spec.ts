import { TestBed } from '@angular/core/testing';

import { provideFakeIndexedDb } from '../../testing/fake-indexed-db';
import { ChildHandlers, ChildProcess, FakePlatform, provideFakePlatform } from '../platform/platform';
import { LocalStore } from '../store/local-store';
import type { Barname } from '../tickets/barname';
import { AgentClient, AgentHttpError } from './agent-client';
import {
  AgentProcess,
  PROCESS_TIMING,
  demoPlates,
  kAgentSidecar,
  kSimScaleArgs,
  kStartProbes,
  kStopProbes,
  leaveDemoQuestion,
  sameConfig,
} from './agent-process';
import { HardwareSettings, buildAgentConfig, mergeHardwareSettings } from './hardware';
import { LiveRecord, parseLive } from './live';
import { liveAnswer } from './testdata/live-answer';
import * as texts from './texts';

const kRealFile = '/home/op/.local/share/app/agent/config.json';
const kDemoFile = '/home/op/.local/share/app/agent/config-demo.json';

/**
 * The computer as the agent process manager sees it: the agent's two files, which agent answers on
 * the agent's address, and the push ports still held. A started agent child answers under the name
 * in the file it was given, unless `startsAnswering` is off.
 */
class World {
  files = new Map<string, string>();
  answering: string | null = null;
  stubborn = false;
  startsAnswering = true;
  heldPorts = new Map<string, number>();
  shutdowns = 0;
  probes = 0;
  /**
   * How the next stop requests fail before one gets through: 'lost' never reaches the agent (a
   * kept-alive connection closed as it went out), 'late' stops the agent but is answered after the
   * time-out, 'refused' is the agent's error answer.
   */
  stopFailures: ('lost' | 'late' | 'refused')[] = [];
  stopRequests = 0;

  readonly client = {
    probe: async (): Promise<LiveRecord | null> => {
      this.probes++;
      return this.answering === null ? null : parseLive(liveAnswer({}, { deviceName: this.answering }));
    },
    post: async (path: string, value: unknown): Promise<unknown> => {
      expect([path, value]).toEqual(['/shutdown', {}]);
      this.stopRequests++;
      if (this.answering === null) throw new TypeError('connection refused');
      const failure = this.stopFailures.shift();
      if (failure === 'lost') throw new TypeError('Connection terminated unexpectedly');
      if (failure === 'refused') throw new AgentHttpError(403, 'shutdown refused');
      if (failure === 'late') {
        this.shutdowns++;
        this.answering = null;
        throw new DOMException('agent request timed out', 'TimeoutError');
      }
      this.shutdowns++;
      if (!this.stubborn) this.answering = null;
      return { ok: true };
    },
    answers: async (address: string): Promise<boolean> => {
      const left = this.heldPorts.get(address) ?? 0;
      if (left > 0) this.heldPorts.set(address, left - 1);
      return left > 0;
    },
  };
}

/** The fake desktop program: the agent configuration commands on the world's files, and children. */
class Desktop extends FakePlatform {
  readonly children: { args: readonly string[]; handlers: ChildHandlers; killed: boolean; ended: boolean }[] = [];

  constructor(
    private readonly world: World,
    desktop = true,
  ) {
    super(desktop);
    const path = (name: unknown) => (name === 'demo' ? kDemoFile : kRealFile);
    this.handle('agent_config_read', ({ name }) => world.files.get(path(name)) ?? null);
    this.handle('agent_config_write', ({ name, json }) => {
      world.files.set(path(name), json as string);
      return path(name);
    });
    this.handle('agent_config_remove', ({ name }) => {
      world.files.delete(path(name));
      return null;
    });
    this.handle('plugin:window|destroy', () => null);
  }

  override async spawn(program: string, args: readonly string[], handlers: ChildHandlers = {}): Promise<ChildProcess> {
    expect(program).toBe(kAgentSidecar);
    const entry = { args, handlers, killed: false, ended: false };
    entry.handlers = { ...handlers, onClose: (exit) => ((entry.ended = true), handlers.onClose?.(exit)) };
    const child = await super.spawn(program, args, entry.handlers);
    this.children.push(entry);
    const isAgent = args[0] === '-config';
    if (isAgent && this.world.startsAnswering) {
      this.world.answering = (JSON.parse(this.world.files.get(args[1]!)!) as { deviceName: string }).deviceName;
    }
    return {
      ...child,
      kill: async () => {
        entry.killed = true;
        if (isAgent) this.world.answering = null;
        await child.kill();
      },
    };
  }

  running(): (readonly string[])[] {
    return this.children.filter((c) => !c.killed && !c.ended).map((c) => c.args);
  }
}

const realDocument = (settings: Partial<HardwareSettings> = {}, existing: unknown = null) =>
  JSON.stringify(buildAgentConfig(mergeHardwareSettings(settings), false, { existing }), null, 2);

describe('AgentProcess', () => {
  let world: World;
  let desktop: Desktop;
  let store: LocalStore;
  let sleeps: number[];

  function setUp(inDesktop = true): AgentProcess {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    world = new World();
    desktop = new Desktop(world, inDesktop);
    sleeps = [];
    TestBed.configureTestingModule({
      providers: [
        provideFakeIndexedDb(),
        provideFakePlatform(desktop),
        { provide: AgentClient, useValue: world.client },
        { provide: PROCESS_TIMING, useValue: { sleep: async (ms: number) => void sleeps.push(ms) } },
      ],
    });
    store = TestBed.inject(LocalStore);
    return TestBed.inject(AgentProcess);
  }

  const commands = () => desktop.calls.map((c) => c.cmd).filter((c) => c.startsWith('agent_config'));

  it('touches neither file nor process outside the desktop program', async () => {
    const agent = setUp(false);
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual(['browser', texts.kBrowserMessage]);
    expect([desktop.calls, desktop.children]).toEqual([[], []]);
  });

  it('writes the configuration file and starts the agent on it', async () => {
    const agent = setUp();
    await store.setHardwareSettings({ transport: 'tcp', tcpAddr: '127.0.0.1:4001' });
    await agent.start();
    expect(world.files.get(kRealFile)).toBe(realDocument({ transport: 'tcp', tcpAddr: '127.0.0.1:4001' }));
    expect(desktop.running()).toEqual([['-config', kRealFile, 'run']]);
    expect([agent.state(), agent.message()]).toEqual(['running', '']);
  });

  it('reports running only once the agent answers under its own name', async () => {
    const agent = setUp();
    world.startsAnswering = false;
    let answerAt = 3;
    const probe = world.client.probe;
    world.client.probe = async () => {
      if (--answerAt === 0) world.answering = 'kesto-baskool-app';
      return probe();
    };
    const states: string[] = [];
    const sleep = TestBed.inject(PROCESS_TIMING).sleep;
    TestBed.inject(PROCESS_TIMING).sleep = async (ms) => {
      states.push(agent.state());
      await sleep(ms);
    };
    await agent.start();
    expect(states).toEqual(['starting']);
    expect(agent.state()).toBe('running');
  });

  it('fails with the last line of standard error when the agent ends before it answers', async () => {
    const agent = setUp();
    world.startsAnswering = false;
    const spawn = desktop.spawn.bind(desktop);
    desktop.spawn = async (program, args, handlers = {}) => {
      const child = await spawn(program, args, handlers);
      handlers.onStderr?.('فایل تنظیمات x معتبر نیست:');
      handlers.onStderr?.('error: allowedIps: "1:2:3" آیپی یا CIDR معتبر نیست  ');
      handlers.onStderr?.('   ');
      handlers.onClose?.({ code: 1, signal: null });
      return child;
    };
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual([
      'failed',
      `${texts.kAgentStopped}: error: allowedIps: "1:2:3" آیپی یا CIDR معتبر نیست`,
    ]);
  });

  it.each<[string, number | null, string]>([
    ['an exit code', 3, `${texts.kAgentStopped}${texts.kExitCodePrefix}3)`],
    ['a signal', null, texts.kAgentStopped],
  ])('fails without error lines, ended by %s', async (_name, code, message) => {
    const agent = setUp();
    await agent.start();
    desktop.children[0]!.handlers.onClose?.({ code, signal: code === null ? 9 : null });
    expect([agent.state(), agent.message()]).toEqual(['failed', message]);
  });

  it('fails and ends the child when the agent never answers', async () => {
    const agent = setUp();
    world.startsAnswering = false;
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual([
      'failed',
      `${texts.kStartFailedPrefix}the agent did not answer on 127.0.0.1:7790`,
    ]);
    expect(sleeps).toHaveLength(kStartProbes);
    expect(desktop.running()).toEqual([]);
  });

  it('reports a failed write with the command text', async () => {
    const agent = setUp();
    desktop.handle('agent_config_write', () => {
      throw 'نوشتن فایل ناموفق بود';
    });
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual(['failed', `${texts.kStartFailedPrefix}نوشتن فایل ناموفق بود`]);
    expect(desktop.children).toEqual([]);
  });

  it('reports an error event of the agent child', async () => {
    const agent = setUp();
    await agent.start();
    desktop.children[0]!.handlers.onError?.('broken pipe');
    expect([agent.state(), agent.message()]).toEqual(['failed', `${texts.kAgentErrorPrefix}broken pipe`]);
  });

  it('reuses its own agent when the file holds the wanted document and the agent added keys', async () => {
    const agent = setUp();
    const doc = JSON.parse(realDocument()) as Record<string, Record<string, unknown>>;
    doc['scale']!['staleAfterMs'] = 3000;
    world.files.set(kRealFile, JSON.stringify(doc));
    world.answering = 'kesto-baskool-app';
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual(['reused', '']);
    expect([desktop.children, commands()]).toEqual([[], ['agent_config_read']]);
  });

  it.each<[string, Partial<HardwareSettings>, (doc: Record<string, Record<string, unknown>>) => void]>([
    ['another serial port', { port: 'COM4' }, () => undefined],
    ['a vendor the operator set back to auto', { plateMode: 'push', plateToken: 'abcdefghijklmnop' }, (doc) => {
      doc['plate']!['vendor'] = 'dahua';
    }],
  ])('restarts its own agent for %s', async (_name, settings, edit) => {
    const agent = setUp();
    await store.setHardwareSettings(settings);
    const doc = JSON.parse(realDocument({ plateMode: settings.plateMode, plateToken: settings.plateToken })) as Record<
      string,
      Record<string, unknown>
    >;
    edit(doc);
    world.files.set(kRealFile, JSON.stringify(doc));
    world.answering = 'kesto-baskool-app';
    await agent.start();
    expect(world.shutdowns).toBe(1);
    expect(world.files.get(kRealFile)).toBe(realDocument(settings));
    expect([agent.state(), desktop.running()]).toEqual(['running', [['-config', kRealFile, 'run']]]);
  });

  it('waits until the old agent has let go of its push port before starting the new one', async () => {
    const agent = setUp();
    const settings = { plateMode: 'push', plateListen: '0.0.0.0:7791', plateToken: 'abcdefghijklmnop', port: 'COM2' };
    await store.setHardwareSettings(settings);
    world.files.set(kRealFile, realDocument({ ...settings, port: 'COM1' }));
    world.answering = 'kesto-baskool-app';
    world.heldPorts.set('127.0.0.1:7791', 3);
    await agent.start();
    expect(sleeps.slice(0, 3)).toEqual([300, 300, 300]);
    expect(world.heldPorts.get('127.0.0.1:7791')).toBe(0);
    expect(agent.state()).toBe('running');
  });

  it('is blocked when its old agent keeps answering, and starts no second one', async () => {
    const agent = setUp();
    world.files.set(kRealFile, realDocument({ port: 'COM1' }));
    world.answering = 'kesto-baskool-app';
    world.stubborn = true;
    world.probes = 0;
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual(['blocked', texts.kBlockedMessage]);
    expect(world.probes).toBe(1 + kStopProbes);
    expect(desktop.children).toEqual([]);
  });

  it.each<[string, ('lost' | 'late' | 'refused')[], string, number]>([
    ['a stop request lost on its way is sent again', ['lost'], 'running', 2],
    ['a stop answered after its time-out is followed by the agent ending', ['late'], 'running', 2],
    ['two stop requests lost leave the agent answering', ['lost', 'lost'], 'blocked', 2],
    ['an agent that refuses to stop is left running at once', ['refused'], 'blocked', 1],
  ])('restarting its own agent: %s', async (_name, failures, state, requests) => {
    const agent = setUp();
    world.files.set(kRealFile, realDocument({ port: 'COM1' }));
    world.answering = 'kesto-baskool-app';
    world.stopFailures = [...failures];
    world.probes = 0;
    await agent.start();
    expect([agent.state(), world.stopRequests]).toEqual([state, requests]);
    if (state === 'running') expect(desktop.running()).toEqual([['-config', kRealFile, 'run']]);
    else expect(desktop.children).toEqual([]);
    // A refusal is believed at once; otherwise the agent is watched until it ends or the probes run out.
    if (failures.includes('refused')) expect(world.probes).toBe(1);
    if (state === 'blocked' && !failures.includes('refused')) expect(world.probes).toBe(1 + kStopProbes);
  });

  it('uses a foreign agent and never stops it, in real and in demo mode', async () => {
    const agent = setUp();
    world.answering = 'kesto-service';
    await agent.start();
    expect([agent.state(), agent.message()]).toEqual(['foreign', texts.kForeignMessage]);
    expect(await agent.enterDemo()).toBeNull();
    expect([agent.state(), agent.demo(), await store.getDemoMode()]).toEqual(['foreign', true, true]);
    expect([world.shutdowns, desktop.children, commands().includes('agent_config_write')]).toEqual([0, [], false]);
  });

  it('keeps the saved profile until another preset is chosen, and drops it only once written', async () => {
    const agent = setUp();
    const saved = { name: 'generic_status_kg', terminator: '\\r\\n', stableCount: 4 };
    world.files.set(kRealFile, JSON.stringify({ ...JSON.parse(realDocument()), scale: { profile: saved } }));
    await agent.start();
    const profile = () => (JSON.parse(world.files.get(kRealFile)!) as { scale: { profile: unknown } }).scale.profile;
    expect(profile()).toEqual(saved);

    desktop.handle('agent_config_write', () => {
      throw 'disk full';
    });
    await agent.saveHardwareSettings({ ...(await agent.hardwareSettings()), profileName: 'generic_ton' });
    expect(agent.state()).toBe('failed');
    expect((await agent.hardwareSettings()).profileChanged).toBe(true);

    // The same document as the running agent's, but the preset changed: written anew, not reused.
    desktop.handle('agent_config_write', ({ json }) => (world.files.set(kRealFile, json as string), kRealFile));
    world.answering = 'kesto-baskool-app';
    await agent.restart();
    expect(world.shutdowns).toBe(1);
    expect(profile()).toEqual({ name: 'generic_ton' });
    expect((await agent.hardwareSettings()).profileChanged).toBe(false);

    world.files.set(kRealFile, JSON.stringify({ ...JSON.parse(world.files.get(kRealFile)!), scale: { profile: saved } }));
    await agent.saveHardwareSettings({ ...(await agent.hardwareSettings()), port: 'COM7' });
    expect(profile()).toEqual(saved);
  });

  it('enters demo mode with the demo agent and both simulators, and the stored plates', async () => {
    const agent = setUp();
    await store.putRidedurKhodro([
      { id: 'v1', plaque: ' 11ب22233 ', plaqueNormal: '11ب22233' },
      { id: 'v2', plaque: 'a,b', plaqueNormal: 'ab' },
      { id: 'v3', plaque: '44ج55566', plaqueNormal: '44ج55566' },
      { id: 'v4', plaque: '77د88899', plaqueNormal: '77د88899' },
    ] as never);
    await agent.start();
    expect(await agent.enterDemo()).toBeNull();
    expect(world.shutdowns).toBe(0);
    const demo = JSON.parse(world.files.get(kDemoFile)!) as { deviceName: string; plate: { token: string } };
    expect(demo.deviceName).toBe('kesto-baskool-app-demo');
    expect(desktop.running()).toEqual([
      ['-config', kDemoFile, 'run'],
      kSimScaleArgs,
      ['sim-plate', '-url', 'http://127.0.0.1:7791/plate', '-token', demo.plate.token, '-plates', '11ب22233,44ج55566', '-every', '60s'],
    ]);
    expect([agent.state(), agent.demo(), await store.getDemoMode()]).toEqual(['running', true, true]);
  });

  it('stops the real agent of an earlier load and restarts a demo agent with a fresh token', async () => {
    const agent = setUp();
    world.answering = 'kesto-baskool-app';
    world.files.set(kRealFile, realDocument());
    await agent.start();
    expect(agent.state()).toBe('reused');
    expect(await agent.enterDemo()).toBeNull();
    expect(world.shutdowns).toBe(1);
    const token = (JSON.parse(world.files.get(kDemoFile)!) as { plate: { token: string } }).plate.token;
    expect(token).toMatch(/^[A-Za-z0-9]{24}$/);
    await agent.restart();
    expect((JSON.parse(world.files.get(kDemoFile)!) as { plate: { token: string } }).plate.token).not.toBe(token);
  });

  it('goes back to the real agent when the demo agent fails to start', async () => {
    const agent = setUp();
    await agent.start();
    const spawn = desktop.spawn.bind(desktop);
    desktop.spawn = async (program, args, handlers = {}) => {
      world.startsAnswering = args[1] !== kDemoFile;
      const child = await spawn(program, args, handlers);
      if (args[1] === kDemoFile) desktop.children.at(-1)!.handlers.onClose?.({ code: 1, signal: null });
      return child;
    };
    expect(await agent.enterDemo()).toBe(`${texts.kAgentStopped}${texts.kExitCodePrefix}1)`);
    expect([agent.demo(), await store.getDemoMode(), agent.state()]).toEqual([false, false, 'running']);
    expect(desktop.running()).toEqual([['-config', kRealFile, 'run']]);
    // No simulator was started beside the demo agent that had already ended.
    expect(desktop.children.map((c) => c.args[0])).toEqual(['-config', '-config', '-config']);
  });

  it('leaves demo mode only as the operator answers, and removes the demo tickets and file', async () => {
    const agent = setUp();
    await agent.start();
    await agent.enterDemo();
    for (const id of ['d1', 'd2', 'd3']) await store.saveDemoBarname({ clientUuid: id, status: 'nahayi' } as Barname);
    const questions: string[] = [];
    expect(await agent.leaveDemo(async (q) => (questions.push(q), false))).toBe(false);
    expect([agent.demo(), await store.countDemoBarname()]).toEqual([true, 3]);
    expect(questions).toEqual([`۳ ${texts.kLeaveDemoQuestionTail}`]);

    expect(await agent.leaveDemo(async () => true)).toBe(true);
    expect([agent.demo(), await store.getDemoMode(), await store.countDemoBarname()]).toEqual([false, false, 0]);
    expect(world.files.has(kDemoFile)).toBe(false);
    expect([agent.state(), desktop.running()]).toEqual(['running', [['-config', kRealFile, 'run']]]);
  });

  it('kills its children when the window is asked to close, then closes it', async () => {
    const agent = setUp();
    await agent.start();
    await agent.enterDemo();
    expect(desktop.running()).toHaveLength(3);
    desktop.emit('window:close-requested');
    await vi.waitFor(() => expect(desktop.calls.at(-1)?.cmd).toBe('plugin:window|destroy'));
    expect(desktop.running()).toEqual([]);
    expect(agent.state()).toBe('running');
  });

  it('keeps a reused agent running when the window closes', async () => {
    const agent = setUp();
    world.answering = 'kesto-baskool-app';
    world.files.set(kRealFile, realDocument());
    await agent.start();
    desktop.emit('window:close-requested');
    await vi.waitFor(() => expect(desktop.calls.at(-1)?.cmd).toBe('plugin:window|destroy'));
    expect(world.answering).toBe('kesto-baskool-app');
  });

  it('knows the stored demo flag before anything touches a ticket table', async () => {
    const agent = setUp();
    await store.setDemoMode(true);
    expect(agent.demo()).toBe(false);
    expect(await agent.demoKnown()).toBe(true);
    expect(agent.demo()).toBe(true);
  });

  it('stops its children and waits for the agent to go', async () => {
    const agent = setUp();
    await agent.start();
    await agent.stop();
    expect([agent.state(), desktop.running(), world.answering]).toEqual(['off', [], null]);
  });
});

describe('agent process helpers', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['equal documents', { a: 1, b: [1, 2] }, { a: 1, b: [1, 2] }, true],
    ['keys only the file has', { a: 1 }, { a: 1, extra: true }, true],
    ['a changed value', { a: { b: 1 } }, { a: { b: 2 } }, false],
    ['lists compared whole', { a: [1] }, { a: [1, 2] }, false],
    ['no file', { a: 1 }, null, false],
    ['vendor absent and auto', { plate: { mode: 'push' } }, { plate: { mode: 'push', vendor: 'auto' } }, true],
    ['vendor absent and empty', { plate: { mode: 'push' } }, { plate: { mode: 'push', vendor: '' } }, true],
    ['vendor absent and dahua', { plate: { mode: 'push' } }, { plate: { mode: 'push', vendor: 'dahua' } }, false],
  ])('sameConfig: %s', (_name, wanted, existing, same) => {
    expect(sameConfig(wanted, existing)).toBe(same);
  });

  it('picks the demo plates and asks with Persian digits', () => {
    expect(demoPlates([{ plaque: ' ' }, { plaque: null }, { plaque: 'a,b' }])).toEqual([texts.kDefaultDemoPlate]);
    expect(demoPlates([{ plaque: 'A' }, { plaque: 'B' }, { plaque: 'C' }])).toEqual(['A', 'B']);
    expect(leaveDemoQuestion(0)).toBeNull();
    expect(leaveDemoQuestion(1234)).toBe(`۱,۲۳۴ ${texts.kLeaveDemoQuestionTail}`);
  });
});
