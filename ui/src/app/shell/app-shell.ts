import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { Router, RouterLink, RouterLinkActive, RouterOutlet } from '@angular/router';

import { AgentProcess } from '../agent/agent-process';
import { kDemoBannerText } from '../agent/texts';
import { Session } from '../session/session';
import { ThemeService } from '../theme/theme-service';
import { BarnameService } from '../tickets/barname-service';
import { UpdateService } from '../update/update-service';
import { ShellQuestion } from './question';
import { ShellQuestionDialog } from './question-dialog';
import { agentAlertShown, navLinks, operatorLine, sendsToLogin, updateBadge } from './shell-rules';
import * as T from './texts';

/**
 * The interface's root: the demo and agent banners, the header with the operator, the company, the
 * navigation, the update badge, the theme switch and logout, the expired-login banner, and the
 * current route's page below them. It sends an offline or expired login whose window has closed to
 * the login page.
 */
@Component({
  selector: 'app-root',
  imports: [RouterOutlet, RouterLink, RouterLinkActive, ShellQuestionDialog],
  templateUrl: './app-shell.html',
  styleUrl: './app-shell.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AppShell {
  protected readonly session = inject(Session);
  protected readonly agent = inject(AgentProcess);
  protected readonly theme = inject(ThemeService);
  private readonly updates = inject(UpdateService);
  private readonly barname = inject(BarnameService);
  private readonly question = inject(ShellQuestion);
  private readonly router = inject(Router);

  protected readonly T = T;
  /** The refusal text of the last logout attempt; empty when there is nothing to show. */
  protected readonly logoutError = signal('');
  /** True while leaving demo mode is in progress. */
  protected readonly leaving = signal(false);
  protected readonly demoBanner = kDemoBannerText;

  protected readonly links = computed(() => navLinks(this.session.canUse(), this.session.can().tanzimDastgah));
  protected readonly operator = computed(() => operatorLine(this.session.userName(), this.session.companyName()));
  protected readonly updateText = computed(() => updateBadge(this.updates.available()));
  protected readonly agentAlert = computed(() => agentAlertShown(this.agent.state()));
  protected readonly themeLabel = computed(() => (this.theme.theme() === 'dark' ? T.kLightThemeLabel : T.kDarkThemeLabel));

  constructor() {
    effect(() => {
      if (sendsToLogin(this.session.state(), this.session.canUse())) {
        untracked(() => void this.router.navigateByUrl('/login'));
      }
    });
  }

  /** Logs out, or shows why not; a refusal stays until the next attempt. */
  async logout(): Promise<void> {
    const refusal = await this.session.logout();
    this.logoutError.set(refusal ?? '');
    if (refusal === null) await this.router.navigateByUrl('/login');
  }

  /** Leaves demo mode inside the ticket workflow's mode switch, asking first when demo tickets exist. */
  async leaveDemo(): Promise<void> {
    if (this.leaving()) return;
    this.leaving.set(true);
    try {
      await this.barname.switchMode(() => this.agent.leaveDemo((q) => this.question.ask(q)));
    } catch (error) {
      console.error('[shell] leaving demo mode failed', error);
    } finally {
      this.leaving.set(false);
    }
  }
}
