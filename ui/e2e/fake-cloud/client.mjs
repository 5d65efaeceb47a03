// The end-to-end specs' handle on a fake cloud that another process runs: its control interface
// under /__fake/ at `base`.
async function call(base, method, path, body) {
  const res = await fetch(`${base}/__fake/${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`fake cloud ${method} ${path}: ${res.status} ${JSON.stringify(answer)}`);
  return answer;
}

/** Control of the fake cloud at `base` (the harness origin, or a standalone server's address). */
export function fakeCloud(base) {
  return {
    reset: () => call(base, 'POST', 'reset'),
    /** Scripts the next `times` (default 1) answers of an endpoint: status/body/headers, delayMs, hang, drop, match. */
    script: (endpoint, script) => call(base, 'POST', 'script', { endpoint, ...script }),
    unscript: () => call(base, 'POST', 'unscript'),
    requests: () => call(base, 'GET', 'requests'),
    clearRequests: () => call(base, 'DELETE', 'requests'),
    setClock: (now) => call(base, 'POST', 'clock', { now }),
    advanceClock: (advanceMs) => call(base, 'POST', 'clock', { advanceMs }),
    issueToken: async (username) => (await call(base, 'POST', 'token', { username })).token,
    revoke: (token) => call(base, 'POST', 'revoke', token === undefined ? {} : { token }),
    requireCaptcha: (required) => call(base, 'POST', 'captcha', { required }),
    captchas: () => call(base, 'GET', 'captchas'),
    change: (companyId, entity, row, remove = false) => call(base, 'POST', 'change', { companyId, entity, row, delete: remove }),
    state: () => call(base, 'GET', 'state'),
    pushes: () => call(base, 'GET', 'pushes'),
    pushCounts: () => call(base, 'GET', 'pushes/counts'),
  };
}
