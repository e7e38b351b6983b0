// Retyping a count: while a count field is being typed in, its row keeps every exercise text
// (the save skips that row's cut, core/state.js), so "5" → "" → "5" loses nothing. Leaving the
// field cuts the texts to the new count; a cut that threw written texts away offers its undo.

// Called on each input of a count field, before the count changes.
function holdCount(it) {
  if (countHold && countHold.it === it) return;
  if (countHold) cutCount();
  countHold = { it, day: state.current, count: it.count, topics: Array.isArray(it.topics) ? it.topics.slice() : [] };
}

function cutCount() {
  const h = countHold;
  if (!h) return;
  countHold = null;
  const list = state.days[h.day];
  if (!Array.isArray(list) || !list.includes(h.it)) return; // the row was replaced meanwhile
  const n = qn(h.it.count);
  const lost = h.topics.slice(n).filter((t) => t != null && String(t).trim() !== '').length;
  saveDays(h.day);
  if (lost) toast('✂️ 题目数量改成 ' + n + '，去掉了 ' + lost + ' 道题的内容', [{ label: '撤销', fn: () => undoCut(h) }]);
}

// Gives the row back its count and texts from before the typing.
function undoCut(h) {
  const list = state.days[h.day];
  const it = Array.isArray(list) && list.find((x) => x && x.id === h.it.id);
  if (!it) return;
  it.count = h.count;
  it.topics = h.topics.slice();
  saveDays(h.day);
  const tr = h.day === state.current && rowEl(it.id);
  if (tr) {
    const count = tr.querySelector('[data-f="count"]');
    count.value = it.count;
    fillTopics(tr.cells[3], it);
    labelRow(tr);
    updateStat();
    count.focus({ preventScroll: true });
  }
  toast('↩️ 题目内容已恢复');
}

$lists.addEventListener('focusout', (e) => {
  if (countHold && e.target.dataset && e.target.dataset.f === 'count') cutCount();
});
