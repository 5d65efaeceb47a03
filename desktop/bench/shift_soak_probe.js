// A busy shift on the weighing page of the real program in demo mode, for shift_soak.mjs: the operator
// logs in and weighs a truck every @TICKET_SECONDS@ s until @MINUTES@ minutes have passed, each ticket
// with F2, the goods code, F3 and F9, the receipt going to the runner's raw queue. Every key is pressed
// by the runner with xdotool ("PROBE log key" and "PROBE log type" lines ask for them); this script only
// focuses fields and reads the page. A camera plate that arrives while a ticket is open asks whether to
// switch: the operator answers Escape and goes on.
const minutes = Number('@MINUTES@');
const ticketMs = Number('@TICKET_SECONDS@') * 1000;
const jobsUrl = '@JOBS_URL@';
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const weights = () => [...document.querySelectorAll('app-baskool-form .wrow .wvalue')].map((e) => e.textContent.trim());
const press = (...keys) => probe.log('key', keys);
const typed = (value) => probe.log('type', value);

/** Focuses a field and has the runner type over whatever it holds; resolves once it holds the text. */
async function typeInto(selector, value) {
  probe.el(selector).focus();
  press('ctrl+a');
  typed(value);
  await probe.until(`${selector} typed`, () => probe.el(selector) && probe.el(selector).value === value, 20000);
}

let lastEscape = 0;
/** Answers a plate's switch question with Escape; true while one is open. */
function dismissQuestion() {
  if (!probe.el('app-confirm-dialog')) return false;
  if (Date.now() - lastEscape > 1500) {
    lastEscape = Date.now();
    press('Escape');
  }
  return true;
}

/** Waits for `test`, answering switch questions meanwhile. */
function waitFor(what, test, ms) {
  return probe.until(what, () => !dismissQuestion() && test(), ms);
}

/** Presses keys until `done` holds (a key pressed under a question is only suppressed). */
async function pressUntil(what, keys, done, ms = 8000, tries = 4) {
  for (let attempt = 1; ; attempt++) {
    await waitFor('no question open', () => true, 20000);
    press(...keys);
    try {
      return await waitFor(what, done, ms);
    } catch (e) {
      if (attempt >= tries) throw e;
    }
  }
}

async function receipts() {
  const answer = await (await probe.bridge.fetch(jobsUrl, { method: 'GET' })).json();
  return answer.count;
}

/** One truck: the plate on the form, both weighings, the goods, finalised and printed. A ticket left
 * half done by a missed truck is taken on from where it stands. */
async function weighOne() {
  const printed = await receipts();
  await waitFor('no question open', () => true, 20000);
  if (text('app-baskool-form .shomare') === '') {
    await waitFor('a waiting plate', () => probe.el('app-baskool-form .waiting app-plate-view'), 60000);
    await waitFor('a stable 13,000 kg', () => probe.showsStable(13000), 60000);
    await pressUntil('the first weighing', ['F2'], () => text('app-baskool-form .shomare') !== '' && weights()[0] === persian('13,000'));
  }
  const shomare = text('app-baskool-form .shomare');
  const goods = () => text('app-baskool-form .kala-name') !== '' && text('app-baskool-form .kala-name') !== '—';
  if (!goods()) {
    await waitFor('no question open', () => true, 20000);
    await typeInto('app-baskool-form .kala input', '101');
    await pressUntil('the goods on the ticket', ['Return'], goods);
  }
  // A key that a busy machine delivered late may have taken another weight: the ticket goes on with it.
  const weighed = (i) => /[۰-۹]/.test(weights()[i] ?? '');
  if (!weighed(1)) {
    await waitFor('a stable 33,000 kg', () => probe.showsStable(33000), 60000);
    await pressUntil('the second weighing', ['F3'], () => weighed(1));
  }
  await pressUntil('the finalised notice', ['F9'], () => text('app-baskool-page .message[role=status]').includes(shomare), 20000);
  await probe.until('the receipt on the printer', async () => (await receipts()) > printed, 60000);
  return shomare;
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('light');
    case 1: {
      await probe.waitFor('app-login form', 60000);
      await probe.fake('POST', '/captcha', { required: false });
      await typeInto('input[name=username]', 'operator');
      await typeInto('input[name=password]', 'baskool-1404');
      press('Return');
      await probe.until('the company list', () => probe.path() === '/company' && probe.el('select[name=company]') && probe.el('select[name=company]').options.length > 1, 60000);
      const select = probe.el('select[name=company]');
      select.focus();
      // The arrow keys walk a closed list; the fake cloud's company 101 is among the first.
      for (let step = 0; select.value !== '101'; step++) {
        if (step > select.options.length) throw new Error('company 101 not reached with the arrow keys');
        const before = select.value;
        press('Down');
        await probe.until('the next company', () => select.value !== before, 10000);
      }
      await probe.until('the continue button', () => probe.el('app-company button[type=submit]') && !probe.el('app-company button[type=submit]').disabled, 30000);
      probe.el('app-company button[type=submit]').focus();
      press('Return');
      await probe.until('the weighing page', () => probe.path() === '/ridedur' && probe.el('app-baskool-page'), 60000);
      probe.pass('the operator reaches the weighing page');
      await probe.putMeta('demoMode', true);
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 60000);
      await probe.until('the agent started by the program', () => probe.el('app-baskool-weight-display .dot--ok'), 90000);
      probe.log('shift-started', { minutes, ticketSeconds: ticketMs / 1000 });
      const end = Date.now() + minutes * 60000;
      let weighed = 0;
      let missed = 0;
      while (Date.now() < end) {
        const started = Date.now();
        try {
          const shomare = await weighOne();
          weighed++;
          probe.log('ticket', { shomare, weighed, seconds: Math.round((Date.now() - started) / 1000) });
        } catch (e) {
          // A missed truck is counted; the next round takes its ticket on.
          missed++;
          probe.log('ticket-missed', { missed, why: String(e.message || e) });
        }
        const rest = ticketMs - (Date.now() - started);
        if (rest > 0 && Date.now() + rest < end) await probe.sleep(rest);
      }
      probe.log('shift-ended', { weighed, missed, receipts: await receipts() });
      // How many trucks a busy machine lets through is a figure of the run, not its verdict.
      probe.check('trucks were weighed', weighed > 0, { weighed, missed });
      return probe.done();
    }
  }
});
