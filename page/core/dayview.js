// The day view: status bar, the two cards of rows, and the edits typed into a row.

const CONFETTI = ['🎉', '✨', '🎊', '💖', '🌟', '🍬'];
const EMPTY_DONE = '<span class="face">🎉</span>今天全部批改完啦！<br>完成的学生都在下面「✅ 已完成」那一框里～';
const EMPTY_NONE = '<span class="face">🐣</span>这一天还没有排期～<br>点「＋ 新建作业」手动添加，或点「下一天 ›」把学生姓名带过来。';
const EMPTY_MISS = (q) => '<span class="face">🔍</span>没有找到「' + esc(q) + '」～<br>换个字试试，或清空搜索框看全部学生。';
const jumpTimers = new WeakMap();
// The exercise field the delayed jump has just focused, until a key is pressed there or it is
// left: a Tab pressed then was meant for the count field, whose next field is this one already.
let jumpedTo = null;

function topicsHtml(it) {
  const n = qn(it.count);
  if (!n) return '<span class="tiph">填了数量就长出格子 ✍️</span>';
  const t = Array.isArray(it.topics) ? it.topics : [];
  let h = '<div class="tlist">';
  for (let i = 0; i < n; i++) {
    const label = '第' + (i + 1) + '题';
    h += '<div class="tline"><span class="tno">' + CIRC[i] + '</span><input class="cell tcell" data-f="topic" data-i="' + i +
      '" value="' + esc(t[i]) + '" placeholder="' + label + '" aria-label="' + label + '"></div>';
  }
  return h + '</div>';
}

function rowHtml(it, i) {
  const id = esc(it.id);
  const cls = timeCls(it.time);
  return '<tr data-id="' + id + '"' + (it.done ? ' class="finished"' : '') + '>' +
    '<td class="idx">' + (i + 1) + '</td>' +
    '<td class="name"><div class="nm"><span class="ava" style="background:' + colorOf(it.name) + '">' + esc(initial(it.name)) +
    '</span><input class="cell" data-f="name" value="' + esc(it.name) + '" placeholder="写个名字～" aria-label="学生姓名"></div></td>' +
    '<td class="count"><input class="cell" data-f="count" inputmode="numeric" value="' + esc(it.count) +
    '" placeholder="0" aria-label="题目数量"></td>' +
    '<td class="topics">' + topicsHtml(it) + '</td>' +
    '<td class="time"><button type="button" class="tpick' + (cls ? ' ' + cls : '') + '" data-f="time" data-id="' + id + '">' +
    esc(timeTxt(it.time)) + '</button></td>' +
    '<td class="fin"><label><input type="checkbox" data-f="done"' + (it.done ? ' checked' : '') + '>完成</label></td>' +
    '<td class="next"><input class="cell" data-f="next" value="' + esc(it.next) + '" placeholder="下一步…" aria-label="下一步计划"></td>' +
    '<td class="note"><input class="cell nt" data-f="note" readonly value="' + esc(it.note) + '" title="' +
    esc(it.note || '点一下放大编辑') + '" placeholder="备注… 点一下放大" aria-label="备注"></td>' +
    '<td class="ops"><button type="button" class="tomo" data-id="' + id + '" title="移到明天">明天 ›</button>' +
    '<button type="button" class="del" data-id="' + id + '" title="删除" aria-label="删除">✕</button></td></tr>';
}

// Rows live on between redraws. A redraw keeps the row element of every item still shown (found by
// `data-id`), hands the rows of items no longer shown to the items new to the view, and builds
// only what is still missing from a template; then it sets every part of a row that differs from
// its item. Building rows anew (parsing, the fields' inner editors, style and layout of each)
// is what a redraw used to spend its time on.
const rowParts = new WeakMap(); // row element -> its parts, and what its avatar shows
const ROW_TPL = document.createElement('template');
ROW_TPL.innerHTML = rowHtml({ id: '', name: '', count: '', time: '', done: false, topics: [], next: '', note: '' }, 0);
const LINE_TPL = document.createElement('template');
LINE_TPL.innerHTML = topicsHtml({ count: String(MAXQ) });
const TIPH_TPL = document.createElement('template');
TIPH_TPL.innerHTML = topicsHtml({ count: '' });

function newRow() {
  const tr = ROW_TPL.content.firstElementChild.cloneNode(true);
  const q = (s) => tr.querySelector(s);
  rowParts.set(tr, {
    idx: tr.cells[0],
    ava: q('.ava'),
    name: q('[data-f="name"]'),
    count: q('[data-f="count"]'),
    topics: tr.cells[3],
    time: q('[data-f="time"]'),
    done: q('[data-f="done"]'),
    next: q('[data-f="next"]'),
    note: q('[data-f="note"]'),
    tomo: q('.tomo'),
    del: q('.del'),
    avaName: null,
    noteTitle: null,
  });
  return tr;
}

// The text field being typed in while the rows are drawn (see fillCards), and the field whose
// text differs from its row's since such a draw.
let holdEl = null;
let heldField = null;

function setValue(el, v) {
  if (el.value === v) return;
  if (el === holdEl) heldField = el;
  else el.value = v;
}

function setText(el, v) {
  if (el.textContent !== v) el.textContent = v;
}

// A text field prints on one line only: its cell keeps a copy of the text, which print shows
// whole, wrapped, in place of the field.
function printCopy(f, v) {
  const td = f.parentElement;
  if (td.dataset.v !== v) td.dataset.v = v;
}

// The exercise cell of a row for its item: the lines it already has are kept, lines are added
// or taken away to match the count, and every field shows its entry.
function fillTopics(td, it) {
  const n = qn(it.count);
  const first = td.firstElementChild;
  if (!n) {
    if (!first || first.className !== 'tiph') td.replaceChildren(TIPH_TPL.content.cloneNode(true));
    return;
  }
  let list = first;
  if (!list || list.className !== 'tlist') {
    list = document.createElement('div');
    list.className = 'tlist';
    td.replaceChildren(list);
  }
  const lines = list.children;
  while (lines.length > n) list.lastElementChild.remove();
  const protos = LINE_TPL.content.firstElementChild.children;
  for (let i = lines.length; i < n; i++) list.appendChild(protos[i].cloneNode(true));
  const t = Array.isArray(it.topics) ? it.topics : [];
  for (let i = 0; i < n; i++) setValue(lines[i].lastElementChild, str(t[i]));
}

// The avatar of a row's parts `p` for `name`: its initial and colour, each set only when it
// changes (a typed name mostly keeps its initial).
function showAva(p, name) {
  if (p.avaName === name) return;
  p.avaName = name;
  setText(p.ava, initial(name));
  p.ava.style.background = colorOf(name);
}

// Makes row `tr` show item `it` at position `i` of its card.
function bindRow(tr, it, i) {
  const p = rowParts.get(tr);
  const id = str(it.id);
  if (tr.dataset.id !== id) {
    tr.dataset.id = id;
    p.time.dataset.id = id;
    p.tomo.dataset.id = id;
    p.del.dataset.id = id;
  }
  const done = !!it.done;
  if (tr.classList.contains('finished') !== done) tr.classList.toggle('finished', done);
  setText(p.idx, String(i + 1));
  const name = str(it.name);
  showAva(p, name);
  setValue(p.name, name);
  setValue(p.count, str(it.count));
  fillTopics(p.topics, it);
  const cls = timeCls(it.time);
  const tc = cls ? 'tpick ' + cls : 'tpick';
  if (p.time.className !== tc) p.time.className = tc;
  setText(p.time, timeTxt(it.time));
  if (p.done.checked !== done) p.done.checked = done;
  setValue(p.next, str(it.next));
  printCopy(p.next, str(it.next));
  const note = str(it.note);
  setValue(p.note, note);
  printCopy(p.note, note);
  if (p.noteTitle !== note) {
    p.noteTitle = note;
    p.note.title = note || '点一下放大编辑';
  }
}

// Indexes of a longest increasing run (not necessarily contiguous) of `a`: the rows that may
// stay where they are while the others move around them.
function steadyIndexes(a) {
  const tails = [];
  const prev = new Array(a.length);
  for (let i = 0; i < a.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (a[tails[mid]] < a[i]) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const out = new Set();
  for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = prev[k]) out.add(k);
  return out;
}

// Puts `want` (row elements, in order) into `tbody` as its only rows, moving as few as it can.
// Row `pin`, when given and already there, stays where it is (the others move around it), so
// that its field being typed in is never taken out of the document, nor its input method's work.
function placeRows(tbody, want, pin) {
  const wanted = new Set(want);
  const at = new Map();
  for (const tr of [...tbody.children]) {
    if (wanted.has(tr)) at.set(tr, at.size);
    else tr.remove();
  }
  let here = want.filter((tr) => at.has(tr));
  if (pin && at.has(pin)) {
    // only rows on the same side of it in both orders may stay; every longest run of those holds it
    const pi = here.indexOf(pin);
    const pa = at.get(pin);
    here = here.filter((tr, i) => i === pi || (i < pi ? at.get(tr) < pa : at.get(tr) > pa));
  }
  const stay = new Set();
  for (const j of steadyIndexes(here.map((tr) => at.get(tr)))) stay.add(here[j]);
  let next = null;
  for (let k = want.length - 1; k >= 0; k--) {
    const tr = want[k];
    if (!stay.has(tr)) tbody.insertBefore(tr, next);
    next = tr;
  }
}

// Fills both cards: `wait` and `done` are the items to show, in display order. A text field
// being typed in keeps its focus, caret and text while its row stays on view: the rest of its row
// and every other row show their items (changes from another device too), and the field shows
// its item's text once the focus leaves it. Any other control of the rows keeps its focus.
function fillCards(wait, done) {
  const a = document.activeElement;
  const inRows = a && a !== document.body && $lists.contains(a) ? a : null;
  const typed = inRows && a.matches('#lists tr[data-id] input.cell') ? [a, a.selectionStart, a.selectionEnd, a.selectionDirection] : null;
  const pin = inRows ? a.closest('tr[data-id]') : null;
  holdEl = typed ? a : null;
  const ids = new Set();
  for (const it of wait) ids.add(str(it.id));
  for (const it of done) ids.add(str(it.id));
  // rows of items still shown keep their item; the others are spare, kept in document order per
  // card so that a card handed a new list mostly reuses its rows where they stand. The row of a
  // focused field is never handed to another item: it goes, and the focus with it.
  const shown = new Map(); // id -> row element now on view
  const spareOf = (tb) => {
    const out = [];
    for (const tr of tb.children) {
      if (!rowParts.has(tr)) continue;
      if (ids.has(tr.dataset.id)) shown.set(tr.dataset.id, tr);
      else if (!tr.contains(a)) out.push(tr);
    }
    return { rows: out, at: 0 };
  };
  const spareWait = spareOf($rows);
  const spareDone = spareOf($rowsDone);
  const next = (sp) => (sp.at < sp.rows.length ? sp.rows[sp.at++] : null);
  const fill = (tbody, list, own, other) => {
    const want = list.map((it, i) => {
      const id = str(it.id);
      let tr = shown.get(id);
      if (tr) shown.delete(id);
      else tr = next(own) || next(other) || newRow();
      bindRow(tr, it, i);
      return tr;
    });
    placeRows(tbody, want, pin);
  };
  fill($rows, wait, spareWait, spareDone);
  fill($rowsDone, done, spareDone, spareWait);
  holdEl = null;
  // a moved row takes its fields out of the document for a moment, and their focus with them
  if (inRows && document.activeElement !== a && a.isConnected) {
    a.focus({ preventScroll: true });
    if (typed) a.setSelectionRange(typed[1], typed[2], typed[3]);
  }
}

// The field held by a draw shows its row's text once the focus leaves it (textBefore: the item's
// text for the field, core/limits.js).
$lists.addEventListener('focusout', (e) => {
  const el = e.target;
  if (el !== heldField) return;
  heldField = null;
  const v = el.isConnected ? textBefore(el) : null;
  if (v !== null && el.value !== v) el.value = v;
});

// Replaces the rows of one card by rows for `list`, in the given order; the other card keeps
// the items it shows.
function fillRows(tbody, list) {
  const other = tbody === $rows ? $rowsDone : $rows;
  const keep = [...other.children].map((tr) => find(tr.dataset.id)).filter(Boolean);
  if (tbody === $rows) fillCards(list, keep);
  else fillCards(keep, list);
}

// What the status bar shows, kept so that a refresh that changes nothing touches nothing (a name
// edit refreshes it on every keystroke).
let statShown = null;

function updateStat() {
  const s = statOf(dayList());
  const html =
    '<span class="chip date">📅 ' + esc(state.current) + '</span>' +
    '<span class="chip">👥 共 <b>' + s.people + '</b> 人</span>' +
    '<span class="chip">📝 共 <b>' + s.ex + '</b> 题</span>' +
    '<span class="chip ok">✅ <b>' + s.done + '</b></span>' +
    '<span class="chip wait">⏳ <b>' + s.left + '</b></span>';
  const shown = html + '|' + s.pct + '|' + s.emoji;
  if (statShown !== shown) {
    statShown = shown;
    $stat.innerHTML = html;
    $progFill.style.width = s.pct + '%';
    $progBar.setAttribute('aria-valuenow', s.pct);
    $progTxt.textContent = s.pct + '%';
    $progEmoji.textContent = s.emoji;
  }
  try {
    const mh = window.webkit && window.webkit.messageHandlers;
    if (mh && mh.vlraBadge) mh.vlraBadge.postMessage({ n: s.left });
  } catch (e) {
    // the desktop host's badge is optional
  }
  const title = titleFor(s.left);
  if (document.title !== title) document.title = title;
}

// Draws the day on view. `rowsAtMost`, a number, caps the rows built (in display order, both cards
// together): the start draws what fits on the first screen before the rest. The counts are always
// the whole day's.
function render(rowsAtMost) {
  const cap = typeof rowsAtMost === 'number' ? rowsAtMost : Infinity;
  $date.value = state.current;
  $autoNext.checked = autoOn();
  closePicker();
  const q = $search.value.trim();
  const wait = [];
  const done = [];
  for (const it of sorted(dayList())) {
    if (q && !it.name.includes(q)) continue;
    (it.done ? done : wait).push(it);
  }
  fillCards(wait.slice(0, cap), done.slice(0, Math.max(0, cap - wait.length)));
  $cntWait.textContent = wait.length;
  $cntDone.textContent = done.length;
  $cardDone.hidden = !done.length || $hideDone.checked;
  $empty.hidden = wait.length > 0;
  if (!wait.length) $empty.innerHTML = done.length ? EMPTY_DONE : q && dayList().length ? EMPTY_MISS(q) : EMPTY_NONE;
  labelRows();
  updateStat();
  viewsRendered();
}

function celebrate() {
  const frag = document.createDocumentFragment();
  const pieces = [];
  for (let i = 0; i < 20; i++) {
    const d = document.createElement('div');
    d.className = 'cft';
    d.setAttribute('aria-hidden', 'true');
    d.textContent = CONFETTI[i % CONFETTI.length];
    d.style.left = (2 + Math.random() * 94).toFixed(2) + '%';
    d.style.animationDelay = (Math.random() * 0.55).toFixed(3) + 's';
    pieces.push(d);
    frag.appendChild(d);
  }
  document.body.appendChild(frag);
  setTimeout(() => pieces.forEach((d) => d.remove()), 2400);
}

function focusFirstTopic(id) {
  const tr = rowEl(id);
  const f = tr && tr.querySelector('[data-f="topic"]');
  if (!f) return false;
  f.focus();
  f.select();
  return true;
}

function focusField(id, field) {
  const tr = rowEl(id);
  const f = tr && tr.querySelector('[data-f="' + field + '"]');
  if (f) f.focus();
}

function cancelJump(el) {
  clearTimeout(jumpTimers.get(el));
  jumpTimers.delete(el);
}

// One listener takes every edit of every row; text edits never redraw the table.
$lists.addEventListener('input', (e) => {
  const el = e.target;
  const f = el.dataset && el.dataset.f;
  const tr = f && el.closest('tr[data-id]');
  const it = tr && find(tr.dataset.id);
  if (!it) return;
  if (f === 'done') {
    it.done = el.checked;
    saveAct(state.current);
    render();
    if (it.done) toast('✅ ' + (it.name.trim() || '这位同学') + ' 已完成，挪到下面啦 👇');
    maybeAutoNext();
  } else if (f === 'count') {
    holdCount(it);
    // the count stored is the count of cells shown
    if (parseInt(el.value, 10) > MAXQ) {
      el.value = String(MAXQ);
      toast('最多显示 ' + MAXQ + ' 个题目格哦');
    }
    it.count = el.value;
    fillTopics(tr.cells[3], it);
    cancelJump(el);
    const id = it.id;
    jumpTimers.set(el, setTimeout(() => {
      jumpTimers.delete(el);
      if (document.activeElement === el && focusFirstTopic(id)) jumpedTo = document.activeElement;
    }, 420));
    updateStat();
    saveDays(state.current);
  } else if (f === 'topic') {
    if (!Array.isArray(it.topics)) it.topics = [];
    it.topics[+el.dataset.i] = el.value;
    saveDays(state.current);
  } else if (f === 'name') {
    it.name = el.value;
    saveDays(state.current);
    const parts = rowParts.get(tr);
    if (parts) showAva(parts, it.name);
    updateStat();
  } else if (f === 'next') {
    it.next = el.value;
    printCopy(el, it.next);
    saveDays(state.current);
  }
});

$lists.addEventListener('keydown', (e) => {
  if (jumpedTo) {
    const plainTab = e.key === 'Tab' && e.target === jumpedTo && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey;
    jumpedTo = null;
    if (plainTab) {
      e.preventDefault();
      return;
    }
  }
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return; // Enter that ends an IME composition
  const el = e.target;
  if (el === $doneHd) {
    e.preventDefault();
    toggleFold();
    return;
  }
  const f = el.dataset && el.dataset.f;
  const tr = f && el.closest('tr[data-id]');
  if (!tr) return;
  const id = tr.dataset.id;
  if (f === 'count') {
    e.preventDefault();
    cancelJump(el);
    if (!focusFirstTopic(id)) focusField(id, 'next');
  } else if (f === 'name') {
    e.preventDefault();
    focusField(id, 'next');
  } else if (f === 'note') {
    e.preventDefault();
    openZoom(id);
  }
});

$lists.addEventListener('focusout', (e) => {
  if (e.target === jumpedTo) jumpedTo = null;
});

// The note field opens the editor instead of taking the caret.
$lists.addEventListener('mousedown', (e) => {
  const el = e.target.closest('[data-f="note"]');
  const tr = el && el.closest('tr[data-id]');
  if (!tr) return;
  e.preventDefault();
  openZoom(tr.dataset.id);
});

function toggleFold() {
  const folded = $cardDone.classList.toggle('folded');
  $foldIcon.textContent = folded ? '展开 ▾' : '收起 ▴';
  $doneHd.setAttribute('aria-expanded', String(!folded));
}

$lists.addEventListener('click', (e) => {
  if (e.target.closest('#doneHd')) {
    toggleFold();
    return;
  }
  const tomo = e.target.closest('.tomo');
  if (tomo) {
    moveToTomorrow(tomo.dataset.id);
    return;
  }
  const del = e.target.closest('.del');
  const tr = del && del.closest('tr[data-id]');
  if (tr) delItem(tr.dataset.id);
});

$hideDone.addEventListener('change', render);
