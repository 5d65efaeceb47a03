// The operator's first pages in the real program: the login page first, in Vazirmatn and right to left;
// a login as the seeded operator, the company choice, the weighing route, then the help page and its
// deep link. Screenshots of the login, company and help pages in both themes.
const fontLoaded = () => [...document.fonts].some((f) => f.family.replace(/["']/g, '') === 'Vazirmatn' && f.status === 'loaded');

async function checkFirstLook(theme) {
  await probe.waitFor('app-login form');
  await document.fonts.ready;
  probe.check(`${theme}: the first page is the login page`, probe.path() === '/login', probe.path());
  probe.check(`${theme}: the page is right to left`, document.documentElement.dir === 'rtl' && getComputedStyle(document.body).direction === 'rtl',
    {dir: document.documentElement.dir, direction: getComputedStyle(document.body).direction});
  const title = probe.el('app-login h1');
  const family = getComputedStyle(title).fontFamily;
  probe.check(`${theme}: the login title is set in Vazirmatn`, family.split(',')[0].replace(/["']/g, '').trim() === 'Vazirmatn' && fontLoaded(),
    {family, faces: [...document.fonts].map((f) => f.family + ' ' + f.weight + ' ' + f.status)});
  probe.check(`${theme}: the theme applies`, document.documentElement.getAttribute('data-theme') === theme,
    document.documentElement.getAttribute('data-theme'));
  await probe.waitFor('img.captcha-image');
  await probe.until('the captcha image', () => probe.el('img.captcha-image').complete && probe.el('img.captcha-image').naturalWidth > 0);
}

async function logIn(theme) {
  // The captcha code the fake cloud expects for the image shown.
  const held = await probe.fake('GET', '/captchas');
  const ids = Object.keys(held);
  probe.type('input[name=username]', 'operator');
  probe.type('input[name=password]', 'baskool-1404');
  probe.type('input[name=captcha]', held[ids[ids.length - 1]]);
  probe.click('app-login button[type=submit]');
  await probe.until('the company page', () => probe.path() === '/company', 30000);
  probe.pass(`${theme}: the operator logs in and reaches the company page`);
}

async function companyListShown() {
  await probe.waitFor('select[name=company]', 30000);
  await probe.until('the company list', () => probe.el('select[name=company]').options.length > 1);
}

async function chooseCompany(theme) {
  const select = probe.el('select[name=company]');
  select.value = '101';
  select.dispatchEvent(new Event('change', {bubbles: true}));
  await probe.until('the fiscal years', () => probe.el('select[name=salMali]'), 30000);
  await probe.until('the continue button', () => !probe.el('app-company button[type=submit]').disabled, 30000);
  await probe.painted();
  await probe.shot(`company-${theme}`);
  probe.click('app-company button[type=submit]');
  await probe.until('the weighing route', () => probe.path() === '/ridedur', 30000);
  probe.pass(`${theme}: choosing a company leads to the weighing route`);
}

async function helpPage(theme, deepLink) {
  probe.go(deepLink ? '/help?s=demo' : '/help');
  await probe.waitFor('app-help-page details#help-start');
  if (deepLink) {
    await probe.until('the demo section open', () => probe.el('#help-demo').open);
    const open = [...document.querySelectorAll('app-help-page details')].filter((d) => d.open).map((d) => d.id);
    probe.check(`${theme}: the deep link opens only the demo section`, JSON.stringify(open) === '["help-demo"]', open);
    await probe.sleep(800); // the smooth scroll ends
    const top = probe.el('#help-demo').getBoundingClientRect().top;
    probe.check(`${theme}: the demo section is scrolled into view`, top >= -2 && top < innerHeight / 2, top);
  }
  const heading = probe.el('app-help-page h1');
  probe.check(`${theme}: the help page is right to left in Vazirmatn`,
    getComputedStyle(heading).direction === 'rtl' && getComputedStyle(heading).fontFamily.startsWith('Vazirmatn'),
    getComputedStyle(heading).fontFamily);
  await probe.shot(`help-${theme}${deepLink ? '-demo' : ''}`);
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('light');
    case 1:
      await checkFirstLook('light');
      await probe.shot('login-light');
      // Logged out, the login page's help link leads to the help page and its way back.
      probe.click('app-login a[href="/help"]');
      await probe.waitFor('app-help-page .help-back a');
      probe.pass('light: the login page links to the help page, which links back while logged out');
      await probe.shot('help-light-logged-out');
      probe.click('app-help-page .help-back a');
      await probe.waitFor('app-login form');
      probe.useTheme('dark');
      return probe.reload(2);
    case 2:
      await checkFirstLook('dark');
      await probe.shot('login-dark');
      await logIn('dark');
      await companyListShown();
      await chooseCompany('dark');
      await helpPage('dark', false);
      await helpPage('dark', true);
      probe.useTheme('light');
      return probe.reload(3);
    case 3:
      // The reload keeps the address: the help page again, now in the light theme.
      await probe.waitFor('app-help-page details#help-start', 30000);
      await helpPage('light', false);
      await helpPage('light', true);
      probe.check('light: no way back to the login page while logged in', !probe.el('app-help-page .help-back'));
      probe.go('/company');
      await companyListShown();
      await chooseCompany('light');
      return probe.done();
  }
});
