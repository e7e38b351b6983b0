// Where this copy of the page finds its account service and its update site, and which service
// addresses it accepts. Pure functions of the page's address, the remembered service and the
// build's public site host; the loader and the account module both inline this file (what only
// the sign-in dialog needs is in lib/address.js).

// The public site's host name, set by the build (VELLORA_SITE_HOST); empty when there is none.
const SITE_HOST = /*@setting SITE_HOST*/ '';

// The service that serves this page, which it always talks to: "/vellora/api" on the public site
// (bare or with "www.") and on any page below "/vellora/" over http or https; else ''.
function ownApiFor(loc, siteHost) {
  const host = String((loc && loc.hostname) || '').toLowerCase();
  const web = /^https?:$/.test(String((loc && loc.protocol) || ''));
  if (!web) return '';
  if (siteHost && (host === siteHost || host === 'www.' + siteHost)) return '/vellora/api';
  if (/^\/vellora\//.test(String((loc && loc.pathname) || ''))) return '/vellora/api';
  return '';
}

// The account service's base URL ("/vellora/api" or an absolute one), or '' when this copy knows
// no service. `loc`: { protocol, hostname, pathname }; `stored`: the remembered "velloraApi".
// The page's own service comes first, then the remembered one (when it is still an address the
// page accepts, see serviceBaseOk), then the public site's, else none.
function apiBaseFor(loc, stored, siteHost) {
  const own = ownApiFor(loc, siteHost);
  if (own) return own;
  const s = typeof stored === 'string' ? stored.trim().replace(/\/+$/, '') : '';
  if (serviceBaseOk(s)) return s;
  return siteHost ? 'https://' + siteHost + '/vellora/api' : '';
}

// Whether plain http may carry a teacher's password and token to this host: loopback and private
// networks only (what the URL parser leaves of a host name: lower case, IPv6 in brackets).
//  - loopback: localhost and *.localhost, 127.0.0.0/8, [::1];
//  - private: 10/8, 172.16/12, 192.168/16, link-local 169.254/16, IPv6 fc00::/7 and fe80::/10,
//    IPv4 written as IPv6 ([::ffff:a.b.c.d]) by the same rules;
//  - names public DNS does not hold: *.local, *.lan, *.internal, *.home.arpa. A name of one
//    label is refused: a few top-level domains answer as hosts themselves.
function privateHost(hostname) {
  const h = String(hostname || '').toLowerCase().replace(/\.$/, '');
  if (!h) return false;
  if (h.charAt(0) === '[') return privateV6(h.slice(1, -1));
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (v4) return privateV4(v4.slice(1).map(Number));
  if (h === 'localhost') return true;
  return /^[a-z0-9.-]+\.(localhost|local|lan|internal|home\.arpa)$/.test(h);
}

function privateV4(b) {
  if (b.some((x) => x > 255)) return false;
  return b[0] === 127 || b[0] === 10 || (b[0] === 172 && b[1] >= 16 && b[1] <= 31) || (b[0] === 192 && b[1] === 168) || (b[0] === 169 && b[1] === 254);
}

function privateV6(a) {
  if (a === '::1') return true;
  // the URL parser writes a mapped IPv4 address as two hex groups: ::ffff:c0a8:101
  const mapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(a);
  if (mapped) {
    const hi = parseInt(mapped[1], 16);
    const lo = parseInt(mapped[2], 16);
    return privateV4([hi >> 8, hi & 255, lo >> 8, lo & 255]);
  }
  return /^f[cd][0-9a-f]{0,2}:/.test(a) || /^fe[89ab][0-9a-f]?:/.test(a);
}

// Whether `base` is a service address this page sends anything to: an absolute http(s) URL with
// no user name, query or fragment, over https, or over http to loopback or a private network.
function serviceBaseOk(base) {
  if (typeof base !== 'string' || !/^https?:\/\/[^/?#\s]+(\/[^?#\s]*)?$/i.test(base)) return false;
  let u;
  try {
    u = new URL(base);
  } catch (e) {
    return false;
  }
  if (u.username || u.password) return false;
  return u.protocol === 'https:' || (u.protocol === 'http:' && privateHost(u.hostname));
}

// The update site ("version.json" and "app.html") that goes with a service base: the folder the
// service's "api" lives in. '' when there is no service or the base does not end in "/api".
function updateBaseFor(apiBase) {
  return /\/api$/.test(apiBase || '') ? apiBase.slice(0, -3) : '';
}

// @node-only
export { SITE_HOST, apiBaseFor, ownApiFor, privateHost, serviceBaseOk, updateBaseFor };
