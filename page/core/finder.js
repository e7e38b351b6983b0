// Search across all days, and a student's history.
//
// With `searchAll` pressed, the search text is looked up in every day's names, exercise texts,
// next steps and notes (ignoring case); the matches list newest day first and a click opens that
// day at the row. A student's history lists every day a name appears on, opened from a row's
// avatar or with Alt+H in a row, and from the search results.
//
// Both read an index kept beside the state: per day, the fields of its rows lowercased and joined
// into one text, so a query skips a day with one indexOf() and finds the rows of a day that holds
// it with a few more, without a text per row. An entry is rebuilt only when its day changed: the
// save tells which days did (viewsSaved), and a list that is no longer the same array (a day taken
// from another tab, a whole new state) is rebuilt when next read.

const FIND_MAX = 100; // matches drawn; the count says how many there are
const WARM_MIN = 20; // days indexed in each idle turn at least
const HIST_STEP = 100; // history entries drawn at a time, more on request
const $found = $('found');
const $foundSay = $('foundSay');
const $foundList = $('foundList');
const $searchAll = $('searchAll');
const $hist = $('histBox');
const $histTitle = $('histTitle');
const $histSub = $('histSub');
const $histList = $('histList');
const dayIndex = new Map(); // day key -> { list, n, names, all, ends, rows } (see indexDay)
let indexGen = 0; // moves on whenever an entry is built or dropped
let lastFind = { q: null, gen: -1, n: -1, out: null };
let lastFound = ['', ''];
let warmQueued = false;
let dayBehind = false; // the day on view is not yet filtered by the search text typed
let histFrom = null; // the element that had the focus when the history opened
let histRows = [];
let histShown = 0;

// The entry of day k: `names`, each row's trimmed name; `all`, the searched fields of every row
// lowercased, a row's fields one per line (name, exercises, next step, note) and a line break
// between rows; `ends[i]`, where row i ends in `all`. A few letters outside ASCII lowercase to
// more than one character: where that moved the row ends, `rows` keeps each row's text instead.
function indexDay(k, list) {
  const names = [];
  const ends = [];
  let text = '';
  for (let i = 0; i < list.length; i++) {
    const it = list[i];
    const name = str(it && it.name).trim();
    names.push(name);
    if (i) text += '\n';
    if (it) text += name + '\n' + (Array.isArray(it.topics) ? it.topics.join('\n') : '') + '\n' + str(it.next) + '\n' + str(it.note);
    ends.push(text.length);
  }
  const all = text.toLowerCase();
  const rows = all.length === text.length ? null : ends.map((end, i) => text.slice(i ? ends[i - 1] + 1 : 0, end).toLowerCase());
  const e = { list, n: list.length, names, all, ends, rows };
  dayIndex.set(k, e);
  indexGen++;
  return e;
}

function dayEntry(k) {
  const list = state.days[k];
  if (!Array.isArray(list)) return null;
  const e = dayIndex.get(k);
  return e && e.list === list && e.n === list.length ? e : indexDay(k, list);
}

// A save drops the entries of the days it changed. A few are rebuilt when next read (one day
// takes little); after a save of many (a sync, an import) the index is warmed again.
function finderSaved(changed) {
  const many = !Array.isArray(changed) || changed.length > WARM_MIN;
  if (Array.isArray(changed)) {
    for (const k of changed) if (dayIndex.delete(k)) indexGen++;
  }
  if (finderOpen()) drawFound();
  if (many) warmIndex();
}

// Builds the missing or stale entries while the page is idle, so that the first search after
// start-up, a sync or an import finds the index ready. A redraw asks for it only once per set of
// days (a new state brings a new one): a pass looks at every day.
let warmedFor = null;
function warmIndex() {
  if (warmQueued) return;
  warmQueued = true;
  const idle = window.requestIdleCallback || ((f) => setTimeout(() => f({ timeRemaining: () => 8 }), 50));
  let keys = null;
  let i = 0;
  // each turn builds a few days at least, so the pass ends even when the browser reports no idle
  // time left (a busy page, or a test's fake clock)
  const step = (dl) => {
    if (!keys) {
      warmedFor = state.days;
      keys = Object.keys(state.days);
    }
    const min = i + WARM_MIN;
    while (i < keys.length && (i < min || dl.timeRemaining() > 1)) dayEntry(keys[i++]);
    if (i < keys.length) idle(step);
    else warmQueued = false;
  };
  idle(step);
}

// Every row whose fields hold q (already lowercased), newest day first: [{ day, it }]. The same
// query over an unchanged index gives the list found before.
function findAll(q) {
  const keys = Object.keys(state.days).sort().reverse();
  const entries = keys.map(dayEntry);
  if (lastFind.q === q && lastFind.gen === indexGen && lastFind.n === keys.length) return lastFind.out;
  const out = [];
  for (let j = 0; j < keys.length; j++) {
    const e = entries[j];
    let at = e ? e.all.indexOf(q) : -1;
    if (at < 0) continue;
    if (e.rows) {
      for (let i = 0; i < e.rows.length; i++) if (e.rows[i].includes(q)) out.push({ day: keys[j], it: e.list[i] });
      continue;
    }
    // the row holding a match, then on from the end of that row (q holds no line break, so a
    // match never spans two rows)
    for (let i = 0; at >= 0; at = e.all.indexOf(q, e.ends[i] + 1)) {
      while (e.ends[i] < at) i++;
      out.push({ day: keys[j], it: e.list[i] });
    }
  }
  lastFind = { q, gen: indexGen, n: keys.length, out };
  return out;
}

// Every row of the student `name` (trimmed, exact, as the delete cascade matches), newest first.
function historyOf(name) {
  const out = [];
  for (const k of Object.keys(state.days).sort().reverse()) {
    const e = dayEntry(k);
    if (!e) continue;
    for (let i = 0; i < e.names.length; i++) if (e.names[i] === name) out.push({ day: k, it: e.list[i] });
  }
  return out;
}

// Where a row matched, for its line in the results: the first field holding q.
function matchedText(it, q) {
  if (str(it.name).toLowerCase().includes(q)) return '';
  const topics = Array.isArray(it.topics) ? it.topics : [];
  const i = topics.findIndex((t) => str(t).toLowerCase().includes(q));
  if (i >= 0) return '📝 ' + CIRC[i] + ' ' + topics[i];
  if (str(it.next).toLowerCase().includes(q)) return '🌱 ' + it.next;
  return '💬 ' + it.note;
}

const dayLabel = (k) => k + ' ' + weekdayOf(k);

// Draws the results: the line that says what was found (a live region, so a screen reader hears
// it) and the list. Each is set only when it changed: a redraw of the day on every search
// keystroke asks for the same results again.
function drawFound() {
  const [say, list] = foundHtml();
  if (say !== lastFound[0]) $foundSay.innerHTML = say;
  if (list !== lastFound[1]) $foundList.innerHTML = list;
  lastFound = [say, list];
}

function foundHtml() {
  const q = $search.value.trim().toLowerCase();
  if (!q) return ['输入名字、题目、下一步或备注里的字，翻遍所有日子～', ''];
  const all = findAll(q);
  if (!all.length) return ['哪天都没找到「' + esc($search.value.trim()) + '」～', ''];
  const say = '🔎 找到 <b>' + all.length + '</b> 条' + (all.length > FIND_MAX ? '，先列最近的 ' + FIND_MAX + ' 条' : '');
  let h = '';
  for (const { day, it } of all.slice(0, FIND_MAX)) {
    const name = str(it.name).trim();
    const what = matchedText(it, q);
    h += '<li class="fdit' + (it.done ? ' done' : '') + '"><button type="button" class="fdgo" data-day="' + day + '" data-id="' + esc(it.id) + '">' +
      '<span class="fddt">' + esc(dayLabel(day)) + '</span><span class="fdnm">' + (name ? esc(name) : '<i>未命名</i>') + '</span>' +
      (it.done ? '<span class="fdok"></span>' : '') +
      (what ? '<span class="fdwhat">' + esc(what.length > 80 ? what.slice(0, 80) + '…' : what) + '</span>' : '') + '</button>' +
      (name ? '<button type="button" class="fdhist" data-name="' + esc(name) + '" title="历次记录" aria-label="' + esc(name) + ' 的历次记录">📜</button>' : '') + '</li>';
  }
  return [say, h];
}

const finderOpen = () => $searchAll.getAttribute('aria-pressed') === 'true';

function openFinder() {
  if (weekOpen()) closeWeek(false);
  $searchAll.setAttribute('aria-pressed', 'true');
  $found.hidden = false;
  $wrapEl.classList.add('findOn');
  drawFound();
}

function closeFinder() {
  $searchAll.setAttribute('aria-pressed', 'false');
  $found.hidden = true;
  $foundSay.textContent = '';
  $foundList.textContent = '';
  lastFound = ['', ''];
  $wrapEl.classList.remove('findOn');
  if (dayBehind) render();
}

function finderRendered() {
  dayBehind = false;
  if (finderOpen()) drawFound();
  if (warmedFor !== state.days) warmIndex();
}

// Opens day k at row id: the search and the filters are cleared so that the row shows.
function openAt(k, id) {
  closeFinder();
  $search.value = '';
  $hideDone.checked = false;
  if ($cardDone.classList.contains('folded')) toggleFold();
  showDay(k);
  const tr = id && rowEl(id);
  if (!tr) return;
  tr.scrollIntoView({ block: 'nearest' });
  tr.querySelector('[data-f="name"]').focus({ preventScroll: true });
}

$searchAll.addEventListener('click', () => {
  if (finderOpen()) closeFinder();
  else openFinder();
  $search.focus();
});

// The search field filters the day on view by name, or, with `searchAll` pressed, lists what every
// day holds. The day is hidden while the results show: it is filtered once they close, not on
// every keystroke.
$search.addEventListener('input', () => {
  if (!finderOpen()) {
    render();
    return;
  }
  dayBehind = true;
  drawFound();
});

$found.addEventListener('click', (e) => {
  const hb = e.target.closest('.fdhist');
  if (hb) {
    openHistory(hb.dataset.name);
    return;
  }
  const b = e.target.closest('.fdgo');
  if (b) openAt(b.dataset.day, b.dataset.id);
});

// Adding a student while the results are open: the day comes back first (capture phase: before
// the button's own listener, which clears the search).
document.addEventListener('click', (e) => {
  if (finderOpen() && e.target.closest && e.target.closest('#add')) closeFinder();
}, true);

// ---------------------------------------------------------------- a student's history

function histItemHtml(day, it) {
  const n = qn(it.count);
  const topics = (Array.isArray(it.topics) ? it.topics : []).slice(0, n).filter((t) => str(t).trim());
  return '<li class="hsit' + (it.done ? ' done' : '') + '"><div class="hsln"><button type="button" class="hsgo" data-day="' + day + '" data-id="' + esc(it.id) + '">' +
    esc(dayLabel(day)) + '</button>' + '<span class="hsst">' + (it.done ? '✅ 已完成' : '⏳ 没完成') + '</span>' +
    (n ? '<span class="hsct">📚 ' + n + ' 题</span>' : '') + '</div>' +
    (topics.length ? '<div class="hsf">📝 ' + esc(topics.join('、')) + '</div>' : '') +
    (str(it.next).trim() ? '<div class="hsf">🌱 ' + esc(it.next) + '</div>' : '') +
    (str(it.note).trim() ? '<div class="hsf hsnote">💬 ' + esc(it.note) + '</div>' : '') + '</li>';
}

function openHistory(name) {
  const nm = str(name).trim();
  if (!nm) {
    toast('先写上名字，才能翻记录哦～');
    return;
  }
  const rows = historyOf(nm);
  const done = rows.filter((r) => r.it.done).length;
  $histTitle.textContent = '📜 ' + nm + ' · 历次记录';
  $hist.dataset.name = nm; // for its month (core/month.js)
  $histSub.textContent = rows.length ? '共 ' + rows.length + ' 次 · 完成 ' + done + ' 次 · 最近的在上面' : '还没有记录';
  histRows = rows;
  histShown = 0;
  $histList.textContent = '';
  moreHistory();
  $histList.scrollTop = 0;
  histFrom = document.activeElement;
  $hist.classList.add('show');
  const first = $hist.querySelector('.hsgo') || $hist.querySelector('[data-h="close"]');
  first.focus({ preventScroll: true });
}

// Draws the next HIST_STEP entries, with a button for the older ones while there are any.
function moreHistory() {
  const old = $histList.querySelector('.hsmore');
  if (old) old.remove();
  const end = Math.min(histRows.length, histShown + HIST_STEP);
  let h = '';
  for (let i = histShown; i < end; i++) h += histItemHtml(histRows[i].day, histRows[i].it);
  if (end < histRows.length) h += '<li class="hsmore"><button type="button" class="zbtn" data-h="more">再看更早的（还有 ' + (histRows.length - end) + ' 次）</button></li>';
  $histList.insertAdjacentHTML('beforeend', h);
  histShown = end;
}

function closeHistory(back) {
  if (!$hist.classList.contains('show')) return;
  $hist.classList.remove('show');
  $histList.textContent = '';
  histRows = [];
  if (back && histFrom && histFrom.isConnected) histFrom.focus({ preventScroll: true });
  histFrom = null;
}

$hist.addEventListener('click', (e) => {
  if (e.target.closest('[data-h="close"]')) {
    closeHistory(true);
    return;
  }
  if (e.target.closest('[data-h="more"]')) {
    const at = histShown;
    moreHistory();
    const next = $histList.querySelectorAll('.hsgo')[at];
    if (next) next.focus();
    return;
  }
  const b = e.target.closest('.hsgo');
  if (!b) return;
  closeHistory(false);
  if (weekOpen()) closeWeek(false);
  openAt(b.dataset.day, b.dataset.id);
});
$hist.addEventListener('mousedown', (e) => {
  if (e.target === $hist) closeHistory(true);
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $hist.classList.contains('show')) {
    e.preventDefault();
    closeHistory(true);
  }
});

// From a row: its avatar, or Alt+H in any of its fields.
$lists.addEventListener('click', (e) => {
  const ava = e.target.closest('.ava');
  const tr = ava && ava.closest('tr[data-id]');
  const it = tr && find(tr.dataset.id);
  if (it) openHistory(it.name);
});
$lists.addEventListener('pointerover', (e) => {
  const ava = e.target.closest && e.target.closest('.ava');
  if (ava && !ava.title) ava.title = '点一下看历次记录（Alt+H）';
});
