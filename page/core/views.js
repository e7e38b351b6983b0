// The views beside the day: what every redraw and every save tells them, the weekday shown beside
// the date, and the line that offers to bring the last days' unfinished rows to today.
//
// The day view calls viewsRendered() at the end of every redraw; the save calls viewsSaved(changed)
// with the days whose content that save changed, before the account module's hook. Each view
// keeps its own little state in its own file (week.js, finder.js) and is told here.

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
// Rows still pending on the days before today are offered for at most this many days back: a row
// left undone for longer was mostly dropped on purpose, and offering it again every morning would
// keep dragging it along. It also bounds the scan to a handful of days.
const CARRY_DAYS = 7;

const $wday = document.querySelector('.daynav .wday');
const $carry = $('carry');
const $carryTxt = $('carryTxt');

// The weekday of a day key, on the UTC calendar as addDays (so the time zone cannot shift it).
function weekdayOf(k) {
  const p = String(k).split('-');
  const dt = new Date(0);
  dt.setUTCFullYear(+p[0], +p[1] - 1, +p[2]);
  return WEEKDAYS[dt.getUTCDay()];
}

function viewsRendered() {
  if ($wday) $wday.textContent = isDayKey(state.current) ? weekdayOf(state.current) : '';
  showCarry();
  weekRendered();
  finderRendered();
}

function viewsSaved(changed) {
  try {
    finderSaved(changed);
    weekSaved();
  } catch (e) {
    // a view that fails to follow leaves the save and its hook alone
  }
}

// ---------------------------------------------------------------- last days' unfinished rows

let lastCarry = null; // { to, moves: [{ from, index, item }] } of the latest carry, for its undo

// The rows a carry would move: not done, with a name (a nameless row is an unfinished add, not a
// student), from the CARRY_DAYS days before `today`, oldest day first, in stored order.
function carryRows(today) {
  const out = [];
  for (let n = CARRY_DAYS; n >= 1; n--) {
    const k = addDays(today, -n);
    const list = state.days[k];
    if (!Array.isArray(list)) continue;
    list.forEach((it, index) => {
      if (it && !it.done && str(it.name).trim()) out.push({ from: k, index, it });
    });
  }
  return out;
}

function showCarry() {
  if (!$carry) return;
  const today = todayStr();
  const n = state.current === today ? carryRows(today).length : 0;
  $carry.hidden = !n;
  if (n) $carryTxt.textContent = '🧺 前 ' + CARRY_DAYS + ' 天还有 ' + n + ' 条没批完';
}

// Moves every carried row to today by the rules of a move: an undone, normalised copy with a new
// id (a wait mark becomes 待定) at the end of today's list; each day left gets the time t as its
// revision, today at least t + 1.
function carryToToday() {
  const to = todayStr();
  const rows = carryRows(to);
  if (!rows.length || state.current !== to || !dayHasRoom(to, rows.length, '这些挪不过来')) return;
  const moves = [];
  const gone = new Map(); // day -> the indexes leaving it
  for (const r of rows) {
    const copy = norm(r.it);
    copy.id = uid();
    copy.done = false;
    if (isWait(copy.time)) copy.time = '待定';
    moves.push({ from: r.from, index: r.index, item: copy });
    if (!gone.has(r.from)) gone.set(r.from, new Set());
    gone.get(r.from).add(r.index);
  }
  for (const [k, idx] of gone) state.days[k] = state.days[k].filter((x, i) => !idx.has(i));
  if (!Array.isArray(state.days[to])) state.days[to] = [];
  state.days[to] = state.days[to].concat(moves.map((m) => m.item));
  const t = Date.now();
  for (const k of gone.keys()) setRev(k, t);
  bumpRev(to, t + 1);
  saveAct(...gone.keys(), to);
  lastCarry = { to, moves };
  render();
  toast('📥 已把 ' + moves.length + ' 条挪到今天', [{ label: '撤销', fn: undoCarry }]);
}

// Puts the carried rows back where they were (as the copies, like the undo of a move), once.
function undoCarry() {
  const c = lastCarry;
  if (!c) return;
  lastCarry = null;
  const ids = new Set(c.moves.map((m) => m.item.id));
  if (Array.isArray(state.days[c.to])) state.days[c.to] = state.days[c.to].filter((x) => !x || !ids.has(x.id));
  const froms = [];
  // ascending positions per day, so that each row lands where it stood
  for (const m of c.moves.slice().sort((a, b) => (a.from < b.from ? -1 : a.from > b.from ? 1 : a.index - b.index))) {
    const back = Array.isArray(state.days[m.from]) ? state.days[m.from].slice() : [];
    back.splice(Math.min(m.index, back.length), 0, m.item);
    state.days[m.from] = back;
    if (!froms.includes(m.from)) froms.push(m.from);
  }
  const t = Date.now();
  for (const k of froms) setRev(k, t);
  bumpRev(c.to, t + 1);
  saveAct(...froms, c.to);
  render();
  toast('↩️ 已放回原来的日子');
}

if ($carry) $('carryGo').addEventListener('click', carryToToday);
