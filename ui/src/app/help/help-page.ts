import { ChangeDetectionStrategy, Component } from '@angular/core';

/** The operator's guide. */
@Component({
  selector: 'app-help-page',
  template: '<section></section>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class HelpPage {}
