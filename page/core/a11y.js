// Keyboard and screen-reader help for the whole page: row controls named with their student,
// where the focus goes after a row leaves its card, Space on role="button" elements, the Tab key
// kept inside an open dialog, and a toast that keeps its action while the focus is on it.

const ROW_LABELS = [
  ['count', '题目数量'],
  ['done', '完成'],
  ['next', '下一步计划'],
  ['note', '备注'],
  ['tomo', '移到明天'],
  ['del', '删除'],
];

// Names every control of a row after its student: "删除：张小明"; a row without a name by its card
// and position ("删除：待批改第2行").
function labelRow(tr) {
  const p = rowParts.get(tr);
  if (!p) return;
  const who = p.name.value.trim() || (tr.parentNode === $rowsDone ? '已完成' : '待批改') + '第' + p.idx.textContent + '行';
  for (const [part, what] of ROW_LABELS) setLabel(p[part], what + '：' + who);
  setLabel(p.time, '讲解时刻 ' + p.time.textContent + '：' + who);
  for (const t of p.topics.querySelectorAll('[data-f="topic"]')) setLabel(t, '第' + (+t.dataset.i + 1) + '题：' + who);
}

// Setting an attribute to the text it has still costs the accessibility tree an update.
function setLabel(el, text) {
  if (el.getAttribute('aria-label') !== text) el.setAttribute('aria-label', text);
}

function labelRows() {
  for (const tr of $lists.querySelectorAll('tr[data-id]')) labelRow(tr);
}

// A typed name renames the row's controls; a typed count makes new exercise fields.
$lists.addEventListener('input', (e) => {
  const f = e.target.dataset && e.target.dataset.f;
  const tr = (f === 'name' || f === 'count') && e.target.closest('tr[data-id]');
  if (tr && tr.isConnected) labelRow(tr);
});

// ---------------------------------------------------------------- focus after a row action

// "完成", "明天 ›" and "✕" take their row out of its card: the focus goes on to the same control
// of the row that takes its place (the one before when it was the last), else to the toast's
// action, else to the row where it landed, else to "＋ 新建作业".
let rowAct = null;

function noteRowAct(e, el, sel) {
  const tr = el.closest('tr[data-id]');
  const body = tr && tr.parentNode;
  rowAct = body ? { e, id: tr.dataset.id, body, index: [...body.children].indexOf(tr), sel } : null;
}

function settleRowAct(e) {
  const a = rowAct;
  rowAct = null;
  if (!a || a.e !== e) return; // only right after the action's own event
  const tr = rowEl(a.id);
  if (tr && tr.parentNode === a.body) return; // the row stayed in its card
  const rows = a.body.querySelectorAll('tr[data-id]');
  const next = rows.length ? rows[Math.min(a.index, rows.length - 1)].querySelector(a.sel) : null;
  const act = $toast.classList.contains('show') ? $toast.querySelector('.tact') : null;
  const to = next || act || (tr && tr.querySelector(a.sel)) || $('add');
  to.focus();
}

$lists.addEventListener('click', (e) => {
  const b = e.target.closest('.tomo, .del');
  if (b) noteRowAct(e, b, b.classList.contains('del') ? '.del' : '.tomo');
}, true);
$lists.addEventListener('input', (e) => {
  if (e.target.dataset && e.target.dataset.f === 'done') noteRowAct(e, e.target, '[data-f="done"]');
}, true);
// after the day view's own listeners have done the action
document.addEventListener('click', settleRowAct);
document.addEventListener('input', settleRowAct);

// ---------------------------------------------------------------- Space, dialogs, toast

// Space on an element acting as a button works as Enter does (native buttons do it themselves).
document.addEventListener('keydown', (e) => {
  const el = e.target;
  if (e.key !== ' ' || e.repeat || e.isComposing || !el || !el.getAttribute || el.getAttribute('role') !== 'button') return;
  if (/^(BUTTON|INPUT|TEXTAREA|SELECT|A)$/.test(el.tagName)) return;
  e.preventDefault();
  el.click();
});

function topDialog() {
  const open = document.querySelectorAll('.modal.show');
  return open.length ? open[open.length - 1] : null;
}

function tabStops(root) {
  return [...root.querySelectorAll('button, input, textarea, select, a[href], [tabindex]')].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
}

// Tab and Shift+Tab go round the controls of the open dialog and never leave it.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return;
  const box = topDialog();
  if (!box) return;
  const stops = tabStops(box);
  const i = stops.indexOf(document.activeElement);
  let to = null;
  if (!stops.length) to = box;
  else if (i < 0) to = e.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (!e.shiftKey && i === stops.length - 1) to = stops[0];
  else if (e.shiftKey && i === 0) to = stops[stops.length - 1];
  if (!to) return; // a step inside the dialog
  e.preventDefault();
  if (to === box && !box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  to.focus();
});

// The last control outside the toast that had the focus, for the way back from the toast.
let focusBack = null;
document.addEventListener('focusin', (e) => {
  if (!$toast.contains(e.target)) focusBack = e.target;
});

// A toast keeps showing while its action has the focus; once it hides, the focus goes back
// where it was (or to the first row, or "＋ 新建作业").
function toastLeft() {
  const now = document.activeElement;
  if (now && now !== document.body && !$toast.contains(now)) return; // the action placed it
  const back = focusBack && focusBack.isConnected && focusBack !== document.body ? focusBack : null;
  (back || $lists.querySelector('tr[data-id] [data-f="name"]') || $('add')).focus({ preventScroll: true });
}
