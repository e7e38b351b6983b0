// Self-update loader. It runs first, before any style or other script, and decides whether a
// newer published page, downloaded earlier and kept in local storage, takes this page's place.
// It also checks in the background for a newer published page. "?noUpdate" in the address
// turns all of it off for that load.
//
// A published page runs here with the planner's data and the desktop host's commands, so it is
// taken only when signed by a key built into this page (UPDATE_KEYS, Ed25519 through WebCrypto):
// the signature is checked over the exact bytes downloaded before they are stored, and again over
// the stored text before every swap. A page built without keys never updates itself.
(function () {
  'use strict';
  // Stamped by the build (page/build.mjs); the published version.json names the same string.
  var BUILT_IN = /*@setting VERSION*/ '';
  // The public keys a published page must be signed with, comma-separated base64 (build setting).
  var UPDATE_KEYS = /*@setting UPDATE_KEYS*/ '';
  var VER_KEY = 'velloraAppVer';
  var HTML_KEY = 'velloraAppHtml';
  var SIG_KEY = 'velloraAppSig';
  var CHECK_MS = 1800;
  window.__vlVer = BUILT_IN;
  if (String(location.search).indexOf('noUpdate') >= 0) return;

  /*@js lib/endpoints.js*/

  var KEYS = String(UPDATE_KEYS)
    .split(',')
    .map(fromBase64)
    .filter(function (k) {
      return k && k.length === 32;
    });
  if (!KEYS.length) {
    console.info('Vellora：这个版本没有内置更新公钥（VELLORA_UPDATE_KEYS），不会自动更新');
    return;
  }

  function read(key) {
    try {
      return localStorage.getItem(key) || '';
    } catch (e) {
      return '';
    }
  }
  function forget() {
    try {
      localStorage.removeItem(HTML_KEY);
      localStorage.removeItem(SIG_KEY);
      localStorage.removeItem(VER_KEY);
    } catch (e) {
      // nothing more can be done about a storage that fails
    }
  }
  function isPage(text) {
    return typeof text === 'string' && text.indexOf('<!DOCTYPE') === 0;
  }
  // Standard base64 (with its padding) as bytes; null for anything else.
  function fromBase64(text) {
    var s = String(text || '').trim();
    if (!s || s.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(s)) return null;
    try {
      var bin = atob(s);
      var out = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
      return out;
    } catch (e) {
      return null;
    }
  }
  // Whether `sig` (base64) is an Ed25519 signature of `bytes` by one of KEYS. Never rejects: a
  // browser without WebCrypto's Ed25519 verifies nothing, and says so in the console.
  function verify(bytes, sig) {
    var s = fromBase64(sig);
    var subtle = window.crypto && window.crypto.subtle;
    if (!s || s.length !== 64) return Promise.resolve(false);
    if (!subtle) {
      unverifiable();
      return Promise.resolve(false);
    }
    var i = 0;
    var next = function () {
      if (i >= KEYS.length) return false;
      var k = KEYS[i++];
      return subtle
        .importKey('raw', k, { name: 'Ed25519' }, false, ['verify'])
        .then(
          function (key) {
            return subtle.verify({ name: 'Ed25519' }, key, s, bytes);
          },
          function (e) {
            unverifiable();
            throw e;
          },
        )
        .then(function (ok) {
          return ok === true || next();
        });
    };
    return Promise.resolve()
      .then(next)
      .catch(function () {
        return false;
      });
  }
  function unverifiable() {
    console.warn('Vellora：这个浏览器不能核对 Ed25519 签名，不会自动更新');
  }
  // A stored page's text as the bytes it was downloaded as (a strict UTF-8 decoding keeps them).
  function bytesOf(text) {
    return new TextEncoder().encode(text);
  }

  // The stored page that should run instead of this one, or null when there is none.
  function storedPage() {
    var html = read(HTML_KEY);
    var sig = read(SIG_KEY);
    var ver = read(VER_KEY);
    return ver && sig && ver !== BUILT_IN && isPage(html) ? { html: html, sig: sig } : null;
  }
  function write(html) {
    document.open();
    document.write(html);
    document.close();
  }
  // A stored page that fails its check is removed, and the window opens afresh with the built-in
  // page; where the storage cannot forget it, with "?noUpdate", so that it does not come back.
  function refuse() {
    console.warn('Vellora：存着的新版本签名不对，已删掉，用回内置版本');
    forget();
    if (!storedPage()) location.reload();
    else location.replace(location.pathname + (location.search ? location.search + '&' : '?') + 'noUpdate' + location.hash);
  }

  // A page written in by a loader never swaps again in the same window: a stored page that names
  // another version than the stored one would otherwise write itself in again and again.
  var swapped = window.__vlSwapped === true;
  // A page kept without a signature (by a page from before updates were signed) can never be
  // taken, and would pass for the announced version already downloaded: it goes.
  if (read(HTML_KEY) && !read(SIG_KEY)) forget();
  var stored = swapped ? null : storedPage();
  if (stored) {
    // this page's own start (core/early.js, next in this script) is left to the stored page
    window.__vlSwapping = true;
    document.documentElement.style.visibility = 'hidden';
    // The rest of this document becomes inert text, so the built-in page's scripts never run:
    // a second planner in the same window would read and write the same store as the stored one.
    document.write('<plaintext hidden>');
    var checked = verify(bytesOf(stored.html), stored.sig);
    var swap = function () {
      checked.then(function (ok) {
        setTimeout(function () {
          if (!ok) {
            refuse();
            return;
          }
          window.__vlSwapped = true;
          window.__vlSwapping = false;
          try {
            write(stored.html);
          } catch (e) {
            forget();
            location.reload();
          }
        }, 0);
      });
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', swap);
    else swap();
    return;
  }

  // Writes the stored page into this window now. The page opens afresh, with the queued saves of
  // this one done first, so that no script of this page keeps running beside the new one; the
  // fresh load checks the stored page's signature before it takes it.
  window.__vlApplyUpdate = function () {
    if (!storedPage()) return;
    var vl = window.__vl;
    var flushed = vl && typeof vl.flushed === 'function' ? vl.flushed() : null;
    var done = false;
    var go = function () {
      if (done) return;
      done = true;
      location.reload();
    };
    if (flushed && typeof flushed.then === 'function') {
      flushed.then(go, go);
      setTimeout(go, 2000);
    } else go();
  };

  // The update site that goes with this copy's service (never one a link names); none when it
  // knows no service.
  var BASE = updateBaseFor(apiBaseFor(location, read('velloraApi'), SITE_HOST));
  if (!BASE) return;

  // Replies with an error status are refused, so that an error page of the site, which may well
  // begin with "<!DOCTYPE", can never take the planner's place.
  function get(name) {
    return fetch(BASE + name + '?t=' + Date.now(), { cache: 'no-store', credentials: 'omit' }).then(function (res) {
      if (!res.ok) throw new Error(name + ': ' + res.status);
      return res;
    });
  }
  // The published page is kept only when its signature (version.json's `sig`) verifies over the
  // exact bytes of app.html, and those bytes are UTF-8 (decoded strictly, a byte-order mark kept,
  // so that the stored text encodes back to the same bytes for the check before a swap).
  function refusal(why) {
    var e = new Error(why);
    e.refused = true;
    return e;
  }
  function check() {
    if (typeof fetch !== 'function') return;
    var ver = '';
    var sig = '';
    get('version.json')
      .then(function (res) {
        return res.json();
      })
      .then(function (info) {
        ver = info && typeof info.ver === 'string' ? info.ver : '';
        sig = info && typeof info.sig === 'string' ? info.sig : '';
        if (!ver || ver === BUILT_IN || ver === read(VER_KEY)) return null;
        if (!sig) throw refusal('no signature');
        return get('app.html')
          .then(function (res) {
            return res.arrayBuffer();
          })
          .then(function (buf) {
            var bytes = new Uint8Array(buf);
            return verify(bytes, sig).then(function (ok) {
              if (!ok) throw refusal('not signed by a key of this build');
              try {
                return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
              } catch (e) {
                throw refusal('not UTF-8');
              }
            });
          });
      })
      .then(function (text) {
        if (!text || !isPage(text)) return;
        try {
          localStorage.setItem(HTML_KEY, text);
          localStorage.setItem(SIG_KEY, sig);
          localStorage.setItem(VER_KEY, ver);
        } catch (e) {
          forget(); // a page without its signature or under an old version is no page to take
          return;
        }
        window.__vlUpdateReady = ver;
      })
      .catch(function (e) {
        // offline, no such site, a reply that is no version or no page, a page not signed by a
        // key of this build, a full storage: the page runs on as it is, the next opening checks
        // again
        if (e && e.refused) console.warn('Vellora：下载的新版本 ' + ver + ' 没有采用（' + e.message + '）');
      });
  }
  setTimeout(check, CHECK_MS);
})();
