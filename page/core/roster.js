// The weekly roster ("每周固定"): filling a new day from it, and its dialog `rosterBox`.
//
// A new day gets the roster's students of its weekday (lib/roster.js): the day "下一天 ›" and the
// automatic next day create, after the names carried; and a day from today on that is opened with
// no rows. A day before today is not filled when it is only looked at: browsing back through the
// weeks before the planner was used would otherwise plant pending rows in them (which the line
// about the last days' unfinished rows would then offer to bring to today).
//
// The dialog edits a copy; "保存 💾", Escape and a press on the backdrop keep it (as the notes
// editor does, nothing typed is lost), "取消" drops it.

const $rosterBox = $('rosterBox');
const $rsDays = $('rsDays');
const $rsMsg = $('rsMsg');
const $rsFromDay = $('rsFromDay');
let rosterFrom = null; // the element that had the focus when the dialog opened

// The rows of new day k: `carried` (normalised rows), then the roster's. See lib/roster.js.
function newDayRows(k, carried) {
  return fillDay(state.days, k, carried, state.settings && state.settings.roster, LIMITS);
}

// Opening day k that has no rows: from today on, it is filled from the roster. Gives the number
// of students added.
function fillOpenedDay(k) {
  const l = state.days[k];
  if (Array.isArray(l) && l.length) return 0;
  if (k < todayStr()) {
    if (!Array.isArray(l)) state.days[k] = [];
    return 0;
  }
  const got = newDayRows(k, []);
  state.days[k] = got.list;
  return got.added;
}

function saidFilled(n) {
  if (n) toast('🗓 按「每周固定」排好了 ' + n + ' 位学生');
}

// ---------------------------------------------------------------- the dialog

function rosterEntryHtml(wd, e) {
  const w = ROSTER_WNAMES[ROSTER_WDAYS.indexOf(wd)];
  return '<li class="rsit"><input class="rsname" maxlength="' + ROSTER_NAME_MAX + '" placeholder="学生姓名" aria-label="' + w + ' · 学生姓名" value="' + esc(e.name) + '">' +
    '<input class="rstime" type="time" step="600" aria-label="' + w + ' · 平时的讲解时刻（可空着）" value="' + esc(e.time) + '">' +
    '<input class="rscount" inputmode="numeric" maxlength="' + ROSTER_COUNT_MAX + '" placeholder="题数" aria-label="' + w + ' · 平时的题目数量" value="' + esc(e.count) + '">' +
    '<button type="button" class="rsdel" aria-label="从' + w + '去掉' + (e.name ? '：' + esc(e.name) : '这一位') + '" title="去掉">✕</button></li>';
}

function drawRoster(r) {
  let h = '';
  ROSTER_WDAYS.forEach((wd, i) => {
    h += '<section class="rsday" data-wd="' + wd + '" aria-labelledby="rsh-' + wd + '"><h3 class="rshd" id="rsh-' + wd + '">' + ROSTER_WNAMES[i] +
      ' <span class="rscnt"></span></h3><ul class="rslist">' + r[wd].map((e) => rosterEntryHtml(wd, e)).join('') + '</ul>' +
      '<button type="button" class="zbtn rsadd" data-wd="' + wd + '">＋ ' + ROSTER_WNAMES[i] + '加一位</button></section>';
  });
  $rsDays.innerHTML = h;
  ROSTER_WDAYS.forEach(countRosterDay);
}

function rosterSection(wd) {
  return $rsDays.querySelector('.rsday[data-wd="' + wd + '"]');
}

function countRosterDay(wd) {
  const sec = rosterSection(wd);
  const n = [...sec.querySelectorAll('.rsname')].filter((x) => x.value.trim()).length;
  sec.querySelector('.rscnt').textContent = n ? n + ' 人' : '没人';
}

// The roster as typed; blank names are left out.
function typedRoster() {
  const r = {};
  for (const wd of ROSTER_WDAYS) {
    r[wd] = [...rosterSection(wd).querySelectorAll('.rsit')].map((li) => ({
      name: li.querySelector('.rsname').value.trim(),
      time: li.querySelector('.rstime').value,
      count: li.querySelector('.rscount').value.trim(),
    })).filter((e) => e.name);
  }
  return r;
}

function addRosterEntry(wd, e, focus) {
  const ul = rosterSection(wd).querySelector('.rslist');
  ul.insertAdjacentHTML('beforeend', rosterEntryHtml(wd, e || { name: '', time: '', count: '' }));
  countRosterDay(wd);
  if (focus) ul.lastElementChild.querySelector('.rsname').focus();
}

function openRoster() {
  rosterFrom = document.activeElement;
  drawRoster(normRoster(state.settings && state.settings.roster));
  const wd = ROSTER_WDAYS[rosterWday(state.current)];
  const named = dayList().filter((it) => it.name.trim()).length;
  $rsFromDay.hidden = !named;
  $rsFromDay.dataset.wd = wd;
  $rsFromDay.textContent = '📋 把 ' + state.current + ' 的 ' + named + ' 位学生加进' + ROSTER_WNAMES[ROSTER_WDAYS.indexOf(wd)];
  $rsMsg.textContent = '';
  $rosterBox.classList.add('show');
  $rosterBox.querySelector('.rsname, .rsadd').focus({ preventScroll: true });
}

function closeRoster(keep) {
  if (!$rosterBox.classList.contains('show')) return;
  if (keep) {
    const r = typedRoster();
    for (let i = 0; i < ROSTER_WDAYS.length; i++) {
      const seen = new Set();
      for (const e of r[ROSTER_WDAYS[i]]) {
        if (seen.has(e.name)) return rosterSays('「' + e.name + '」在' + ROSTER_WNAMES[i] + '写了两次，删掉一个再保存吧', ROSTER_WDAYS[i], e.name);
        seen.add(e.name);
      }
      if (r[ROSTER_WDAYS[i]].length > ROSTER_PER_DAY) return rosterSays(ROSTER_WNAMES[i] + '最多排 ' + ROSTER_PER_DAY + ' 位学生', ROSTER_WDAYS[i]);
    }
    const next = normRoster(r);
    const empty = rosterSize(next) === 0;
    const settings = Object.assign({}, state.settings);
    if (empty) delete settings.roster;
    else settings.roster = next;
    if (utf8Bytes(JSON.stringify(settings)) > LIMITS.settingsBytes) {
      return rosterSays('每周固定写得太多了，存不下（设置最多 ' + Math.floor(LIMITS.settingsBytes / 1024) + ' KB），删掉一些再保存吧');
    }
    const had = JSON.stringify(normRoster(state.settings && state.settings.roster));
    if (had !== JSON.stringify(next)) {
      state.settings = settings;
      saveDays();
      toast(empty ? '🗓 每周固定已清空' : '🗓 每周固定已保存，共 ' + rosterSize(next) + ' 人次');
    }
  }
  $rosterBox.classList.remove('show');
  $rsDays.textContent = '';
  const back = rosterFrom && rosterFrom.isConnected && rosterFrom !== document.body ? rosterFrom : $('rosterBtn');
  rosterFrom = null;
  back.focus({ preventScroll: true });
  return undefined;
}

// A refusal in the dialog, which stays open; the focus goes to the entry it is about.
function rosterSays(msg, wd, name) {
  $rsMsg.textContent = msg;
  const sec = wd && rosterSection(wd);
  const at = sec && ([...sec.querySelectorAll('.rsname')].filter((x) => x.value.trim() === name).pop() || sec.querySelector('.rsadd'));
  if (at) at.focus();
}

$('rosterBtn').addEventListener('click', openRoster);
$rosterBox.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b) return;
  if (b.dataset.r) {
    closeRoster(b.dataset.r === 'save');
    return;
  }
  if (b === $rsFromDay) {
    const wd = b.dataset.wd;
    const have = new Set(typedRoster()[wd].map((x) => x.name));
    for (const it of dayList()) {
      const name = it.name.trim().slice(0, ROSTER_NAME_MAX);
      if (!name || have.has(name)) continue;
      have.add(name);
      addRosterEntry(wd, { name, time: timeRank(it.time) === 0 ? it.time : '', count: it.count.length > ROSTER_COUNT_MAX ? '' : it.count.trim() });
    }
    rosterSection(wd).querySelector('.rsadd').focus();
    return;
  }
  if (b.classList.contains('rsadd')) {
    addRosterEntry(b.dataset.wd, null, true);
    return;
  }
  if (b.classList.contains('rsdel')) {
    const li = b.closest('.rsit');
    const wd = li.closest('.rsday').dataset.wd;
    const to = li.nextElementSibling || li.previousElementSibling;
    li.remove();
    countRosterDay(wd);
    (to ? to.querySelector('.rsdel') : rosterSection(wd).querySelector('.rsadd')).focus();
  }
});
$rosterBox.addEventListener('input', (e) => {
  const sec = e.target.classList.contains('rsname') && e.target.closest('.rsday');
  if (!sec) return;
  countRosterDay(sec.dataset.wd);
  const del = e.target.closest('.rsit').querySelector('.rsdel');
  const w = ROSTER_WNAMES[ROSTER_WDAYS.indexOf(sec.dataset.wd)];
  del.setAttribute('aria-label', '从' + w + '去掉' + (e.target.value.trim() ? '：' + e.target.value.trim() : '这一位'));
});
// Enter in an entry goes to the next one's name; from the last, it adds one.
$rosterBox.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229 || e.target.tagName !== 'INPUT') return;
  const li = e.target.closest('.rsit');
  if (!li) return;
  e.preventDefault();
  if (li.nextElementSibling) li.nextElementSibling.querySelector('.rsname').focus();
  else addRosterEntry(li.closest('.rsday').dataset.wd, null, true);
});
$rosterBox.addEventListener('mousedown', (e) => {
  if (e.target === $rosterBox) closeRoster(true);
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $rosterBox.classList.contains('show') && topDialog() === $rosterBox) {
    e.preventDefault();
    closeRoster(true);
  }
});
