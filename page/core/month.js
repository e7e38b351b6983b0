// A month per student: for each week of a month, the exercises assigned, the rows, the rows done
// and the done rate, of one student or of every student. A chart the page draws itself (SVG) and
// a table that says the same to screen readers and the keyboard; the table's week opens that
// week, a student's name that student's month. Opens from a student's history ("📊 按月看"),
// closes with "回到当天" or Escape, and prints on one A4 page. Figures: lib/month.js.

const $month = $('month');
let monthAt = null; // the month shown, "YYYY-MM"; null: the view is closed
let monthWho = null; // the student shown (a trimmed name), or null: every student
let monthFrom = null; // the element the focus goes back to when the view closes
let monthW = 0; // the chart's width as drawn, in CSS pixels

const monthOpen = () => monthAt !== null;

// The month to show a student first: the month on view when the student has a row in it, else
// the month of their latest row. `rows`: their history, newest first.
function monthFor(rows) {
  const m = monthOfDay(state.current);
  if (!rows.length || rows.some((r) => monthOfDay(r.day) === m)) return m;
  return monthOfDay(rows[0].day);
}

function openMonth(who, m, from) {
  if (weekOpen()) closeWeek(false);
  if (finderOpen()) closeFinder();
  monthAt = isMonthKey(m) ? m : monthOfDay(state.current);
  monthWho = who == null ? null : str(who).trim() || null;
  monthFrom = from || null;
  $month.hidden = false;
  $wrapEl.classList.add('monthOn');
  drawMonth();
  $month.querySelector('.mottl').focus();
}

function closeMonth(back) {
  if (!monthOpen()) return;
  monthAt = null;
  monthWho = null;
  $month.hidden = true;
  $month.textContent = '';
  $wrapEl.classList.remove('monthOn');
  const to = monthFrom;
  monthFrom = null;
  if (!back) return;
  const el = to && to.isConnected && to.checkVisibility() ? to : $lists.querySelector('tr[data-id] [data-f="name"]') || $('add');
  el.focus({ preventScroll: true });
}

// The chart is drawn at the width it is shown, so that its letters keep their size on a phone.
function chartWidth() {
  return Math.round(Math.max(300, Math.min(720, $month.clientWidth - 30)));
}

// Redraws the view, the focus kept on the same control (each carries data-mk).
function drawMonth() {
  const a = document.activeElement;
  const had = a && $month.contains(a) ? a.dataset.mk : null;
  monthW = chartWidth();
  $month.innerHTML = monthHtml(monthReport(state.days, monthAt, monthWho), monthW);
  if (had == null) return;
  const again = [...$month.querySelectorAll('[data-mk]')].find((el) => el.dataset.mk === had);
  if (again) again.focus({ preventScroll: true });
}

// The day view redrew or saved: the month shows the days as they are now.
function monthFollow() {
  if (monthOpen()) drawMonth();
}

const pctText = (f) => (f.rate == null ? '无记录' : f.rate + '%');

function monthHtml(r, W) {
  const who = r.who;
  const names = r.students.map((p) => p.name).filter((n) => n);
  if (who !== null && !names.includes(who)) names.unshift(who);
  const prev = addMonths(r.month, -1);
  const next = addMonths(r.month, 1);
  const nav = (mo, label, on) => '<button type="button" class="btn" data-mo="' + mo + '" data-mk="' + mo + '"' + (on ? '' : ' disabled') + '>' + label + '</button>';
  let h = '<div class="mohd"><h2 class="mottl" tabindex="-1">📊 ' + esc(who === null ? '全部学生' : who) + ' · ' + monthTitle(r.month) + '</h2>' +
    '<div class="monav"><label class="mowho">看谁<select data-mk="who"><option value="">全部学生</option>' +
    names.map((n) => '<option value="' + esc(n) + '"' + (n === who ? ' selected' : '') + '>' + esc(n) + '</option>').join('') + '</select></label>' +
    nav(-1, '‹ 上个月', prev) + nav(0, '这个月', true) + nav(1, '下个月 ›', next) + nav('print', '🖨 打印', true) + nav('close', '回到当天', true) + '</div></div>';
  const t = r.total;
  if (!t.rows) {
    return h + '<p class="moempty">🐣 ' + monthTitle(r.month) + (who === null ? '还没有排期～' : '还没有「' + esc(who) + '」的记录～') +
      '<br>换个月份看看，或者在「看谁」里选别的学生。</p>';
  }
  const people = r.students.length;
  h += '<p class="mosum">' + (who === null ? '👥 <b>' + people + '</b> 位学生 · ' : '') + '共 <b>' + t.rows + '</b> 次 · 完成 <b>' + t.done +
    '</b> 次 · 完成率 <b>' + t.rate + '%</b> · 📚 <b>' + t.ex + '</b> 题' +
    (t.uncounted ? '<span class="mounc">（有 ' + t.uncounted + ' 次没填题目数量，没算进题数）</span>' : '') + '</p>';
  const parts = r.weeks.filter((w) => w.part);
  h += '<figure class="mofig">' + chartSvg(r, W) + '<figcaption class="monote"><span class="mokey done"></span>完成 <span class="mokey left"></span>没完成 · ' +
    '柱子上是完成率，下面是题目数 · 一周按周一到周日算' +
    (parts.length ? '；虚线框是跨月的周，只算本月的日子（如 ' + shortDay(parts[0].from) + '–' + shortDay(parts[0].to) + '），其余几天算在相邻的月里' : '') +
    '</figcaption></figure>';
  h += '<div class="mowrap"><table class="motbl"><caption>每周明细</caption><thead><tr><th scope="col">周（一～日）</th><th scope="col">题目数</th>' +
    '<th scope="col">作业次数</th><th scope="col">完成次数</th><th scope="col">完成率</th></tr></thead><tbody>';
  for (const w of r.weeks) {
    h += '<tr' + (w.rows ? '' : ' class="none"') + '><th scope="row"><button type="button" class="mowk" data-wk="' + w.mon + '" data-mk="wk' + w.mon + '" title="在「📆 一周」里看这周">' +
      shortDay(w.from) + '–' + shortDay(w.to) + '</button>' + (w.part ? '<span class="mopt">跨月，只算本月 ' + w.days + ' 天</span>' : '') + '</th>' +
      '<td>' + w.ex + '</td><td>' + w.rows + '</td><td>' + w.done + '</td><td>' + pctText(w) + '</td></tr>';
  }
  h += '</tbody><tfoot><tr><th scope="row">本月合计</th><td>' + t.ex + '</td><td>' + t.rows + '</td><td>' + t.done + '</td><td>' + pctText(t) + '</td></tr></tfoot></table></div>';
  if (who === null) h += studentsHtml(r);
  return h;
}

// Every student of the month: per week "done/rows", then the month's exercises and done rate.
// Wide on a phone: the table scrolls sideways in its own box, which the keyboard can reach.
function studentsHtml(r) {
  let h = '<div class="mowrap mostu" tabindex="0" role="region" aria-label="每位学生的每周情况"><table class="motbl"><caption>每位学生 · 每周「完成/作业」次数</caption><thead><tr><th scope="col">学生</th>';
  for (const w of r.weeks) h += '<th scope="col">' + shortDay(w.from) + '–' + shortDay(w.to) + '</th>';
  h += '<th scope="col">题目数</th><th scope="col">完成率</th></tr></thead><tbody>';
  for (const p of r.students) {
    h += '<tr><th scope="row">' + (p.name ? '<button type="button" class="most" data-who="' + esc(p.name) + '" data-mk="who:' + esc(p.name) + '" title="只看这位学生">' + esc(p.name) + '</button>' : '<i>没写名字</i>') + '</th>';
    for (const f of p.weeks) h += f.rows ? '<td>' + f.done + '/' + f.rows + '</td>' : '<td class="mono">无</td>';
    h += '<td>' + p.ex + '</td><td>' + pctText(p) + '</td></tr>';
  }
  return h + '</tbody></table></div>';
}

// A step for the axis: 1, 2 or 5 times a power of ten, with at most five steps up to `max`.
function niceStep(max) {
  for (let p = 1; ; p *= 10) for (const s of [1, 2, 5]) if (max / (s * p) <= 5) return s * p;
}

// The chart: per week a bar of its rows with the done part filled, the done rate above it and the
// week's days and exercises below; a week that straddles two months in a dashed frame. Drawn
// W wide with the letters at their own size; a week too narrow for "3/4–3/10" on one line gets
// its first and last day on two.
function chartSvg(r, W) {
  const n = r.weeks.length;
  const L = 34;
  const R = 8;
  const T = 26;
  const slot = (W - L - R) / n;
  const narrow = slot < 84;
  const B = narrow ? 60 : 44;
  const H = 150 + T + B;
  const ph = H - T - B;
  const max = Math.max(1, ...r.weeks.map((w) => w.rows));
  const step = niceStep(max);
  const top = Math.ceil(max / step) * step;
  const f = (v) => Math.round(v * 10) / 10;
  const y = (v) => f(T + ph - (v / top) * ph);
  const bw = f(Math.min(52, slot * 0.56));
  const txt = (cls, x, yy, s, anchor) => '<text class="' + cls + '" x="' + f(x) + '" y="' + f(yy) + '"' + (anchor ? ' text-anchor="' + anchor + '"' : '') + '>' + s + '</text>';
  let g = '';
  for (let v = 0; v <= top; v += step) g += '<line class="mogrid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y(v) + '" y2="' + y(v) + '"/>' + txt('motick', L - 6, y(v) + 4, v, 'end');
  r.weeks.forEach((w, i) => {
    const x0 = L + i * slot;
    const cx = x0 + slot / 2;
    if (w.part) g += '<rect class="mopart" x="' + f(x0 + 3) + '" y="' + (T - 22) + '" width="' + f(slot - 6) + '" height="' + (ph + B + 18) + '" rx="8"/>';
    if (w.rows) {
      g += '<rect class="moleft" x="' + f(cx - bw / 2) + '" y="' + y(w.rows) + '" width="' + bw + '" height="' + f(y(0) - y(w.rows)) + '"/>';
      if (w.done) g += '<rect class="modone" x="' + f(cx - bw / 2) + '" y="' + y(w.done) + '" width="' + bw + '" height="' + f(y(0) - y(w.done)) + '"/>';
    }
    g += txt('morate', cx, y(w.rows) - 7, w.rows ? w.rate + '%' : '无', 'middle');
    const below = y(0) + 16;
    if (narrow) g += txt('moday', cx, below, shortDay(w.from), 'middle') + txt('moday', cx, below + 14, '–' + shortDay(w.to), 'middle');
    else g += txt('moday', cx, below, shortDay(w.from) + '–' + shortDay(w.to), 'middle');
    if (w.rows) g += txt('moex', cx, below + (narrow ? 30 : 16), w.ex + ' 题', 'middle');
  });
  g += '<line class="moaxis" x1="' + L + '" x2="' + (W - R) + '" y1="' + y(0) + '" y2="' + y(0) + '"/>';
  return '<svg class="mochart" viewBox="0 0 ' + W + ' ' + H + '" width="' + W + '" height="' + H + '" role="img" aria-labelledby="moChartT">' +
    '<title id="moChartT">每周作业次数和完成率的柱状图，文字版见下表</title>' + g + '</svg>';
}

$month.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b || b.disabled) return;
  const mo = b.dataset.mo;
  if (mo === 'close') closeMonth(true);
  else if (mo === 'print') window.print();
  else if (mo !== undefined) {
    const m = mo === '0' ? monthOfDay(todayStr()) : addMonths(monthAt, +mo);
    if (m) monthAt = m;
    drawMonth();
  } else if (b.dataset.wk) {
    // that week in the week view, which closes the month
    closeMonth(false);
    openWeek();
    weekOf = b.dataset.wk;
    drawWeek();
    $week.querySelector('.wkgo').focus({ preventScroll: true });
  } else if (b.dataset.who !== undefined) {
    monthWho = b.dataset.who;
    drawMonth();
    $month.querySelector('.mottl').focus();
  }
});

$month.addEventListener('change', (e) => {
  if (e.target.tagName !== 'SELECT') return;
  monthWho = e.target.value || null;
  drawMonth();
});

// From a student's history: that student's month.
$hist.addEventListener('click', (e) => {
  if (!e.target.closest('[data-h="month"]')) return;
  const name = $hist.dataset.name;
  const m = monthFor(histRows);
  const from = histFrom;
  closeHistory(false);
  openMonth(name, m, from);
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !monthOpen() || e.defaultPrevented) return;
  if (document.querySelector('.modal.show')) return; // a dialog closes first
  e.preventDefault();
  closeMonth(true);
});

// The other views and adding a student close the month first (capture phase: before their own
// listeners, which open the view or add the row).
document.addEventListener('click', (e) => {
  if (monthOpen() && e.target.closest && e.target.closest('#add, #weekBtn, #searchAll')) closeMonth(false);
}, true);

// A new width (a turned phone, a resized window) redraws the chart at its size.
let monthSizing = 0;
window.addEventListener('resize', () => {
  if (!monthOpen() || monthSizing) return;
  monthSizing = requestAnimationFrame(() => {
    monthSizing = 0;
    if (monthOpen() && Math.abs(chartWidth() - monthW) > 8) drawMonth();
  });
});
