// Service addresses as a teacher types them or a link carries them: read into a service base
// (the rules of lib/endpoints.js, inlined before this file), shown back, and taken off the page's
// address. Pure functions; the account module inlines this file.

// The service address a teacher typed (or a link carried), as a base URL. Results:
//   { base, host }            base such as "https://school.example.org/vellora/api"
//   { error: 'empty' }        nothing typed
//   { error: 'form' }         not an http(s) address (another scheme, a user name, spaces, ...)
//   { error: 'http', host }   plain http to a host that is neither loopback nor private
// Without a scheme, https is meant, except for loopback and private hosts, which vellora-server
// serves over plain http. Without a path, the service is the site's "/vellora/api"; the address of
// the service's own page ("…/vellora/", "…/vellora/app.html") names the same service.
function parseServiceAddress(text) {
  const s = String(text == null ? '' : text).trim();
  if (!s) return { error: 'empty' };
  if (s.length > 500 || /[\s\u0000-\u001f\u007f]/.test(s)) return { error: 'form' };
  let full = s;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(s) || /^[^/:]+:\d/.test(s)) {
    let guess;
    try {
      guess = new URL('https://' + s);
    } catch (e) {
      return { error: 'form' };
    }
    full = (privateHost(guess.hostname) ? 'http://' : 'https://') + s;
  }
  let u;
  try {
    u = new URL(full);
  } catch (e) {
    return { error: 'form' };
  }
  if ((u.protocol !== 'http:' && u.protocol !== 'https:') || u.username || u.password || !u.hostname) return { error: 'form' };
  if (u.protocol === 'http:' && !privateHost(u.hostname)) return { error: 'http', host: u.host };
  let path = u.pathname.replace(/\/(app|index)\.html$/, '').replace(/\/+$/, '');
  if (!/\/api$/.test(path)) path += /\/vellora$/.test(path) ? '/api' : '/vellora/api';
  const base = u.protocol + '//' + u.host + path;
  return serviceBaseOk(base) ? { base, host: u.host } : { error: 'form' };
}

// A base as the teacher sees it in the sign-in dialog: the site, without "/vellora/api".
function serviceAddressText(base) {
  return String(base || '').replace(/\/vellora\/api$/, '');
}

// The value of ?api= in a query string, or null when there is none.
function apiParam(search) {
  const m = /[?&]api=([^&#]*)/.exec(String(search || ''));
  if (!m) return null;
  try {
    return decodeURIComponent(m[1].replace(/\+/g, ' '));
  } catch (e) {
    return null;
  }
}

// The query string without its api parameter ('' when nothing else is left).
function withoutApiParam(search) {
  const rest = String(search || '')
    .replace(/^\?/, '')
    .split('&')
    .filter((p) => p !== '' && !/^api(=|$)/.test(p));
  return rest.length ? '?' + rest.join('&') : '';
}

// @node-only
import { privateHost, serviceBaseOk } from './endpoints.js';
export { apiParam, parseServiceAddress, serviceAddressText, withoutApiParam };
