// The print dialog held open over the weighing page of the real program (run-print-dialog.mjs plays
// the indicator, the camera, the keys and the dialog, and answers what it did at @STATE_URL@). With no
// printer at all a receipt ends in the print dialog; while the dialog is open the page must go on: the
// weight display follows the indicator, a plate the camera pushes reaches the form, and a push of the
// queued ticket that the server refused until the dialog opened completes and shows on the page.
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const weights = () => [...document.querySelectorAll('app-baskool-form .wrow .wvalue')].map((e) => e.textContent.trim());
const lcd = () => text('app-baskool-weight-display [data-testid=lcd]');
const kToken = 'real-print-dialog-token-0123456789';

function ask(kind, value) {
  probe.log(kind, value);
}

/** What the runner did: whether the dialog is open, for how long, the weights and plates it sent. */
async function runner() {
  return (await probe.bridge.fetch('@STATE_URL@', { method: 'GET' })).json();
}

/** Sets the indicator and waits until the scale shows `kg` as a stable weight that may be taken. */
async function stableAt(kg, ms = 60000) {
  ask('scale', [kg, true]);
  await probe.stableAt(kg, ms);
}

/** The plate on the form's waiting card, as its digit groups. */
function waitingPlate() {
  return [...document.querySelectorAll('app-baskool-form .waiting app-plate-view .num, app-baskool-form .waiting app-plate-view .region > span')]
    .map((e) => e.textContent.trim()).join(' ');
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('light');
    case 1: {
      await probe.logIn();
      await probe.chooseCompany();
      await probe.until('the vehicles pulled', async () => (await probe.rows('ridedurKhodro')).length > 0, 30000);
      probe.pass('the operator logs in, chooses company 101 and reaches the weighing page');
      // The hardware as the settings page saves it: the runner's indicator over TCP (another preset than
      // the agent's file was first written with) and a pushing camera.
      await probe.putMeta('hardwareSettings', {
        scaleName: 'باسکول', transport: 'tcp', port: '', baud: 9600, dataBits: 8, parity: 'none', stopBits: 1,
        tcpAddr: '127.0.0.1:@SCALE_PORT@', profileName: 'generic_status_kg', plateMode: 'push',
        plateListen: '127.0.0.1:@PLATE_PORT@', plateToken: kToken, allowedIps: [], plateVendor: 'auto', pollUrl: '',
        pollIntervalMs: 1000, plateField: 'plate', profileChanged: true,
      });
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 30000);
      await stableAt(13000, 90000);
      probe.pass('the program runs the agent on the runner\'s indicator');
      ask('plate', '11ب22233');
      await probe.until('the plate waiting on the form', () => waitingPlate() === [persian('11'), persian('222'), persian('33')].join(' '), 30000);
      press('F2');
      await probe.until('the first weighing', () => text('app-baskool-form .shomare') === 'APP-1' && weights()[0] === persian('13,000'), 20000);
      probe.el('app-baskool-form .kala input').focus();
      ask('type', '101');
      await probe.until('the code typed', () => probe.el('app-baskool-form .kala input').value === '101', 20000);
      press('Return');
      await probe.until('the goods on the ticket', () => text('app-baskool-form .kala-name') !== '' && text('app-baskool-form .kala-name') !== '—', 20000);
      await stableAt(33000);
      press('F3');
      await probe.until('the second weighing', () => weights()[1] === persian('33,000'), 20000);
      probe.pass('APP-1 weighed twice');

      // The server refuses pushes until the runner sees the dialog open, so the ticket's push completes
      // while the dialog is up.
      await probe.fake('POST', '/script', { endpoint: 'push', status: 503, body: 'busy', times: 1000 });
      press('F9');
      await probe.until('the finalised notice', () => text('app-baskool-page .message[role=status]').includes('APP-1'), 20000);
      probe.pass('F9 finalises APP-1');

      const opened = await probe.until('the print dialog', async () => {
        const state = await runner();
        return state.dialogOpen || state.closedAt ? state : null;
      }, 150000);
      probe.check('the page runs while the print dialog is open', opened.dialogOpen, opened);
      if (!opened.dialogOpen) return probe.done();

      // Everything below is seen while the runner says the dialog is open, before and after each look.
      const whileOpen = async (what, test, ms = 30000) => {
        const seen = await probe.until(what, async () => {
          const before = await runner();
          if (!before.dialogOpen) throw new Error(`the dialog closed before ${what}`);
          const value = await test(before);
          return value && (await runner()).dialogOpen ? value : null;
        }, ms);
        probe.pass(`while the dialog is open: ${what}`);
        return seen;
      };
      const shown = new Set();
      await whileOpen('the weight display follows the indicator', (state) => {
        const now = lcd();
        if (state.walk.some((kg) => persian(kg.toLocaleString('en-US')) === now)) shown.add(now);
        return shown.size >= 5;
      }, 40000);
      probe.log('weights-shown', [...shown]);
      await whileOpen('the pushed plate reaches the form', () => waitingPlate() === [persian('22'), persian('333'), persian('44')].join(' '));
      await whileOpen('the queued push completes and shows', async () => {
        const [ticket] = (await probe.rows('barname')).filter((t) => t.shomare === 'APP-1');
        const badge = probe.el('app-baskool-page .list--today .pos-badge--sent');
        return ticket?.syncState === 'sent' && badge !== null;
      }, 60000);
      await probe.painted();
      await probe.shot('dialog-open-light');
      probe.useTheme('dark');
      document.documentElement.setAttribute('data-theme', 'dark');
      await probe.painted();
      await probe.shot('dialog-open-dark');
      // The dialog stays at least 20 s, and the display still follows the indicator at the end.
      await whileOpen('the dialog held for 20 s', (state) => state.openForMs >= 20000, 40000);
      const last = await whileOpen('the display still follows after 20 s', (state) =>
        lcd() === persian(state.walk.at(-1).toLocaleString('en-US')) && lcd(), 10000);
      probe.log('last-weight', last);

      ask('escape', null);
      const closed = await probe.until('the dialog closed', async () => {
        const state = await runner();
        return state.closedAt ? state : null;
      }, 30000);
      probe.check('Escape closes the dialog', !closed.dialogOpen, closed);
      await probe.painted();
      probe.check('the page shows no error after the dialog', !probe.el('app-baskool-page .message[role=alert]'),
        text('app-baskool-page .message[role=alert]'));
      return probe.done();
    }
  }
});

function press(...keys) {
  ask('key', keys);
}
