// Put before every probe script by run-real-program.mjs, which fills in the two addresses. A probe runs
// after every page load of the main window (a reload runs it again from the top), so what it does is
// split into stages kept in session storage: `probe.stage()` is the current one, `probe.reload(n)`
// moves to stage n through a full reload. Below the general helpers are the operator's steps and the
// readings of the interface's database and weight display that the weighing probes share.
window.probe = window.probe || (() => {
  const cloud = '@CLOUD_URL@';
  const control = '@CONTROL_URL@';
  const bridge = window.__VELMORA__;
  const stageKey = '__probe.stage';
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let failures = 0;

  function store(key, value) {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  }

  function line(kind, name, detail) {
    console.log('PROBE ' + kind + ' ' + name + (detail === undefined ? '' : ' ' + JSON.stringify(detail).slice(0, 800)));
  }
  // Requests to the runner and the fake cloud leave through the program's native HTTP.
  async function ask(base, path, body) {
    const init = body === undefined ? {method: 'GET'} : {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
    const answer = await bridge.fetch(base + path, init);
    const text = await answer.text();
    if (!answer.ok) throw new Error(path + ' answered ' + answer.status + ': ' + text);
    return text === '' ? null : JSON.parse(text);
  }
  // Resolves with what `test` answers once it is truthy; rejects after `ms`.
  async function until(what, test, ms = 20000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  }
  // Two animation frames: what was changed before has been drawn.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
  const textOf = (selector) => (document.querySelector(selector) ? document.querySelector(selector).textContent.trim() : '');
  // The interface's database, opened for one request.
  function openDatabase(onOpen, onError) {
    const open = indexedDB.open('kesto-baskool');
    open.onerror = () => onError(open.error);
    open.onsuccess = () => onOpen(open.result);
  }

  return {
    cloud,
    bridge,
    sleep,
    until,
    painted,
    log: (name, value) => line('log', name, value === undefined ? null : value),
    pass: (name) => line('pass', name),
    fail: (name, detail) => {
      failures++;
      line('FAIL', name, detail);
    },
    check(name, ok, detail) {
      if (ok) this.pass(name);
      else this.fail(name, detail);
      return ok;
    },
    // Ends the run: the runner stops the program once it reads this.
    done: () => line('done', failures === 0 ? 'ok' : 'with-failures'),
    // Runs the body once per page load, reporting a thrown error as a failure and ending the run.
    run(body) {
      if (window.__probeRan) return;
      window.__probeRan = true;
      Promise.resolve().then(body).catch(async (e) => {
        this.fail('probe-error', String(e) + (e && e.stack ? '\n' + e.stack : ''));
        // What the screen showed when it failed.
        await this.shot('failure').catch(() => {});
        this.log('failure-text', document.body ? document.body.innerText.slice(0, 600) : '');
        const seen = await this.fake('GET', '/requests').catch((e) => String(e));
        this.log('failure-cloud-requests', Array.isArray(seen) ? seen.slice(-10).map((r) => [r.method, r.path, r.answer && r.answer.status]) : seen);
        this.done();
      });
    },
    stage: () => Number(sessionStorage.getItem(stageKey) || '0'),
    // The reload waits until the interface shows a page (at most 30 s): a reload while it still loads
    // its first page's code cuts that import, and the interface reports it as an error.
    async reload(next) {
      await until('a page of the interface', () => document.querySelector('main router-outlet + *'), 30000).catch(() => {});
      sessionStorage.setItem(stageKey, String(next));
      location.reload();
    },
    // Stores a server address for the pages (the fake cloud's by default); applies at the next request.
    useServer(url = cloud) {
      store('kesto-ridedur.serverUrl', url);
    },
    // Stores a theme choice ("light", "dark", or null for the system's); applies at the next load.
    useTheme(theme) {
      store('pos-theme', theme);
    },
    // The fake cloud's control interface (see ui/e2e/README.md), e.g. probe.fake('POST', '/captcha', {required: false}).
    fake: (method, path, body) => ask(cloud, '/__fake' + path, method === 'GET' ? undefined : body || {}),
    // A screenshot of the whole X screen, taken by the runner once the page has drawn; resolves with its path.
    async shot(name) {
      await document.fonts.ready;
      await painted();
      await sleep(150);
      const taken = await ask(control, '/shot', {name});
      line('shot', name, taken.path);
      return taken.path;
    },
    el: (selector) => document.querySelector(selector),
    waitFor(selector, ms) {
      return until(selector, () => document.querySelector(selector), ms);
    },
    // Types into an input as an operator would, so the page's (input) handlers see it.
    type(selector, text) {
      const input = document.querySelector(selector);
      if (!input) throw new Error('no ' + selector);
      input.focus();
      input.value = text;
      input.dispatchEvent(new Event('input', {bubbles: true}));
      input.dispatchEvent(new Event('change', {bubbles: true}));
    },
    click(selector) {
      const target = document.querySelector(selector);
      if (!target) throw new Error('no ' + selector);
      target.click();
    },
    // Navigates inside the single-page interface (its router listens for popstate).
    go(path) {
      history.pushState(null, '', path);
      window.dispatchEvent(new PopStateEvent('popstate', {state: null}));
    },
    path: () => location.pathname + location.search,

    // The first stage of most probes: the fake cloud's address and `theme` stored, then stage 1.
    begin(theme) {
      this.useServer();
      this.useTheme(theme);
      return this.reload(1);
    },
    // Logs in as the seeded operator with the captcha turned off; resolves on the company page.
    async logIn() {
      await this.waitFor('app-login form');
      await this.fake('POST', '/captcha', {required: false});
      this.type('input[name=username]', 'operator');
      this.type('input[name=password]', 'baskool-1404');
      this.click('app-login button[type=submit]');
      await until('the company page', () => this.path() === '/company', 30000);
    },
    // Chooses company 101 on the company page; resolves on the weighing page.
    async chooseCompany() {
      await until('the company list', () => this.el('select[name=company]') && this.el('select[name=company]').options.length > 1, 30000);
      const select = this.el('select[name=company]');
      select.value = '101';
      select.dispatchEvent(new Event('change', {bubbles: true}));
      await until('the continue button', () => this.el('app-company button[type=submit]') && !this.el('app-company button[type=submit]').disabled, 30000);
      this.click('app-company button[type=submit]');
      await until('the weighing page', () => this.path() === '/ridedur' && this.el('app-baskool-page'), 30000);
    },
    // The interface's database, opened for the caller to read and close.
    database: () => new Promise((resolve, reject) => openDatabase(resolve, reject)),
    // The rows of a table of the interface's database; none when it or the table is not there.
    rows(table) {
      return new Promise((resolve) => openDatabase((db) => {
        if (!db.objectStoreNames.contains(table)) return resolve([]);
        const all = db.transaction(table).objectStore(table).getAll();
        all.onsuccess = () => {
          db.close();
          resolve(all.result);
        };
        all.onerror = () => resolve([]);
      }, () => resolve([])));
    },
    // Writes one row of the interface's key/value table, as the settings page and the shell store it.
    putMeta(key, value) {
      return new Promise((resolve, reject) => openDatabase((db) => {
        const tx = db.transaction('meta', 'readwrite');
        tx.objectStore('meta').put({key, value});
        tx.oncomplete = () => {
          db.close();
          resolve();
        };
        tx.onerror = () => reject(tx.error);
      }, reject));
    },
    // Whether the weight display shows `kg` as a stable weight that may be taken.
    showsStable(kg) {
      return textOf('app-baskool-weight-display [data-testid=lcd]') === persian(kg.toLocaleString('en-US')) &&
        !!this.el('app-baskool-weight-display .pill.stable') && !this.el('app-baskool-weight-display .panel.refused');
    },
    // Waits until the weight display shows `kg` as a stable weight that may be taken.
    stableAt(kg, ms = 60000) {
      return until(`a stable ${kg} kg`, () => this.showsStable(kg), ms);
    },
  };
})();
