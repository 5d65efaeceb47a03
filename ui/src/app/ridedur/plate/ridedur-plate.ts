import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterRenderEffect,
  computed,
  inject,
  input,
  output,
} from '@angular/core';

import type { LiveRecord } from '../../agent/live';
import { formatDateTime, formatKg, formatTime, kMissing, toPersianDigits } from '../../shared/format';
import type { RidedurKhodroRow } from '../../store/rows';
import { normalizePlate } from '../../tickets/plate';
import { PlateInput } from './plate-input';
import { clockInstant, tareStatus } from './plate-parts';
import { PlateView } from './plate-view';
import * as T from './texts';

/** The plate box of the weighing page: the plate in focus, the camera's sighting, the vehicle, manual entry. */
@Component({
  selector: 'app-baskool-plate',
  imports: [PlateView, PlateInput],
  template: `
    <section class="pos-card box">
      <header class="head">
        <h2>{{ T.kTruckPlate }}</h2>
        @if (plateHealth()) {
          <span class="health"><span class="dot" [class.on]="cameraPlate() !== null"></span>{{ plateHealth() }}</span>
        }
      </header>
      <div class="shown">
        <app-plate-view [raw]="shownPlate()" size="lg" [empty]="T.kAwaitingPlate" />
        @if (formPlate()) {
          <span class="pos-badge pos-badge--info">{{ T.kTicketPlateBadge }}</span>
        } @else if (cameraPlate()) {
          <span class="pos-badge camera">{{ T.kCameraBadge }}</span>
        }
      </div>
      @if (cameraLine()) {
        <div class="camera-line muted">{{ cameraLine() }}</div>
      }
      @if (cameraDiffers()) {
        <div class="differs">
          <span>{{ T.kCameraRead }}</span>
          <app-plate-view [raw]="cameraPlate()!.raw" size="sm" />
          <button type="button" class="pos-btn pos-btn--sm" (click)="useCamera.emit()">{{ T.kUseThisPlate }}</button>
        </div>
      }
      <div class="vehicle">
        @if (khodro(); as k) {
          <span class="chip"><b>{{ T.kVehicleChip }}</b> {{ k.noeKarbari || T.kRegistered }}</span>
          <span class="chip"><b>{{ T.kDriver }}</b> {{ k.ranandeName || missing }}</span>
          @if (tare(); as t) {
            <span class="chip" [class.expired]="!t.active">
              <b>{{ T.kReferenceEmpty }}</b>
              {{ kg(t.kg) + T.kKgOpen + (t.active ? T.kUntil : T.kExpired) + ' ' + dateTime(t.expiresAt) + ')' }}
            </span>
          } @else {
            <span class="muted">{{ T.kNoReferenceEmpty }}</span>
          }
        } @else if (shownPlate()) {
          <span class="muted">{{ T.kNoVehicleForPlate }}</span>
        }
      </div>
      <div class="manual">
        <div class="label">{{ T.kManualPlateEntry }}</div>
        <app-plate-input (submitted)="manualPlate.emit($event)" />
      </div>
    </section>
  `,
  styles: `
    :host { display: block; }
    .box { padding: 12px 14px; display: flex; flex-direction: column; gap: 10px; }
    .head { display: flex; justify-content: space-between; align-items: center; gap: 8px; }
    h2 { margin: 0; font-size: 1rem; }
    .health { display: inline-flex; align-items: center; gap: 6px; font-size: 0.8rem; color: var(--muted); }
    .dot { width: 9px; height: 9px; border-radius: 50%; background: #9aa5b1; }
    .dot.on { background: #2fb36b; }
    .shown { display: flex; align-items: center; gap: 10px; flex-wrap: wrap; min-height: 62px; }
    .camera { background: var(--surface-2); color: var(--text); border: 1px solid var(--border); }
    .camera-line { font-size: 0.8rem; margin-top: -6px; }
    .differs {
      display: flex; align-items: center; gap: 8px; flex-wrap: wrap; padding: 6px 10px;
      background: var(--warn-bg); color: var(--warn); border-radius: var(--radius-sm); font-size: 0.88rem;
    }
    .vehicle { display: flex; flex-wrap: wrap; gap: 6px; font-size: 0.84rem; min-height: 1.4em; }
    .chip { padding: 2px 10px; border-radius: 999px; background: var(--surface-2); border: 1px solid var(--border); }
    .chip b { font-weight: 600; color: var(--muted); margin-inline-end: 4px; }
    .chip.expired { background: var(--danger-bg); color: var(--danger); border-color: color-mix(in srgb, var(--danger) 40%, transparent); }
    .manual { border-top: 1px dashed var(--border); padding-top: 10px; }
    .label { font-size: 0.84rem; font-weight: 600; margin-bottom: 6px; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurPlate {
  readonly live = input<LiveRecord | null>(null);
  readonly formPlate = input('');
  readonly khodro = input<RidedurKhodroRow | null>(null);
  readonly tareAt = input('');
  readonly nowMs = input(0);
  readonly useCamera = output<void>();
  readonly manualPlate = output<string>();

  protected readonly T = T;
  protected readonly missing = kMissing;
  protected readonly kg = formatKg;
  protected readonly dateTime = formatDateTime;

  protected readonly cameraPlate = computed(() => this.live()?.plate ?? null);
  protected readonly plateHealth = computed(() => this.live()?.plateHealth ?? '');
  protected readonly shownPlate = computed(() => this.formPlate() || this.cameraPlate()?.raw || '');
  protected readonly cameraDiffers = computed(() => {
    const camera = this.cameraPlate();
    if (!camera || camera.raw.trim() === '') return false;
    const form = this.formPlate();
    return form === '' || normalizePlate(form).normal !== normalizePlate(camera.raw).normal;
  });
  protected readonly cameraLine = computed(() => {
    const camera = this.cameraPlate();
    if (!camera) return '';
    let line = T.kCameraLinePrefix + (camera.camera || kMissing) + ' · ' + formatTime(camera.at);
    if (camera.confidence !== null) line += T.kConfidencePrefix + toPersianDigits(camera.confidence) + T.kPercentSign;
    return line;
  });
  protected readonly tare = computed(() =>
    tareStatus(this.khodro(), this.tareAt() || clockInstant(this.nowMs())),
  );

  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  constructor() {
    // A plate that has come, and the vehicle found for it, are laid out as soon as they are written
    // (the form's waiting plate is written in the same pass): left to itself, WebKitGTK began the frame
    // that draws them 12 to 21 ms later, where laying them out here takes 1 to 4 ms and the frame then
    // begins at once. The plate's own values are read so that a weight changing beside it does not
    // bring this about ten times a second.
    afterRenderEffect({
      read: () => {
        this.shownPlate();
        this.cameraLine();
        this.plateHealth();
        this.cameraDiffers();
        this.khodro();
        return this.host.nativeElement.offsetHeight;
      },
    });
  }
}
