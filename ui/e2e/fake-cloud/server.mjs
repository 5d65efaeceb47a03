// Our fake of the company's cloud accounting server, for the end-to-end suite, the desktop program's
// tests and the demo. It answers the paths the interface calls under /api/v1 (captcha, login, logout,
// the company list, bootstrap, pull pages and push batches) with a bearer-token check, and offers
// tests a control interface under /__fake/: answers scripted per endpoint (status, body, delay, a hang,
// a dropped connection), the record of every request, a clock that can be set, tokens issued or revoked
// directly, and what was pushed. It runs mounted on another server (`handle`) or standalone on a
// loopback port (`startFakeCloud`).
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

import { captchaPng } from './captcha-png.mjs';
import { seedCompanies, seedUsers } from './seed.mjs';

/** The server's own refusal of a resource the user may not use. */
export const kAccessDeniedText = 'دسترسی به منبع درخواستی مجاز نیست.';

/** The entities the pull path serves, in the order the interface pulls them. */
export const kPullEntities = ['ridedurTanzimat', 'kala', 'customer', 'ridedurKhodro', 'ridedurMaghsad', 'ridedurKalaTanzim'];

const kMaxPullLimit = 500;
const kMaxPushBatch = 100;
const kMaxBody = 5 * 1024 * 1024;
const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const kRoutes = {
  'GET /api/v1/captcha': 'captcha',
  'POST /api/v1/customer/login': 'login',
  'GET /api/v1/customer/logout': 'logout',
  'GET /api/v1/customer/basic_info': 'companies',
  'GET /api/v1/customer/ridedur/app/bootstrap': 'bootstrap',
  'GET /api/v1/customer/ridedur/app/pull': 'pull',
  'POST /api/v1/customer/ridedur/app/push': 'push',
};

/** A clock that follows the real one until set; once set it stands still except when advanced. */
function createClock() {
  let fixed = null;
  return {
    now: () => fixed ?? Date.now(),
    set: (ms) => {
      fixed = ms;
    },
    advance: (ms) => {
      fixed = (fixed ?? Date.now()) + ms;
    },
    release: () => {
      fixed = null;
    },
    frozen: () => fixed !== null,
  };
}

function json(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > kMaxBody) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function parseBody(raw, contentType) {
  if (raw.length === 0) return null;
  const text = raw.toString('utf8');
  if (/json/i.test(contentType ?? '')) {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

function parseInstant(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value !== '') {
    const ms = Date.parse(value);
    if (!Number.isNaN(ms)) return ms;
  }
  return null;
}

function encodeCursor(position) {
  return Buffer.from(JSON.stringify(position)).toString('base64url');
}

function decodeCursor(cursor) {
  try {
    return JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}

/** Whether the query of a request holds every pair of `match` (a script may be for one entity only). */
function matches(script, query) {
  if (!script.match) return true;
  return Object.entries(script.match).every(([key, value]) => query[key] === String(value));
}

/**
 * Makes a fake cloud. `handle(req, res)` answers requests for /api/ and /__fake/ and returns true, or
 * returns false for any other path so a host server can serve it.
 */
export function createFakeCloud() {
  const clock = createClock();
  const hanging = new Set();
  let state;

  function reset() {
    for (const res of hanging) res.socket?.destroy();
    hanging.clear();
    clock.release();
    state = {
      users: seedUsers(),
      companies: seedCompanies(),
      tokens: new Map(),
      captchas: new Map(),
      scripts: new Map(),
      requests: [],
      pushed: new Map(),
      nextServerId: 5001,
      captchaCount: 0,
      requireCaptcha: true,
    };
  }
  reset();

  const iso = () => new Date(clock.now()).toISOString();
  const companyById = (id) => state.companies.find((c) => String(c.id) === String(id)) ?? null;

  function issueToken(username) {
    const token = randomBytes(24).toString('hex');
    state.tokens.set(token, { username, issuedAt: clock.now() });
    return token;
  }

  /** The user of the request's bearer token, or null after answering 401. */
  function authorised(req, res) {
    const header = req.headers['authorization'] ?? '';
    const match = /^Bearer (.+)$/.exec(header);
    const entry = match ? state.tokens.get(match[1]) : undefined;
    if (!entry) {
      json(res, 401, { message: 'Unauthenticated.' });
      return null;
    }
    return { username: entry.username, user: state.users[entry.username] };
  }

  /** The company of the request's `companyId` header that the user may use in the app, or null after answering. */
  function companyOf(req, res, who) {
    const id = req.headers['companyid'];
    if (id === undefined || id === '') {
      json(res, 400, { message: 'companyId header is required' });
      return null;
    }
    const company = companyById(id);
    const access = who.user.companies[String(id)];
    if (!company || !company.enabled || !access) {
      json(res, 404, { message: 'Company not found.' });
      return null;
    }
    if (access.app === false) {
      json(res, 403, { message: kAccessDeniedText });
      return null;
    }
    return { company, access };
  }

  function captcha(req, res) {
    const id = randomBytes(8).toString('hex');
    const code = String(10000 + Math.floor(Math.random() * 90000));
    state.captchas.set(id, code);
    state.captchaCount++;
    res.writeHead(200, { 'Content-Type': 'image/png', captchaId: id, 'Access-Control-Expose-Headers': 'captchaId', 'Cache-Control': 'no-store' });
    res.end(captchaPng(code, state.captchaCount));
  }

  function login(req, res, body) {
    const { username, password, captcha: answer, captchaId } = body && typeof body === 'object' ? body : {};
    if (state.requireCaptcha) {
      const code = state.captchas.get(String(captchaId ?? ''));
      state.captchas.delete(String(captchaId ?? ''));
      if (code === undefined || code !== String(answer ?? '')) return json(res, 400, { message: '' });
    }
    const user = typeof username === 'string' ? state.users[username] : undefined;
    if (!user || user.password !== password) return json(res, 400, {});
    json(res, 200, { token: issueToken(username), user: { id: user.id, name: user.name } });
  }

  function logout(req, res) {
    const match = /^Bearer (.+)$/.exec(req.headers['authorization'] ?? '');
    if (match) state.tokens.delete(match[1]);
    json(res, 200, { ok: true });
  }

  function companies(req, res, query) {
    const who = authorised(req, res);
    if (!who) return;
    if (query.items !== 'companies') return json(res, 200, {});
    const list = Object.keys(who.user.companies)
      .map(companyById)
      .filter(Boolean)
      .map((c) => ({ id: c.id, name: c.name, enabled: c.enabled }));
    json(res, 200, { companies: list });
  }

  function bootstrap(req, res) {
    const who = authorised(req, res);
    if (!who) return;
    const found = companyOf(req, res, who);
    if (!found) return;
    const { company, access } = found;
    const asked = req.headers['salmaliid'];
    let year = company.years.find((y) => y.id === company.currentYear) ?? null;
    if (asked !== undefined && asked !== '') {
      year = company.years.find((y) => String(y.id) === String(asked)) ?? null;
      if (!year) return json(res, 403, { message: kAccessDeniedText });
    }
    json(res, 200, {
      salMali: year,
      salMaliList: company.years,
      user: { id: who.user.id, name: who.user.name },
      company: { id: company.id, name: company.name },
      can: access.can ?? {},
      serverTime: iso(),
    });
  }

  function pull(req, res, query) {
    const who = authorised(req, res);
    if (!who) return;
    const found = companyOf(req, res, who);
    if (!found) return;
    const { company } = found;
    const entity = query.entity;
    if (!kPullEntities.includes(entity)) return json(res, 400, { message: `unknown entity: ${entity}` });
    const limit = Math.min(Math.max(Number.parseInt(query.limit ?? '500', 10) || kMaxPullLimit, 1), kMaxPullLimit);
    if (entity === 'ridedurTanzimat') {
      return json(res, 200, { items: company.tanzimat ? [company.tanzimat] : [], nextCursor: '', serverTime: iso() });
    }
    const since = parseInstant(query.since);
    let after = null;
    if (query.cursor) {
      after = decodeCursor(query.cursor);
      if (!after || after.entity !== entity) return json(res, 400, { message: 'invalid cursor' });
    }
    const rows = (company.entities[entity] ?? [])
      // A full pull lists the living rows; an incremental one also the deletions since the mark.
      .filter((row) => (since === null ? !row.deleted : Date.parse(row.updatedAt) >= since))
      .sort((a, b) => (a.updatedAt === b.updatedAt ? (a.id < b.id ? -1 : 1) : a.updatedAt < b.updatedAt ? -1 : 1))
      .filter((row) => !after || row.updatedAt > after.updatedAt || (row.updatedAt === after.updatedAt && row.id > after.id));
    const page = rows.slice(0, limit);
    const last = page.at(-1);
    const nextCursor = rows.length > limit ? encodeCursor({ entity, updatedAt: last.updatedAt, id: last.id }) : '';
    json(res, 200, { items: page, nextCursor, serverTime: iso() });
  }

  function pushOne(company, payload) {
    const clientUuid = payload && typeof payload === 'object' ? payload.clientUuid : undefined;
    if (typeof clientUuid !== 'string' || !kUuid.test(clientUuid)) {
      return { clientUuid: typeof clientUuid === 'string' ? clientUuid : '', status: 'error', message: 'clientUuid is missing or not a UUID' };
    }
    const key = `${company.id}:${clientUuid}`;
    const earlier = state.pushed.get(key);
    if (earlier && JSON.stringify(earlier.payload) === JSON.stringify(payload)) {
      return { clientUuid, kind: 'barname', status: 'duplicate', message: null, serverId: earlier.serverId };
    }
    if (earlier && earlier.payload.status === 'batel') {
      return { clientUuid, kind: 'barname', status: 'error', message: 'cancelled ticket cannot be changed' };
    }
    for (const [field, entity] of [['kalaId', 'kala'], ['khodroId', 'ridedurKhodro'], ['moshtariId', 'customer'], ['maghsadId', 'ridedurMaghsad']]) {
      const value = payload[field];
      if (value === null || value === undefined) continue;
      if (!(company.entities[entity] ?? []).some((row) => row.id === value && !row.deleted)) {
        return { clientUuid, kind: 'barname', status: 'error', message: `unknown ${field}` };
      }
    }
    const serverId = earlier?.serverId ?? String(state.nextServerId++);
    state.pushed.set(key, { companyId: company.id, payload, serverId, at: iso() });
    return { clientUuid, kind: 'barname', status: 'ok', message: null, serverId };
  }

  function push(req, res, body) {
    const who = authorised(req, res);
    if (!who) return;
    const found = companyOf(req, res, who);
    if (!found) return;
    const list = body && typeof body === 'object' ? body.barnameha : undefined;
    if (!Array.isArray(list)) return json(res, 400, { message: 'barnameha must be a list' });
    if (list.length > kMaxPushBatch) return json(res, 413, { message: `at most ${kMaxPushBatch} tickets per request` });
    json(res, 200, { results: list.map((payload) => pushOne(found.company, payload)) });
  }

  const handlers = { captcha, login, logout, companies, bootstrap, pull, push };

  /** The first script of an endpoint that applies to this request, used up by one. */
  function takeScript(endpoint, query) {
    const list = state.scripts.get(endpoint) ?? [];
    const script = list.find((s) => s.times > 0 && matches(s, query));
    if (!script) return null;
    script.times--;
    return script;
  }

  async function serveApi(req, res, url) {
    const query = Object.fromEntries(url.searchParams);
    const endpoint = kRoutes[`${req.method} ${url.pathname}`];
    let raw;
    try {
      raw = await readBody(req);
    } catch {
      return;
    }
    const body = parseBody(raw, req.headers['content-type']);
    const entry = {
      seq: state.requests.length + 1,
      at: iso(),
      method: req.method,
      path: url.pathname,
      endpoint: endpoint ?? null,
      query,
      headers: { ...req.headers },
      body,
      answer: null,
      clientClosed: false,
    };
    state.requests.push(entry);
    res.on('close', () => {
      if (!res.writableFinished) entry.clientClosed = true;
    });
    res.on('finish', () => {
      entry.answeredAt = iso();
    });
    if (!endpoint) return json(res, 404, { message: 'Not found.' });
    const script = takeScript(endpoint, query);
    if (script?.delayMs) await new Promise((resolve) => setTimeout(resolve, script.delayMs));
    if (res.destroyed) return;
    if (script?.drop) {
      entry.answer = 'drop';
      req.socket.destroy();
      return;
    }
    if (script?.hang) {
      entry.answer = 'hang';
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return;
    }
    if (script?.status !== undefined) {
      entry.answer = script.status;
      const headers = { 'Cache-Control': 'no-store', ...(script.headers ?? {}) };
      if (typeof script.body === 'string') {
        res.writeHead(script.status, { 'Content-Type': 'text/plain; charset=utf-8', ...headers });
        res.end(script.body);
      } else if (script.body === undefined || script.body === null) {
        res.writeHead(script.status, headers);
        res.end();
      } else {
        json(res, script.status, script.body, headers);
      }
      return;
    }
    handlers[endpoint](req, res, endpoint === 'login' || endpoint === 'push' ? body : query);
    entry.answer = res.statusCode;
  }

  function pushRequests() {
    return state.requests.filter((r) => r.endpoint === 'push');
  }

  // The control interface for tests.
  async function serveControl(req, res, url) {
    const raw = await readBody(req).catch(() => Buffer.alloc(0));
    let body = {};
    try {
      body = raw.length ? JSON.parse(raw.toString('utf8')) : {};
    } catch {
      return json(res, 400, { message: 'control bodies are JSON' });
    }
    const route = `${req.method} ${url.pathname}`;
    switch (route) {
      case 'POST /__fake/reset':
        reset();
        return json(res, 200, { ok: true });
      case 'POST /__fake/script': {
        if (!Object.values(kRoutes).includes(body.endpoint)) return json(res, 400, { message: `unknown endpoint ${body.endpoint}` });
        const list = state.scripts.get(body.endpoint) ?? [];
        list.push({ ...body, times: body.times ?? 1 });
        state.scripts.set(body.endpoint, list);
        return json(res, 200, { ok: true });
      }
      case 'POST /__fake/unscript':
        state.scripts.clear();
        return json(res, 200, { ok: true });
      case 'GET /__fake/requests':
        return json(res, 200, state.requests);
      case 'DELETE /__fake/requests':
        state.requests = [];
        return json(res, 200, { ok: true });
      case 'GET /__fake/pushes':
        // The push requests without their bodies, for a bench that pushes more than the record should carry.
        return json(res, 200, {
          stored: state.pushed.size,
          requests: pushRequests()
            .map((r) => ({ at: r.at, answeredAt: r.answeredAt ?? null, tickets: Array.isArray(r.body?.barnameha) ? r.body.barnameha.length : null, answer: r.answer })),
        });
      case 'GET /__fake/pushes/counts': {
        // How far the pushes are, in a few bytes: a bench asks it while it waits, from the page it times.
        const pushes = pushRequests();
        return json(res, 200, { stored: state.pushed.size, requests: pushes.length, answered: pushes.filter((r) => r.answeredAt).length });
      }
      case 'GET /__fake/clock':
        return json(res, 200, { now: iso(), frozen: clock.frozen() });
      case 'POST /__fake/clock': {
        if (body.now === null) clock.release();
        else if (body.now !== undefined) {
          const ms = parseInstant(body.now);
          if (ms === null) return json(res, 400, { message: 'now must be an instant' });
          clock.set(ms);
        }
        if (typeof body.advanceMs === 'number') clock.advance(body.advanceMs);
        return json(res, 200, { now: iso(), frozen: clock.frozen() });
      }
      case 'POST /__fake/token': {
        if (!state.users[body.username]) return json(res, 400, { message: 'unknown user' });
        return json(res, 200, { token: issueToken(body.username) });
      }
      case 'POST /__fake/revoke':
        if (typeof body.token === 'string') state.tokens.delete(body.token);
        else state.tokens.clear();
        return json(res, 200, { ok: true });
      case 'POST /__fake/captcha':
        state.requireCaptcha = body.required !== false;
        return json(res, 200, { ok: true });
      case 'GET /__fake/captchas':
        return json(res, 200, Object.fromEntries(state.captchas));
      case 'POST /__fake/change': {
        // A change on the server side: a row of an entity is added, changed or deleted now.
        const company = companyById(body.companyId);
        if (!company || !company.entities[body.entity]) return json(res, 400, { message: 'unknown company or entity' });
        const rows = company.entities[body.entity];
        const index = rows.findIndex((r) => r.id === body.row?.id);
        const row = body.delete ? { id: body.row.id, deleted: true } : { ...(index >= 0 ? rows[index] : {}), ...body.row };
        row.updatedAt = iso();
        if (index >= 0) rows[index] = row;
        else rows.push(row);
        return json(res, 200, row);
      }
      case 'GET /__fake/state':
        return json(res, 200, {
          companies: state.companies,
          pushed: [...state.pushed.values()],
          tokens: state.tokens.size,
        });
      default:
        return json(res, 404, { message: `no control route ${route}` });
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://fake-cloud');
    if (url.pathname.startsWith('/api/')) {
      await serveApi(req, res, url);
      return true;
    }
    if (url.pathname.startsWith('/__fake/')) {
      await serveControl(req, res, url);
      return true;
    }
    return false;
  }

  /** Ends every request held open by a hang. */
  function close() {
    for (const res of hanging) res.socket?.destroy();
    hanging.clear();
  }

  return { handle, reset, close, clock, get state() { return state; } };
}

/** Runs a fake cloud on its own on 127.0.0.1 (`port` 0 picks a free one); resolves with it and its address. */
export function startFakeCloud({ port = 0 } = {}) {
  const cloud = createFakeCloud();
  const server = createServer((req, res) => {
    cloud.handle(req, res).then((handled) => {
      if (!handled) json(res, 404, { message: 'Not found.' });
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const address = server.address();
      resolve({
        cloud,
        server,
        url: `http://127.0.0.1:${address.port}`,
        close: () => {
          cloud.close();
          server.closeAllConnections?.();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}
