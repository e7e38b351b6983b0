// The planner state in memory and its storage: load, save with the save hook, setState.
//
// The state in memory is the truth at once; every save queues one transaction of the per-day
// store (core/store.js) with only the records that changed, and transactions commit in the order
// they were made. Where IndexedDB cannot be opened the page keeps the local storage layout of
// older pages: the whole state under KEY and the text before the latest save under KEY + "-prev".

const PREV_KEY = KEY + '-prev';
const OLD_KEYS = ['homework-planner-v4', 'homework-planner-v3'];
const SAVE_FAIL = '保存失败，请导出备份';
const SAVE_FAIL_EVERY_MS = 60000;
const NO_IDB = '本机数据库（IndexedDB）打不开，数据改存在 local storage';
const PREV_QUIET_MS = 10 * 60000;
// Each recovery copy of a day is also kept under "day@time.n" (versionKey, then a number of this
// page's, so that two copies of one millisecond are both kept) for the history dialog, for this
// long after it was made.
const PREV_KEEP_MS = 30 * 86400000;
const versionKey = (day, at) => day + '@' + String(Math.max(0, Math.floor(at))).padStart(15, '0');
let versionSeq = 0;
// The day on view as written to the store, also kept in local storage (a moment after the writes
// stop, see keepOnViewSoon), where it can be read at once: a start draws it from there before the
// store has even opened. The store's own read follows and replaces it, so a copy that is out of
// date only shows until then.
const ON_VIEW_KEY = 'velloraOnView';
const isObj = (x) => !!x && typeof x === 'object' && !Array.isArray(x);

let state = null;
let loaded = false;
let db = null; // the open store; null: the local storage layout
let saveFailShownAt = -Infinity;
const known = new Map(); // day key -> JSON text of its list as last saved
const lastChange = new Map(); // day key -> time of its latest content change in this page
// day key -> JSON text of its record as last queued; a record read at load or taken from another
// tab is kept as it came until its text is first needed (writtenText), as making the texts of
// years of days at once would hold up the start
const written = new Map();
let metaText = '';
const dirty = new Set(); // days whose records the next flush looks at
const prevPending = new Map(); // day key -> recovery copy to write with the next flush
let flushQueued = false;
let writes = Promise.resolve(); // settles when every queued write has
const tabId = Math.random().toString(36).slice(2);
let channel = null;
let heard = null; // days other tabs wrote while this page was still loading
let otherTabReads = Promise.resolve(); // reads of those days, one after another
let writeCount = 0; // the writes this page has sent
const lastWrite = new Map(); // day key -> writeCount at this page's last write of it
// The row whose count is being typed: { it, topics, count }, its texts and count as they were when
// the typing began. Its texts are kept whole until the count field is left (core/dayview.js), so
// that retyping a count (Backspace, then 5) loses nothing on the way.
let countHold = null;

function readLocal() {
  for (const k of [KEY].concat(OLD_KEYS)) {
    let text = null;
    try {
      text = localStorage.getItem(k);
    } catch (e) {
      continue;
    }
    if (!text) continue;
    try {
      return JSON.parse(text);
    } catch (e) {
      // an unreadable value: try the next older key
    }
  }
  return undefined;
}

// The state from the store's records: the meta record's members in their order, each day's list
// and its bookkeeping put back where the state keeps them.
function fromRecords(got) {
  metaText = JSON.stringify(got.meta);
  const rest = isObj(got.meta.rest) ? got.meta.rest : {};
  const order = Array.isArray(got.meta.order) ? got.meta.order : Object.keys(rest).concat('days');
  const st = {};
  const days = {};
  for (const k of order) st[k] = k === 'days' ? days : rest[k];
  if (!order.includes('days')) st.days = days;
  for (const [k, rec] of got.days) {
    if (!rec || typeof rec.list !== 'string') continue;
    let list = [];
    try {
      list = JSON.parse(rec.list);
    } catch (e) {
      list = [];
    }
    days[k] = list;
    known.set(k, rec.list);
    written.set(k, rec);
    if (hasOwn(rec, 'rev')) (isObj(st.rev) ? st.rev : (st.rev = {}))[k] = rec.rev;
    if (hasOwn(rec, 'srvRev') || hasOwn(rec, 'base')) {
      if (!isObj(st.srv)) st.srv = {};
      if (hasOwn(rec, 'srvRev')) (isObj(st.srv.rev) ? st.srv.rev : (st.srv.rev = {}))[k] = rec.srvRev;
      if (hasOwn(rec, 'base')) (isObj(st.srv.base) ? st.srv.base : (st.srv.base = {}))[k] = rec.base;
    }
  }
  return st;
}

// The day last on view alone, from the first records (see readFirstRecords): a state of that
// day, or null when the store holds no such day.
function firstDayState(got) {
  const rest = got && isObj(got.meta) && isObj(got.meta.rest) ? got.meta.rest : null;
  if (!rest || !got.rec || typeof got.rec.list !== 'string') return null;
  return dayState(rest.current, JSON.parse(got.rec.list), rest.settings);
}

function dayState(current, list, settings) {
  if (!isDayKey(current)) return null;
  return fromStored({ days: { [current]: Array.isArray(list) ? list : [] }, current, settings }, todayStr());
}

function readOnView() {
  try {
    return localStorage.getItem(ON_VIEW_KEY) || '';
  } catch (e) {
    return '';
  }
}

// The state of the day on view alone from the text of its copy (see firstDayState), or null when
// the copy is not usable.
function onViewState(text) {
  try {
    const v = JSON.parse(text);
    return isObj(v) ? dayState(v.current, v.list, v.settings) : null;
  } catch (e) {
    return null;
  }
}

// The copy of the day on view for ON_VIEW_KEY, from what the store holds or is being sent ('' when
// that has no such day): { current, settings, list }, the list's stored text set in as it is.
function onViewText() {
  const cur = state.current;
  if (!known.has(cur)) return '';
  return '{"current":' + JSON.stringify(cur) + ',"settings":' + JSON.stringify(state.settings) + ',"list":' + known.get(cur) + '}';
}

// After a write, the copy is kept once writes have been quiet for a moment (keepOnViewSoon), or
// at once when the page is hidden or closed: a run of keystrokes writes it once, not on every
// keystroke. onViewDue: the copy of what the last write committed, while it waits.
const ON_VIEW_QUIET_MS = 1000;
let onViewDue = null;
let onViewTimer = 0;

function keepOnView(text) {
  onViewDue = null;
  clearTimeout(onViewTimer);
  try {
    if (text) localStorage.setItem(ON_VIEW_KEY, text);
    else localStorage.removeItem(ON_VIEW_KEY);
  } catch (e) {
    // full: an old copy must not stay behind
    try {
      localStorage.removeItem(ON_VIEW_KEY);
    } catch (e2) {
      // storage switched off: there is no copy either
    }
  }
}

function keepOnViewSoon(text) {
  onViewDue = text;
  clearTimeout(onViewTimer);
  onViewTimer = setTimeout(keepOnViewDue, ON_VIEW_QUIET_MS);
}

function keepOnViewDue() {
  if (onViewDue !== null) keepOnView(onViewDue);
}

addEventListener('pagehide', keepOnViewDue);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') keepOnViewDue();
});

// Loads the state: from the store, or on the first start of this page from local storage (the
// old key is only read). Resolves to true when the store has to be written from the state.
// `first(st)`, when given, is called with the day last on view alone (see firstDayState) as soon
// as that is known, before the rest is read; it may draw it. That is at once when local storage
// holds a copy of the day (ON_VIEW_KEY), else when the store has given it. The state it gets is
// only for drawing: load's own result replaces it. The page's first script may have opened the
// store and read those records already (core/early.js): they are taken up once.
function load(first) {
  const fromLocal = () => {
    state = fromStored(readLocal(), todayStr());
    fitTopics(state.days);
    return true;
  };
  const early = window.__vlEarly;
  window.__vlEarly = null;
  const copied = typeof indexedDB !== 'undefined' ? readOnView() : '';
  const copy = first && copied ? onViewState(copied) : null;
  if (copy) {
    try {
      first(copy);
    } catch (e) {
      // drawn with everything, then
    }
    first = null;
  }
  let opened;
  try {
    opened = early ? early.opened : openStore();
  } catch (e) {
    opened = Promise.reject(e);
  }
  return opened
    .then((d) => {
      db = d;
      listenToOtherTabs();
      if (!first) return readStore(db);
      return (early ? early.first : readFirstRecords(db))
        .then((got) => {
          const st = firstDayState(got);
          if (!st) return undefined;
          try {
            first(st);
          } catch (e) {
            // drawn with everything, then
          }
          // the browser draws the frame while the store reads the rest
          return undefined;
        })
        .catch(() => undefined)
        .then(() => readStore(db));
    })
    .then(
      (got) => {
        if (!got.meta) return fromLocal();
        state = fromStored(fromRecords(got), todayStr());
        fitTopics(state.days);
        return false;
      },
      (e) => {
        db = null;
        if (channel) channel.close();
        channel = null;
        console.warn(NO_IDB, e);
        return fromLocal();
      },
    )
    .then((r) => {
      loaded = true;
      // a copy that is not what the store holds (another page wrote last, a write failed) is put
      // right; without the store there is none
      const onView = db ? onViewText() : '';
      if (copied !== onView) keepOnView(onView);
      if (heard && heard.size) readOtherTabDays([...heard]);
      heard = null;
      return r;
    });
}

// Other tabs name the days they wrote (after the write committed); this page reads those days
// from the store. It listens from before its own read of the store, and reads what it heard
// meanwhile once it has loaded, so that no write that came after that read is missed.
function listenToOtherTabs() {
  if (typeof BroadcastChannel !== 'function') return;
  heard = new Set();
  channel = new BroadcastChannel('vellora-days');
  channel.onmessage = (e) => {
    const m = e.data;
    if (!m || m.from === tabId || !Array.isArray(m.keys)) return;
    const keys = m.keys.filter(isDayKey);
    if (heard) keys.forEach((k) => heard.add(k));
    else readOtherTabDays(keys);
  };
}

function readOtherTabDays(keys) {
  if (!keys.length) return;
  otherTabReads = otherTabReads
    .then(() => {
      const since = writeCount;
      return db && readDays(db, keys).then((days) => takeOtherTab(days, since));
    })
    .catch(() => {
      // the page reads these days at its next load
    });
}

function dayList() {
  const list = state.days[state.current];
  return Array.isArray(list) ? list : [];
}

function setDay(list) {
  state.days[state.current] = list;
}

function find(id) {
  return dayList().find((it) => it.id === id);
}

function autoOn() {
  return !!state.settings && state.settings.autoNext !== false;
}

// Raises a day's revision time to at least t.
function bumpRev(day, t) {
  if (!state.rev || typeof state.rev !== 'object') state.rev = {};
  state.rev[day] = Math.max(state.rev[day] || 0, t);
}

// ---------------------------------------------------------------- records

function writtenText(k) {
  const w = written.get(k);
  if (w === undefined || typeof w === 'string') return w;
  const t = JSON.stringify(w);
  written.set(k, t);
  return t;
}

function dayRecord(k) {
  const r = { list: known.get(k) };
  if (isObj(state.rev) && hasOwn(state.rev, k)) r.rev = state.rev[k];
  const srv = state.srv;
  if (isObj(srv) && isObj(srv.rev) && hasOwn(srv.rev, k)) r.srvRev = srv.rev[k];
  if (isObj(srv) && isObj(srv.base) && hasOwn(srv.base, k)) r.base = srv.base[k];
  return r;
}

// The members of a day-keyed map (state.rev, state.srv.rev, state.srv.base) that belong to no day
// of the state: what the meta record keeps of it. They change only when days come or go, or when
// the state is changed from outside the core (a save of window.__vl, a new state, another tab's
// days): the core's own saves touch those maps only for days it holds. So each map's result is
// kept until one of those, and a keystroke does not walk every day's revision.
let offDays = new WeakMap(); // map object -> its members of no day
const forgetOffDays = () => {
  offDays = new WeakMap();
};

function withoutDays(map) {
  let out = offDays.get(map);
  if (!out) {
    out = {};
    for (const k of Object.keys(map)) if (!hasOwn(state.days, k)) out[k] = map[k];
    offDays.set(map, out);
  }
  return out;
}

function metaRecord() {
  const rest = {};
  for (const m of Object.keys(state)) if (m !== 'days') rest[m] = state[m];
  if (isObj(rest.rev)) rest.rev = withoutDays(rest.rev);
  if (isObj(rest.srv)) {
    const s = Object.assign({}, rest.srv);
    if (isObj(s.rev)) s.rev = withoutDays(s.rev);
    if (isObj(s.base)) s.base = withoutDays(s.base);
    rest.srv = s;
  }
  return { order: Object.keys(state), rest };
}

// ---------------------------------------------------------------- saving

function saveFailed(e) {
  console.warn(SAVE_FAIL, e);
  const now = Date.now();
  if (now - saveFailShownAt >= SAVE_FAIL_EVERY_MS) {
    saveFailShownAt = now;
    // after the change's own messages, so that this one is the one left on screen
    Promise.resolve().then(() => toast(SAVE_FAIL));
  }
}

function writeLocal() {
  try {
    const json = JSON.stringify(state);
    let old = null;
    try {
      old = localStorage.getItem(KEY);
    } catch (e) {
      old = null;
    }
    if (json === old) return Promise.resolve();
    try {
      if (old && old.length > 20) localStorage.setItem(PREV_KEY, old);
    } catch (e) {
      // the recovery copy is a courtesy; its failure never stops the save
    }
    try {
      localStorage.setItem(KEY, json);
    } catch (e) {
      // The recovery copy may hold the room the state needs. The failed write left the stored
      // state as it was, which is what the copy holds, so dropping it loses nothing.
      localStorage.removeItem(PREV_KEY);
      localStorage.setItem(KEY, json);
    }
    return Promise.resolve();
  } catch (e) {
    return Promise.reject(e);
  }
}

// Writes what changed since the last flush in one transaction. Runs as a microtask after the
// save, so that what the save hook adds (revisions) goes out with the same write.
function flush() {
  flushQueued = false;
  if (!loaded) return;
  const puts = [];
  const dels = [];
  for (const k of dirty) {
    if (!hasOwn(state.days, k)) {
      if (written.has(k)) dels.push(k);
      continue;
    }
    const rec = dayRecord(k);
    const t = JSON.stringify(rec);
    if (writtenText(k) !== t) puts.push([k, rec, t]);
  }
  dirty.clear();
  const meta = metaRecord();
  const mt = JSON.stringify(meta);
  const putMeta = mt !== metaText;
  const prevs = [...prevPending];
  prevPending.clear();
  if (!puts.length && !dels.length && !putMeta && !prevs.length) return;
  for (const [k, , t] of puts) written.set(k, t);
  writeCount++;
  for (const [k] of puts) lastWrite.set(k, writeCount);
  for (const k of dels) written.delete(k);
  if (putMeta) metaText = mt;
  const cur = state.current;
  const onView = db && (putMeta || puts.some(([k]) => k === cur) || dels.includes(cur)) ? onViewText() : null;
  // the transaction spans only the stores it writes: a keystroke's is the day's alone
  const names = [];
  if (puts.length || dels.length) names.push('days');
  if (prevs.length) names.push('prev');
  if (putMeta) names.push('meta');
  const done = db
    ? inTx(db, names, 'readwrite', (s) => {
      for (const [k, rec] of puts) s.days.put(rec, k);
      for (const k of dels) s.days.delete(k);
      for (const [k, p] of prevs) {
        s.prev.put(p, k);
        s.prev.put(p, versionKey(k, p.at) + '.' + tabId + (versionSeq++).toString(36));
        if (p.at > PREV_KEEP_MS) s.prev.delete(IDBKeyRange.bound(versionKey(k, 0), versionKey(k, p.at - PREV_KEEP_MS), false, true));
      }
      if (putMeta) s.meta.put(meta, 'state');
    })
    : writeLocal();
  const p = done.then(
    () => {
      if (onView !== null) keepOnViewSoon(onView);
      if (channel && puts.length) {
        try {
          channel.postMessage({ from: tabId, keys: puts.map(([k]) => k) });
        } catch (e) {
          // the other tabs see it at their next load
        }
      }
    },
    (e) => {
      // everything stays in memory; the next save writes these records again
      for (const [k] of puts) {
        written.delete(k);
        dirty.add(k);
      }
      for (const k of dels) {
        written.set(k, '');
        dirty.add(k);
      }
      if (putMeta) metaText = '';
      for (const [k, v] of prevs) if (!prevPending.has(k)) prevPending.set(k, v);
      saveFailed(e);
    },
  );
  writes = writes.then(() => p);
}

// Records what a save changed and queues its write. `keys`: the days that may have changed, or
// null for any day. Gives the days whose list content changed (new days included).
function persist(keys, texts) {
  const all = !keys;
  const list = all ? Object.keys(state.days) : keys.filter((k) => hasOwn(state.days, k));
  const held = countHold && countHold.it;
  const whole = held && Array.isArray(held.topics) ? held.topics.slice() : null;
  fitTopics(state.days, list);
  if (whole) held.topics = whole;
  const changed = [];
  const now = Date.now();
  for (const k of list) {
    const v = state.days[k];
    const text = texts && hasOwn(texts, k) ? texts[k] : JSON.stringify(Array.isArray(v) ? v : []);
    const old = known.get(k);
    if (old === undefined) forgetOffDays(); // a day the store did not hold
    if (old !== text) {
      // a run of changes begins: the day as it was before it is the recovery copy
      if (old !== undefined && (all || !(now - (lastChange.get(k) || -Infinity) < PREV_QUIET_MS))) prevPending.set(k, { list: old, at: now });
      known.set(k, text);
      lastChange.set(k, now);
      changed.push(k);
    }
    dirty.add(k);
  }
  if (all) {
    forgetOffDays();
    for (const k of [...known.keys()]) {
      if (hasOwn(state.days, k)) continue;
      // a day the state no longer holds: its last version stays as its recovery copy
      prevPending.set(k, { list: known.get(k), at: now });
      known.delete(k);
      dirty.add(k);
    }
  }
  if (!flushQueued) {
    flushQueued = true;
    Promise.resolve().then(flush);
  }
  return changed;
}

// `act`: the save of a deliberate action (a tick, a move, a deletion), not of typing: the hook may
// send it on at once instead of waiting for more keystrokes.
function callHook(changed, act) {
  viewsSaved(changed);
  if (typeof window.__vlOnSave !== 'function') return;
  try {
    window.__vlOnSave(state, changed, !!act);
  } catch (e) {
    // the hook's failures are its own
  }
}

// The save of window.__vl: `days`, when given, names the only days that may have changed.
function save(days) {
  forgetOffDays();
  callHook(persist(Array.isArray(days) ? days.map(String) : null));
}

// The save of the core's own changes, which know the days they touched.
function saveDays(...days) {
  callHook(persist(days));
}

// The save of an action that is not typing (see callHook).
function saveAct(...days) {
  callHook(persist(days), true);
}

function setState(s) {
  forgetOffDays();
  state = s && typeof s === 'object' ? s : {};
  if (!state.days || typeof state.days !== 'object') state.days = {};
  if (!state.current) state.current = todayStr();
  if (!state.settings || typeof state.settings !== 'object') state.settings = { autoNext: true };
  if (!state.rev || typeof state.rev !== 'object') state.rev = {};
  if (!Array.isArray(state.days[state.current])) state.days[state.current] = [];
}

// ---------------------------------------------------------------- other tabs

let otherTabRender = false;

const editing = () => {
  const a = document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable) && a.closest('#lists, #zoom') !== null;
};

// Days saved by another page of the planner on this origin, as read from the store ([key,
// record]). A day with a write of its own still queued, or sent after the read began (`since`:
// writeCount then), keeps its own version: that write commits later and reaches the other page in
// turn.
function takeOtherTab(days, since) {
  let shown = false;
  for (const [k, rec] of days) {
    if (!rec || typeof rec.list !== 'string' || dirty.has(k) || (lastWrite.get(k) || 0) > since) continue;
    if (known.get(k) === rec.list && writtenText(k) === JSON.stringify(rec)) continue;
    let list;
    try {
      list = JSON.parse(rec.list);
    } catch (e) {
      continue;
    }
    if (!hasOwn(state.days, k)) forgetOffDays(); // a day this page did not hold
    state.days[k] = Array.isArray(list) ? list.map(norm) : [];
    known.set(k, rec.list);
    written.set(k, rec);
    if (hasOwn(rec, 'rev')) bumpRev(k, rec.rev);
    if (isObj(window.__vlSig)) window.__vlSig[k] = rec.list;
    if (k === state.current) shown = true;
  }
  if (shown) renderWhenFree();
}

// Redraws now, or once no row field has the focus, so that typing is never overwritten.
function renderWhenFree() {
  if (!editing()) {
    render();
    return;
  }
  if (otherTabRender) return;
  otherTabRender = true;
  document.addEventListener('focusout', function later() {
    setTimeout(() => {
      if (editing()) return;
      document.removeEventListener('focusout', later);
      otherTabRender = false;
      render();
    }, 0);
  });
}
