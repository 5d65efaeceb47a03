import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  Injector,
  OnDestroy,
  OnInit,
  afterNextRender,
  effect,
  inject,
  viewChild,
} from '@angular/core';

import { AgentClient } from '../../agent/agent-client';
import { RidedurForm } from '../form/ridedur-form';
import { RidedurPlate } from '../plate/ridedur-plate';
import { RidedurWeightDisplay } from '../weight-display/ridedur-weight-display';
import { RidedurYard } from '../yard/ridedur-yard';
import { ConfirmDialog } from './confirm-dialog';
import { FormView } from './form-view';
import { PageDialogs } from './page-dialogs';
import { manualTitle } from './page-rules';
import { PlateArrival } from './plate-arrival';
import { PageReference } from './reference-data';
import { RidedurWorkspace, kWorkspaceProviders } from './ridedur-workspace';
import * as T from './texts';

/**
 * The weighing workspace: the live weight, the plate box, the ticket form, the yard and today list,
 * the message line and the page's dialogs, driven by the keys F2, F3, F4, F9, F11 and Esc.
 */
@Component({
  selector: 'app-baskool-page',
  imports: [ConfirmDialog, RidedurWeightDisplay, RidedurForm, RidedurPlate, RidedurYard],
  templateUrl: './ridedur-page.html',
  styleUrl: './ridedur-page.css',
  providers: kWorkspaceProviders,
  host: { '(document:keydown)': 'ws.handleKey($event)' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class RidedurPage implements OnInit, OnDestroy {
  protected readonly ws = inject(RidedurWorkspace);
  protected readonly reference = inject(PageReference);
  protected readonly view = inject(FormView);
  protected readonly dialogs = inject(PageDialogs);
  protected readonly plates = inject(PlateArrival);
  protected readonly agent = inject(AgentClient);
  protected readonly T = T;
  protected readonly manualTitle = manualTitle;

  private readonly injector = inject(Injector);
  private readonly reasonInput = viewChild<ElementRef<HTMLInputElement>>('reasonInput');
  private readonly manualInput = viewChild<ElementRef<HTMLInputElement>>('manualInput');
  private readonly yard = viewChild.required(RidedurYard);

  constructor() {
    // Each form dialog's field takes the focus when the dialog is shown.
    effect(() => {
      if (this.dialogs.reasonDialog() !== null) this.focusAfterRender(() => this.reasonInput());
    });
    effect(() => {
      if (this.dialogs.manualDialog() !== null) this.focusAfterRender(() => this.manualInput());
    });
  }

  ngOnInit(): void {
    this.ws.focusYard = () => this.yard().focus();
    void this.ws.enter();
  }

  ngOnDestroy(): void {
    this.ws.leave();
  }

  private focusAfterRender(field: () => ElementRef<HTMLInputElement> | undefined): void {
    afterNextRender(() => field()?.nativeElement.focus(), { injector: this.injector });
  }

  protected text(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }
}
