// A truck weighed on the weighing page of the real program in demo mode: the program starts the agent
// with its indicator and camera simulators; the keys F2, F3 and F9 and the goods code are pressed by
// run-weighing.mjs with xdotool ("PROBE log key" and "PROBE log type" lines ask for them); the receipt
// goes to the default printer, the raw queue run-weighing.mjs plays, which also tells how many jobs
// arrived (at the address it writes in place of @JOBS_URL@).
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const weights = () => [...document.querySelectorAll('app-baskool-form .wrow .wvalue')].map((e) => e.textContent.trim());
let keyRequests = 0;

function press(...keys) {
  keyRequests++;
  probe.log('key', keys);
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
      // Demo mode, as the shell's switch stores it: the program restarts the agent with its simulators.
      await probe.putMeta('demoMode', true);
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 30000);
      await probe.until('the agent started by the program', () => probe.el('app-baskool-weight-display .dot--ok'), 60000);
      probe.pass('the program started the agent and the page reads its scale');
      // The camera simulator's plate: announced, or taken from the plate box as the operator would.
      try {
        await probe.until('a waiting plate', () => probe.el('app-baskool-form .waiting app-plate-view'), 8000);
      } catch {
        await probe.until('a camera plate', () => probe.el('app-baskool-plate .differs button'), 60000);
        probe.click('app-baskool-plate .differs button');
        await probe.until('a waiting plate', () => probe.el('app-baskool-form .waiting app-plate-view'), 10000);
      }
      probe.pass('a plate waits on the form');

      await probe.stableAt(13000);
      press('F2');
      await probe.until('the first weighing', () => text('app-baskool-form .shomare') === 'DEMO-1' && weights()[0] === persian('13,000'), 20000);
      probe.pass('F2 opens DEMO-1 with the first weight 13,000 kg');

      probe.el(`app-baskool-form .kala input`).focus();
      keyRequests++;
      probe.log('type', '101');
      await probe.until('the code typed', () => probe.el('app-baskool-form .kala input').value === '101', 20000);
      press('Return');
      await probe.until('the goods on the ticket', () => text('app-baskool-form .kala-name') !== '' && text('app-baskool-form .kala-name') !== '—', 20000);
      probe.pass('the goods are picked by their code');

      await probe.stableAt(33000);
      press('F3');
      await probe.until('the second weighing', () => weights()[1] === persian('33,000'), 20000);
      probe.check('the net weight is 20,000 kg', weights()[3] === persian('20,000'), weights());
      await probe.shot('weighed-light');

      press('F9');
      await probe.until('the finalised notice', () => probe.el('app-baskool-page .message[role=status]') && text('app-baskool-page .message[role=status]').includes('DEMO-1'), 20000);
      await probe.until('the form emptied', () => probe.el('app-baskool-form .waiting'), 10000);
      probe.pass('F9 finalises DEMO-1');
      const jobs = await probe.until('the receipt on the printer', async () => {
        const answer = await (await probe.bridge.fetch('@JOBS_URL@', { method: 'GET' })).json();
        return answer.count > 0 ? answer : null;
      }, 60000);
      probe.check('one receipt reached the raw queue', jobs.count === 1, jobs);
      await probe.painted();
      await probe.shot('finalised-light');
      probe.useTheme('dark');
      document.documentElement.setAttribute('data-theme', 'dark');
      await probe.painted();
      await probe.shot('finalised-dark');
      probe.log('keys-asked', keyRequests);
      return probe.done();
    }
  }
});
