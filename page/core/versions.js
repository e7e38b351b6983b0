// The history of the day on view ("历史版本"): the device's own recovery copies of the day (see
// versionKey, core/state.js) and the versions other sources add (the account module lists the
// service's through window.__vl.addVersionSource), newest first, each with when, where from and a
// preview. "恢复这一版" puts one back as an ordinary edit, which syncs; the version it replaces
// becomes a copy in turn, and the toast offers "撤销".
//
// A source is a function (day) -> promise of [{ at: ms, from: text, list: rows, saved: bool }]:
// `saved` for a version as it was written at `at`; otherwise the day as it was until `at`.

const $verBox = $('verBox');
const $verTitle = $('verTitle');
const $verSub = $('verSub');
const $verList = $('verList');
const $verBtn = $('verBtn');
const VER_NAMES = 8; // names shown in an entry's preview
const versionSources = [];
let verShown = [];
let verDay = null;
let verFrom = null;
let verAsk = 0;

function addVersionSource(fn) {
  if (typeof fn === 'function') versionSources.push(fn);
}

// The device's own copies of `day`: the newest under the day's key, each under "day@time".
function localVersions(day) {
  if (!db) return Promise.resolve([]);
  const recs = [];
  return inTx(db, ['prev'], 'readonly', (s) => {
    s.prev.get(day).onsuccess = (e) => {
      if (e.target.result) recs.push(e.target.result);
    };
    s.prev.getAll(IDBKeyRange.bound(day + '@', day + '@\uffff')).onsuccess = (e) => recs.push(...e.target.result);
  }).then(() => {
    const seen = new Set();
    const out = [];
    for (const r of recs) {
      if (!r || typeof r.list !== 'string' || seen.has(r.at + '|' + r.list)) continue;
      seen.add(r.at + '|' + r.list);
      let list;
      try {
        list = JSON.parse(r.list);
      } catch (e) {
        continue;
      }
      out.push({ at: r.at, from: '💻 本机', list, saved: false });
    }
    return out;
  });
}

// A version from any source as the dialog shows it, or null when it is not one.
function plainVersion(v) {
  if (!v || typeof v !== 'object' || !Array.isArray(v.list) || !(Number(v.at) > 0)) return null;
  const list = v.list.filter((it) => it && typeof it === 'object' && !Array.isArray(it)).map(norm);
  return { at: Number(v.at), from: str(v.from).slice(0, 60), list, saved: !!v.saved };
}

function whenOf(at) {
  const d = new Date(at);
  const k = dayKeyOf(d.getFullYear(), d.getMonth() + 1, d.getDate());
  const today = todayStr();
  const day = k === today ? '今天' : k === addDays(today, -1) ? '昨天' : k.slice(0, 4) === today.slice(0, 4) ? +k.slice(5, 7) + '月' + +k.slice(8) + '日' : k;
  return day + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

const versionWhen = (v) => whenOf(v.at) + (v.saved ? ' 存下的' : ' 之前的样子');

// How a version differs from the rows now on the day.
function diffWords(list, now) {
  const had = new Map(now.map((it) => [it.id, JSON.stringify(it)]));
  let more = 0;
  let other = 0;
  const ids = new Set();
  for (const it of list) {
    ids.add(it.id);
    if (!had.has(it.id)) more++;
    else if (had.get(it.id) !== JSON.stringify(it)) other++;
  }
  const less = now.filter((it) => !ids.has(it.id)).length;
  const parts = [];
  if (more) parts.push('多 ' + more + ' 行');
  if (less) parts.push('少 ' + less + ' 行');
  if (other) parts.push(other + ' 行不一样');
  return parts.length ? '和现在比：' + parts.join('、') : '和现在一样';
}

function versionHtml(v, i, now) {
  const rows = sorted(v.list);
  const done = rows.filter((it) => it.done).length;
  const names = rows.slice(0, VER_NAMES).map((it) => (it.name.trim() || '未命名') + (it.done ? ' ✅' : '')).join('、');
  const when = versionWhen(v);
  return '<li class="hsit vit"><div class="hsln"><span class="vwhen">' + esc(when) + '</span><span class="vfrom">' + esc(v.from) + '</span></div>' +
    '<div class="hsf">' + rows.length + ' 行 · 完成 ' + done + ' · ' + esc(diffWords(v.list, now)) + '</div>' +
    '<div class="hsf">' + (rows.length ? esc(names) + (rows.length > VER_NAMES ? ' …等 ' + rows.length + ' 行' : '') : '（空的一天）') + '</div>' +
    '<button type="button" class="zbtn vgo" data-i="' + i + '" aria-label="恢复这一版：' + esc(when) + '">恢复这一版</button></li>';
}

function openVersions() {
  const day = state.current;
  const ask = ++verAsk;
  verDay = day;
  verShown = [];
  $verTitle.textContent = '🕰️ 历史版本 · ' + day + ' ' + weekdayOf(day);
  $verSub.textContent = '正在翻找…';
  $verList.textContent = '';
  if (!$verBox.classList.contains('show')) verFrom = document.activeElement;
  $verBox.classList.add('show');
  const $close = $verBox.querySelector('[data-v="close"]');
  $close.focus({ preventScroll: true });
  // the copies a save has queued are written first
  const tries = [Promise.resolve().then(() => writes).then(() => localVersions(day))].concat(versionSources.map((fn) => Promise.resolve().then(() => fn(day))));
  return Promise.allSettled(tries).then((res) => {
    if (ask !== verAsk || !$verBox.classList.contains('show')) return;
    const all = [];
    let missed = false;
    res.forEach((r, i) => {
      if (r.status === 'fulfilled' && Array.isArray(r.value)) for (const v of r.value) all.push(plainVersion(v));
      else if (i > 0) missed = true;
    });
    verShown = all.filter(Boolean).sort((a, b) => b.at - a.at);
    const now = Array.isArray(state.days[day]) ? state.days[day] : [];
    $verList.innerHTML = verShown.map((v, i) => versionHtml(v, i, now)).join('');
    const away = missed ? '服务器上的版本这会儿拿不到，' : '';
    $verSub.textContent = verShown.length
      ? (away ? away + '先列出本机留的 · ' : '') + '共 ' + verShown.length + ' 版 · 最近的在上面'
      : away + '这一天还没有留下以前的样子～改动以后，改之前的样子会留在这里（本机留 30 天）';
    const first = $verList.querySelector('.vgo');
    if (first && document.activeElement === $close) first.focus({ preventScroll: true });
  });
}

function closeVersions(back) {
  if (!$verBox.classList.contains('show')) return;
  verAsk++;
  $verBox.classList.remove('show');
  $verList.textContent = '';
  verShown = [];
  const from = verFrom && verFrom.isConnected && verFrom !== document.body ? verFrom : $verBtn;
  verFrom = null;
  if (back) from.focus({ preventScroll: true });
}

// Makes `list` day `day`'s rows as an edit of the teacher's own; gives the rows it replaced.
function putDay(day, list) {
  const before = Array.isArray(state.days[day]) ? state.days[day] : [];
  state.days[day] = list;
  lastChange.delete(day); // a run of changes begins: the rows replaced are kept as a copy
  if (typeof window.__vlRestored === 'function') {
    try {
      window.__vlRestored(day, list.map((it) => it.id));
    } catch (e) {
      // the account module's business
    }
  }
  saveAct(day);
  render();
  return before;
}

function restoreVersion(i) {
  const v = verShown[i];
  const day = verDay;
  if (!v || !day) return;
  closeVersions(true);
  const before = putDay(day, v.list.map(norm));
  toast('🕰️ 已恢复到' + versionWhen(v), [{ label: '撤销', fn: () => putDay(day, before) }]);
}

$verBtn.addEventListener('click', openVersions);
$verBox.addEventListener('click', (e) => {
  if (e.target.closest('[data-v="close"]')) {
    closeVersions(true);
    return;
  }
  const b = e.target.closest('.vgo');
  if (b) restoreVersion(+b.dataset.i);
});
$verBox.addEventListener('mousedown', (e) => {
  if (e.target === $verBox) closeVersions(true);
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $verBox.classList.contains('show')) {
    e.preventDefault();
    closeVersions(true);
  }
});
