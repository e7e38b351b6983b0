// Spreadsheets: the dialog `sheetBox` exports a range of days as CSV and imports such a file,
// after a preview of the days and rows it adds or changes, with "撤销" afterwards. The file's
// format and its checks are lib/csv.js.

const $sheetBox = $('sheetBox');
const $shFrom = $('shFrom');
const $shTo = $('shTo');
const $shSays = $('shSays');
const $shMsg = $('shMsg');
const $shFile = $('shFile');
const $shPreview = $('shPreview');
const $shPlan = $('shPlan');
const $shPlanSay = $('shPlanSay');
const SHEET_PLAN_SHOWN = 40; // days listed in the preview; the rest are counted
let sheetFrom = null; // the element that had the focus when the dialog opened
let sheetRows = null; // the rows of the file read, while its preview shows
let lastSheet = null; // { before: [[day, list or undefined]] } of the latest import, for its undo

// The range typed, earlier day first, or null.
function sheetRange() {
  const a = $shFrom.value;
  const b = $shTo.value;
  if (!isDayKey(a) || !isDayKey(b)) return null;
  return a <= b ? [a, b] : [b, a];
}

function sayRange() {
  const r = sheetRange();
  if (!r) {
    $shSays.textContent = '选好开始和结束的日期';
    return;
  }
  const got = sheetOf(state.days, r[0], r[1]);
  $shSays.textContent = got.rows ? '这段日子有 ' + got.days + ' 天、' + got.rows + ' 行排期' : '这段日子还没有排期';
}

function openSheet() {
  sheetFrom = document.activeElement;
  const cur = state.current;
  $shFrom.value = cur.slice(0, 8) + '01';
  $shTo.value = addDays(addDays(cur.slice(0, 8) + '01', 32).slice(0, 8) + '01', -1); // the month's last day
  sayRange();
  showPreview(null);
  $shMsg.textContent = '';
  $sheetBox.classList.add('show');
  $shFrom.focus({ preventScroll: true });
}

function closeSheet() {
  if (!$sheetBox.classList.contains('show')) return;
  $sheetBox.classList.remove('show');
  showPreview(null);
  const back = sheetFrom && sheetFrom.isConnected && sheetFrom !== document.body ? sheetFrom : $('sheetBtn');
  sheetFrom = null;
  back.focus({ preventScroll: true });
}

function exportSheet() {
  const r = sheetRange();
  if (!r) {
    $shMsg.textContent = '开始和结束的日期都要选好';
    $shFrom.focus();
    return;
  }
  const got = sheetOf(state.days, r[0], r[1]);
  if (!got.rows) {
    $shMsg.textContent = r[0] + ' 到 ' + r[1] + ' 还没有排期，没什么可导出的～';
    return;
  }
  const url = URL.createObjectURL(new Blob([got.text], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'Vellora表格_' + r[0] + '_' + r[1] + '.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  $shMsg.textContent = '';
  toast('📊 已导出 ' + got.days + ' 天、' + got.rows + ' 行');
}

// A refusal: said in the dialog (its message is read out), nothing is changed.
function sheetRefused(msg) {
  showPreview(null);
  $shMsg.textContent = '导入不了：' + msg;
}

function readSheetFile(f) {
  if (f.size > CSV_MAX_BYTES) {
    sheetRefused('文件太大了（' + Math.ceil(f.size / 1048576) + ' MB），Vellora 导出的表格不会这么大');
    return Promise.resolve();
  }
  return f.arrayBuffer().then(
    (buf) => {
      let rows;
      try {
        rows = readSheet(sheetText(new Uint8Array(buf)), LIMITS);
        planSheet(state.days, rows, LIMITS);
      } catch (e) {
        if (!(e instanceof SheetError)) throw e;
        sheetRefused(e.message);
        return;
      }
      $shMsg.textContent = '';
      showPreview(rows);
    },
    () => sheetRefused('文件读不出来'),
  );
}

// The preview of importing `rows` (null: none shows).
function showPreview(rows) {
  sheetRows = rows;
  $shPreview.hidden = !rows;
  $shPlan.textContent = '';
  if (!rows) return;
  const plan = planSheet(state.days, rows, LIMITS);
  const fresh = plan.filter((p) => p.fresh).length;
  const added = plan.reduce((n, p) => n + p.added, 0);
  const changed = plan.reduce((n, p) => n + p.changed, 0);
  $shPlanSay.textContent = plan.length
    ? '会新排 ' + fresh + ' 天、改动 ' + (plan.length - fresh) + ' 天：新增 ' + added + ' 行，改动 ' + changed + ' 行。别的行都不动。'
    : '表格里的 ' + rows.length + ' 行和现在的一模一样，不用导入。';
  let h = '';
  for (const p of plan.slice(0, SHEET_PLAN_SHOWN)) {
    h += '<li><b>' + esc(p.day) + ' ' + weekdayOf(p.day) + '</b>' + (p.fresh ? '（新的一天）' : '') + '：' +
      (p.added ? '新增 ' + p.added + ' 行' : '') + (p.added && p.changed ? '，' : '') + (p.changed ? '改动 ' + p.changed + ' 行' : '') + '</li>';
  }
  if (plan.length > SHEET_PLAN_SHOWN) h += '<li>……还有 ' + (plan.length - SHEET_PLAN_SHOWN) + ' 天</li>';
  $shPlan.innerHTML = h;
  const go = $sheetBox.querySelector('[data-sh="go"]');
  go.disabled = !plan.length;
  (plan.length ? go : $sheetBox.querySelector('[data-sh="drop"]')).focus();
}

// Imports the rows of the preview, planned again against the days as they are now.
function importSheet() {
  const rows = sheetRows;
  if (!rows) return;
  let plan;
  try {
    plan = planSheet(state.days, rows, LIMITS);
  } catch (e) {
    if (!(e instanceof SheetError)) throw e;
    sheetRefused(e.message);
    return;
  }
  const before = plan.map((p) => [p.day, hasOwn(state.days, p.day) ? state.days[p.day] : undefined]);
  for (const p of plan) state.days[p.day] = p.list;
  const keys = plan.map((p) => p.day);
  saveDays(...keys);
  lastSheet = { before };
  closeSheet();
  render();
  const added = plan.reduce((n, p) => n + p.added, 0);
  const changed = plan.reduce((n, p) => n + p.changed, 0);
  toast('📥 已从表格导入：' + plan.length + ' 天，新增 ' + added + ' 行，改动 ' + changed + ' 行', [{ label: '撤销', fn: undoSheet }]);
}

// Puts back the days an import changed as they were (a day it made is emptied), once.
function undoSheet() {
  const u = lastSheet;
  if (!u) return;
  lastSheet = null;
  for (const [k, list] of u.before) state.days[k] = list === undefined ? [] : list;
  saveDays(...u.before.map(([k]) => k));
  render();
  toast('↩️ 表格导入已撤销');
}

$('sheetBtn').addEventListener('click', openSheet);
$shFrom.addEventListener('input', sayRange);
$shTo.addEventListener('input', sayRange);
$shFile.addEventListener('change', () => {
  const f = $shFile.files && $shFile.files[0];
  if (!f) return;
  readSheetFile(f).then(() => {
    $shFile.value = '';
  });
});
$sheetBox.addEventListener('click', (e) => {
  const b = e.target.closest('[data-sh]');
  if (!b) return;
  const what = b.dataset.sh;
  if (what === 'close') closeSheet();
  else if (what === 'export') exportSheet();
  else if (what === 'pick') $shFile.click();
  else if (what === 'go') importSheet();
  else if (what === 'drop') {
    showPreview(null);
    $sheetBox.querySelector('[data-sh="pick"]').focus();
  }
});
$sheetBox.addEventListener('mousedown', (e) => {
  if (e.target === $sheetBox) closeSheet();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $sheetBox.classList.contains('show') && topDialog() === $sheetBox) {
    e.preventDefault();
    closeSheet();
  }
});
