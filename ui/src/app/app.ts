import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { RouterOutlet } from '@angular/router';

import { ThemeService } from './theme/theme-service';

/** The interface's root; the current route's page is placed inside it. It starts the theme service. */
@Component({
  selector: 'app-root',
  imports: [RouterOutlet],
  template: '<main class="app-root"><router-outlet /></main>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class App {
  protected readonly theme = inject(ThemeService);
}
