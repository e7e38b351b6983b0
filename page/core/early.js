// The store opened, and the day last on view read from it, while the rest of the page is still
// being parsed and compiled: this runs in the first script of the page, and the planner's script
// takes up what it started (load in core/state.js) instead of starting on it only then. Only the
// records are read here; what they mean is the planner's business.
//
// Database "vellora" (its object stores: core/store.js). openStore and readFirstRecords are also
// what the planner calls itself when nothing was started here.
var DB_NAME = 'vellora';
var DB_VERSION = 1;

function openStore() {
  return new Promise(function (resolve, reject) {
    var r;
    try {
      r = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (e) {
      reject(e);
      return;
    }
    r.onupgradeneeded = function () {
      var db = r.result;
      ['days', 'prev', 'meta', 'copies'].forEach(function (s) {
        if (!db.objectStoreNames.contains(s)) db.createObjectStore(s);
      });
    };
    r.onsuccess = function () {
      var db = r.result;
      // a newer page (or a test clearing the store) asks for the database: let it have it
      db.onversionchange = function () {
        db.close();
      };
      resolve(db);
    };
    r.onerror = function () {
      reject(r.error);
    };
    r.onblocked = function () {
      reject(new Error('the store is held by an older page'));
    };
  });
}

// The meta record and the record of the day it names as on view: { meta, rec } (either may be
// undefined).
function readFirstRecords(db) {
  return new Promise(function (resolve, reject) {
    var tx = db.transaction(['meta', 'days'], 'readonly');
    var out = {};
    var m = tx.objectStore('meta').get('state');
    m.onsuccess = function () {
      out.meta = m.result;
      var cur = out.meta && out.meta.rest && out.meta.rest.current;
      if (typeof cur !== 'string') return;
      var d = tx.objectStore('days').get(cur);
      d.onsuccess = function () {
        out.rec = d.result;
      };
    };
    tx.oncomplete = function () {
      resolve(out);
    };
    tx.onabort = function () {
      reject(tx.error);
    };
  });
}

// { opened, first }: promises of the open store and of its first records; null where IndexedDB
// is missing or a stored page is about to take this one's place (the loader says so).
window.__vlEarly = (function () {
  if (window.__vlSwapping || typeof indexedDB === 'undefined') return null;
  try {
    var opened = openStore();
    var first = opened.then(readFirstRecords);
    // whatever fails here is met again, and handled, where the planner takes these up
    opened.catch(function () {});
    first.catch(function () {});
    return { opened: opened, first: first };
  } catch (e) {
    return null;
  }
})();
