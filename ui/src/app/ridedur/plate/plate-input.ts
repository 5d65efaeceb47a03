import { DOCUMENT } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, inject, output, signal, viewChild } from '@angular/core';

import { toPersianDigits } from '../../shared/format';
import { kIran } from '../../tickets/texts';
import {
  PlateParts,
  formatPlateParts,
  freePlateText,
  kEmptyParts,
  kPlateTextLimit,
  plateLetterFromText,
  plateParts,
  platePartsComplete,
  takeDigits,
} from './plate-parts';
import * as T from './texts';

type Box = 'd2' | 'letter' | 'd3' | 'region';
type DigitBox = Exclude<Box, 'letter'>;

const kOrder: readonly Box[] = ['d2', 'letter', 'd3', 'region'];
const kWidth: Readonly<Record<DigitBox, number>> = { d2: 2, d3: 3, region: 2 };

/**
 * Plate entry in four boxes (two digits, letter, three digits, region), or as free text for a plate
 * that is not standard. Hands the typed plate on as `submitted`; a free text never exceeds the plate
 * text limit a ticket accepts.
 */
@Component({
  selector: 'app-plate-input',
  template: `
    @if (!free()) {
      <form class="entry" (submit)="$event.preventDefault(); submit()">
        <div class="row">
          <div class="frame" [class.complete]="complete()" [class.focused]="focused() !== null">
            <span class="strip" aria-hidden="true"><i></i><i></i><i></i></span>
            <input #d2 class="box box--2" inputmode="numeric" autocomplete="off" [placeholder]="T.kD2Placeholder"
              [attr.aria-label]="T.kD2Label" [value]="fa(parts().d2)" (input)="typeDigits('d2', d2)"
              (keydown)="key($event, 'd2', d2)" (paste)="paste($event, 'd2')" (focus)="focused.set('d2')" (blur)="blurred('d2')" />
            <input #letter class="box box--letter" autocomplete="off" [placeholder]="T.kLetterPlaceholder"
              [attr.aria-label]="T.kLetterLabel" [value]="parts().letter" (input)="typeLetter($event, letter)"
              (keydown)="key($event, 'letter', letter)" (paste)="paste($event, 'letter')" (focus)="focused.set('letter')" (blur)="blurred('letter')" />
            <input #d3 class="box box--3" inputmode="numeric" autocomplete="off" [placeholder]="T.kD3Placeholder"
              [attr.aria-label]="T.kD3Label" [value]="fa(parts().d3)" (input)="typeDigits('d3', d3)"
              (keydown)="key($event, 'd3', d3)" (paste)="paste($event, 'd3')" (focus)="focused.set('d3')" (blur)="blurred('d3')" />
            <span class="region">
              <small>{{ iran }}</small>
              <input #region class="box box--2" inputmode="numeric" autocomplete="off" [placeholder]="T.kRegionPlaceholder"
                [attr.aria-label]="T.kRegionLabel" [value]="fa(parts().region)" (input)="typeDigits('region', region)"
                (keydown)="key($event, 'region', region)" (paste)="paste($event, 'region')" (focus)="focused.set('region')" (blur)="blurred('region')" />
            </span>
          </div>
          <button type="submit" class="pos-btn pos-btn--primary" [disabled]="!complete()">{{ T.kSubmitPlate }}</button>
          @if (anyFilled()) {
            <button type="button" class="pos-btn pos-btn--ghost pos-btn--sm clear" [attr.aria-label]="T.kClearPlateLabel"
              [title]="T.kClearPlateTitle" (click)="clear()">{{ T.kCloseSign }}</button>
          }
        </div>
        @if (focused() === 'letter') {
          <div class="picker" role="group" [attr.aria-label]="T.kLetterPicker">
            @for (l of letters; track l) {
              <button type="button" class="pick" [class.on]="parts().letter === l" [attr.aria-pressed]="parts().letter === l"
                (mousedown)="$event.preventDefault()" (click)="pickLetter(l)">{{ l }}</button>
            }
          </div>
        }
        <div class="foot">
          <span class="hint">{{ hint() }}</span>
          <button type="button" class="link" (click)="setFree(true)">{{ T.kNonStandardPlate }}</button>
        </div>
      </form>
    } @else {
      <form class="entry" (submit)="$event.preventDefault(); submit()">
        <div class="row">
          <input #freeBox class="pos-input free" autocomplete="off" [maxLength]="limit" [placeholder]="T.kFreePlaceholder"
            [value]="freeText()" (input)="freeText.set(freeBox.value)" (keydown.enter)="$event.preventDefault(); freeText.set(freeBox.value); submit()"
            dir="auto" />
          <button type="submit" class="pos-btn pos-btn--primary" [disabled]="freeBlank()">{{ T.kSubmitPlate }}</button>
        </div>
        <div class="foot">
          <span class="hint">{{ T.kFreeNote }}</span>
          <button type="button" class="link" (click)="setFree(false)">{{ T.kStandardPlate }}</button>
        </div>
      </form>
    }
  `,
  styles: `
    :host { display: block; }
    .row { display: flex; align-items: center; gap: 8px; flex-wrap: wrap; }
    .frame {
      direction: ltr; display: inline-flex; align-items: stretch; height: 50px; background: #fff; color: #111;
      border: 2px solid #9aa5b1; border-radius: 8px; overflow: hidden;
    }
    .frame.complete { border-color: #111; }
    .frame.focused { box-shadow: 0 0 0 3px color-mix(in srgb, var(--focus) 40%, transparent); }
    .strip { display: flex; flex-direction: column; width: 16px; background: #1f4fa6; padding: 6px 3px; }
    .strip i { flex: 1; }
    .strip i:nth-child(1) { background: #239f40; }
    .strip i:nth-child(2) { background: #fff; }
    .strip i:nth-child(3) { background: #da0000; }
    .box {
      border: 0; outline: 0; background: transparent; color: #111; text-align: center;
      font: 700 1.35rem/1 var(--font); font-variant-numeric: tabular-nums; padding: 0 2px;
    }
    .box::placeholder { color: #b7c0c9; }
    .box--2 { width: 2.6ch; }
    .box--3 { width: 3.6ch; }
    .box--letter { width: 3.2ch; }
    .region { display: flex; flex-direction: column; align-items: center; border-inline-start: 2px solid #111; padding-top: 1px; }
    .region small { font-size: 0.62rem; line-height: 1; font-weight: 600; }
    .region .box { flex: 1; font-size: 1.1rem; }
    .picker {
      display: grid; grid-template-columns: repeat(8, minmax(0, 1fr)); gap: 4px; margin-top: 6px;
      padding: 6px; border: 1px solid var(--border); border-radius: var(--radius-sm); background: var(--surface-2);
      max-width: 340px;
    }
    .pick {
      min-height: 32px; border: 1px solid var(--border); border-radius: 6px; background: var(--surface);
      color: var(--text); font: 600 1rem/1 var(--font);
    }
    .pick.on { background: var(--primary); color: var(--on-primary); border-color: transparent; }
    .foot { display: flex; justify-content: space-between; align-items: baseline; gap: 8px; margin-top: 6px; flex-wrap: wrap; }
    .hint { color: var(--muted); font-size: 0.82rem; }
    .link { border: 0; background: none; color: var(--info); font: 500 0.82rem var(--font); padding: 0; text-decoration: underline; }
    .free { flex: 1; min-width: 180px; }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PlateInput {
  readonly submitted = output<string>();
  private readonly document = inject(DOCUMENT);

  protected readonly T = T;
  protected readonly iran = kIran;
  protected readonly letters = T.kPickerLetters;
  protected readonly limit = kPlateTextLimit;
  protected readonly fa = toPersianDigits;

  readonly parts = signal<PlateParts>({ ...kEmptyParts });
  readonly free = signal(false);
  readonly freeText = signal('');
  readonly focused = signal<Box | null>(null);

  private readonly d2 = viewChild<ElementRef<HTMLInputElement>>('d2');
  private readonly letterBox = viewChild<ElementRef<HTMLInputElement>>('letter');
  private readonly d3 = viewChild<ElementRef<HTMLInputElement>>('d3');
  private readonly region = viewChild<ElementRef<HTMLInputElement>>('region');

  protected readonly complete = computed(() => platePartsComplete(this.parts()));
  protected readonly anyFilled = computed(() => {
    const p = this.parts();
    return p.d2 !== '' || p.letter !== '' || p.d3 !== '' || p.region !== '';
  });
  protected readonly freeBlank = computed(() => freePlateText(this.freeText()) === '');
  protected readonly hint = computed(() => {
    const p = this.parts();
    if (platePartsComplete(p)) return T.kHintComplete;
    if (p.d2.length < 2) return T.kHintD2;
    if (p.letter === '') return T.kHintLetter;
    return p.d3.length < 3 ? T.kHintD3 : T.kHintRegion;
  });

  private box(b: Box): HTMLInputElement | undefined {
    const ref = b === 'd2' ? this.d2() : b === 'letter' ? this.letterBox() : b === 'd3' ? this.d3() : this.region();
    return ref?.nativeElement;
  }

  /** The text a box shows for the parts. */
  private shown(b: Box, p: PlateParts = this.parts()): string {
    return b === 'letter' ? p.letter : toPersianDigits(p[b]);
  }

  private setParts(p: PlateParts): void {
    this.parts.set(p);
    // The boxes' bound values may not change when a keystroke was dropped, so each is written back.
    for (const b of kOrder) {
      const el = this.box(b);
      if (el && el.value !== this.shown(b, p)) el.value = this.shown(b, p);
    }
  }

  private focusBox(b: Box, caret: 'start' | 'end'): void {
    const el = this.box(b);
    if (!el) return;
    el.focus();
    const at = caret === 'start' ? 0 : el.value.length;
    el.setSelectionRange(at, at);
  }

  protected blurred(b: Box): void {
    if (this.focused() === b) this.focused.set(null);
  }

  protected typeDigits(b: DigitBox, el: HTMLInputElement): void {
    const digits = takeDigits(el.value, kWidth[b]);
    this.setParts({ ...this.parts(), [b]: digits });
    if (digits.length === kWidth[b]) {
      if (b === 'd2') this.focusBox('letter', 'end');
      else if (b === 'd3') this.focusBox('region', 'end');
    }
  }

  protected typeLetter(event: Event, el: HTMLInputElement): void {
    // What was typed counts, wherever the caret stood in the letter already shown; other changes
    // (a deletion, a cut) leave the box's whole text to judge.
    const input = event as InputEvent;
    const typed = input.inputType?.startsWith('insert') && input.data ? input.data : null;
    const text = typed ?? el.value;
    const letter = plateLetterFromText(text);
    const digit = takeDigits(text, 1);
    const p = this.parts();
    if (letter !== '') {
      this.setParts({ ...p, letter });
      this.focusBox('d3', 'end');
    } else if (digit !== '') {
      this.setParts(p);
      if (p.letter !== '') {
        this.setParts({ ...p, d3: (p.d3 + digit).slice(0, 3) });
        this.focusBox('d3', 'end');
      }
    } else {
      this.setParts({ ...p, letter: '' });
    }
  }

  protected pickLetter(letter: string): void {
    this.setParts({ ...this.parts(), letter });
    this.focusBox('d3', 'end');
  }

  protected key(event: KeyboardEvent, b: Box, el: HTMLInputElement): void {
    const p = this.parts();
    const index = kOrder.indexOf(b);
    const atStart = el.selectionStart === 0 && el.selectionEnd === 0;
    const atEnd = el.selectionStart === el.value.length && el.selectionEnd === el.value.length;
    switch (event.key) {
      case 'Backspace': {
        if (b === 'letter' && p.letter !== '') {
          event.preventDefault();
          this.setParts({ ...p, letter: '' });
          return;
        }
        if ((el.value === '' || atStart) && index > 0) {
          event.preventDefault();
          const before = kOrder[index - 1];
          this.setParts(before === 'letter' ? { ...p, letter: '' } : { ...p, [before]: p[before].slice(0, -1) });
          this.focusBox(before, 'end');
        }
        return;
      }
      case 'Delete':
        if (b === 'letter') {
          event.preventDefault();
          this.setParts({ ...p, letter: '' });
        }
        return;
      case 'ArrowLeft':
        if ((atStart || b === 'letter') && index > 0) {
          event.preventDefault();
          this.focusBox(kOrder[index - 1], 'end');
        }
        return;
      case 'ArrowRight':
        if ((atEnd || b === 'letter') && index < kOrder.length - 1) {
          event.preventDefault();
          this.focusBox(kOrder[index + 1], 'start');
        }
        return;
      case 'Escape':
        if (this.anyFilled()) {
          // A half-typed plate is cleared here; the page must not close the form for this key.
          event.preventDefault();
          event.stopPropagation();
          this.clear();
        }
        return;
      case 'Enter':
        event.preventDefault();
        this.submit();
        return;
    }
  }

  protected paste(event: ClipboardEvent, b: Box): void {
    const text = event.clipboardData?.getData('text') ?? '';
    const whole = plateParts(text);
    if (whole !== null) {
      event.preventDefault();
      this.setParts(whole);
      this.focusBox('region', 'end');
      return;
    }
    if (b === 'letter') {
      event.preventDefault();
      const letter = plateLetterFromText(text);
      if (letter !== '') this.pickLetter(letter);
    }
    // In a digit box the text is pasted and filtered as typed text.
  }

  /** Empties all parts and puts the focus into the first box. */
  clear(): void {
    this.setParts({ ...kEmptyParts });
    this.focusBox('d2', 'end');
  }

  protected setFree(free: boolean): void {
    if (free === this.free()) return;
    if (free && this.anyFilled()) {
      const p = this.parts();
      this.freeText.set(platePartsComplete(p) ? formatPlateParts(p) : '');
    }
    this.focused.set(null);
    this.free.set(free);
  }

  /** Hands the typed plate on: complete parts in the standard form, or the free text. */
  submit(): void {
    if (this.free()) {
      const text = freePlateText(this.freeText());
      if (text === '') return;
      this.freeText.set('');
      this.submitted.emit(text);
      return;
    }
    const p = this.parts();
    if (!platePartsComplete(p)) return;
    this.setParts({ ...kEmptyParts });
    const active = this.document.activeElement;
    if (active instanceof HTMLElement && kOrder.some((b) => this.box(b) === active)) active.blur();
    this.submitted.emit(formatPlateParts(p));
  }
}
