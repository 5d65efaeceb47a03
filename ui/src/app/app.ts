import { ChangeDetectionStrategy, Component } from '@angular/core';

/** The interface's root; the pages of each area are placed inside it. */
@Component({
  selector: 'app-root',
  template: '<main class="app-root"></main>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class App {}
