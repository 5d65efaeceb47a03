// What an operator types is what is stored: the server address on the settings page, the login page,
// every kind of field of the weighing form, the settings page's scale, camera and printers and the
// technician page's frame profile typed into with real key presses. run-weighing.mjs plays the keyboard
// with xdotool ("PROBE log key" and "PROBE log type" lines ask for keys and text); this probe only
// focuses a field and reads back, from the field, from IndexedDB (the ticket, the printers) and from the
// agent's file the program keeps. It never sets a value or fires an event itself.
// F9 finalises the ticket; the receipt goes to the raw queue run-weighing.mjs plays.
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const arabicIndic = (text) => String(text).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);
const latin = (text) => String(text).replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)).replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660));
/** A money field's text as it regroups: Persian digits in groups of three. */
const grouped = (digits) => persian(String(digits).replace(/\B(?=(\d{3})+(?!\d))/g, ','));
const kBe = '\u0628';
const kTruckKind = '\u062a\u0631\u06cc\u0644\u06cc';
const text = (sel) => (probe.el(sel) ? probe.el(sel).textContent.trim() : '');
const field = (name) => probe.el(`app-baskool-form input[name=${name}]`);

function key(...keys) {
  probe.log('key', keys);
}

function type(what) {
  probe.log('type', what);
}

/** Gives `el` the focus; the only thing this probe does to the page. */
async function focus(el, what) {
  if (!el) throw new Error('no ' + what);
  el.focus();
  await probe.until(`the focus in ${what}`, () => document.activeElement === el, 60000);
}

function rows(table) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('kesto-baskool');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains(table)) {
        db.close();
        return resolve([]);
      }
      const all = db.transaction(table).objectStore(table).getAll();
      all.onsuccess = () => {
        db.close();
        resolve(all.result);
      };
      all.onerror = () => reject(all.error);
    };
  });
}

/** The stored ticket shown on the form (by its number), or the one last finalised. */
let shomare = '';
async function stored() {
  return (await rows('barname')).find((t) => t.shomare === shomare) || null;
}

/**
 * One case: passes once the stored ticket's `fieldName` is `want`; fails, with what is stored, when it
 * is not within a few seconds of the keys (a value that is never stored would otherwise hold the run).
 */
async function storedAs(name, fieldName, want) {
  try {
    await probe.until(name, async () => (await stored())?.[fieldName] === want, 60000);
    probe.pass(name);
  } catch {
    probe.fail(name, { field: fieldName, want, stored: (await stored())?.[fieldName] });
  }
}

/**
 * Types `keys` into a form field as the operator would; answers whether the field came to show `shows`
 * (a failed case names what it showed instead).
 */
async function typeInto(name, keys, shows, caseName) {
  await focus(field(name), name);
  key('ctrl+a');
  type(keys);
  try {
    await probe.until(`${name} showing ${shows}`, () => field(name).value === shows, 60000);
    return true;
  } catch {
    probe.fail(caseName, { field: name, typed: keys, want: shows, shows: field(name).value });
    return false;
  }
}

// A money field, a percent field and text fields, each typed and left with Tab or Enter.
const kFieldCases = [
  { name: 'the weighing fee typed in Latin digits, left with Tab', field: 'haghTozin', keys: '150000', shows: grouped(150000), leave: 'Tab', want: '150000' },
  { name: 'the customer freight typed in Persian digits, left with Tab', field: 'kerayehMoshtari', keys: persian('25000'), shows: grouped(25000), leave: 'Tab', want: '25000' },
  { name: 'the unit price typed in Arabic-Indic digits, left with Tab', field: 'mablaghVahed', keys: arabicIndic('1300000'), shows: grouped(1300000), leave: 'Tab', want: '1300000' },
  { name: 'the paid-to-truck amount, one Latin digit, left with Enter', field: 'pardakhtiKamyon', keys: '7', shows: grouped(7), leave: 'Return', want: '7' },
  { name: 'a discount in rial typed in Latin digits, left with Tab', field: 'takhfif', keys: '5000', shows: grouped(5000), leave: 'Tab', want: '5000' },
  { name: 'the VAT percent typed in Persian digits with a decimal point, left with Tab', field: 'maliatDarsad', keys: persian('9') + '.' + persian('5'), shows: persian('9') + '.' + persian('5'), leave: 'Tab', want: '9.5' },
  { name: 'the vehicle kind typed in Persian letters, left with Tab', field: 'noeKhodro', keys: kTruckKind, shows: kTruckKind, leave: 'Tab', want: kTruckKind },
  { name: 'a note typed in Latin letters and digits, left with Enter', field: 'yaddasht', keys: 'load 7', shows: 'load 7', leave: 'Return', want: 'load 7' },
];

/** Opens the manual weight dialog with `button`, types `keys` and submits with Enter. */
async function manualWeight(button, keys, what) {
  await focus(button, what + ' button');
  key('Return');
  const input = await probe.until('the manual weight dialog', () => probe.el('app-baskool-page form[role=dialog] input'), 60000);
  await probe.until('the focus in the manual weight', () => document.activeElement === input, 60000);
  type(keys);
  await probe.until('the typed weight', () => latin(input.value) === latin(keys), 60000);
  key('Return');
  await probe.until('the dialog closed', () => !probe.el('app-baskool-page form[role=dialog]'), 60000);
}

/** A key of the meta table in IndexedDB (the printer record is kept there). */
async function meta(key) {
  return (await rows('meta')).find((r) => r.key === key)?.value ?? null;
}

/** The agent's configuration file the program writes for the real scale, parsed; null when absent. */
async function agentFile() {
  const text = await probe.bridge.invoke('agent_config_read', { name: 'real' });
  return typeof text === 'string' ? JSON.parse(text) : null;
}

/**
 * Types a case of a page's field: `keys` after Ctrl+A, then each edit (keys and the text the field
 * shows after them), then the key that leaves it. Answers whether every step showed what it should.
 */
async function typeCase(c) {
  const input = probe.el(c.sel);
  await focus(input, c.sel);
  key('ctrl+a');
  type(c.keys);
  for (const [keys, shows] of [[null, c.typed ?? c.shows], ...(c.edits ?? [])]) {
    if (keys) key(...keys);
    try {
      await probe.until(`${c.sel} showing ${shows}`, () => input.value === shows, 60000);
    } catch {
      probe.fail(c.name, { field: c.sel, typed: c.keys, want: shows, shows: input.value });
      return false;
    }
  }
  await leave(input, c.leave);
  return true;
}

/**
 * Presses `keyName` in `input` and waits until the page has seen the key go up: the next case's focus
 * must not come before it, or the key would act on the next field.
 */
async function leave(input, keyName) {
  const want = keyName === 'Return' ? 'Enter' : keyName;
  let seen = false;
  const onKey = (event) => {
    if (event.key === want) seen = true;
  };
  window.addEventListener('keyup', onKey, true);
  try {
    key(keyName);
    await probe.until(`${keyName} in ${input.name}`, () => seen, 60000);
  } finally {
    window.removeEventListener('keyup', onKey, true);
  }
}

/** Passes each typed case once `read()` gives what it wants (within a few seconds), else fails with it. */
async function readBack(cases, read) {
  for (const c of cases) {
    let seen;
    try {
      await probe.until(c.name, async () => {
        seen = c.stored(await read());
        return seen === c.want;
      }, 8000);
      probe.pass(c.name);
    } catch {
      probe.fail(c.name, { want: c.want, stored: seen });
    }
  }
}

/** Screenshots of the page as it is, light and dark. */
async function shots(name) {
  await probe.painted();
  await probe.shot(`${name}-light`);
  document.documentElement.setAttribute('data-theme', 'dark');
  await probe.painted();
  await probe.shot(`${name}-dark`);
  document.documentElement.setAttribute('data-theme', 'light');
  await probe.painted();
}

/** Chooses an entry of a closed list with the arrow keys; answers whether it came to `value`. */
async function choose(sel, downs, value, caseName) {
  const select = probe.el(sel);
  await focus(select, sel);
  key(...Array(downs).fill('Down'));
  try {
    await probe.until(`${sel} at ${value}`, () => select.value === value, 60000);
    return true;
  } catch {
    probe.fail(caseName, { field: sel, want: value, shows: select.value });
    return false;
  }
}

// The settings page's scale and plate camera fields (the indicator on TCP, the camera polled), stored
// in the agent's file by the save button.
const hw = (name) => `app-settings-page [data-card=hardware] input[name=${name}]`;
const kHardwareCases = [
  { name: 'the scale name typed in Latin letters, a digit taken back with Backspace, is in the agent\'s file', sel: hw('scaleName'), keys: 'scale 23', typed: 'scale 23', edits: [[['BackSpace'], 'scale 2']], leave: 'Tab', stored: (f) => f?.scale?.name, want: 'scale 2' },
  { name: 'the indicator\'s TCP address typed, cut and pasted back is in the agent\'s file', sel: hw('tcpAddr'), keys: '127.0.0.1:4001', shows: '127.0.0.1:4001', edits: [[['ctrl+a', 'ctrl+x'], ''], [['ctrl+v'], '127.0.0.1:4001']], leave: 'Tab', stored: (f) => f?.scale?.tcpAddr, want: '127.0.0.1:4001' },
  { name: 'the camera\'s poll address typed, left with Enter, is in the agent\'s file', sel: hw('pollUrl'), keys: 'http://127.0.0.1:4002/plate', shows: 'http://127.0.0.1:4002/plate', leave: 'Return', stored: (f) => f?.plate?.pollUrl, want: 'http://127.0.0.1:4002/plate' },
  { name: 'the poll interval typed in Persian digits is a number in the agent\'s file', sel: hw('pollIntervalMs'), keys: persian('2500'), shows: persian('2500'), leave: 'Tab', stored: (f) => f?.plate?.pollIntervalMs, want: 2500 },
  { name: 'the plate\'s field name typed, left with Tab, is in the agent\'s file', sel: hw('plateField'), keys: 'number', shows: 'number', leave: 'Tab', stored: (f) => f?.plate?.plateField, want: 'number' },
];

// The technician page's frame profile (a preset's, then typed over), saved to the running agent,
// which keeps it in its file.
const tz = (name) => `app-baskool-tanzim-page [data-card=profile] input[name=${name}]`;
const profile = (f) => f?.scale?.profile ?? {};
const kProfileCases = [
  { name: 'the profile name typed in Latin letters, left with Tab, is in the agent\'s file', sel: tz('name'), keys: 'kg-north', shows: 'kg-north', leave: 'Tab', stored: (f) => profile(f).name, want: 'kg-north' },
  { name: 'the multiplier typed in Latin digits, a digit taken back with Backspace, is in the agent\'s file', sel: tz('multiplier'), keys: '105', typed: '105', edits: [[['BackSpace'], '10']], leave: 'Tab', stored: (f) => profile(f).multiplier, want: 10 },
  { name: 'the decimals typed in Arabic-Indic digits are in the agent\'s file', sel: tz('decimals'), keys: arabicIndic('1'), shows: arabicIndic('1'), leave: 'Tab', stored: (f) => profile(f).decimals, want: 1 },
  { name: 'the stable count typed in Persian digits, left with Enter, is in the agent\'s file', sel: tz('stableCount'), keys: persian('4'), shows: persian('4'), leave: 'Return', stored: (f) => profile(f).stableCount, want: 4 },
  { name: 'the stable tolerance typed in Persian digits is in the agent\'s file', sel: tz('stableToleranceKg'), keys: persian('20'), shows: persian('20'), leave: 'Tab', stored: (f) => profile(f).stableToleranceKg, want: 20 },
  { name: 'the stable window typed in Arabic-Indic digits is in the agent\'s file', sel: tz('stableWindowMs'), keys: arabicIndic('1200'), shows: arabicIndic('1200'), leave: 'Tab', stored: (f) => profile(f).stableWindowMs, want: 1200 },
];

/** The settings page's hardware and printer cards, then the technician page, typed into and read back. */
async function settingsAndTechnician() {
  probe.go('/settings');
  const save = await probe.waitFor('app-settings-page button[name=saveHardware]:not([disabled])', 30000);
  // The indicator on TCP and the camera polled: the radio button with Space, the list with arrows.
  await focus(probe.el('app-settings-page input[name=transport][value=tcp]'), 'the TCP choice');
  key('space');
  await probe.waitFor(hw('tcpAddr'), 10000);
  await choose('app-settings-page select[name=plateMode]', 2, 'poll', 'the camera polled, chosen with the arrow keys');
  await probe.waitFor(hw('pollIntervalMs'), 10000);
  const typed = [];
  for (const c of kHardwareCases) if (await typeCase(c)) typed.push(c);
  await focus(save, 'the hardware save button');
  key('Return');
  try {
    await probe.until('the hardware saved', () => probe.el('app-settings-page [data-msg=hardware]'), 30000);
  } catch {
    // Each case below names what the file holds.
  }
  probe.log('hardware-message', text('app-settings-page [data-msg=hardware]'));
  await readBack(typed, agentFile);
  const kTransportCase = 'the TCP choice taken with Space is in the agent\'s file';
  probe.check(kTransportCase, (await agentFile())?.scale?.transport === 'tcp', (await agentFile())?.scale);
  probe.el('app-settings-page [data-card=hardware]').scrollIntoView({ block: 'start' });
  await shots('settings-hardware');

  // The printers, each chosen with the arrow keys and stored at once.
  const kPrinterCases = [
    { name: 'the receipt printer chosen with the arrow keys is stored', sel: 'select[name=receiptPrinter]', downs: 1, value: 'Roll80', stored: (p) => p?.receiptPrinter, want: 'Roll80' },
    { name: 'the receipt width chosen with the arrow keys is stored', sel: 'select[name=receiptWidthMm]', downs: 1, value: '58', stored: (p) => p?.receiptWidthMm, want: 58 },
    { name: 'the sheet printer chosen with the arrow keys is stored', sel: 'select[name=sheetPrinter]', downs: 1, value: 'Roll80', stored: (p) => p?.sheetPrinter, want: 'Roll80' },
  ];
  const chosen = [];
  for (const c of kPrinterCases) {
    if (await choose(`app-settings-page [data-card=printers] ${c.sel}`, c.downs, c.value, c.name)) chosen.push(c);
  }
  key('Tab');
  await readBack(chosen, () => meta('printSettings'));
  await shots('settings-printers');

  // The technician page: a preset into the form, its fields typed over, then the save.
  probe.go('/ridedur/tanzim');
  await probe.waitFor(tz('multiplier'), 30000);
  await probe.until('the agent\'s profile on the page', () => probe.el('app-baskool-tanzim-page [data-field=current-profile]'), 30000);
  const preset = probe.el('app-baskool-tanzim-page select[name=preset]');
  await focus(preset, 'the preset list');
  // The first preset after the empty entry.
  if (preset.selectedIndex < 1) key('Down');
  await probe.until('a preset chosen', () => preset.selectedIndex >= 1, 60000);
  await probe.until('a preset in the form', () => probe.el(tz('multiplier')).value !== '', 60000);
  const profileTyped = [];
  for (const c of kProfileCases) if (await typeCase(c)) profileTyped.push(c);
  await focus(probe.el('app-baskool-tanzim-page button[name=save]'), 'the profile save button');
  key('Return');
  await readBack(profileTyped, agentFile);
  await shots('technician');
}

probe.run(async () => {
  switch (probe.stage()) {
    case 0:
      // The server address is typed on the settings page below.
      probe.useServer(null);
      probe.useTheme('light');
      return probe.reload(1);
    case 1: {
      // The fake cloud's address typed, cut and pasted back, then saved with Enter on the save button.
      probe.go('/settings');
      const server = await probe.waitFor('app-settings-page input[name=server]', 30000);
      await focus(server, 'the server address');
      key('ctrl+a');
      type(probe.cloud);
      await probe.until('the address typed', () => server.value === probe.cloud, 60000);
      key('ctrl+a', 'ctrl+x');
      await probe.until('the address cut', () => server.value === '', 60000);
      key('ctrl+v');
      await probe.until('the address pasted', () => server.value === probe.cloud, 60000);
      await focus(probe.el('app-settings-page button[name=saveServer]'), 'the save button');
      key('Return');
      const kServerCase = 'the server address typed, cut, pasted back and saved is the stored one';
      try {
        await probe.until(kServerCase, () => localStorage.getItem('kesto-ridedur.serverUrl') === probe.cloud, 60000);
        probe.pass(kServerCase);
      } catch {
        probe.fail(kServerCase, { stored: localStorage.getItem('kesto-ridedur.serverUrl') });
        probe.useServer();
      }
      probe.go('/login');
      await probe.waitFor('app-login form');
      await probe.fake('POST', '/captcha', { required: false });
      await focus(probe.el('input[name=username]'), 'the user name');
      type('modir');
      await probe.until('the user name typed', () => probe.el('input[name=username]').value === 'modir', 60000);
      await focus(probe.el('input[name=password]'), 'the password');
      type('modir-1404');
      await probe.until('the password typed', () => probe.el('input[name=password]').value.length === 10, 60000);
      key('Return');
      await probe.until('the company page', () => probe.path() === '/company', 30000);
      probe.pass('the user name and password typed and sent with Enter log in');
      // Choosing the company is not under test here.
      await probe.chooseCompany();
      await probe.until('the goods pulled', async () => (await rows('kala')).length > 0, 30000);
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page app-plate-input input', 30000);
      // The plate: two Latin digits, the letter, three Persian and two Arabic-Indic digits, then Enter.
      // Each box hands the focus on once it is full; the next part is typed once it has.
      const boxes = [...document.querySelectorAll('app-plate-input input.box')];
      await focus(boxes[0], 'the plate');
      for (const [i, part] of ['12', kBe, persian('345'), arabicIndic('67')].entries()) {
        await probe.until(`plate box ${i + 1} focused`, () => document.activeElement === boxes[i], 60000);
        type(part);
        await probe.until(`plate box ${i + 1} typed`, () => latin(boxes[i].value) === latin(part), 60000);
      }
      await probe.until('the plate typed', () => probe.el('app-plate-input .frame.complete'), 60000);
      key('Return');
      await probe.until('the plate waiting on the form', () => probe.el('app-baskool-form .waiting app-plate-view'), 60000);

      await manualWeight(probe.el('app-baskool-form .wait-buttons button:nth-child(2)'), '14200', 'the first manual weight');
      await probe.until('the ticket opened', () => text('app-baskool-form .shomare') !== '', 60000);
      shomare = text('app-baskool-form .shomare');
      await storedAs('the plate typed in three digit scripts is the ticket\'s', 'plaqueNormal', '12' + kBe + '34567');
      await storedAs('the first weight typed in the manual dialog is stored', 'vaznAval', 14200);

      await focus(probe.el('app-baskool-form .kala input'), 'the goods');
      type('101');
      await probe.until('the goods code typed', () => probe.el('app-baskool-form .kala input').value === '101', 60000);
      key('Return');
      await probe.until('the goods on the ticket', async () => !!(await stored())?.kalaId, 60000);
      probe.pass('the goods are picked by their typed code');

      await manualWeight(probe.el('app-baskool-form .weights .wrow:nth-of-type(2) .wbuttons button:nth-child(2)'), persian('38650'), 'the second manual weight');
      await storedAs('the second weight typed in Persian digits is stored', 'vaznDovom', 38650);

      for (const c of kFieldCases) {
        if (!(await typeInto(c.field, c.keys, c.shows, c.name))) continue;
        key(c.leave);
        await storedAs(c.name, c.field, c.want);
      }

      // Backspace right after a group separator takes the separator and the digit before it.
      await focus(field('haghTozin'), 'the weighing fee');
      key('End', 'Left', 'Left', 'Left', 'BackSpace');
      await probe.until('the fee shortened', () => field('haghTozin').value === grouped(15000), 60000);
      key('Tab');
      await storedAs('Backspace over a group separator, then Tab, stores the shorter fee', 'haghTozin', '15000');

      // An emptied money field stores zero (an amount paid to the truck wants a driver to finalise).
      await focus(field('pardakhtiKamyon'), 'the paid-to-truck amount');
      key('ctrl+a', 'BackSpace');
      await probe.until('the amount emptied', () => field('pardakhtiKamyon').value === '', 60000);
      key('Tab');
      await storedAs('an emptied money field, left with Tab, stores 0', 'pardakhtiKamyon', '0');

      // The amount received, then F9 at once: the finalised ticket carries it.
      const kF9Case = 'F9 straight after typing the amount received finalises with it';
      await typeInto('daryafti', '300000', grouped(300000), kF9Case);
      await probe.painted();
      await probe.shot('typed-light');
      document.documentElement.setAttribute('data-theme', 'dark');
      await probe.painted();
      await probe.shot('typed-dark');
      document.documentElement.setAttribute('data-theme', 'light');
      await probe.painted();
      await focus(field('daryafti'), 'the amount received');
      key('F9');
      await probe.until('the ticket finalised', async () => (await stored())?.status === 'nahayi', 20000);
      await storedAs(kF9Case, 'daryafti', '300000');
      const t = await stored();
      probe.log('finalised', { haghTozin: t.haghTozin, daryafti: t.daryafti, pardakhtiKamyon: t.pardakhtiKamyon, mablaghVahed: t.mablaghVahed });
      await probe.until('the form emptied', () => probe.el('app-baskool-form .waiting'), 60000);
      const jobs = await probe.until('the receipt on the printer', async () => {
        const answer = await (await probe.bridge.fetch('@JOBS_URL@', { method: 'GET' })).json();
        return answer.count > 0 ? answer : null;
      }, 60000);
      probe.check('one receipt reached the raw queue', jobs.count === 1, jobs);
      await settingsAndTechnician();
      return probe.done();
    }
  }
});
