// The live stream: the service says "changed, newest revision N" the moment a push for this
// teacher is committed (GET /events, server-sent events read through fetch, so that the token
// goes in the Authorization header as in every other call), and the device pulls what is newer
// than it holds with the engine's own sync step. The 12-second poll goes on beside it: it is what
// finds changes while the stream is down. A stream that ends or fails is opened again after a
// pause that doubles up to a minute, drawn at random from its upper half so that the devices of
// a restarted service do not all come back at once.

const LIVE_FIRST_MS = 1000;
const LIVE_MOST_MS = 60000;
// A stream that lasted this long was a good one: the next pause starts from the first again.
const LIVE_GOOD_MS = 30000;
// The longest line the stream may send (its events are a few dozen bytes).
const LIVE_LINE_MAX = 4096;

let live = null; // the stream open now: { ctl, token, since }
let liveTries = 0;
let liveTimer = null;
let liveWant = 0; // news heard while a sync step was running: pulled when it ends

// Opens the stream for the sign-in in use, unless one is open or waiting to open.
function startLive() {
  if (live || liveTimer || !AUTH.token || !API) return;
  if (typeof fetch !== 'function' || typeof TextDecoder !== 'function' || typeof AbortController !== 'function') return;
  const base = API;
  const token = AUTH.token;
  // the token goes only to the service that issued it, as api() sends it
  if (AUTH.base !== absBase(base) || (!API_FIXED && !serviceBaseOk(base))) return;
  const me = { ctl: new AbortController(), token, since: Date.now() };
  live = me;
  fetch(base + '/events', {
    headers: { Authorization: token, Accept: 'text/event-stream' },
    cache: 'no-store',
    credentials: 'omit',
    signal: me.ctl.signal,
  })
    .then((res) => {
      if (live !== me) return undefined;
      if (res.status === 401) {
        authLost(token);
        return undefined;
      }
      const type = (res.headers.get('Content-Type') || '').toLowerCase();
      if (!res.ok || !res.body || !type.startsWith('text/event-stream')) throw new Error('no stream');
      return readLive(res.body.getReader(), me);
    })
    .then(
      () => liveEnded(me),
      () => liveEnded(me),
    );
}

function stopLive() {
  clearTimeout(liveTimer);
  liveTimer = null;
  liveTries = 0;
  liveWant = 0;
  const me = live;
  live = null;
  if (me) me.ctl.abort();
}

// Opens it again at once (the browser is online again): the pause is over.
function liveNow() {
  if (!AUTH.token) return;
  if (liveTimer) {
    clearTimeout(liveTimer);
    liveTimer = null;
    liveTries = 0;
  }
  startLive();
}

function liveEnded(me) {
  if (live !== me) return; // stopped, or replaced
  live = null;
  if (!AUTH.token || AUTH.token !== me.token) return;
  if (Date.now() - me.since >= LIVE_GOOD_MS) liveTries = 0;
  const most = Math.min(LIVE_MOST_MS, LIVE_FIRST_MS * 2 ** Math.min(liveTries, 16));
  liveTries++;
  liveTimer = setTimeout(() => {
    liveTimer = null;
    startLive();
  }, most / 2 + Math.random() * (most / 2));
}

// Reads events until the stream ends: lines, an event ending at an empty line, its "data:"
// lines joined. Only `{"top":N}` is looked at; anything else in the stream is passed over.
function readLive(reader, me) {
  const dec = new TextDecoder();
  let buf = '';
  let data = null;
  const line = (l) => {
    if (l === '') {
      if (data !== null) heard(data);
      data = null;
    } else if (l.startsWith('data:')) {
      const v = l.slice(5).replace(/^ /, '');
      data = data === null ? v : data + '\n' + v;
      if (data.length > LIVE_LINE_MAX) throw new Error('event too long');
    }
  };
  const next = () =>
    reader.read().then(({ value, done }) => {
      if (live !== me) {
        reader.cancel().catch(() => undefined);
        return undefined;
      }
      if (done) return undefined;
      buf += dec.decode(value, { stream: true });
      let at;
      while ((at = buf.search(/\r\n|\r|\n/)) >= 0) {
        const l = buf.slice(0, at);
        buf = buf.slice(at + (buf.startsWith('\r\n', at) ? 2 : 1));
        line(l);
      }
      if (buf.length > LIVE_LINE_MAX) throw new Error('line too long');
      return next();
    });
  return next();
}

// An event's data: news of a revision newer than this device holds is pulled.
function heard(text) {
  let j;
  try {
    j = JSON.parse(text);
  } catch (e) {
    return;
  }
  const top = isObj(j) ? num(j.top) : 0;
  if (top > seenTop) livePull(top);
}

function livePull(top) {
  if (!AUTH.token) return;
  if (pollBusy) {
    liveWant = Math.max(liveWant, top);
    return;
  }
  liveWant = 0;
  syncNow().catch(() => undefined); // the dot shows a failure; the poll tries again
}

// Called by the engine when a sync step ends: news heard meanwhile and not yet pulled goes now.
function liveAfterStep() {
  if (liveWant > seenTop) livePull(liveWant);
  else liveWant = 0;
}
