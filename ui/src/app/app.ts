import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { ThemeService } from './theme/theme-service';

/** The interface's root; the pages of each area are placed inside it. It starts the theme service. */
@Component({
  selector: 'app-root',
  template: '<main class="app-root"></main>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class App {
  protected readonly theme = inject(ThemeService);
}
