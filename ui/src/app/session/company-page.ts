import { ChangeDetectionStrategy, Component, OnInit, inject, signal } from '@angular/core';
import { Router } from '@angular/router';

import { CompanyEntry, FiscalYear } from '../cloud/api-types';
import { loginErrorMessage } from './login-error';
import { Session } from './session';
import * as T from './texts';

/** The company and fiscal-year choice after a login that kept no company. */
@Component({
  selector: 'app-company',
  templateUrl: './company-page.html',
  styleUrls: ['./entry-card.css'],
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class CompanyPage implements OnInit {
  private readonly session = inject(Session);
  private readonly router = inject(Router);

  protected readonly T = T;
  readonly companies = signal<readonly CompanyEntry[]>([]);
  readonly years = signal<readonly FiscalYear[]>([]);
  readonly companyId = signal('');
  readonly salMaliId = signal('');
  readonly loading = signal(true);
  readonly busy = signal(false);
  readonly error = signal('');
  /** Counts company changes, so that only the latest preview's answer is shown. */
  private seq = 0;

  async ngOnInit(): Promise<void> {
    try {
      const companies = await this.session.companies();
      this.companies.set(companies);
      if (companies.length === 1) {
        this.companyId.set(String(companies[0].id));
        void this.onCompanyChange();
      }
    } catch (failure) {
      this.error.set(loginErrorMessage(failure));
    } finally {
      this.loading.set(false);
    }
  }

  /** Previews the chosen company's fiscal years; an answer overtaken by a later choice is dropped. */
  async onCompanyChange(): Promise<void> {
    const mine = ++this.seq;
    this.years.set([]);
    this.salMaliId.set('');
    this.error.set('');
    const companyId = this.companyId();
    if (companyId === '') return;
    this.busy.set(true);
    try {
      const preview = await this.session.previewCompany(companyId);
      if (mine !== this.seq) return;
      this.years.set(preview.years);
      this.salMaliId.set(preview.current ? String(preview.current.id) : '');
    } catch (failure) {
      if (mine !== this.seq) return;
      this.error.set(loginErrorMessage(failure));
    }
    this.busy.set(false);
  }

  /** Selects the chosen company and year through the session, then opens the workspace. */
  async confirm(event?: Event): Promise<void> {
    event?.preventDefault();
    if (this.companyId() === '' || this.salMaliId() === '' || this.busy()) return;
    this.busy.set(true);
    this.error.set('');
    try {
      await this.session.selectCompany(this.companyId(), this.salMaliId());
      await this.router.navigateByUrl('/');
    } catch (failure) {
      this.error.set(loginErrorMessage(failure));
    } finally {
      this.busy.set(false);
    }
  }

  protected chooseCompany(event: Event): void {
    this.companyId.set((event.target as HTMLSelectElement).value);
    void this.onCompanyChange();
  }

  protected chooseYear(event: Event): void {
    this.salMaliId.set((event.target as HTMLSelectElement).value);
  }
}
