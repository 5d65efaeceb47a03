import { Routes } from '@angular/router';

import { canUseGuard, hasTokenGuard, tanzimDastgahGuard } from './session/guards';

/** The interface's addresses; each page is loaded when first visited. */
export const routes: Routes = [
  { path: 'login', loadComponent: () => import('./session/login-page').then((m) => m.LoginPage) },
  { path: 'company', canActivate: [hasTokenGuard], loadComponent: () => import('./session/company-page').then((m) => m.CompanyPage) },
  {
    path: 'ridedur',
    canActivate: [canUseGuard],
    loadComponent: () => import('./ridedur/page/ridedur-page').then((m) => m.RidedurPage),
  },
  {
    path: 'ridedur/tanzim',
    canActivate: [canUseGuard, tanzimDastgahGuard],
    loadComponent: () => import('./technician/tanzim-page').then((m) => m.RidedurTanzimPage),
  },
  { path: 'settings', loadComponent: () => import('./settings/settings-page').then((m) => m.SettingsPage) },
  { path: 'help', loadComponent: () => import('./help/help-page').then((m) => m.HelpPage) },
  { path: '', pathMatch: 'full', redirectTo: 'ridedur' },
  { path: '**', redirectTo: 'ridedur' },
];
