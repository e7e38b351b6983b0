// The week at a glance: Monday to Sunday of the week of the day on view, each day with its
// students (time, name, done mark) and its pending count. A day's heading opens that day; the
// toolbar button `weekBtn` opens and closes the view, Escape closes it too.

const $week = $('week');
const $weekBtn = $('weekBtn');
const $wrapEl = document.querySelector('.wrap');
let weekOf = null; // a day of the week shown; null: the view is closed
let weekCurrent = null; // `current` when the week was last drawn, to follow a change of day

const weekOpen = () => weekOf !== null;

// The Monday of the week of day key k.
function mondayOf(k) {
  return addDays(k, -((WEEKDAYS.indexOf(weekdayOf(k)) + 6) % 7));
}

// One student of the week: the time, then the name as the item's own text. A done row's mark,
// and the words a screen reader says for it, come from the style sheet. Few layout objects, as
// the week draws up to seven days' rows at once: a hidden text element per done row cost a
// fifth of the week's layout.
function weekItemHtml(it) {
  const t = str(it.time);
  const time = hasOwn(WAIT, t) ? WICON[t] + ' ' + t : t || '—';
  const name = str(it.name).trim();
  return '<li class="wkit' + (it.done ? ' done' : '') + '"><span class="wktm">' + esc(time) + '</span>' +
    (name ? esc(name) : '<i>未命名</i>') + '</li>';
}

function weekHtml(mon) {
  const today = todayStr();
  const sun = addDays(mon, 6);
  let h = '<div class="wkhd"><h2 class="wkttl">📆 这一周 <span class="wkrange">' + esc(mon) + ' ～ ' + esc(sun.slice(5)) + '</span></h2>' +
    '<div class="wknav"><button type="button" class="btn" data-wk="-7">‹ 上一周</button>' +
    '<button type="button" class="btn" data-wk="0">本周</button>' +
    '<button type="button" class="btn" data-wk="7">下一周 ›</button>' +
    '<button type="button" class="btn" data-wk="print">🖨 打印</button>' +
    '<button type="button" class="btn" data-wk="close">回到当天</button></div></div><div class="wkgrid">';
  for (let i = 0; i < 7; i++) {
    const k = addDays(mon, i);
    const list = Array.isArray(state.days[k]) ? sorted(state.days[k]) : [];
    let left = 0;
    let items = '';
    for (const it of list) {
      if (!it.done) left++;
      items += weekItemHtml(it);
    }
    const badge = !list.length ? '<span class="wkcnt none">空着</span>' :
      left ? '<span class="wkcnt">待批改 ' + left + '</span>' : '<span class="wkcnt ok">全部完成</span>';
    h += '<section class="wkday' + (k === today ? ' today' : '') + (k === state.current ? ' on' : '') + '" data-day="' + k + '">' +
      '<h3 class="wkdh"><button type="button" class="wkgo" data-day="' + k + '"' + (k === state.current ? ' aria-current="date"' : '') + '>' +
      '<span class="wkwd">' + WEEKDAYS[(i + 1) % 7] + '</span> <span class="wkdt">' + k.slice(5) + '</span>' +
      (k === today ? ' <span class="wktd">今天</span>' : '') + '</button>' + badge + '</h3>' +
      (list.length ? '<ul class="wklist">' + items + '</ul>' : '<p class="wkempty">这天还没排人～</p>') + '</section>';
  }
  return h + '</div>';
}

function drawWeek() {
  weekCurrent = state.current;
  $week.innerHTML = weekHtml(mondayOf(weekOf));
}

function openWeek() {
  if (finderOpen()) closeFinder();
  weekOf = state.current;
  drawWeek();
  $week.hidden = false;
  $wrapEl.classList.add('weekOn');
  $weekBtn.setAttribute('aria-pressed', 'true');
  const on = $week.querySelector('.wkgo[aria-current]') || $week.querySelector('.wkgo');
  on.focus({ preventScroll: true });
}

function closeWeek(focusBack) {
  if (!weekOpen()) return;
  weekOf = null;
  $week.hidden = true;
  $week.textContent = '';
  $wrapEl.classList.remove('weekOn');
  $weekBtn.setAttribute('aria-pressed', 'false');
  if (focusBack) $weekBtn.focus({ preventScroll: true });
}

// Opens day k from the week: the view closes, the day shows.
function weekGo(k) {
  closeWeek(false);
  showDay(k);
  const first = $lists.querySelector('tr[data-id] [data-f="name"]');
  if (first) first.focus({ preventScroll: true });
  else $weekBtn.focus({ preventScroll: true });
}

// A redraw of the day while the week is open (another day chosen, data from another device):
// the week follows a change of day and shows what changed.
function weekRendered() {
  if (!weekOpen()) return;
  if (state.current !== weekCurrent) weekOf = state.current;
  const had = document.activeElement && $week.contains(document.activeElement) ? document.activeElement.dataset.day || document.activeElement.dataset.wk : null;
  drawWeek();
  if (had) {
    const again = $week.querySelector('[data-day="' + had + '"].wkgo, [data-wk="' + had + '"]');
    if (again) again.focus({ preventScroll: true });
  }
}

function weekSaved() {
  if (weekOpen() && state.current === weekCurrent) weekRendered();
}

$weekBtn.addEventListener('click', () => (weekOpen() ? closeWeek(true) : openWeek()));

$week.addEventListener('click', (e) => {
  const b = e.target.closest('[data-wk]');
  if (b) {
    const a = b.dataset.wk;
    if (a === 'close') closeWeek(true);
    else if (a === 'print') window.print();
    else {
      weekOf = a === '0' ? todayStr() : addDays(weekOf, +a);
      drawWeek();
      const again = $week.querySelector('[data-wk="' + a + '"]');
      if (again) again.focus({ preventScroll: true });
    }
    return;
  }
  // a click anywhere on a day opens it; its heading button is the keyboard's way
  const d = e.target.closest('[data-day]');
  if (d) weekGo(d.dataset.day);
});

// Arrow keys move between the seven days' buttons (left/right, and up/down in the one-column
// layout of a phone); Home and End go to Monday and Sunday.
$week.addEventListener('keydown', (e) => {
  const b = e.target.closest('.wkgo');
  if (!b || e.altKey || e.ctrlKey || e.metaKey) return;
  const all = [...$week.querySelectorAll('.wkgo')];
  const i = all.indexOf(b);
  const step = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 }[e.key];
  let j = -1;
  if (step) j = i + step;
  else if (e.key === 'Home') j = 0;
  else if (e.key === 'End') j = all.length - 1;
  else return;
  e.preventDefault();
  if (all[j]) all[j].focus();
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !weekOpen() || e.defaultPrevented) return;
  if (document.querySelector('.modal.show')) return; // a dialog closes first
  e.preventDefault();
  closeWeek(true);
});

// Adding a student while the week is open: the day comes back first, so the new row can take
// the focus (capture phase: before the button's own listener).
document.addEventListener('click', (e) => {
  if (weekOpen() && e.target.closest && e.target.closest('#add')) closeWeek(false);
}, true);
