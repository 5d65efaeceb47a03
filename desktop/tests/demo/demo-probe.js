// Drives the demo workstation (scripts/demo) as a newcomer would: the login page appears on its own,
// the seeded login with the captcha's digits and the company choice lead to the weighing page, and
// the agent that the program started itself reads the indicator simulator and receives the camera
// simulator's plates. Run after probe-kit.js by run-real-program.mjs (see demo_test.sh).
const demoCloud = 'http://127.0.0.1:7780';
const ask = async (url) => {
  const answer = await probe.bridge.fetch(url, { method: 'GET' });
  if (!answer.ok) throw new Error(url + ' answered ' + answer.status);
  return answer.json();
};
probe.run(async () => {
  if (probe.stage() === 0) {
    // Nothing is stored: the pages use their built-in server address and the system's theme.
    probe.check('no stored server address', localStorage.getItem('kesto-ridedur.serverUrl') === null);
    await probe.waitFor('app-login img.captcha-image', 60000);
    probe.pass('the login page appears');
    await probe.shot('demo-login');
    const captchas = await ask(demoCloud + '/__fake/captchas');
    const ids = Object.keys(captchas);
    probe.type('input[name=username]', 'operator');
    probe.type('input[name=password]', 'baskool-1404');
    probe.type('input[name=captcha]', captchas[ids[ids.length - 1]]);
    probe.click('button[type=submit]');
    await probe.until('the company page', () => probe.path() === '/company', 30000);
    probe.pass('the seeded login works');
    await probe.waitFor('select[name=company] option[value="101"]');
    const company = probe.el('select[name=company]');
    company.value = '101';
    company.dispatchEvent(new Event('change', { bubbles: true }));
    await probe.waitFor('select[name=salMali]', 30000);
    await probe.until('the confirm button', () => probe.el('button[type=submit]') && !probe.el('button[type=submit]').disabled);
    probe.click('button[type=submit]');
    await probe.until('the weighing page', () => probe.path() === '/ridedur', 30000);
    await probe.waitFor('header.shell-header');
    probe.pass('the weighing page opens');

    // The program started its own agent with the demo hardware: the simulator's weight and a plate.
    const live = await probe.until('a weight from the indicator simulator', async () => {
      const record = await ask('http://127.0.0.1:7790/live').catch(() => null);
      return record && record.scale && record.scale.weightKg !== null ? record : null;
    }, 60000);
    probe.check('the program started its own agent', live.deviceName === 'kesto-baskool-app', live.deviceName);
    probe.check('the agent reads the indicator simulator', live.scale.connected === true, live.scale);
    probe.log('live', live.scale);
    const plated = await probe.until('a plate from the camera simulator', async () => {
      const record = await ask('http://127.0.0.1:7790/live').catch(() => null);
      return record && record.plate ? record : null;
    }, 60000);
    probe.check('the agent receives the camera simulator', typeof plated.plate.raw === 'string', plated.plate);

    // The weighing page shows the simulator's weight as the agent reads it (the truck moves, so the
    // two are compared until they meet), and the scale's health.
    const latin = (text) => text.replace(/[۰-۹]/g, (d) => String('۰۱۲۳۴۵۶۷۸۹'.indexOf(d))).replace(/[^0-9-]/g, '');
    await probe.waitFor('app-baskool-page [data-testid="lcd"]', 30000);
    const shown = await probe.until('the page to show the agent\'s weight', async () => {
      const record = await ask('http://127.0.0.1:7790/live').catch(() => null);
      const digits = probe.el('app-baskool-page [data-testid="lcd"]').textContent;
      return record && record.scale.weightKg !== null && latin(digits) === String(record.scale.weightKg) ? digits : null;
    }, 60000);
    probe.log('weight shown', shown);
    probe.check('the weighing page shows the scale as connected',
      (probe.el('app-baskool-page .health') || {}).textContent === live.scale.health, live.scale.health);
    await probe.shot('demo-weighing');

    // The first weighing with the keyboard once the page shows the truck standing still on the scale.
    // The truck may start to move between the look and the key, so a refusal is tried again.
    const pageStable = () => {
      const pill = probe.el('app-baskool-weight-display .pill.stable');
      const digits = probe.el('app-baskool-page [data-testid="lcd"]');
      return pill !== null && digits !== null && Number(latin(digits.textContent)) > 0;
    };
    const stored = () => /APP-\d+/.test(probe.el('app-baskool-page').textContent);
    let refusal = '';
    for (let attempt = 0; attempt < 5 && !stored(); attempt++) {
      await probe.until('the truck standing on the scale', pageStable, 120000);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', code: 'F2', bubbles: true, cancelable: true }));
      await probe.until('an answer to F2', () => stored() || probe.el('app-baskool-page .message[role=alert]'), 20000);
      const alert = probe.el('app-baskool-page .message[role=alert]');
      if (alert !== null) {
        refusal = alert.textContent;
        alert.querySelector('button') && alert.querySelector('button').click();
        await probe.sleep(500);
      }
    }
    probe.check('F2 stores the first weighing', stored(), refusal);
    await probe.shot('demo-first-weighing');
    probe.done();
  }
});
