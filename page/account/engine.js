// The sync engine: the local copies, the merge of the service's replies, dirty days, pushing,
// polling and the sync dot.
//
// Cost follows what changed, not the years stored. The save hook works on the days a save named;
// `mayDiffer` holds the days that may differ from their base (all days once, at the first look,
// then those the hook and the merges touch), so deciding "dirty" fingerprints only those. A push
// sends the dirty days; the service answers with them and with the days written since the
// newest revision this device holds (`seenTop`), and a pull asks only for those days.

const POLL_MS = 12000;
const PUSH_MS = 1500;
const RENDER_RETRY_MS = 2500;
// A save of an action that is not typing (a tick, a move: the core says so) leaves this soon; the
// saves of one action's task go out together.
const ACT_PUSH_MS = 0;
const OFFLINE_KEY = 'velloraOffline';
const CACHE_PREFIX = 'velloraState:';
const DAY_RE = /^\d{4}-\d{2}-\d{2}$/;
// The service's limits (the page's own copy of what it enforces).
const SYNC_LIMITS = Object.freeze(/*@js lib/limits.json*/);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const isObj = (x) => !!x && typeof x === 'object' && !Array.isArray(x);
const num = (v) => (typeof v === 'number' && isFinite(v) ? v : 0);

let syncStatus = 'idle';
let dotTouched = false;
let pushTimer = null;
let pushSoon = false; // the push timer is an action's, which typing does not put off
let pollTimer = null;
let pollBusy = false;
let renderPend = false;
let seenTop = 0; // this sign-in holds every service revision up to here
let tookRev = {}; // day -> the newest revision of the day this sign-in has merged
let merges = 0; // counts merges that changed the state
let mayDiffer = new Set();
let mayDifferOf = null; // the state object mayDiffer belongs to; another one seeds it anew
// Days the service refused, as they were sent: day -> { fp: the day's fingerprints then, words }.
// Such a day is not sent again until it changes; the dot says what to change.
let refusedDays = new Map();
let settingsRefused = null; // the settings' text the service refused, with its words
// Days put back from their history: the push that carries them asks the service to keep what
// they replace (snapshot).
let restoredDays = new Set();
// Rows another device changed that a merge here dropped, already told: day|id|fingerprint.
let toldDropped = new Set();

function countItems(st) {
  let n = 0;
  const days = st && isObj(st.days) ? st.days : {};
  for (const k of Object.keys(days)) if (Array.isArray(days[k])) n += days[k].length;
  return n;
}

function ensureSrv(st) {
  if (!isObj(st.srv)) st.srv = {};
  // the rows of an unanswered push, as an older engine kept them: a push id settles that now
  if (own(st.srv, 'unsure')) delete st.srv.unsure;
  if (own(st.srv, 'pending') && !(isObj(st.srv.pending) && /^[\w-]{8,64}$/.test(String(st.srv.pending.id)))) delete st.srv.pending;
  if (!isObj(st.srv.rev)) st.srv.rev = {};
  if (!isObj(st.srv.base)) st.srv.base = {};
  return st.srv;
}

function ensureRev(st) {
  if (!isObj(st.rev)) st.rev = {};
  return st.rev;
}

// A list as the page keeps it, from a copy or the service: items with an id, normalised.
function plainList(list) {
  if (!Array.isArray(list)) return [];
  const norm = typeof VL.normItem === 'function' ? VL.normItem : (x) => x;
  return list.filter((it) => isObj(it) && it.id != null && it.id !== '').map(norm);
}

// ---------------------------------------------------------------- local copies

// Merges the local copy `extra` into `base` by the days' local revisions, in place. Never
// deletes a day, never replaces one copy by the other as a whole. `touched` (optional) collects
// the days whose list base took.
function mergeDays(base, extra, touched) {
  if (!isObj(base.days)) base.days = {};
  const rev = ensureRev(base);
  if (!isObj(extra) || !isObj(extra.days)) return base;
  const xrev = isObj(extra.rev) ? extra.rev : {};
  const now = Date.now();
  for (const d of Object.keys(extra.days)) {
    if (!DAY_RE.test(d)) continue;
    const mine = num(rev[d]);
    const theirs = num(xrev[d]);
    if (!own(base.days, d)) {
      base.days[d] = plainList(extra.days[d]);
      rev[d] = theirs || now;
    } else if (theirs > mine) {
      base.days[d] = plainList(extra.days[d]);
      rev[d] = theirs;
    } else continue;
    if (touched) touched.push(d);
  }
  if (!isObj(base.settings) && isObj(extra.settings)) base.settings = extra.settings;
  if (!base.current && typeof extra.current === 'string') base.current = extra.current;
  return base;
}

function putCopy(name, st) {
  return VL.copies.put(name, st).catch((e) => console.warn('本机副本写不进去：' + name, e));
}

function takeLocal(user) {
  return user ? VL.copies.get(CACHE_PREFIX + user) : Promise.resolve(null);
}

function stashLocal(user) {
  return user ? putCopy(CACHE_PREFIX + user, VL.getState()) : Promise.resolve();
}

function stashOffline() {
  return putCopy(OFFLINE_KEY, VL.getState());
}

// The account cache of `user` merged into the state, and the days it brought saved.
function takeAccountCache(user) {
  return takeLocal(user).then((cache) => {
    const st = VL.getState();
    const touched = [];
    mergeDays(st, cache, touched);
    VL.setState(st);
    if (touched.length) VL.save(touched);
  });
}

// ---------------------------------------------------------------- service state

// The snapshot (srv.base, srv.rev) is what this device agreed with one account of one service
// (`srv.of`). Signed in to another, the device starts from none: rows agreed with the first are
// then only the device's own, not rows the second has deleted. A snapshot from before it was
// named is taken for the account signing in.
function ownSnapshot() {
  const who = heldWho();
  if (!who) return;
  const st = VL.getState();
  const srv = ensureSrv(st);
  if (srv.of === who) return;
  const days = [];
  if (typeof srv.of === 'string') {
    for (const d of Object.keys(st.days || {})) if (own(srv.base, d) || own(srv.rev, d)) days.push(d);
    srv.base = {};
    srv.rev = {};
    delete srv.pending;
    st.settingsRev = 0;
    mayDifferOf = null;
  }
  srv.of = who;
  VL.save(days);
}

// A sign-in begins with the account's whole state; it ends with nothing seen.
function startSession(state) {
  seenTop = 0;
  tookRev = {};
  noteTop(state);
}

function endSession() {
  seenTop = 0;
  tookRev = {};
  refusedDays = new Map();
  settingsRefused = null;
  restoredDays = new Set();
  setHeld(null); // the next sign-in asks again
  if (typeof stopLive === 'function') stopLive();
  stopPoll();
  clearTimeout(pushTimer);
  pushTimer = null;
}

// What a reply shows of the service's revisions: its `top`, else its newest revision.
function noteTop(p) {
  if (!isObj(p)) return;
  let t = num(p.top);
  if (!t) {
    t = num(p.settingsRev);
    if (isObj(p.rev)) for (const d of Object.keys(p.rev)) t = Math.max(t, num(p.rev[d]));
  }
  if (t > seenTop) seenTop = t;
}

const since = (sep) => (seenTop > 0 ? sep + 'since=' + seenTop : '');

// The base a push reply merges a day against. Both what the push carried (the service merged
// it) and the base the device holds (a reply taken after the push left may have advanced it)
// are versions both sides have passed: a row in either is known to both, so it is deleted here
// when the device no longer holds it; of a row in both, the version the device still holds
// counts, so that it is seen as untouched.
function joinBase(kept, sentFp, mineFp) {
  const out = Object.assign({}, kept, sentFp);
  if (isObj(kept)) for (const id of Object.keys(kept)) if (own(mineFp, id) && mineFp[id] === kept[id]) out[id] = kept[id];
  return out;
}

// Merges a service state into the planner state: per day, three ways against the day's base.
// `carried`: for a push reply, the fingerprint maps of the days the push sent; such a day merges
// against what the push carried joined with its base (joinBase), so that a row the push added
// and the device deleted while it was out stays deleted. Every merged day's base becomes the
// service's list. Returns whether the planner state changed.
function applyServer(payload, fromPush, carried) {
  const st = VL.getState();
  if (!isObj(st.days)) st.days = {};
  const srv = ensureSrv(st);
  const p = isObj(payload) ? payload : {};
  const pdays = isObj(p.days) ? p.days : {};
  const prev = isObj(p.rev) ? p.rev : {};
  const sent = fromPush && isObj(carried) ? carried : {};
  const now = Date.now();
  const toSave = [];
  const dropped = [];
  let changed = false;
  for (const d of Object.keys(pdays)) {
    if (!DAY_RE.test(d)) continue;
    // Replies can overtake each other: a day older than one this sign-in has already merged
    // would take back what the newer one brought.
    if (own(prev, d) && own(tookRev, d) && num(prev[d]) < tookRev[d]) continue;
    if (own(prev, d)) tookRev[d] = num(prev[d]);
    const had = own(st.days, d) && Array.isArray(st.days[d]);
    const mine = had ? st.days[d] : undefined;
    const theirs = plainList(pdays[d]);
    const kept = own(srv.base, d) ? srv.base[d] : undefined;
    const base = had && own(sent, d) ? joinBase(kept, sent[d], fpDay(mine)) : kept;
    const merged = had ? merge3(base, mine, theirs) : theirs;
    // rows deleted here that another device changed since: the merge drops their change
    if (had && isObj(base)) {
      const mineIds = new Set(mine.map((it) => (isObj(it) ? String(it.id) : '')));
      const lost = theirs.filter((it) => own(base, String(it.id)) && !mineIds.has(String(it.id)) && fpItem(it) !== base[String(it.id)]);
      if (lost.length) dropped.push([d, lost]);
    }
    let touched = false;
    if (JSON.stringify(merged) !== (had ? JSON.stringify(mine) : 'null')) {
      st.days[d] = merged;
      changed = touched = true;
    }
    const r = num(prev[d]) || (own(srv.rev, d) ? srv.rev[d] : now);
    if (srv.rev[d] !== r) {
      srv.rev[d] = r;
      touched = true;
    }
    // The service holds its list: that is now where both sides meet, whatever the device keeps
    // of its own. Its rows are known to both (a later push deletes the ones deleted here and
    // keeps the versions changed here); rows only the device holds stay dirty and leave with
    // the next push.
    const nb = fpDay(theirs);
    if (kept === undefined || !sameFp(nb, kept)) {
      srv.base[d] = nb;
      touched = true;
    }
    if (mayDifferOf === st) {
      if (sameFp(fpDay(merged), nb)) mayDiffer.delete(d);
      else mayDiffer.add(d);
    }
    if (touched) toSave.push(d);
  }
  // Settings changed on the device and not yet pushed stay: they win, and leave with the push.
  let metaTouched = false;
  if (isObj(p.settings) && !st.__setDirty && num(p.settingsRev) >= num(st.settingsRev)) {
    const t = JSON.stringify(p.settings);
    if (t !== JSON.stringify(st.settings)) {
      st.settings = p.settings;
      window.__vlSetSig = t; // the service's own settings: nothing to send back
      changed = metaTouched = true;
    }
    if (st.settingsRev !== num(p.settingsRev)) {
      st.settingsRev = num(p.settingsRev);
      metaTouched = true;
    }
  }
  if (!Array.isArray(st.days[st.current])) {
    st.days[st.current] = [];
    toSave.push(st.current);
  }
  if (changed) merges++;
  if (toSave.length || metaTouched) VL.save(toSave);
  // the push that carries the deletion keeps, on the service, the version that still has the row
  for (const [d, lost] of dropped) tellDropped(d, lost);
  return changed;
}

// The device's own rows kept back from the account: set at a sign-in that offers "把本机数据同步到
// 这个账号？" and kept by "以后再说"; "同步到本账号" sends them. Stored apart from the planner state
// ("velloraHeld", for the account and service it was set for), so a keystroke's save does not
// write them again.
const HELD_KEY = 'velloraHeld';
let heldIds = null; // Set of row ids, or null when nothing is held
let heldOf = ''; // the sign-in heldIds was read for
const heldWho = () => (AUTH.token && AUTH.user ? AUTH.base + ' ' + String(AUTH.user.username) : '');

function heldFor() {
  const who = heldWho();
  if (heldOf !== who) {
    heldOf = who;
    heldIds = null;
    try {
      const v = who ? JSON.parse(localStorage.getItem(HELD_KEY)) : null;
      if (isObj(v) && v.who === who && Array.isArray(v.ids)) heldIds = new Set(v.ids.map(String));
    } catch (e) {
      heldIds = null;
    }
  }
  return heldIds;
}

// Holds back `ids` (an array) for the sign-in in use, or nothing (null).
function setHeld(ids) {
  heldOf = heldWho();
  heldIds = ids && ids.length && heldOf ? new Set(ids) : null;
  try {
    if (heldIds) localStorage.setItem(HELD_KEY, JSON.stringify({ who: heldOf, ids }));
    else localStorage.removeItem(HELD_KEY);
  } catch (e) {
    // held for this opening only
  }
  mayDifferOf = null; // every day is looked at again
}

// The rows of a day this device sends: all but those held back.
function sendable(srv, list) {
  const held = heldFor();
  if (!Array.isArray(list) || !held) return list;
  return list.filter((it) => !(isObj(it) && held.has(String(it.id))));
}

// Whether day `d` is still as the service last refused it: then sending it again is no use.
function stillRefused(d, list) {
  const r = refusedDays.get(d);
  return !!r && r.fp === JSON.stringify(fpDay(list));
}

// The days that differ from their base (the first one only, when `firstOnly`).
function dirtyDays(firstOnly) {
  const st = VL.getState();
  const srv = ensureSrv(st);
  if (mayDifferOf !== st) {
    mayDiffer = new Set(Object.keys(st.days || {}));
    mayDifferOf = st;
  }
  const out = [];
  for (const d of mayDiffer) {
    const list = sendable(srv, own(st.days, d) ? st.days[d] : undefined);
    const b = own(srv.base, d) ? srv.base[d] : undefined;
    const dirty = Array.isArray(list) && (b === undefined ? list.length > 0 : !sameFp(fpDay(list), b));
    if (!dirty) {
      mayDiffer.delete(d);
      refusedDays.delete(d);
      continue;
    }
    if (stillRefused(d, list)) continue;
    out.push(d);
    if (firstOnly) break;
  }
  return out;
}

function hasDirty() {
  const st = VL.getState();
  return !isObj(st.srv) || !isObj(st.srv.base) || dirtyDays(true).length > 0;
}

const isDirty = () => {
  if (hasDirty()) return true;
  const st = VL.getState();
  return !!st.__setDirty && !(settingsRefused && settingsRefused.text === JSON.stringify(isObj(st.settings) ? st.settings : {}));
};

// ---------------------------------------------------------------- the save hook

window.__vlOnSave = function (state, changed, act) {
  ensureRev(state);
  ensureSrv(state);
  let days = changed;
  if (!Array.isArray(days)) {
    // a caller that does not say: compare every day's text with the last one
    const cur = typeof window.__sigAll === 'function' ? window.__sigAll(state) : {};
    const old = isObj(window.__vlSig) ? window.__vlSig : {};
    days = Object.keys(cur).filter((k) => cur[k] !== old[k]);
  }
  if (!isObj(window.__vlSig)) window.__vlSig = {};
  const sig = window.__vlSig;
  const now = Date.now();
  let any = false;
  for (const d of days) {
    if (!own(state.days, d)) continue;
    // a day the core wrote but whose text is what it was (a normalised copy, a setState with
    // the same list) keeps its revision: a fresh stamp would let a stale copy overrule the service
    const text = JSON.stringify(Array.isArray(state.days[d]) ? state.days[d] : []);
    if (mayDifferOf === state) mayDiffer.add(d);
    if (sig[d] === text) continue;
    state.rev[d] = Math.max(num(state.rev[d]), now);
    sig[d] = text;
    any = true;
  }
  const t = JSON.stringify(state.settings);
  if (window.__vlSetSig !== undefined && window.__vlSetSig !== t) {
    state.__setDirty = true;
    any = true;
  }
  window.__vlSetSig = t;
  if (any) schedulePush(!!act);
};

// A version of a day put back from its history (the core's dialog): its rows are to win over
// whatever the service holds of them, as rows added here do. The day's base forgets them, so the
// merges take the device's rows, and a row the restore brings back is not taken for one deleted
// on both sides.
window.__vlRestored = function (day, ids) {
  const st = VL.getState();
  const srv = ensureSrv(st);
  if (!DAY_RE.test(String(day))) return;
  restoredDays.add(day);
  if (!own(srv.base, day) || !isObj(srv.base[day]) || !Array.isArray(ids)) return;
  const nb = Object.assign({}, srv.base[day]);
  for (const id of ids) delete nb[String(id)];
  srv.base[day] = nb;
  if (mayDifferOf === st) mayDiffer.add(day);
};

// ---------------------------------------------------------------- pushing and polling

// `act`: the save of an action, not of typing: it leaves at once, and later typing does not put
// it off.
function schedulePush(act) {
  if (!AUTH.token || !API) return;
  if (pushTimer && pushSoon && !act) return;
  clearTimeout(pushTimer);
  pushSoon = !!act;
  pushTimer = setTimeout(() => {
    pushTimer = null;
    pushSoon = false;
    if (!AUTH.token) return;
    if (!isDirty()) {
      setSync('ok');
      return;
    }
    const mark = merges;
    pushNow().then(
      () => {
        if (merges !== mark) safeRender();
      },
      () => undefined, // the dot shows it
    );
  }, act ? ACT_PUSH_MS : PUSH_MS);
}

const reachedService = (e) => !!(e && e.api) && e.message !== 'Failed to fetch';

// One push at a time. A push sent while another is out would carry a base that does not count
// what the first one brought the service, so the service would take rows the first one added as
// added again after another device deleted them. A push asked for meanwhile leaves once the
// reply of the one out is merged (one waits for all such requests).
let pushOut = null;
let pushNext = null;

function pushNow() {
  if (!AUTH.token || !API) return Promise.resolve();
  if (!pushOut) return sendPush();
  if (!pushNext) {
    const after = () => {
      pushNext = null;
      return sendPush();
    };
    pushNext = pushOut.then(after, after);
  }
  return pushNext;
}

function sendPush() {
  if (!AUTH.token || !API) return Promise.resolve();
  const out = isObj(ensureSrv(VL.getState()).pending) ? settlePush().then(putState) : putState();
  pushOut = out;
  const done = () => {
    if (pushOut === out) pushOut = null;
  };
  out.then(done, done);
  return out;
}

// A push id: 128 random bits in hex.
function newPushId() {
  const b = new Uint8Array(16);
  if (typeof crypto === 'object' && crypto && typeof crypto.getRandomValues === 'function') crypto.getRandomValues(b);
  else for (let i = 0; i < b.length; i++) b[i] = Math.floor(Math.random() * 256);
  return Array.from(b, (x) => (x < 16 ? '0' : '') + x.toString(16)).join('');
}

// A push whose reply never came (`srv.pending`: its id, and per day the fingerprints it carried
// and the base it carried) may have been merged by the service or not. Before the next push the
// service is asked; an id it has not merged by then it never will (it refuses it from then on).
// Merged: what the push carried is known to both sides, so each of its days' base takes it,
// and the pull that comes with the answer merges what other devices did since (a row another
// device deleted stays deleted, a row it changed keeps its change). Not merged: nothing changes;
// the edits are still dirty and leave with the next push.
function settlePush() {
  const token = AUTH.token;
  const pend = ensureSrv(VL.getState()).pending;
  setSync('syncing');
  return api('/state?push=' + encodeURIComponent(String(pend.id)) + since('&')).then(
    (r) => {
      if (AUTH.token !== token) return;
      const st = VL.getState();
      const srv = ensureSrv(st);
      const days = r.pushed === true ? takeLanded(st, srv, pend) : [];
      if (srv.pending === pend) delete srv.pending;
      VL.save(days);
      const s = isObj(r.state) ? r.state : {};
      applyServer(s, false);
      noteTop(s);
    },
    (e) => {
      if (AUTH.token === token) setSync(reachedService(e) ? 'err' : 'offline', e && e.message);
      throw e;
    },
  );
}

// The bases of the days a merged push carried advanced by what it carried. Per row: the pushed
// version, unless a merge since the push has moved the row's base (the device then holds what
// the service gave it later, and that is the version both sides know). Returns the days.
function takeLanded(st, srv, pend) {
  const out = [];
  const sent = isObj(pend.days) ? pend.days : {};
  const then = isObj(pend.base) ? pend.base : {};
  for (const d of Object.keys(sent)) {
    if (!DAY_RE.test(d) || !isObj(sent[d]) || !own(st.days, d)) continue;
    // the answer does not say which days the service refused: one over its limits stays dirty
    if (overLimits(sendable(srv, st.days[d]))) continue;
    const kept = own(srv.base, d) && isObj(srv.base[d]) ? srv.base[d] : undefined;
    const was = isObj(then[d]) ? then[d] : undefined;
    const nb = Object.assign({}, kept);
    for (const id of Object.keys(sent[d])) {
      const k = kept && own(kept, id) ? kept[id] : undefined;
      const w = was && own(was, id) ? was[id] : undefined;
      if (k === w) nb[id] = sent[d][id];
    }
    srv.base[d] = nb;
    if (mayDifferOf === st) mayDiffer.add(d);
    out.push(d);
  }
  return out;
}

// Whether a day's list passes one of the service's limits (it would refuse the day).
function overLimits(list) {
  if (!Array.isArray(list)) return false;
  if (list.length > SYNC_LIMITS.itemsPerDay) return true;
  const big = (v) => typeof v === 'string' && v.length * 3 > SYNC_LIMITS.textBytes && new TextEncoder().encode(v).length > SYNC_LIMITS.textBytes;
  for (const it of list) {
    if (!isObj(it)) continue;
    if (Array.isArray(it.topics) && (it.topics.length > SYNC_LIMITS.topicsPerItem || it.topics.some(big))) return true;
    for (const k of Object.keys(it)) if (big(it[k])) return true;
  }
  return false;
}

// The name this device gives its versions in a day's history.
function deviceName() {
  const ua = typeof navigator === 'object' && navigator ? String(navigator.userAgent || '') : '';
  if (/iPad/.test(ua)) return 'iPad';
  if (/iPhone/.test(ua)) return 'iPhone';
  if (/Android/.test(ua)) return /Mobile/.test(ua) ? '安卓手机' : '安卓平板';
  if (/Windows/.test(ua)) return 'Windows 电脑';
  if (/Mac OS X|Macintosh/.test(ua)) return 'Mac 电脑';
  if (/Linux|X11/.test(ua)) return 'Linux 电脑';
  return '浏览器';
}

// A day key as the teacher reads it: "3月5日" this year, else "2025年3月5日".
function dayWords(d) {
  const y = +d.slice(0, 4);
  const md = +d.slice(5, 7) + '月' + +d.slice(8) + '日';
  return y === new Date().getFullYear() ? md : y + '年' + md;
}

// What the teacher should change in a day the service refused, from its refusal.
function refusalWords(f) {
  const name = typeof f.name === 'string' && f.name.trim() ? '「' + f.name.trim().slice(0, 16) + '」' : '';
  const lim = f.limit;
  let what;
  if (lim === SYNC_LIMITS.textBytes) what = (name || '有一行') + '里有段文字超过 ' + lim + ' 字节（约 ' + Math.floor(lim / 3) + ' 个汉字），删短一些就能同步';
  else if (lim === SYNC_LIMITS.itemsPerDay) what = '排了超过 ' + lim + ' 行' + (name ? '（从' + name + '起）' : '') + '，删掉或挪走一些就能同步';
  else if (lim === SYNC_LIMITS.topicsPerItem) what = (name || '有一行') + '的题目超过 ' + lim + ' 道，删掉一些就能同步';
  else what = (name ? name + '：' : '') + (typeof f.error === 'string' && f.error ? f.error.slice(0, 80) : '服务器收不下') + '，改一改就能同步';
  return dayWords(f.day) + what;
}

// The days of a push reply's `refused` the device sent, checked: [{ day, words }].
function readRefused(reply, sent) {
  const out = [];
  for (const f of Array.isArray(reply.refused) ? reply.refused : []) {
    if (!isObj(f) || typeof f.day !== 'string' || !DAY_RE.test(f.day) || !own(sent, f.day)) continue;
    if (out.some((x) => x.day === f.day)) continue;
    out.push({ day: f.day, words: refusalWords(f) });
  }
  return out;
}

// The lines that say what the service refuses, first the days in date order.
function refusalLines() {
  const lines = [...refusedDays.keys()].sort().map((d) => refusedDays.get(d).words);
  if (settingsRefused) lines.push(settingsRefused.words);
  return lines;
}

function putState() {
  if (!AUTH.token || !API) return Promise.resolve();
  const st = VL.getState();
  ensureRev(st);
  const srv = ensureSrv(st);
  setSync('syncing');
  const days = {};
  const base = {};
  const rev = {};
  const carried = {};
  let snapshot = false;
  for (const d of dirtyDays(false)) {
    days[d] = sendable(srv, st.days[d]);
    carried[d] = fpDay(days[d]);
    if (own(srv.base, d)) base[d] = srv.base[d];
    if (own(srv.rev, d)) rev[d] = srv.rev[d];
    if (restoredDays.has(d)) snapshot = true;
  }
  const settings = isObj(st.settings) ? st.settings : {};
  const settingsSent = JSON.stringify(settings);
  const settingsDirty = !!st.__setDirty;
  const token = AUTH.token;
  // Kept (and stored) until the reply comes: without one, settlePush asks what became of it.
  const pushId = newPushId();
  srv.pending = { id: pushId, days: carried, base };
  VL.save([]);
  const body = { days, rev, base, settings, settingsRev: num(st.settingsRev), settingsDirty, pushId, device: deviceName() };
  if (snapshot) body.snapshot = true;
  return api('/state' + since('?'), { method: 'PUT', body }).then(
    (reply) => {
      if (AUTH.token !== token) return reply; // signed out meanwhile
      const now = VL.getState();
      const srvNow = ensureSrv(now);
      // The days the service refused stay as they are here, dirty, and are not merged as pushed;
      // the rest went through.
      const refused = reply.pushed === false ? [] : readRefused(reply, days);
      for (const d of Object.keys(days)) {
        refusedDays.delete(d);
        restoredDays.delete(d);
      }
      for (const f of refused) {
        refusedDays.set(f.day, { fp: JSON.stringify(carried[f.day]), words: f.words });
        delete carried[f.day];
      }
      // settings changed while the push was out are newer than what it carried: they stay dirty
      if (settingsDirty && isObj(reply.settingsRefused)) {
        settingsRefused = { text: settingsSent, words: '设置太大了（超过 ' + SYNC_LIMITS.settingsBytes + ' 字节），服务器收不下' };
      } else if (settingsDirty && JSON.stringify(isObj(now.settings) ? now.settings : {}) === settingsSent) {
        settingsRefused = null;
        now.__setDirty = false;
        VL.save([]);
      }
      if (isObj(srvNow.pending) && srvNow.pending.id === pushId) {
        delete srvNow.pending;
        VL.save([]);
      }
      // "pushed": false: the service had already refused this id (it was looked up as missing);
      // what it carried is still to be sent.
      applyServer(reply, reply.pushed !== false, carried);
      noteTop(reply);
      setSync('ok');
      if (reply.pushed !== false) checkDropped(days, base, refused);
      return reply;
    },
    (e) => {
      // no answer, or an error that may have come from something between the device and the
      // service after the push was merged: `srv.pending` stays, and settlePush asks
      if (AUTH.token === token) setSync(reachedService(e) ? 'err' : 'offline', e && e.message);
      throw e;
    },
  );
}

// ---------------------------------------------------------------- edits a merge dropped

// A push that deleted rows the device had agreed on may have dropped another device's later edit
// of them (the merge's rule: deleted here stays deleted). The service keeps the version a push
// that takes rows away replaces: the newest of the day's history. When it holds a deleted row
// otherwise than the device last agreed on, someone changed the row meanwhile, and the teacher is
// told once, with the way to that history.
function checkDropped(days, base, refused) {
  const token = AUTH.token;
  for (const d of Object.keys(days)) {
    if (!isObj(base[d]) || refused.some((f) => f.day === d)) continue;
    const ids = new Set(days[d].map((it) => (isObj(it) ? String(it.id) : '')));
    const gone = Object.keys(base[d]).filter((id) => !ids.has(id));
    if (!gone.length) continue;
    api('/history?day=' + encodeURIComponent(d)).then(
      (r) => {
        if (AUTH.token !== token) return;
        const v = Array.isArray(r.versions) ? r.versions[0] : null;
        if (!isObj(v) || !Array.isArray(v.items)) return;
        const lost = v.items.filter((it) => isObj(it) && gone.includes(String(it.id)) && fpItem(it) !== base[d][String(it.id)]);
        tellDropped(d, lost);
      },
      () => undefined, // the history stays there to look at; only the notice is missed
    );
  }
}

// Says once that rows another device changed were dropped here, with a way to the day's history.
function tellDropped(d, rows) {
  const fresh = rows.filter((it) => {
    const k = d + '|' + it.id + '|' + fpItem(it);
    if (toldDropped.has(k)) return false;
    toldDropped.add(k);
    return true;
  });
  if (!fresh.length) return;
  const names = [...new Set(fresh.map((it) => (typeof it.name === 'string' && it.name.trim() ? it.name.trim().slice(0, 12) : '未命名')))];
  const who = '「' + names.slice(0, 3).join('」「') + '」' + (names.length > 3 ? '等 ' + names.length + ' 行' : '');
  const action = typeof VL.openVersions === 'function' ? [{ label: '🕰️ 历史版本', fn: () => VL.openVersions(d) }] : undefined;
  VL.toast('🧩 ' + dayWords(d) + who + '在别的设备上改过，但这台设备上删掉了，同步时按删掉算；改过的样子留在历史版本里', action);
}

function startPoll() {
  stopPoll();
  if (AUTH.token && API) pollTimer = setInterval(tickSync, POLL_MS);
}

function stopPoll() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

// Whether the revision check shows anything this device has not merged.
function needsSync(r) {
  const st = VL.getState();
  const srv = ensureSrv(st);
  if (num(r.top) > seenTop) return true;
  if (num(r.settingsRev) > num(st.settingsRev)) return true;
  const rev = isObj(r.rev) ? r.rev : {};
  for (const d of Object.keys(rev)) if (num(rev[d]) > num(srv.rev[d])) return true;
  return false;
}

function tickSync() {
  if (!AUTH.token || !API || pollBusy || document.hidden) return;
  if (isDirty()) {
    syncNow().catch(() => undefined);
    return;
  }
  const token = AUTH.token;
  api('/state?only=rev' + since('&')).then(
    (r) => {
      if (AUTH.token !== token) return;
      if (needsSync(r)) syncNow().catch(() => undefined);
      else if (syncStatus !== 'ok') setSync('ok');
    },
    (e) => {
      if (AUTH.token === token) setSync(reachedService(e) ? 'err' : 'offline', e && e.message);
    },
  );
}

function syncNow(force) {
  if (!AUTH.token || !API || pollBusy) return Promise.resolve();
  pollBusy = true;
  const mark = merges;
  const token = AUTH.token;
  const step =
    force || isDirty()
      ? pushNow()
      : api('/state' + since('?')).then((r) => {
        if (AUTH.token !== token) return;
        const s = isObj(r.state) ? r.state : {};
        applyServer(s, false);
        noteTop(s);
        setSync('ok');
      });
  return step.then(
    (v) => {
      pollBusy = false;
      if (merges !== mark) safeRender();
      if (typeof liveAfterStep === 'function') liveAfterStep();
      return v;
    },
    (e) => {
      pollBusy = false;
      if (typeof liveAfterStep === 'function') liveAfterStep();
      throw e;
    },
  );
}

// Redraws the day at once: the core's redraw leaves the field being typed in as it is (its row
// shows the merge when the focus leaves it), so a focused field or a ticked box holds nothing
// back. Only an open time picker, which a redraw closes, makes it wait.
function safeRender() {
  if (document.querySelector('.picker.show')) {
    if (!renderPend) {
      renderPend = true;
      setTimeout(() => {
        renderPend = false;
        safeRender();
      }, RENDER_RETRY_MS);
    }
    return;
  }
  VL.render();
}

// Everything on the device and in the account, on both: without a base both merges are unions.
function pushAllToAccount() {
  if (!AUTH.token || !API) return Promise.resolve();
  const st = VL.getState();
  const srv = ensureSrv(st);
  const had = Object.keys(srv.base).filter((d) => own(st.days, d));
  srv.base = {};
  setHeld(null);
  mayDifferOf = null;
  VL.save(had);
  return pushNow();
}

// ---------------------------------------------------------------- the sync dot

const SYNC_LOOK = {
  ok: ['☁️ 已同步', '#4f9e6a'],
  syncing: ['⏳ 同步中…', '#c98a3c'],
  offline: ['📴 离线（本机已存）', '#b39c8e'],
  err: ['', '#e07a7a'],
};
const SYNC_WORDS = { idle: '还没同步', ok: '已同步到服务器', syncing: '同步中…', offline: '离线（只存在本机）', err: '同步失败' };

function setSync(status, message) {
  // "synced" while the service refuses something: what to change stays on the dot
  if (status === 'ok' && (refusedDays.size || settingsRefused)) {
    const lines = refusalLines();
    status = 'err';
    message = lines[0] + (lines.length > 1 ? '（还有 ' + (lines.length - 1) + ' 处，详见「我的账号」）' : '');
  }
  syncStatus = status;
  const look = own(SYNC_LOOK, status) ? SYNC_LOOK[status] : null;
  $syncDot.textContent = !look ? '' : status === 'err' ? '⚠️ ' + (message || '同步失败') : look[0];
  $syncDot.style.color = look ? look[1] : '';
  // the first hint stays until the dot shows something
  if (dotTouched || look || message) {
    dotTouched = true;
    $syncDot.title = message ? String(message) : '';
  }
  refreshMeSync();
}

function syncWord() {
  return own(SYNC_WORDS, syncStatus) ? SYNC_WORDS[syncStatus] : '还没同步';
}

function refreshMeSync() {
  const el = document.getElementById('meSyncInfo');
  if (!el) return;
  el.textContent = '本机 ' + countItems(VL.getState()) + ' 条 · ' + syncWord() + (window.__vlVer ? ' · 版本 ' + window.__vlVer : '');
  const warn = document.getElementById('meSyncWarn');
  if (!warn) return;
  const lines = AUTH.token ? refusalLines() : [];
  const heldSet = AUTH.token ? heldFor() : null;
  const held = heldSet ? heldSet.size : 0;
  warn.textContent = '';
  warn.hidden = !lines.length && !held;
  warn.classList.toggle('hold', !lines.length);
  if (lines.length) warn.append('这些还没同步上，改好后会自动同步：');
  for (const l of lines) {
    const li = document.createElement('div');
    li.textContent = '· ' + l;
    warn.append(li);
  }
  if (held) {
    const li = document.createElement('div');
    li.textContent = '本机原有的 ' + held + ' 条选了「以后再说」，只留在本机；点「☁️ 同步到本账号」才会传上去';
    warn.append(li);
  }
}

// ---------------------------------------------------------------- a day's versions on the service

// Listed by the core's history dialog beside the device's own copies. The reply is checked like
// any other: a version is a time, the name of the device that wrote it, and its rows made plain.
const VERSIONS_AT_MOST = 200;

function serviceVersions(day) {
  if (!AUTH.token || !API || !DAY_RE.test(String(day))) return Promise.resolve([]);
  const token = AUTH.token;
  return api('/history?day=' + encodeURIComponent(day)).then((r) => {
    if (AUTH.token !== token) return [];
    const out = [];
    for (const v of Array.isArray(r.versions) ? r.versions : []) {
      if (out.length >= VERSIONS_AT_MOST) break;
      if (!isObj(v) || !Array.isArray(v.items) || !(num(v.at) > 0)) continue;
      const dev = typeof v.device === 'string' ? v.device.trim().slice(0, 40) : '';
      out.push({ at: num(v.at), from: '☁️ ' + (dev || '服务器'), list: plainList(v.items), saved: true });
    }
    return out;
  });
}

if (typeof VL.addVersionSource === 'function') VL.addVersionSource(serviceVersions);
