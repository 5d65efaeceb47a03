import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  OnDestroy,
  OnInit,
  afterNextRender,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { Router, RouterLink } from '@angular/router';

import { ApiClient } from '../cloud/api-client';
import { Captcha } from '../cloud/api-types';
import { loginErrorMessage } from './login-error';
import { Session } from './session';
import * as T from './texts';

/** The login page: user name, password and captcha, then on to the company page or the workspace. */
@Component({
  selector: 'app-login',
  imports: [RouterLink],
  templateUrl: './login-page.html',
  styleUrls: ['./entry-card.css', './login-page.css'],
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class LoginPage implements OnInit, OnDestroy {
  private readonly session = inject(Session);
  private readonly api = inject(ApiClient);
  private readonly router = inject(Router);
  private readonly usernameInput = viewChild.required<ElementRef<HTMLInputElement>>('usernameInput');

  protected readonly T = T;
  readonly username = signal('');
  readonly password = signal('');
  readonly captchaText = signal('');
  readonly captcha = signal<Captcha | null>(null);
  readonly busy = signal(false);
  readonly error = signal('');
  // Each captcha request has a number; only the latest one's answer is held.
  private captchaSeq = 0;
  private destroyed = false;

  constructor() {
    afterNextRender(() => this.usernameInput().nativeElement.focus());
  }

  ngOnInit(): void {
    void this.refreshCaptcha();
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    this.releaseCaptcha();
  }

  /** Drops the held captcha and asks the server for a new one. */
  async refreshCaptcha(): Promise<void> {
    const seq = ++this.captchaSeq;
    this.captchaText.set('');
    this.releaseCaptcha();
    try {
      const captcha = await this.api.captcha();
      if (this.destroyed || seq !== this.captchaSeq) {
        URL.revokeObjectURL(captcha.imageUrl);
        return;
      }
      this.captcha.set(captcha);
    } catch (failure) {
      if (seq === this.captchaSeq) this.error.set(loginErrorMessage(failure));
    }
  }

  /** Logs in with the form's values; every failure asks for a new captcha. */
  async submit(event?: Event): Promise<void> {
    event?.preventDefault();
    if (this.busy() || this.username().trim() === '' || this.password() === '') return;
    this.busy.set(true);
    this.error.set('');
    try {
      await this.session.login(this.username(), this.password(), this.captchaText(), this.captcha()?.id ?? '');
      await this.router.navigateByUrl(this.session.state() === 'needCompany' ? '/company' : '/');
    } catch (failure) {
      this.error.set(loginErrorMessage(failure));
      void this.refreshCaptcha();
    } finally {
      this.busy.set(false);
    }
  }

  protected valueOf(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }

  private releaseCaptcha(): void {
    const held = this.captcha();
    if (held !== null) URL.revokeObjectURL(held.imageUrl);
    this.captcha.set(null);
  }
}
