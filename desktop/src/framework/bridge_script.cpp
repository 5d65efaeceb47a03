/*
 * Holds the JavaScript that gives a page its bridge object and hands it out as one constant text.
 * In the script, invoke carries each request to the program, and listen, emit, fetch and spawn are
 * built on it. Traffic the other way enters through __event and __child, which look up the page's
 * callbacks in two maps, by event name and by child number. Those maps live in the script's
 * closure, so they start empty with each page load. The handler name is written out in the script,
 * so it must change together with kBridgeHandler.
 */
#include "framework/bridge_script.h"

namespace velmora::framework {

// The script does nothing when the bridge object already exists or the page has no message
// handler, so running it twice keeps the first object and its callbacks. Callbacks for one event
// share a set: the first to be added subscribes with the program and removal of the last
// unsubscribes, while calling a remover again has no effect. Delivery walks a copy of the set, so
// a callback may remove itself meanwhile, and one that throws does not stop the rest. Base64 text
// is built in slices because each byte becomes a call argument, and engines limit those: 70000
// bytes go as 32768, 32768 and 4464.
std::string_view BridgeScript() {
  // Every call is posted as JSON text {cmd, args} and answered with JSON text {ok, value | error}, so a
  // failure reaches the page as the one text the command gave. The program gives that answer as the
  // text of the message's rejection (never as a JavaScript value); a rejection without it is WebKit's
  // own failure, and its text is the call's.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__VELMORA__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.velmora) {
    return;
  }
  const handler = window.webkit.messageHandlers.velmora;
  const listeners = new Map();
  const channels = new Map();

  async function invoke(cmd, args) {
    if (typeof cmd !== 'string') throw 'command name must be a string';
    let text;
    try {
      await handler.postMessage(JSON.stringify({cmd, args: args === undefined ? {} : args}));
      text = 'the program gave no answer';
    } catch (e) {
      text = String(e && e.message !== undefined ? e.message : e);
    }
    let answer = null;
    try {
      answer = JSON.parse(text);
    } catch {
      // not the program's answer
    }
    if (!answer || typeof answer !== 'object' || typeof answer.ok !== 'boolean') throw text;
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  async function listen(event, callback) {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(callback);
    if (set.size === 1) await invoke('plugin:event|listen', {event});
    return async () => {
      const current = listeners.get(event);
      if (!current || !current.delete(callback)) return;
      if (current.size === 0) {
        listeners.delete(event);
        await invoke('plugin:event|unlisten', {event});
      }
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', {event, payload: payload === undefined ? null : payload});
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of [...set]) {
      try {
        callback({event, payload});
      } catch (e) {
        console.error('[bridge] listener failed', e);
      }
    }
  }

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text || '');
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function abortError() {
    return new DOMException('The operation was aborted.', 'AbortError');
  }

  // Names of this page's whole requests, unlike those of any earlier load of the page.
  const fetchKeys = {prefix: Math.random().toString(36).slice(2) + Date.now().toString(36), count: 0};

  // A fetch whose request leaves through the program's native HTTP facility; answers a plain Response.
  // What a fetch of a text address without a body sends, read without a Request object: the page's
  // polls make one every 250 ms, and a Request is a DOM object of its own (and a signal that follows
  // the page's) made and dropped each time. Anything else is read through a Request.
  function plainRequest(input, init) {
    if (typeof input !== 'string' || (init && init.body !== undefined && init.body !== null)) return null;
    const method = init && init.method !== undefined ? String(init.method).toUpperCase() : 'GET';
    if (method !== 'GET' && method !== 'HEAD') return null;
    const url = new URL(input, document.baseURI);
    // A Request refuses an address with credentials in it; so does this fetch, through one.
    if (url.username !== '' || url.password !== '') return null;
    return {method, url: url.href, headers: new Headers(init && init.headers), signal: init && init.signal};
  }

  async function nativeFetch(input, init) {
    let request = plainRequest(input, init);
    let signal = request && request.signal;
    if (!request) {
      request = new Request(input, init);
      signal = (init && init.signal) || request.signal;
    }
    if (signal && signal.aborted) throw abortError();
    const headers = [];
    request.headers.forEach((value, name) => headers.push([name, value]));
    let body = null;
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      const bytes = new Uint8Array(await request.arrayBuffer());
      if (bytes.length > 0) body = toBase64(bytes);
    }
    // One call for the whole request; an abort cancels it by the name given here.
    const key = fetchKeys.prefix + ':' + ++fetchKeys.count;
    let answered = false;
    const onAbort = () => {
      if (!answered) invoke('plugin:http|fetch_cancel', {key}).catch(() => {});
    };
    if (signal) signal.addEventListener('abort', onAbort);
    try {
      const head = await invoke('plugin:http|fetch',
                                {method: request.method, url: request.url, headers, body, whole: true, key});
      answered = true;
      const bytes = fromBase64(head.body);
      const noBody = [101, 204, 205, 304].includes(head.status) || request.method === 'HEAD';
      const response = new Response(noBody ? null : bytes,
                                    {status: head.status, statusText: head.statusText, headers: head.headers});
      Object.defineProperty(response, 'url', {value: head.url});
      return response;
    } catch (e) {
      answered = true;
      if (signal && signal.aborted) throw abortError();
      throw new TypeError(typeof e === 'string' ? e : String(e));
    } finally {
      if (signal) signal.removeEventListener('abort', onAbort);
    }
  }

  // Starts a program as a child; answers {id, pid, kill, write} (pid is null for a child already gone);
  // handlers: onStdout(line), onStderr(line), onClose({code, signal}),
  // onError(text). Every line of standard error arrives before onClose. The program numbers children
  // for its whole life and sends their events under that number, so a child started by an earlier
  // load of the page (children outlive a reload) never reaches the handlers of a later one. A child's
  // first events may overtake the answer that names it: while a start is under way, events of unknown
  // children are held, and handed over once the answer came (or dropped once no start is under way).
  let starting = 0;
  const early = [];

  async function spawn(program, args, handlers) {
    starting++;
    let started;
    try {
      started = await invoke('plugin:shell|spawn', {program, args: args || []});
      channels.set(started.id, handlers || {});
      for (const [channel, kind, data] of early.filter((e) => e[0] === started.id)) childEvent(channel, kind, data);
    } finally {
      if (--starting === 0) early.length = 0;
    }
    const id = started.id;
    return {
      id,
      pid: started.pid,
      kill: () => invoke('plugin:shell|kill', {id}),
      write: (data) => invoke('plugin:shell|stdin_write', {id, data: String(data)}),
    };
  }

  function childEvent(channel, kind, data) {
    const handlers = channels.get(channel);
    if (!handlers) {
      if (starting > 0) early.push([channel, kind, data]);
      return;
    }
    if (kind === 'close') channels.delete(channel);
    const callback = handlers[{stdout: 'onStdout', stderr: 'onStderr', close: 'onClose', error: 'onError'}[kind]];
    if (typeof callback === 'function') {
      try {
        callback(data);
      } catch (e) {
        console.error('[bridge] child handler failed', e);
      }
    }
  }

  Object.defineProperty(window, '__VELMORA__', {
    value: Object.freeze({invoke, listen, emit, fetch: nativeFetch, spawn, __event: deliver, __child: childEvent}),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  // The view refers to static storage, so it stays valid after the return. Within the script,
  // fetch builds its Response without a body for statuses such as 204, since the constructor
  // throws when given one, and defines url by hand because a constructed Response has an empty
  // one. If child 7 prints before spawn has its answer, the line waits in `early` and is replayed
  // once 7 is in `channels`. The list is emptied only when `starting` falls to 0, so one finished
  // start cannot drop events another still needs. A close event removes the child's entry before
  // its callback runs.
  return kScript;
}

}  // namespace velmora::framework
