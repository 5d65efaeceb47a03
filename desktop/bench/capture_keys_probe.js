// F2 to the first weight stored, for capture_keys.mjs, which puts the seeding script (ui/bench/
// capture-seed.ts, bundled) before this one and presses every key with xdotool ("PROBE log key" lines
// ask for them). The operator logs in, the scale is pointed at the indicator simulator capture_keys.mjs
// runs, the database gets @STORED@ final tickets and @YARD@ open ones, and the page is loaded again.
// Then, @WEIGHINGS@ times: with the form empty and drawn, half a second later, with a steady weight on
// the display, F2; the sample runs from the keydown (when this script's listener, on the window in the
// capturing phase, hears it; its own time stamp is logged beside) to the later of (a)
// the end of the frame that first draws the new ticket's number with its first weight and (b) a read
// of the database, begun when the form shows the weight, that finds the weight stored; Escape then
// takes the ticket off the form (it stays in the yard). This script only reads the page and the database and listens: it sets no value and
// dispatches no event.
const weighings = Number('@WEIGHINGS@');
const stored = Number('@STORED@');
const yardSize = Number('@YARD@');
const todayCount = Number('@TODAY@');
const persian = (value) => String(value).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const shomare = () => text('app-baskool-form .shomare');
const firstWeight = () => {
  const cell = document.querySelector('app-baskool-form .wrow .wvalue');
  return cell ? cell.textContent.trim() : '';
};
const press = (...keys) => probe.log('key', keys);
// The indicator simulator's two steady weights (its "truck" scenario), each held for 6 s.
const kSteady = [13000, 33000];
// A press only within the first 3 s of a steady spell, so the spell cannot end before the capture.
const kPressWithinMs = 3000;

/** The ticket changed last (the `updatedAt` index walked backwards), read in a transaction of its own. */
function lastChanged(db) {
  return new Promise((resolve, reject) => {
    const req = db.transaction('barname').objectStore('barname').index('updatedAt').openCursor(null, 'prev');
    req.onsuccess = () => resolve(req.result ? req.result.value : null);
    req.onerror = () => reject(req.error);
  });
}

/**
 * Resolves once the frame that runs next has been drawn, with when its animation frame callbacks ran
 * (`started`) and when its rendering was over (`drawn`), both from performance.now().
 */
function frameDrawn() {
  return new Promise((resolve) => requestAnimationFrame(() => {
    const started = performance.now();
    // A message posted from the frame's callback is handled once the frame's rendering is over.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve({ started, drawn: performance.now() });
    channel.port2.postMessage(0);
  }));
}

/** The steady weight the display shows as one that may be taken, with when its spell began. */
const spell = { kg: null, since: 0 };
function followSpell() {
  const kg = kSteady.find((w) => probe.showsStable(w)) ?? null;
  if (kg !== spell.kg) {
    spell.kg = kg;
    spell.since = performance.now();
  }
}

/**
 * One F2: resolves with the sample, or with {refused} when the page answered with an error and no ticket.
 * `seen` holds the ticket numbers already counted.
 */
function weighOnce(db, seen, kg) {
  return new Promise((resolve, reject) => {
    const sample = { kg, key: null, heard: null };
    const onKey = (event) => {
      if (event.key !== 'F2' || event.repeat || sample.key !== null) return;
      sample.key = performance.now();
      sample.heard = sample.key;
      sample.stamp = event.timeStamp;
    };
    let finished = false;
    const finish = (value, failure) => {
      if (finished) return;
      finished = true;
      observer.disconnect();
      window.removeEventListener('keydown', onKey, true);
      clearTimeout(timer);
      if (failure) reject(failure);
      else resolve(value);
    };
    const check = () => {
      if (finished || sample.key === null || sample.dom !== undefined) return;
      const number = shomare();
      if (number !== '' && !seen.has(number) && firstWeight() === persian(kg.toLocaleString('en-US'))) {
        sample.dom = performance.now();
        sample.shomare = number;
        const storedRead = (async () => {
          for (let tries = 0; ; tries++) {
            const row = await lastChanged(db);
            if (row && row.shomare === number && row.vaznAval === kg) return performance.now();
            if (tries > 2000) throw new Error(`${number} with ${kg} kg was shown but not stored`);
            await new Promise((r) => setTimeout(r, 2));
          }
        })();
        Promise.all([frameDrawn(), storedRead]).then(([frame, storedAt]) => {
          sample.frame = frame.started;
          sample.drawn = frame.drawn;
          sample.stored = storedAt;
          finish(sample);
        }, (e) => finish(null, e));
        return;
      }
      if (number === '' && probe.el('app-baskool-page .message--error')) {
        finish({ refused: text('app-baskool-page .message--error') });
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.addEventListener('keydown', onKey, true);
    const timer = setTimeout(() => finish(null, new Error('no ticket and no refusal within 20 s of F2')), 20000);
    press('F2');
  });
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('light');
    case 1: {
      await probe.logIn();
      await probe.chooseCompany();
      await probe.until('the vehicles pulled', async () => (await probe.rows('ridedurKhodro')).length > 0, 60000);
      // The scale is the indicator capture_keys.mjs runs; the program starts the agent on it.
      await probe.putMeta('hardwareSettings', { transport: 'tcp', tcpAddr: '127.0.0.1:7799', profileName: 'generic_status_kg', profileChanged: true });
      const seeded = await window.captureSeed.seed({ stored, today: todayCount, yard: yardSize });
      probe.log('seeded', seeded);
      probe.check('the database holds the tickets and the yard', seeded.tickets === stored + yardSize && seeded.open === yardSize, seeded);
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 60000);
      await probe.until('the agent started by the program', () => probe.el('app-baskool-weight-display .dot--ok'), 90000);
      // The page's clock against the wall clock: capture_keys.mjs gives the time from starting xdotool.
      probe.log('time-origin', performance.timeOrigin);
      await probe.until(`${yardSize} tickets in the yard`, () => text('app-baskool-yard .count') === String(yardSize), 30000);
      await probe.until('the today list', () => document.querySelectorAll('app-baskool-yard .today').length >= Math.min(todayCount, 1), 30000);
      probe.pass('the weighing page shows the seeded yard and today list and reads the scale');
      const db = await probe.database();
      const follow = setInterval(followSpell, 20);
      const seen = new Set();
      let refused = 0;
      let taken = 0;
      while (taken < weighings) {
        await probe.until('an empty form', () => shomare() === '' && probe.el('app-baskool-form .waiting') && !probe.el('app-confirm-dialog'), 20000);
        // The operator's next truck comes a moment after the form emptied, not in the same frame.
        await frameDrawn();
        await probe.sleep(500);
        await probe.until('a fresh steady spell', () => spell.kg !== null && performance.now() - spell.since < kPressWithinMs, 60000);
        const result = await weighOnce(db, seen, spell.kg);
        if (result.refused !== undefined) {
          refused++;
          probe.log('refused', result.refused);
          if (refused > 10) throw new Error(`F2 refused ${refused} times, the last with «${result.refused}»`);
          await probe.until('the spell over', () => spell.kg === null, 60000);
          continue;
        }
        taken++;
        seen.add(result.shomare);
        const at = (t) => Math.round(t * 10) / 10;
        probe.log('sample', {
          n: taken,
          shomare: result.shomare,
          kg: result.kg,
          stamp: at(result.stamp),
          heard: at(result.heard),
          shown: at(result.dom),
          frame: at(result.frame),
          drawn: at(result.drawn),
          stored: at(result.stored),
        });
        if (taken === 1) await probe.shot('first-weighed');
        press('Escape');
      }
      clearInterval(follow);
      await probe.until('an empty form', () => shomare() === '', 20000);
      const tickets = await probe.rows('barname');
      probe.check('every weighing made one stored ticket with its first weight',
        tickets.length === stored + yardSize + weighings && [...seen].every((n) => tickets.some((t) => t.shomare === n && t.vaznAval > 0 && t.status === 'baz')),
        { tickets: tickets.length, seen: seen.size });
      probe.log('refusals', refused);
      db.close();
      await probe.shot('after-weighings');
      return probe.done();
    }
  }
});
