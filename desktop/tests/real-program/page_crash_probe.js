// The page's web process killed twice in the real program (run-page-crash.mjs does the killing and
// the typing, and plays the indicator at 127.0.0.1:7799): the operator logs in, points the scale at
// the indicator, types a plate and opens a ticket with F2; the page is killed, comes back by itself
// with the agent process it had and the ticket still stored, is killed again, comes back again, and a
// plate typed into it is taken. A kill ends this script with the page, so after each load it asks
// run-page-crash.mjs how many kills there were (@STATE_URL@).
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const weights = () => [...document.querySelectorAll('app-baskool-form .wrow .wvalue')].map((e) => e.textContent.trim());

function press(...keys) {
  probe.log('key', keys);
}

async function crashState() {
  const answer = await probe.bridge.fetch('@STATE_URL@', { method: 'GET' });
  return answer.json();
}

/** Types a plate into the manual entry with xdotool, then Enter; resolves once it waits on the form. */
async function typePlate(keys, d2, d3, region, letter) {
  const box = (sel) => probe.el('app-baskool-plate app-plate-input ' + sel);
  (await probe.waitFor('app-baskool-plate app-plate-input input.box--2', 20000)).focus();
  probe.log('type', keys);
  await probe.until(`the plate ${keys} typed`, () => box('input.box--2').value === persian(d2) &&
    box('input.box--3').value === persian(d3) && document.activeElement === box('.region input') &&
    box('.region input').value === persian(region), 20000);
  press('Return');
  // With an open ticket on the form the page asks before it puts another plate there.
  const seen = () => {
    const waiting = probe.el('app-baskool-form .waiting app-plate-view');
    return waiting && waiting.textContent.includes(persian(d3)) ? 'taken' : probe.el('[role=dialog], [role=alertdialog]') ? 'asked' : null;
  };
  if ((await probe.until('the plate taken or a question', seen, 20000)) === 'asked') {
    probe.log('plate-question', text('[role=dialog], [role=alertdialog]'));
    press('Return');
    await probe.until('the plate taken', () => seen() === 'taken', 20000);
  }
  const shown = probe.el('app-baskool-form .waiting app-plate-view').textContent.replace(/\s+/g, '');
  return shown.includes(persian(d2)) && shown.includes(persian(d3)) && shown.includes(letter) ? shown : null;
}

/** After a kill: the page came back by itself as after a start, with the agent and the ticket. */
async function cameBack(kills, state) {
  await probe.until('the weighing page again', () => probe.path() === '/ridedur' && probe.el('app-baskool-page'), 60000);
  await probe.until('the agent read again', () => probe.el('app-baskool-weight-display .dot--ok'), 60000);
  probe.pass(`after kill ${kills} the weighing page came back by itself and reads the agent's scale`);
  const now = (await crashState()).agents;
  probe.check(`after kill ${kills} the agent is the same process`,
    now.length === 1 && JSON.stringify(now) === JSON.stringify(state.agentsAtFirstKill), { now, before: state.agentsAtFirstKill });
  // A refused F2 keeps the number it drew, so the ticket is APP-1 unless F2 had to be pressed again.
  const stored = await probe.rows('barname');
  const ticket = stored.length === 1 ? stored[0] : null;
  probe.check(`after kill ${kills} the open ticket is the only one stored, with its number, plate and first weight`,
    ticket && /^APP-\d+$/.test(ticket.shomare) && ticket.status === 'baz' && ticket.vaznAval === 13000 && ticket.plaqueNormal === '23ج45678', stored);
  // The yard lists the open ticket by its truck's plate.
  await probe.until('the ticket in the yard', () => probe.el('app-baskool-yard') && [persian('23'), 'ج', persian('456'), persian('78')].every((part) => text('app-baskool-yard').includes(part)), 20000);
  probe.pass(`after kill ${kills} the yard lists the ticket's truck`);
}

probe.run(async () => {
  // The program's own pages: the short one shown while the page loads again, and the page-lost page.
  const own = document.body && document.body.dataset.velmoraPage;
  if (own) {
    probe.log('own-page', own);
    if (own === 'lost') probe.fail('the page was given up on', document.body.innerText);
    return;
  }
  const state = await crashState();
  if (state.kills === 0) {
    switch (probe.stage()) {
      case 0:
        return probe.begin('light');
      case 1:
        await probe.logIn();
        await probe.chooseCompany();
        probe.pass('the operator logs in, chooses company 101 and reaches the weighing page');
        // The scale is the indicator run-page-crash.mjs plays; the program starts the agent on it.
        await probe.putMeta('hardwareSettings', { transport: 'tcp', tcpAddr: '127.0.0.1:7799', profileName: 'generic_status_kg', profileChanged: true });
        return probe.reload(2);
      case 2: {
        await probe.waitFor('app-baskool-page', 30000);
        await probe.until('the agent started by the program', () => probe.el('app-baskool-weight-display .dot--ok'), 60000);
        probe.check('a typed plate waits on the form', await typePlate('23j45678', '23', '456', '78', 'ج'));
        // The display may show a stable weight a moment before the reading rule takes it, and on a
        // loaded machine the key may come after the indicator's steady spell has ended; F2 is pressed
        // again only when the page refused it and opened no ticket, at the start of the next spell.
        const number = () => text('app-baskool-form .shomare');
        for (let attempt = 1; ; attempt++) {
          if (attempt > 1) await probe.until('the steady spell over', () => !probe.showsStable(13000), 60000);
          await probe.stableAt(13000);
          press('F2');
          const seen = await probe.until('a ticket or a refusal', () =>
            number() !== '' ? 'opened' : probe.el('app-baskool-page .message--error') ? 'refused' : null, 30000);
          if (seen === 'opened') break;
          const refusal = text('app-baskool-page .message--error');
          probe.log('f2-refused', refusal);
          await probe.until('a ticket after all', () => number() !== '', 3000).catch(() => null);
          if (number() !== '') break;
          if (attempt === 4) throw new Error(`F2 was refused ${attempt} times, the last with «${refusal}»`);
        }
        await probe.until('the first weight on the form', () => weights()[0] === persian('13,000'), 20000);
        // Each refused F2 keeps the number it drew: APP-1 when the first press was taken.
        const opened = number();
        probe.check('F2 opens a ticket of the company', /^APP-\d+$/.test(opened), opened);
        await probe.until(`${opened} stored`, async () => (await probe.rows('barname')).some((row) => row.shomare === opened), 20000);
        await probe.shot('before-kill-light');
        probe.log('kill-page', 1);
        return;
      }
    }
    return;
  }
  await cameBack(state.kills, state);
  if (state.kills === 1) {
    await probe.shot('back-1-light');
    probe.log('kill-page', 2);
    return;
  }
  await probe.shot('back-2-light');
  // The page brought back takes what the operator types: another plate in the manual entry.
  probe.check('a plate typed into the page brought back waits on the form', await typePlate('45d67889', '45', '678', '89', 'د'));
  await probe.shot('plate-typed-light');
  probe.useTheme('dark');
  document.documentElement.setAttribute('data-theme', 'dark');
  await probe.painted();
  await probe.shot('back-2-dark');
  probe.useTheme('light');
  probe.done();
});
