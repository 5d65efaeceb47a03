import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { Session } from '../session/session';

/** Stands in for the weighing page until it is built: shows who is working in which company. */
@Component({
  selector: 'app-workspace-placeholder',
  template: `<section class="pos-card placeholder">
    <h1>{{ session.companyName() }}</h1>
    <p class="muted">{{ session.userName() }}</p>
  </section>`,
  styles: `.placeholder { max-width: 420px; margin: 16px auto; padding: 24px; }`,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class WorkspacePlaceholder {
  protected readonly session = inject(Session);
}
