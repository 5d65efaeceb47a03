import { ChangeDetectionStrategy, Component, OnInit, inject } from '@angular/core';
import { RouterLink } from '@angular/router';

import type { AgentProcessState } from '../agent/agent-process';
import { HardwareSettings, plateVendors } from '../agent/hardware';
import { PrintSettings } from '../store/rows';
import { ThemePref, ThemeService } from '../theme/theme-service';
import { lockedNote } from './settings-access';
import { SettingsService } from './settings-service';
import * as T from './texts';

const kBaudRates: readonly number[] = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];

const kVendorLabels: Record<string, string> = {
  auto: T.kAutoVendorLabel,
  hikvision: 'Hikvision',
  dahua: 'Dahua',
  milesight: 'Milesight',
  generic: T.kGenericVendorLabel,
};

const kStateLabels: Record<AgentProcessState, string> = {
  off: T.kStateOff,
  browser: T.kStateBrowser,
  starting: T.kStateStarting,
  running: T.kStateRunning,
  reused: T.kStateRunning,
  foreign: T.kStateForeign,
  blocked: T.kStateOff,
  failed: T.kStateFailed,
};

/** A theme choice with the two colours of its swatch. */
interface ThemeChoice {
  readonly value: ThemePref;
  readonly label: string;
  readonly swatch: readonly [string, string];
}

const kThemeChoices: readonly ThemeChoice[] = [
  { value: 'light', label: T.kThemeLight, swatch: ['#f3f5f7', '#fff'] },
  { value: 'dark', label: T.kThemeDark, swatch: ['#11171e', '#1b232d'] },
  { value: 'system', label: T.kThemeSystem, swatch: ['#f3f5f7', '#11171e'] },
];

/**
 * The workstation's settings: the cloud server address, the weighbridge indicator and plate camera
 * the device agent uses, the receipt printers, demo mode, the look and the program's version. Open
 * with or without a session; which cards can be used follows the session.
 */
@Component({
  selector: 'app-settings-page',
  imports: [RouterLink],
  templateUrl: './settings-page.html',
  styleUrls: ['../shared/form-card.css', './settings-page.css'],
  providers: [SettingsService],
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class SettingsPage implements OnInit {
  protected readonly s = inject(SettingsService);
  protected readonly theme = inject(ThemeService);
  protected readonly T = T;
  protected readonly baudRates = kBaudRates;
  protected readonly vendors = plateVendors.map((value) => ({ value, label: kVendorLabels[value] ?? value }));
  protected readonly themeChoices = kThemeChoices;
  protected readonly lockedNote = lockedNote;

  ngOnInit(): void {
    void this.s.open();
  }

  protected stateLabel(): string {
    return kStateLabels[this.s.agentState()] ?? this.s.agentState();
  }

  protected valueOf(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }

  protected setText(field: keyof HardwareSettings, event: Event): void {
    this.s.set(field, this.valueOf(event) as never);
  }

  /** A list of numbers: the chosen entry as a number. */
  protected setNumber(field: keyof HardwareSettings, event: Event): void {
    this.s.set(field, Number(this.valueOf(event)) as never);
  }

  /**
   * A typed number: kept as typed, so that the field keeps the operator's digits (rewriting it from
   * script would move the caret); the save reads it as a number in any digit script, and the check
   * names it when it does not read as one.
   */
  protected setTyped(field: keyof HardwareSettings, event: Event): void {
    this.s.set(field, this.valueOf(event) as never);
  }

  protected setPrinter(field: 'receiptPrinter' | 'sheetPrinter', event: Event): void {
    void this.s.setPrint(field, this.valueOf(event));
  }

  protected setWidth(event: Event): void {
    void this.s.setPrint('receiptWidthMm', Number(this.valueOf(event)) as PrintSettings['receiptWidthMm']);
  }
}
