// A loopback server of their own for the synchronisation specs and the push bench: the production
// build and the test pages beside our fake cloud, on a port that can be closed and opened again (a
// refused connection, not just a failed answer). On top of the fake cloud it can take a push and
// withhold its answer, as when the page goes away after the server stored the tickets.
import { kHarnessOut } from './harness-build.mjs';
import { createFakeCloud } from './fake-cloud/server.mjs';
import { serveStatic } from './server.mjs';

const kPushPath = '/api/v1/customer/ridedur/app/push';

/** The response as the fake cloud sees it, while nothing of it reaches the page. */
function withheld(res) {
  const silent = new Set(['writeHead', 'setHeader', 'write', 'end', 'flushHeaders']);
  const proxy = new Proxy(res, {
    get(target, prop) {
      if (silent.has(prop)) return () => proxy;
      const value = Reflect.get(target, prop, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  return proxy;
}

/**
 * Starts the pages (`root`, with the test pages under /__e2e/) and a fresh fake cloud on 127.0.0.1
 * (`port` 0 picks a free one). `holdPushAnswers(n)` makes the next `n` pushes be stored by the fake
 * cloud and left unanswered; `stop` and `resume` close and reopen the port.
 */
export async function startSyncServer({ root, port = 0 }) {
  const cloud = createFakeCloud();
  let hold = 0;
  const handle = async (req, res) => {
    if (hold > 0 && req.method === 'POST' && (req.url ?? '').startsWith(kPushPath)) {
      hold--;
      await cloud.handle(req, withheld(res));
      return true;
    }
    return cloud.handle(req, res);
  };
  const open = (at) => serveStatic({ root, port: at, mounts: { '/__e2e/': kHarnessOut }, handle });
  let server = await open(port);
  const boundPort = server.address().port;
  const close = async () => {
    if (!server.listening) return;
    cloud.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(() => resolve()));
  };
  return {
    cloud,
    port: boundPort,
    base: `http://localhost:${boundPort}`,
    holdPushAnswers: (n) => {
      hold = n;
    },
    isOpen: () => server.listening,
    /** Closes the port: the page's requests are refused until `resume`. */
    stop: close,
    resume: async () => {
      server = await open(boundPort);
    },
    close,
  };
}

/** Opens the sync test page at `base` on an empty database and a tab with nothing stored. */
export async function openSyncHarness(page, base) {
  await page.goto(`${base}/__e2e/sync-harness/`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  await page.evaluate(async () => {
    sessionStorage.clear();
    await new Promise((resolve, reject) => {
      const request = indexedDB.deleteDatabase('kesto-baskool');
      request.onsuccess = resolve;
      request.onerror = () => reject(request.error);
    });
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
}
