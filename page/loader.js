// Self-update loader. It runs first, before any style or other script, and decides whether a
// newer published page, downloaded earlier and kept in local storage, takes this page's place.
// It also checks in the background for a newer published page. "?noUpdate" in the address
// turns all of it off for that load.
(function () {
  'use strict';
  // Stamped by the build (page/build.mjs); the published version.json names the same string.
  var BUILT_IN = /*@setting VERSION*/ '';
  var VER_KEY = 'velloraAppVer';
  var HTML_KEY = 'velloraAppHtml';
  var CHECK_MS = 1800;
  window.__vlVer = BUILT_IN;
  if (String(location.search).indexOf('noUpdate') >= 0) return;

  /*@js lib/endpoints.js*/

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
      localStorage.removeItem(VER_KEY);
    } catch (e) {
      // nothing more can be done about a storage that fails
    }
  }
  function isPage(text) {
    return typeof text === 'string' && text.indexOf('<!DOCTYPE') === 0;
  }
  // The stored page that should run instead of this one, or '' when there is none.
  function storedPage() {
    var html = read(HTML_KEY);
    var ver = read(VER_KEY);
    return ver && ver !== BUILT_IN && isPage(html) ? html : '';
  }
  function write(html) {
    document.open();
    document.write(html);
    document.close();
  }

  // A page written in by a loader never swaps again in the same window: a stored page that names
  // another version than the stored one would otherwise write itself in again and again.
  var swapped = window.__vlSwapped === true;
  var html = swapped ? '' : storedPage();
  if (html) {
    // this page's own start (core/early.js, next in this script) is left to the stored page
    window.__vlSwapping = true;
    document.documentElement.style.visibility = 'hidden';
    // The rest of this document becomes inert text, so the built-in page's scripts never run:
    // a second planner in the same window would read and write the same store as the stored one.
    document.write('<plaintext hidden>');
    var swap = function () {
      setTimeout(function () {
        window.__vlSwapped = true;
        window.__vlSwapping = false;
        try {
          write(html);
        } catch (e) {
          forget();
          location.reload();
        }
      }, 0);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', swap);
    else swap();
    return;
  }

  // Writes the stored page into this window now. The page opens afresh, with the queued saves of
  // this one done first, so that no script of this page keeps running beside the new one.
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

  // The update site that goes with this copy's service; none when it knows no service.
  var given = apiParam(location.search);
  var BASE = updateBaseFor(apiBaseFor(location, given !== null ? given : read('velloraApi'), SITE_HOST));
  if (!BASE) return;

  // Replies with an error status are refused, so that an error page of the site, which may well
  // begin with "<!DOCTYPE", can never take the planner's place.
  function get(name) {
    return fetch(BASE + name + '?t=' + Date.now(), { cache: 'no-store' }).then(function (res) {
      if (!res.ok) throw new Error(name + ': ' + res.status);
      return res;
    });
  }
  function check() {
    if (typeof fetch !== 'function') return;
    var ver = '';
    get('version.json')
      .then(function (res) {
        return res.json();
      })
      .then(function (info) {
        ver = info && typeof info.ver === 'string' ? info.ver : '';
        if (!ver || ver === BUILT_IN || ver === read(VER_KEY)) return null;
        return get('app.html').then(function (res) {
          return res.text();
        });
      })
      .then(function (text) {
        if (!text || !isPage(text)) return;
        localStorage.setItem(HTML_KEY, text);
        try {
          localStorage.setItem(VER_KEY, ver);
        } catch (e) {
          forget(); // a new page under an old version would be taken for that version
          return;
        }
        window.__vlUpdateReady = ver;
      })
      .catch(function () {
        // offline, no such site, a reply that is no version or no page, a full storage: the
        // page runs on as it is and the next opening checks again
      });
  }
  setTimeout(check, CHECK_MS);
})();
