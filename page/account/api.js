// The account service's client: where it is (API) and one call to it (api).

// A given ?api= is remembered first ('' forgets it); then the base follows from where this copy
// runs. '' means this copy knows no service: the module shows no sign-in and sends nothing.
const API_KEY = 'velloraApi';
const API = (() => {
  const given = apiParam(location.search);
  let stored = null;
  try {
    if (given !== null) {
      if (given.trim() === '') localStorage.removeItem(API_KEY);
      else localStorage.setItem(API_KEY, given.trim());
    }
    stored = localStorage.getItem(API_KEY);
  } catch (e) {
    stored = given && given.trim() !== '' ? given.trim() : null;
  }
  return apiBaseFor(location, stored, SITE_HOST);
})();

// One call: resolves with the reply's object when its `ok` is true. A service error (a reply
// whose `ok` is not true, or one that is not JSON) rejects with its message and `api` set; a
// request that did not reach the service rejects with the browser's error, unmarked. The HTTP
// status is not looked at: the reply's `ok` says everything.
function api(path, opt) {
  const o = opt || {};
  if (!API) return Promise.reject(new Error('no service'));
  const headers = {};
  if (AUTH.token) headers.Authorization = AUTH.token;
  const init = { method: o.method || 'GET', headers, cache: 'no-store' };
  if (o.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(o.body);
  }
  return fetch(API + path, init)
    .then((res) => res.text())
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
        throw err;
      }
      return j;
    });
}
