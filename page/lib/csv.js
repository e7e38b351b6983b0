// Spreadsheets: a range of days written as CSV, and such a file read back. Pure, as lib/dates.js.
//
// The file: UTF-8 with a byte order mark (so that a spreadsheet program reads the Chinese text
// rightly), lines ending in CR LF, a header line, then one line per row in the day's display
// order: date, name, count, exercises (one per line inside the cell), time, done (是/否), next
// step, note. A field with a comma, a quote, a line break or spaces at its ends is quoted.
//
// No cell ever holds a formula: a text that starts with =, +, -, @, a tab or a CR (after any
// apostrophes) gets one apostrophe in front, which a spreadsheet shows as text; reading strips
// that one apostrophe again, so a round trip gives back exactly what was written.
//
// The file read back is hostile: every refusal names the line as a spreadsheet numbers it (the
// header is line 1; a cell holding line breaks still makes one line).

const CSV_HEAD = ['日期', '学生姓名', '题目数量', '题目', '讲解时刻', '是否完成', '下一步计划', '备注'];
const CSV_YES = '是';
const CSV_NO = '否';
const CSV_MAX_BYTES = 8 * 1024 * 1024; // a file larger than this is no export of this planner
const DONE_WORDS = new Map([
  ['是', true], ['否', false], ['', false], ['已完成', true], ['未完成', false], ['完成', true],
  ['1', true], ['0', false], ['true', true], ['false', false], ['yes', true], ['no', false],
  ['✓', true], ['√', true], ['✅', true], ['×', false],
]);
const FORMULA_START = /^'*[=+\-@\t\r]/;

class SheetError extends Error {}
const refuse = (line, what) => {
  throw new SheetError((line ? '第 ' + line + ' 行：' : '') + what);
};

function csvCell(v) {
  let t = str(v);
  if (FORMULA_START.test(t)) t = "'" + t;
  return /[",\r\n]|^\s|\s$/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

// The exercise texts of a row as one cell: those its count shows, empty ones at the end left off.
function topicsCell(it) {
  const t = (Array.isArray(it.topics) ? it.topics : []).slice(0, qn(it.count)).map(str);
  while (t.length && t[t.length - 1] === '') t.pop();
  return t.join('\n');
}

// The CSV of the days from `from` to `to` (day keys, both included): { text, days, rows }.
function sheetOf(days, from, to) {
  const lines = [CSV_HEAD.map(csvCell).join(',')];
  let n = 0;
  let dayCount = 0;
  const keys = Object.keys(days).filter((k) => isDayKey(k) && k >= from && k <= to).sort();
  for (const k of keys) {
    const list = Array.isArray(days[k]) ? days[k] : [];
    if (list.length) dayCount++;
    for (const it of sorted(list)) {
      lines.push([k, it.name, it.count, topicsCell(it), it.time, it.done ? CSV_YES : CSV_NO, it.next, it.note].map(csvCell).join(','));
      n++;
    }
  }
  return { text: '\uFEFF' + lines.join('\r\n') + '\r\n', days: dayCount, rows: n };
}

// The text of a file's bytes: UTF-8 (with or without its byte order mark); failing that,
// GB18030, the encoding a spreadsheet program on a Chinese Windows saves "CSV" in.
function sheetText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    return new TextDecoder('gb18030').decode(bytes);
  }
}

// The records of a CSV text: [{ line, fields }], RFC 4180 with CR LF, LF or CR line ends.
function csvRecords(text) {
  const s = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const out = [];
  let fields = [];
  let field = '';
  let line = 1;
  let i = 0;
  const endRecord = () => {
    fields.push(field);
    out.push({ line, fields });
    fields = [];
    field = '';
    line++;
  };
  while (i < s.length) {
    const c = s[i];
    if (c === '"' && field === '') {
      // a quoted field: up to the quote that is not doubled
      let j = i + 1;
      let val = '';
      for (;;) {
        const q = s.indexOf('"', j);
        if (q < 0) refuse(line, '有个引号 " 没有配对，这一格从这里一直到文件末尾都没结束');
        val += s.slice(j, q);
        if (s[q + 1] === '"') {
          val += '"';
          j = q + 2;
          continue;
        }
        i = q + 1;
        break;
      }
      const after = s[i];
      if (i < s.length && after !== ',' && after !== '\r' && after !== '\n') refuse(line, '引号 " 包住的一格后面还跟着别的字，要么整格加引号，要么都不加');
      field = val; // complete: the separator or line end that follows ends it
      continue;
    }
    if (c === ',') {
      fields.push(field);
      field = '';
      i++;
      continue;
    }
    if (c === '\r' || c === '\n') {
      endRecord();
      i += c === '\r' && s[i + 1] === '\n' ? 2 : 1;
      continue;
    }
    if (c === '"') refuse(line, '格子中间出现了引号 "：带引号的格子要整格用引号包起来，里面的引号写两遍');
    // plain text up to the next separator or line end
    let j = i;
    while (j < s.length && s[j] !== ',' && s[j] !== '\r' && s[j] !== '\n' && s[j] !== '"') j++;
    field += s.slice(i, j);
    i = j;
  }
  if (field !== '' || fields.length) endRecord();
  return out;
}

// A date as a spreadsheet may have rewritten it: 2024-03-04, 2024/3/4, 2024.3.4, 2024年3月4日.
function sheetDay(s) {
  const m = /^(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})日?$/.exec(s.trim());
  if (!m) return '';
  const k = dayKeyOf(+m[1], +m[2], +m[3]);
  return isDayKey(k) ? k : '';
}

// A time as a spreadsheet may have rewritten it: 8:10, 08:10, 08:10:00; or a wait mark, or "".
function sheetTime(s) {
  const t = s.trim();
  if (!t || isWait(t)) return t;
  const m = /^(\d{1,2}):(\d{2})(?::\d{2})?$/.exec(t);
  if (!m || +m[1] > 23 || +m[2] > 59) return null;
  return snap(t);
}

const unprotect = (t) => (/^'+[=+\-@\t\r]/.test(t) ? t.slice(1) : t);

// The rows of a sheet's text, checked against the service's `limits` (lib/limits.json):
// [{ line, day, name, count, topics, time, done, next, note }]. Throws a SheetError whose message
// names the line and what is wrong.
function readSheet(text, limits) {
  // the header first, so that another kind of file is named as such and not by a fault in it
  const first = text.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/, 1)[0];
  const head = first.split(',').map((f) => f.trim().replace(/^"(.*)"$/, '$1'));
  while (head.length > CSV_HEAD.length && head[head.length - 1] === '') head.pop();
  if (head.join(',') !== CSV_HEAD.join(',')) refuse(1, '不是 Vellora 导出的表格，第一行要是「' + CSV_HEAD.join(',') + '」');
  const recs = csvRecords(text);
  const rows = [];
  const days = new Set();
  for (const { line, fields } of recs.slice(1)) {
    if (fields.every((f) => f.trim() === '')) continue; // a blank line
    if (fields.length < CSV_HEAD.length) refuse(line, '只有 ' + fields.length + ' 格，要 ' + CSV_HEAD.length + ' 格（' + CSV_HEAD.join('、') + '）');
    if (fields.slice(CSV_HEAD.length).some((f) => f.trim() !== '')) refuse(line, '多出了 ' + (fields.length - CSV_HEAD.length) + ' 格，只要 ' + CSV_HEAD.length + ' 格');
    const f = fields.slice(0, CSV_HEAD.length).map((x) => unprotect(x).replace(/\r\n?/g, '\n'));
    for (let c = 1; c < f.length; c++) {
      if (utf8Bytes(f[c]) > limits.textBytes) {
        refuse(line, '「' + CSV_HEAD[c] + '」太长了（超过 ' + limits.textBytes + ' 字节，约 ' + Math.floor(limits.textBytes / 3) + ' 个汉字），删短一点再导入吧');
      }
    }
    const day = sheetDay(f[0]);
    if (!day) refuse(line, '日期「' + f[0] + '」不对，要写成 2024-03-04 这样的真实日期');
    const time = sheetTime(f[4]);
    if (time === null) refuse(line, '讲解时刻「' + f[4] + '」看不懂，要写成 08:30、待定、明天、改天，或者空着');
    const dk = f[5].trim().toLowerCase();
    if (!DONE_WORDS.has(dk)) refuse(line, '是否完成「' + f[5] + '」看不懂，写「是」或「否」');
    const topics = f[3] === '' ? [] : f[3].split('\n');
    while (topics.length && topics[topics.length - 1] === '') topics.pop();
    if (topics.length > qn(f[2])) refuse(line, '写了 ' + topics.length + ' 道题目，比题目数量「' + f[2] + '」能装下的 ' + qn(f[2]) + ' 格多，先把数量改大');
    days.add(day);
    if (days.size > limits.daysPerPush) refuse(line, '日子太多了，一次最多导入 ' + limits.daysPerPush + ' 天');
    rows.push({ line, day, name: f[1], count: f[2], topics, time, done: DONE_WORDS.get(dk), next: f[6], note: f[7] });
  }
  if (!rows.length) refuse(0, '表格里除了第一行表头，没有一行学生');
  return rows;
}

// What importing `rows` into `days` does, day by day, in the order the days first appear:
// [{ day, fresh, list, added, changed, same }]. A row of the sheet takes the place of the day's
// row with the same trimmed name (the first of them for the first such line, and so on), else it
// is added at the end; the day's other rows stay as they are. `fresh`: the day has no rows now.
// Days the sheet leaves as they are have no entry. Throws a SheetError when a day would hold more
// rows than the service keeps.
function planSheet(days, rows, limits) {
  const byDay = new Map();
  for (const r of rows) {
    if (!byDay.has(r.day)) byDay.set(r.day, []);
    byDay.get(r.day).push(r);
  }
  const out = [];
  for (const [day, got] of byDay) {
    const cur = hasOwn(days, day) && Array.isArray(days[day]) ? days[day] : [];
    const list = cur.slice();
    const free = new Map(); // trimmed name -> indexes of rows not yet matched, in stored order
    cur.forEach((it, i) => {
      const n = str(it && it.name).trim();
      if (!free.has(n)) free.set(n, []);
      free.get(n).push(i);
    });
    let added = 0;
    let changed = 0;
    let same = 0;
    for (const r of got) {
      const q = free.get(r.name.trim());
      const at = q && q.length ? q.shift() : -1;
      const old = at >= 0 ? cur[at] : null;
      const it = norm({
        id: old ? old.id : '', name: old ? old.name : r.name, count: r.count, time: r.time, done: r.done,
        topics: r.topics, next: r.next, note: r.note,
      });
      if (!old) {
        list.push(it);
        added++;
      } else if (JSON.stringify(it) !== JSON.stringify(norm(old))) {
        list[at] = it;
        changed++;
      } else same++;
    }
    if (list.length > limits.itemsPerDay) refuse(0, day + ' 这一天导入后会有 ' + list.length + ' 行，超过了一天最多的 ' + limits.itemsPerDay + ' 行');
    if (added || changed) out.push({ day, fresh: !cur.length, list, added, changed, same });
  }
  return out;
}

// @node-only
import { dayKeyOf, isDayKey } from './dates.js';
import { str, hasOwn, isWait, snap, qn, norm, sorted } from './items.js';
import { utf8Bytes } from './limits.js';
export { CSV_HEAD, CSV_MAX_BYTES, SheetError, csvCell, sheetOf, sheetText, csvRecords, sheetDay, sheetTime, readSheet, planSheet };
