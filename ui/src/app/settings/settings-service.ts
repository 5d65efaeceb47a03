import { Injectable, computed, inject, signal } from '@angular/core';

import { AgentClient } from '../agent/agent-client';
import { AgentProcess } from '../agent/agent-process';
import {
  HardwareSettings,
  defaultHardwareSettings,
  mergeHardwareSettings,
  randomToken,
  splitAllowedIps,
  validateHardwareSettings,
} from '../agent/hardware';
import { defaultApiBaseUrl, saveServerUrl, storedServerUrl } from '../cloud/server-address';
import { PLATFORM } from '../platform/platform';
import { Session } from '../session/session';
import { LocalStore } from '../store/local-store';
import { PrintSettings, defaultPrintSettings } from '../store/rows';
import { BarnameService } from '../tickets/barname-service';
import { settingsAccess } from './settings-access';
import { SETTINGS_CONFIRM, SETTINGS_PRINTING, SETTINGS_UPDATES } from './settings-ports';
import { validateServerUrl } from './server-url';
import {
  kCheckResultPrefix,
  kChecking,
  kSaveFailed,
  kSavedAndRestarted,
  kSavedInDemo,
  kServerDefaultUsed,
  kServerSavedHead,
  kServerSavedTail,
  kUpToDate,
  kUpdateFound,
} from './texts';

/** Frame presets offered until the agent reports its own. */
export const kFallbackPresets: readonly string[] = ['generic_kg', 'generic_ton', 'generic_status_kg', 'stx_fixed'];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return '';
}

/** The current value first when it is set and not among the offered ones, then the offered ones. */
export function withCurrent(current: string, offered: readonly string[]): string[] {
  return current !== '' && !offered.includes(current) ? [current, ...offered] : [...offered];
}

/**
 * The settings page's state while it is open: the server address, the hardware form with the
 * agent's ports and presets, the printer choice, demo mode and the update check. It owns no stored
 * data: every save goes to the service that keeps and applies the record. One instance per opening.
 */
@Injectable()
export class SettingsService {
  private readonly session = inject(Session);
  private readonly agent = inject(AgentProcess);
  private readonly client = inject(AgentClient);
  private readonly store = inject(LocalStore);
  private readonly platform = inject(PLATFORM);
  private readonly barname = inject(BarnameService);
  private readonly printing = inject(SETTINGS_PRINTING);
  private readonly confirm = inject(SETTINGS_CONFIRM);
  readonly updates = inject(SETTINGS_UPDATES);

  readonly desktop = this.platform.desktop;
  readonly defaultServer = defaultApiBaseUrl();
  readonly access = computed(() => settingsAccess(this.session.state(), this.session.can()));
  readonly agentState = this.agent.state;
  readonly agentMessage = this.agent.message;
  readonly demo = this.agent.demo;

  readonly server = signal(storedServerUrl());
  readonly serverMsg = signal('');
  readonly serverErr = signal(false);
  readonly hw = signal<HardwareSettings>({ ...defaultHardwareSettings, allowedIps: [] });
  readonly hwLoaded = signal(false);
  readonly ipsText = signal('');
  readonly ports = signal<readonly string[]>([]);
  readonly presets = signal<readonly string[]>(kFallbackPresets);
  readonly hwBusy = signal(false);
  readonly hwMsg = signal('');
  readonly hwErr = signal(false);
  readonly print = signal<PrintSettings>({ ...defaultPrintSettings });
  readonly printers = signal<readonly string[]>([]);
  readonly demoBusy = signal(false);
  readonly demoMsg = signal('');
  readonly version = signal('');
  readonly updateNote = signal('');

  /** The port list shown: the stored port when the agent no longer reports it, then the reported ones. */
  readonly portChoices = computed(() => withCurrent(this.hw().port, this.ports()));
  readonly presetChoices = computed(() => withCurrent(this.hw().profileName, this.presets()));

  /** Loads the stored records, the agent's lists, the version and the printers. */
  async open(): Promise<void> {
    const hw = await this.agent.hardwareSettings();
    this.hw.set(hw);
    this.ipsText.set((hw.allowedIps ?? []).join(', '));
    this.hwLoaded.set(true);
    this.print.set(await this.store.getPrintSettings());
    // Only the scale card shows the agent's lists; a locked card has no use for them.
    if (this.access().hardware === 'usable') void this.loadAgentLists();
    this.version.set(await this.updates.version().catch(() => ''));
    if (this.desktop) {
      try {
        this.printers.set(await this.printing.listPrinters());
      } catch {
        this.printers.set([]);
      }
    }
  }

  /** Reads the agent's serial ports and frame presets; failures change nothing. */
  async loadAgentLists(): Promise<void> {
    const [ports, presets] = await Promise.allSettled([this.client.get<unknown>('/ports'), this.client.get<unknown>('/presets')]);
    if (ports.status === 'fulfilled') {
      const list = isRecord(ports.value) && Array.isArray(ports.value['ports']) ? ports.value['ports'] : [];
      this.ports.set(list.filter((p): p is string => typeof p === 'string'));
    }
    if (presets.status === 'fulfilled' && isRecord(presets.value) && isRecord(presets.value['presets'])) {
      const names = Object.keys(presets.value['presets']);
      if (names.length > 0) this.presets.set(names);
    }
  }

  /** Changes one hardware field; nothing is stored until the save. */
  set<K extends keyof HardwareSettings>(field: K, value: HardwareSettings[K]): void {
    this.hw.update((hw) => ({ ...hw, [field]: value }));
    this.hwMsg.set('');
  }

  generateToken(): void {
    this.set('plateToken', randomToken());
  }

  /** Checks and stores the hardware settings, then restarts the agent with them. */
  async saveHardware(): Promise<void> {
    if (this.access().hardware !== 'usable' || this.hwBusy()) return;
    // Numbers typed as text (in any digit script) are stored as numbers.
    const record = mergeHardwareSettings({
      ...this.hw(),
      allowedIps: splitAllowedIps(this.ipsText()),
      plateToken: (this.hw().plateToken ?? '').trim(),
    });
    const refusal = validateHardwareSettings(record);
    if (refusal !== null) return this.showHw(refusal, true);
    this.hwBusy.set(true);
    this.hwMsg.set('');
    try {
      await this.agent.saveHardwareSettings(record);
      this.hw.set(record);
      const state = this.agent.state();
      if (state === 'failed' || state === 'blocked') this.showHw(this.agent.message(), true);
      else this.showHw(this.agent.demo() ? kSavedInDemo : kSavedAndRestarted, false);
      void this.loadAgentLists();
    } catch (failure) {
      this.showHw(messageOf(failure) || kSaveFailed, true);
    } finally {
      this.hwBusy.set(false);
    }
  }

  /** Stores the printer record with one field changed, at once. */
  async setPrint<K extends keyof PrintSettings>(field: K, value: PrintSettings[K]): Promise<void> {
    if (this.access().printers !== 'usable') return;
    const record = { ...this.print(), [field]: value };
    this.print.set(record);
    await this.store.setPrintSettings(record);
    this.printing.forgetDriverInfo();
  }

  /** Checks and stores the server address; only while logged out. */
  saveServer(): void {
    if (!this.access().server) return;
    const checked = validateServerUrl(this.server());
    if (!checked.ok) {
      this.serverMsg.set(checked.error);
      this.serverErr.set(true);
      return;
    }
    saveServerUrl(checked.value);
    this.server.set(checked.value);
    this.serverMsg.set(checked.value === '' ? kServerDefaultUsed : kServerSavedHead + checked.value + kServerSavedTail);
    this.serverErr.set(false);
  }

  async enterDemo(): Promise<void> {
    if (this.access().demo !== 'usable' || this.demoBusy()) return;
    this.demoBusy.set(true);
    this.demoMsg.set('');
    try {
      const refusal = await this.barname.switchMode(() => this.agent.enterDemo());
      if (refusal) this.demoMsg.set(refusal);
    } catch (failure) {
      this.demoMsg.set(messageOf(failure));
    } finally {
      this.demoBusy.set(false);
    }
  }

  async leaveDemo(): Promise<void> {
    if (this.access().demo !== 'usable' || this.demoBusy()) return;
    this.demoBusy.set(true);
    try {
      await this.barname.switchMode(() => this.agent.leaveDemo(this.confirm));
    } catch (failure) {
      this.demoMsg.set(messageOf(failure));
    } finally {
      this.demoBusy.set(false);
    }
  }

  async checkUpdate(): Promise<void> {
    this.updateNote.set(kChecking);
    await this.updates.checkNow().catch(() => undefined);
    const failed = this.updates.checkError();
    const result = failed ? failed : this.updates.available() ? kUpdateFound : kUpToDate;
    this.updateNote.set(kCheckResultPrefix + result);
  }

  install(): void {
    void this.updates.install();
  }

  private showHw(message: string, error: boolean): void {
    this.hwMsg.set(message);
    this.hwErr.set(error);
  }
}
