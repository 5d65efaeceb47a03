// The weighing page at work, for weighing_page_bench.mjs: the operator logs in (or finds the session
// of an earlier start), the scale is pointed at the indicator the bench plays on 127.0.0.1:7799, and
// once the page shows the agent's weight the probe marks a quiet window of @SECONDS@ s ("PROBE log
// window" lines, between which the bench reads the processes' CPU time) in which it does nothing at all.
// Then, for @FRAME_SECONDS@ s, it watches the page's main thread: the intervals between animation frames
// and the lateness of a 10 ms timer chain (a task that holds the thread makes the next timer late by
// about its length), and, where the engine has it, PerformanceObserver's "longtask". It only reads.
const seconds = Number('@SECONDS@');
const frameSeconds = Number('@FRAME_SECONDS@');
const shot = '@SHOT@';
const digits = () => (probe.el('app-baskool-weight-display [data-testid=lcd]')?.textContent ?? '').trim();

/** The `q` quantile of `values` (nearest rank), or null without values. */
function quantile(values, q) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}
const round = (v) => (v === null ? null : Math.round(v * 10) / 10);

/** Animation-frame intervals, timer lateness and long tasks over `ms`. */
async function watchMainThread(ms) {
  const frames = [];
  const lateness = [];
  const longTasks = [];
  const entryTypes = (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes) || [];
  let observer = null;
  if (entryTypes.includes('longtask')) {
    observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ type: 'longtask', buffered: false });
  }
  const end = performance.now() + ms;
  let running = true;
  let lastFrame = null;
  const frame = (t) => {
    if (lastFrame !== null) frames.push(t - lastFrame);
    lastFrame = t;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const kTickMs = 10;
  let due = performance.now() + kTickMs;
  await new Promise((resolve) => {
    const tick = () => {
      const now = performance.now();
      lateness.push(Math.max(0, now - due));
      if (now >= end) return resolve();
      due = now + kTickMs;
      setTimeout(tick, kTickMs);
    };
    setTimeout(tick, kTickMs);
  });
  running = false;
  observer?.disconnect();
  const over50 = lateness.filter((v) => v > 50);
  return {
    seconds: ms / 1000,
    frames: frames.length,
    frameP50: round(quantile(frames, 0.5)),
    frameP90: round(quantile(frames, 0.9)),
    frameMax: round(frames.length ? Math.max(...frames) : null),
    longestTimerLateness: round(lateness.length ? Math.max(...lateness) : null),
    timerLatenessOver50: over50.length,
    timerLatenessOver50Sum: round(over50.reduce((a, v) => a + v, 0)),
    longtaskSupported: observer !== null,
    longtasks: longTasks.length,
    longestLongtask: round(longTasks.length ? Math.max(...longTasks) : null),
  };
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      return probe.begin('@THEME@');
    case 1: {
      // A later start of the same profile may open on the company page or the weighing page already.
      const where = await probe.until('a page of the interface', () => probe.el('app-login form') ? 'login'
        : probe.path() === '/company' ? 'company' : probe.path() === '/ridedur' && probe.el('app-baskool-page') ? 'ridedur' : null, 60000);
      if (where === 'login') await probe.logIn();
      if (where !== 'ridedur') await probe.chooseCompany();
      await probe.putMeta('hardwareSettings', { transport: 'tcp', tcpAddr: '127.0.0.1:7799', profileName: 'generic_status_kg', profileChanged: true });
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 60000);
      await probe.until('the agent reading the indicator', () => probe.el('app-baskool-weight-display .dot--ok') && /[۰-۹]/.test(digits()), 90000);
      // The page settles: the reference data, the today list and the first synchronisation.
      await probe.sleep(5000);
      probe.pass('the weighing page shows the indicator\'s weight');
      probe.log('window', { name: 'quiet', edge: 'start', shown: digits() });
      await probe.sleep(seconds * 1000);
      probe.log('window', { name: 'quiet', edge: 'end', shown: digits() });
      probe.log('window', { name: 'watched', edge: 'start' });
      const watched = await watchMainThread(frameSeconds * 1000);
      probe.log('window', { name: 'watched', edge: 'end' });
      probe.log('main-thread', watched);
      if (shot !== '') await probe.shot(shot);
      return probe.done();
    }
  }
});
