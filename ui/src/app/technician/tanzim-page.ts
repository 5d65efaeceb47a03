import { ChangeDetectionStrategy, Component, OnDestroy, OnInit, inject } from '@angular/core';
import { RouterLink } from '@angular/router';

import { formatInteger, formatTime, kMissing } from '../shared/format';
import { TextRun, ltrRuns } from './ltr-runs';
import { ProfileKey, TestMode } from './profile-form';
import { SniffedFrame, TanzimService } from './tanzim-service';
import * as T from './texts';

/** A field of the profile form: its key, label and keyboard. */
interface FormField {
  readonly key: ProfileKey;
  readonly label: string;
  readonly inputmode: 'text' | 'decimal' | 'numeric';
  readonly wide?: boolean;
}

/** A field with its label cut into runs, technical ones shown left to right. */
interface ShownField extends FormField {
  readonly runs: readonly TextRun[];
}

const kFields: readonly FormField[] = [
  { key: 'name', label: T.kNameLabel, inputmode: 'text' },
  { key: 'terminator', label: T.kTerminatorLabel, inputmode: 'text' },
  { key: 'frameRegex', label: T.kFrameRegexLabel, inputmode: 'text', wide: true },
  { key: 'stableValue', label: T.kStableValueLabel, inputmode: 'text' },
  { key: 'multiplier', label: T.kMultiplierField, inputmode: 'decimal' },
  { key: 'decimals', label: T.kDecimalsField, inputmode: 'numeric' },
  { key: 'stableCount', label: T.kStableCountField, inputmode: 'numeric' },
  { key: 'stableToleranceKg', label: T.kToleranceField, inputmode: 'numeric' },
  { key: 'stableWindowMs', label: T.kWindowField, inputmode: 'numeric' },
];

/**
 * The technician page for the indicator's frame protocol: the agent's current connection and serial
 * ports, the frame profile form with the presets, a sample test against the form's profile, the raw
 * frames sniffed every second, and the save to the running agent.
 */
@Component({
  selector: 'app-baskool-tanzim-page',
  imports: [RouterLink],
  templateUrl: './tanzim-page.html',
  styleUrls: ['../shared/form-card.css', './tanzim-page.css'],
  providers: [TanzimService],
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurTanzimPage implements OnInit, OnDestroy {
  protected readonly s = inject(TanzimService);
  protected readonly T = T;
  protected readonly fields: readonly ShownField[] = kFields.map((field) => ({ ...field, runs: ltrRuns(field.label) }));
  protected readonly missing = kMissing;

  ngOnInit(): void {
    this.s.start();
  }

  ngOnDestroy(): void {
    this.s.stop();
  }

  protected valueOf(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }

  protected setMode(mode: TestMode): void {
    this.s.setMode(mode);
  }

  /** A frame's time as hours and minutes, or the agent's text when it does not parse. */
  protected frameTime(frame: SniffedFrame): string {
    const shown = formatTime(frame.at);
    return shown === kMissing ? frame.at : shown;
  }

  protected frameResult(frame: SniffedFrame): string {
    if (frame.parsed) return T.kParsed;
    return frame.err !== '' ? frame.err : T.kNotParsed;
  }

  protected kg(value: number | null): string {
    return value === null ? kMissing : formatInteger(value);
  }
}
