// A queue of tickets pushed by the program's own synchronisation, for push_program.mjs, which puts the
// seeding script (ui/bench/push-seed.ts, bundled) before this one. The operator logs in and chooses the
// company, the database gets @SENT@ tickets the server already took and @QUEUED@ waiting ones, and the
// page is loaded again: at start-up synchronisation restores the login and pushes the queue. The run
// goes from the fake cloud's arrival of the first push to the moment the database holds no waiting
// row; the last answer's departure is logged beside.
// This script only reads the page, the database and the fake cloud's record: it sets no value and
// dispatches no event.
const queued = Number('@QUEUED@');
const sent = Number('@SENT@');
const kBeforeKey = '__push.before';

/** How many outbox rows have `status`, counted from the index in a transaction of its own. */
function countStatus(db, status) {
  return new Promise((resolve, reject) => {
    const req = db.transaction('outbox').objectStore('outbox').index('status').count(status);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('light');
    case 1: {
      await probe.logIn();
      await probe.chooseCompany();
      await probe.until('the goods pulled', async () => (await probe.rows('kala')).some((k) => k.code === '101'), 60000);
      // A long queue takes longer to go in than the page waits between its pushes: while it goes in,
      // the server refuses every push as a whole (409), so that no pass takes a part of it outside the
      // timed run, and a refused pass leaves its rows waiting as they were.
      await probe.fake('POST', '/script', { endpoint: 'push', status: 409, body: { message: 'seeding' }, times: 1000000 });
      const startedAt = Date.now();
      const seeded = await window.pushSeed.seed({ queued, sent });
      probe.log('seeded', { ...seeded, ms: Date.now() - startedAt });
      await probe.fake('POST', '/unscript');
      probe.check('the database holds the history and the queue',
        seeded.tickets === sent + queued && seeded.waiting === queued && seeded.sent === sent, seeded);
      const record = await probe.fake('GET', '/pushes');
      probe.check('no push took a ticket before the page was loaded again',
        record.requests.every((r) => r.answer === 409) && record.stored === 0, record.requests);
      sessionStorage.setItem(kBeforeKey, String(record.requests.length));
      return probe.reload(2);
    }
    case 2: {
      const before = Number(sessionStorage.getItem(kBeforeKey));
      // The fake cloud's counts are watched first, so the waiting takes nothing from the page's database
      // (a count of the waiting rows walks them) and little from the page (the record of a thousand
      // pushes is some 100 KB); once the server holds every ticket and has answered every push, the
      // database is asked until no row waits.
      for (;;) {
        const counts = await probe.fake('GET', '/pushes/counts');
        if (counts.stored >= queued && counts.answered === counts.requests) break;
        await probe.sleep(50);
      }
      const db = await probe.database();
      while ((await countStatus(db, 'pending')) > 0) await probe.sleep(5);
      const emptiedAt = Date.now();
      const answered = await countStatus(db, 'sent');
      db.close();
      const record = await probe.fake('GET', '/pushes');
      const pushes = record.requests.slice(before);
      const firstAt = Date.parse(pushes[0].at);
      const lastAnsweredAt = Math.max(...pushes.map((r) => Date.parse(r.answeredAt)));
      const sizes = pushes.map((r) => r.tickets);
      // How many requests carried each batch size: the probe's lines are cut at 800 characters.
      const batches = {};
      for (const n of sizes) batches[n] = (batches[n] ?? 0) + 1;
      probe.check('every push was taken and every ticket stored once',
        pushes.every((r) => r.answer === 200) && sizes.reduce((a, n) => a + n, 0) === queued && record.stored === queued,
        { stored: record.stored, answers: [...new Set(pushes.map((r) => r.answer))] });
      probe.check('the outbox holds every row sent', answered === sent + queued, { answered });
      probe.log('result', {
        queued,
        sent,
        ms: emptiedAt - firstAt,
        lastAnswerMs: lastAnsweredAt - firstAt,
        requests: pushes.length,
        batches,
      });
      return probe.done();
    }
  }
});
