// The account service's client: where it is (API), checking an address before it is remembered
// (hello), switching to another service (useService) and one call to it (api).
//
// The service is the page's own (API_FIXED: the public site, or a page vellora-server serves),
// else the one the teacher named in the sign-in dialog ("velloraApi"), else the build's public
// site; '' when this copy knows none. A ?api= in the address never changes it: it only fills in
// the sign-in dialog (LINK_API, see start.js).
const API_KEY = 'velloraApi';
const HELLO_MS = 8000;
const API_FIXED = ownApiFor(location, SITE_HOST) !== '';
let API = apiBaseFor(
  location,
  (() => {
    try {
      return localStorage.getItem(API_KEY);
    } catch (e) {
      return null;
    }
  })(),
  SITE_HOST,
);
const LINK_API = API_FIXED ? null : apiParam(location.search);

// A base as an absolute URL ("/vellora/api" on the page's own site), '' when it is none.
function absBase(base) {
  if (!base) return '';
  try {
    return new URL(base, location.href).href.replace(/\/+$/, '');
  } catch (e) {
    return '';
  }
}

// Checks that `base` answers as a Vellora service, without any credentials. Resolves with the
// service's version; rejects with err.why: "unreachable" (no answer, or none in HELLO_MS) or
// "notVellora" (an answer that is not a Vellora service's).
function hello(base) {
  const fail = (why) => {
    const err = new Error(why);
    err.why = why;
    return err;
  };
  const ctl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = ctl ? setTimeout(() => ctl.abort(), HELLO_MS) : 0;
  return fetch(base + '/hello', { cache: 'no-store', credentials: 'omit', signal: ctl ? ctl.signal : undefined })
    .then(
      (res) => res.text(),
      () => {
        throw fail('unreachable');
      },
    )
    .then((text) => {
      let j = null;
      try {
        j = JSON.parse(text);
      } catch (e) {
        j = null;
      }
      if (!j || j.ok !== true || j.service !== 'vellora') throw fail('notVellora');
      return typeof j.version === 'string' ? j.version : '';
    })
    .finally(() => clearTimeout(timer));
}

// From now on this page talks to `base` (checked with hello first) and remembers it. The caller
// has signed out of the former service: a token never goes to another service than its own.
function useService(base) {
  API = base;
  try {
    localStorage.setItem(API_KEY, base);
  } catch (e) {
    // used for this opening; the dialog asks again at the next one
  }
}

// One call: resolves with the reply's object when its `ok` is true. A service error (a reply
// whose `ok` is not true, or one that is not JSON) rejects with its message, `api` set and the
// HTTP status as `status`; a request that did not reach the service rejects with the browser's
// error, unmarked. The reply's `ok` decides success; the status only tells a refused sign-in
// (401: the token is missing, invalid or ended) from every other refusal. A 401 to a call that
// carried the token in use ends that sign-in on this device (authLost, start.js).
// The sign-in's token goes only to the service that issued it (AUTH.base); a call to any other
// base while signed in is refused before anything is sent, as is a base the page does not accept.
function api(path, opt) {
  const o = opt || {};
  const base = API;
  if (!base || (!API_FIXED && !serviceBaseOk(base))) return Promise.reject(new Error('no service'));
  const headers = {};
  if (AUTH.token) {
    if (AUTH.base !== absBase(base)) return Promise.reject(new Error('the sign-in belongs to another service'));
    headers.Authorization = AUTH.token;
  }
  const init = { method: o.method || 'GET', headers, cache: 'no-store', credentials: 'omit' };
  if (o.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(o.body);
  }
  const sent = headers.Authorization || null;
  let status = 0;
  return fetch(base + path, init)
    .then((res) => {
      status = res.status;
      return res.text();
    })
    .then((text) => {
      let j;
      try {
        j = JSON.parse(text);
      } catch (e) {
        j = null;
      }
      if (!j || typeof j !== 'object' || Array.isArray(j)) j = { ok: false, error: '服务返回异常' };
      if (j.ok !== true) {
        const err = new Error(typeof j.error === 'string' && j.error ? j.error : '请求失败');
        err.api = true;
        err.status = status;
        if (status === 401 && sent && sent === AUTH.token && typeof authLost === 'function') authLost(sent);
        throw err;
      }
      return j;
    });
}
