import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { provideFakeIndexedDb } from '../../testing/fake-indexed-db';
import { provideAgentEnv } from '../agent/agent-client';
import { AgentProcess, AgentProcessState } from '../agent/agent-process';
import { HardwareSettings, mergeHardwareSettings } from '../agent/hardware';
import { kPollIntervalTooShort } from '../agent/texts';
import { noPermissions } from '../cloud/api-types';
import { FakePlatform, provideFakePlatform } from '../platform/platform';
import { Session } from '../session/session';
import type { SessionState } from '../session/session-rules';
import { LocalStore } from '../store/local-store';
import { BarnameService } from '../tickets/barname-service';
import { SETTINGS_PRINTING } from './settings-ports';
import { SettingsService, kFallbackPresets } from './settings-service';
import { kSavedAndRestarted, kSavedInDemo } from './texts';

/** The agent process manager as the page drives it: it keeps what is saved and ends in a chosen state. */
class FakeAgentProcess {
  readonly state = signal<AgentProcessState>('running');
  readonly message = signal('');
  readonly demo = signal(false);
  stored: HardwareSettings = mergeHardwareSettings({ transport: 'serial', port: 'COM7', profileName: 'mine' });
  saved: HardwareSettings[] = [];
  endState: AgentProcessState = 'running';
  endMessage = '';
  async hardwareSettings(): Promise<HardwareSettings> {
    return this.stored;
  }
  async saveHardwareSettings(settings: HardwareSettings): Promise<void> {
    this.saved.push(settings);
    this.state.set(this.endState);
    this.message.set(this.endMessage);
  }
}

describe('SettingsService', () => {
  let agent: FakeAgentProcess;
  let agentAnswers: Record<string, unknown>;
  let forgotten: number;
  let agentCalls: number;

  function make(state: SessionState = 'ready'): SettingsService {
    TestBed.configureTestingModule({
      providers: [
        provideFakeIndexedDb(),
        provideFakePlatform(new FakePlatform(true).handle('plugin:app|version', () => '0.1.0')),
        provideAgentEnv({
          fetch: async (input: string) => {
            agentCalls++;
            const answer = agentAnswers[new URL(input).pathname];
            if (answer === undefined) throw new TypeError('Failed to fetch');
            return new Response(JSON.stringify(answer));
          },
        }),
        { provide: AgentProcess, useValue: agent },
        { provide: Session, useValue: { state: signal(state), can: signal({ ...noPermissions, tanzimDastgah: true }) } },
        { provide: BarnameService, useValue: { switchMode: (job: () => unknown) => Promise.resolve(job()) } },
        { provide: SETTINGS_PRINTING, useValue: { listPrinters: async () => ['P1'], forgetDriverInfo: () => forgotten++ } },
        SettingsService,
      ],
    });
    return TestBed.inject(SettingsService);
  }

  beforeEach(() => {
    agent = new FakeAgentProcess();
    agentAnswers = {};
    forgotten = 0;
    agentCalls = 0;
  });

  it('lists the stored port and preset first when the agent does not report them, and keeps the fallback presets for an empty list', async () => {
    agentAnswers = { '/ports': { ports: ['COM1', 'COM3'] }, '/presets': { presets: {} } };
    const service = make();
    await service.open();
    await service.loadAgentLists();
    expect(service.portChoices()).toEqual(['COM7', 'COM1', 'COM3']);
    expect(service.presets()).toEqual(kFallbackPresets);
    expect(service.presetChoices()).toEqual(['mine', ...kFallbackPresets]);
    expect([service.version(), service.printers()]).toEqual(['0.1.0', ['P1']]);
    agentAnswers = {};
    await service.loadAgentLists();
    expect(service.ports()).toEqual(['COM1', 'COM3']);
  });

  it('saves the hardware with the allowed addresses split and the token trimmed, and says whether the agent restarted', async () => {
    const service = make();
    await service.open();
    service.set('plateMode', 'push');
    service.set('plateToken', '  0123456789abcdef0123  ');
    service.ipsText.set('192.168.1.5, 10.0.0.0/8،  192.168.1.6\n');
    await service.saveHardware();
    expect(agent.saved.at(-1)?.allowedIps).toEqual(['192.168.1.5', '10.0.0.0/8', '192.168.1.6']);
    expect(agent.saved.at(-1)?.plateToken).toBe('0123456789abcdef0123');
    expect([service.hwMsg(), service.hwErr()]).toEqual([kSavedAndRestarted, false]);
    agent.demo.set(true);
    await service.saveHardware();
    expect(service.hwMsg()).toBe(kSavedInDemo);
  });

  it('refuses settings the hardware check refuses and stores nothing', async () => {
    const service = make();
    await service.open();
    service.set('plateMode', 'poll');
    service.set('pollUrl', 'http://192.168.1.30/api/plate');
    service.set('pollIntervalMs', 150);
    await service.saveHardware();
    expect([service.hwMsg(), service.hwErr(), agent.saved.length]).toEqual([kPollIntervalTooShort, true, 0]);
  });

  it('stores a poll interval typed in Persian digits as a number', async () => {
    const service = make();
    await service.open();
    service.set('plateMode', 'poll');
    service.set('pollUrl', 'http://192.168.1.30/api/plate');
    service.set('pollIntervalMs', '۲۵۰۰' as never);
    await service.saveHardware();
    expect([service.hwErr(), agent.saved.at(-1)?.pollIntervalMs, service.hw().pollIntervalMs]).toEqual([false, 2500, 2500]);
  });

  it('shows the reason as an error when the agent manager ends blocked, and keeps the saved record', async () => {
    agent.endState = 'blocked';
    agent.endMessage = 'the previous agent did not stop';
    const service = make();
    await service.open();
    service.set('scaleName', 'B2');
    await service.saveHardware();
    expect([service.hwMsg(), service.hwErr(), service.hw().scaleName]).toEqual(['the previous agent did not stop', true, 'B2']);
  });

  it('stores a printer change at once and has the print service forget driver facts; not while logged out', async () => {
    const service = make();
    await service.open();
    await service.setPrint('receiptPrinter', 'P1');
    expect(await TestBed.inject(LocalStore).getPrintSettings()).toEqual({ receiptPrinter: 'P1', sheetPrinter: '', receiptWidthMm: 80 });
    expect(forgotten).toBe(1);
  });

  it('changes nothing and asks the agent nothing while logged out', async () => {
    const service = make('loggedOut');
    await service.open();
    expect(agentCalls).toBe(0);
    await service.setPrint('receiptPrinter', 'P1');
    await service.saveHardware();
    expect([forgotten, agent.saved.length]).toEqual([0, 0]);
    expect((await TestBed.inject(LocalStore).getPrintSettings()).receiptPrinter).toBe('');
  });
});
