// The camera-to-page time of plates, for plate_latency.mjs: the operator logs in (the runner presses the
// keys), the hardware settings point the agent at the runner's indicator and camera, and on the weighing
// page this script only watches. A MutationObserver on the page notes, on the machine's wall clock
// (Date.now(), the clock the runner stamps its pushes with), when the plate box and the form's waiting
// card both show each plate of @PLATES@, the animation frame that draws it (the next one) and the frame
// after that (by then the drawing is done); each is logged as "PROBE log shown {...}". The runner starts
// pushing when it reads "PROBE log ready".
const plates = JSON.parse('@PLATES@');
const kToken = '@TOKEN@';
const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const press = (...keys) => probe.log('key', keys);
const typed = (value) => probe.log('type', value);

/** Focuses a field and has the runner type over whatever it holds; resolves once it holds the text. */
async function typeInto(selector, value) {
  probe.el(selector).focus();
  press('ctrl+a');
  typed(value);
  await probe.until(`${selector} typed`, () => probe.el(selector) && probe.el(selector).value === value, 20000);
}

/** The digit groups an Iranian plate view under `selector` shows ("۱۱ ۲۲۲ ۳۳"), or ''. */
function groupsOf(selector) {
  return [...document.querySelectorAll(`${selector} .num, ${selector} .region > span`)].map((e) => e.textContent.trim()).join(' ');
}

/** The groups a plate of two digits, a letter, three digits and two shows. */
function groupsOfPlate(raw) {
  const digits = raw.replace(/[^0-9]/g, '');
  return [digits.slice(0, 2), digits.slice(2, 5), digits.slice(5)].map(persian).join(' ');
}

const kBox = 'app-baskool-plate .shown app-plate-view';
const kCard = 'app-baskool-form .waiting app-plate-view';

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
      // The hardware as the settings page saves it: the runner's indicator over TCP and a pushing camera.
      await probe.putMeta('hardwareSettings', {
        scaleName: 'باسکول', transport: 'tcp', port: '', baud: 9600, dataBits: 8, parity: 'none', stopBits: 1,
        tcpAddr: '127.0.0.1:@SCALE_PORT@', profileName: 'generic_status_kg', plateMode: 'push',
        plateListen: '127.0.0.1:@PLATE_PORT@', plateToken: kToken, allowedIps: [], plateVendor: 'auto', pollUrl: '',
        pollIntervalMs: 1000, plateField: 'plate', profileChanged: true,
      });
      return probe.reload(2);
    }
    case 2: {
      await probe.waitFor('app-baskool-page', 60000);
      await probe.stableAt(13000, 120000);
      const wanted = plates.map(groupsOfPlate);
      const seen = new Map();
      const page = probe.el('app-baskool-page');
      const look = () => {
        const box = groupsOf(kBox);
        const card = groupsOf(kCard);
        // The first plate may show in the plate box alone: the interface need not announce the first
        // plate it sees, and the form then has no waiting card.
        const i = wanted.findIndex((groups, n) => !seen.has(n) && box === groups && (n === 0 || card === groups));
        if (i < 0) return;
        const sighting = { i, plate: plates[i], dom: Date.now(), frame: null, drawn: null };
        seen.set(i, sighting);
        requestAnimationFrame(() => {
          sighting.frame = Date.now();
          requestAnimationFrame(() => {
            sighting.drawn = Date.now();
            probe.log('shown', sighting);
          });
        });
      };
      const observer = new MutationObserver(look);
      observer.observe(page, { subtree: true, childList: true, characterData: true });
      probe.log('ready', { plates: plates.length });
      const last = plates.length - 1;
      try {
        await probe.until('the last plate shown', () => seen.has(last) && seen.get(last).drawn !== null, plates.length * 4000 + 60000);
      } catch (e) {
        probe.log('not-all-shown', { seen: seen.size, of: plates.length });
      }
      observer.disconnect();
      await probe.shot('plate-latency-last');
      probe.check('plates were shown', seen.size > 1, { seen: seen.size });
      return probe.done();
    }
  }
});
