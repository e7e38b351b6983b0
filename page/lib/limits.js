// The limits of a teacher's data that the account service enforces too, applied where the page
// takes data in: a text being typed, a row added, an imported file. Pure: the numbers come from
// lib/limits.json (core/limits.js inlines them into the page; node's tests read the file).

// The service refuses an item id longer than this many bytes; ids are the page's own business, so
// an imported row with a longer one gets a new id instead of being refused.
const ID_BYTES = 64;

// Bytes of a text in UTF-8, as the service counts them.
function utf8Bytes(s) {
  const t = String(s);
  let n = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < t.length && (t.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// Whether `s` may hold more than `max` bytes: cheap for the short texts of every keystroke (no
// UTF-16 unit takes more than three bytes).
const mayExceed = (s, max) => s.length * 3 > max && utf8Bytes(s) > max;

// The longest start of `s` within `max` bytes, never splitting a character.
function fitBytes(s, max) {
  const t = String(s);
  let n = 0;
  let i = 0;
  while (i < t.length) {
    const c = t.charCodeAt(i);
    const pair = c >= 0xd800 && c < 0xdc00 && i + 1 < t.length && (t.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    const b = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    if (n + b > max) break;
    n += b;
    i += pair ? 2 : 1;
  }
  return t.slice(0, i);
}

const isHigh = (c) => c >= 0xd800 && c < 0xdc00;
const isLow = (c) => c >= 0xdc00 && c < 0xe000;

// A field went from `old` to `now`, which is over `max` bytes: what it may hold instead. The
// inserted part (between what both share at the start and at the end) is cut to the room left;
// { value, caret } with the caret after what was kept of it. When even the rest is over the limit
// (an older text, longer than the limit, being lengthened), the field keeps `old`.
function clipInsert(old, now, max) {
  const a = String(old);
  const b = String(now);
  let pre = 0;
  const most = Math.min(a.length, b.length);
  while (pre < most && a.charCodeAt(pre) === b.charCodeAt(pre)) pre++;
  if (pre > 0 && pre < b.length && isHigh(b.charCodeAt(pre - 1))) pre--;
  let suf = 0;
  while (suf < most - pre && a.charCodeAt(a.length - 1 - suf) === b.charCodeAt(b.length - 1 - suf)) suf++;
  if (suf > 0 && isLow(b.charCodeAt(b.length - suf))) suf--;
  const head = b.slice(0, pre);
  const tail = b.slice(b.length - suf);
  const room = max - utf8Bytes(head) - utf8Bytes(tail);
  if (room < 0) return { value: a, caret: Math.min(pre, a.length) };
  const kept = fitBytes(b.slice(pre, b.length - suf), room);
  return { value: head + kept + tail, caret: head.length + kept.length };
}

const FIELD_WORDS = { name: '姓名', count: '题目数量', time: '讲解时刻', next: '下一步计划', note: '备注' };

// The first thing in planner state `st` (days of normalised rows, settings) over limits `L`, as
// the words that name it for the teacher, or '' when everything is within them. Days are looked at
// in date order, rows in stored order (row numbers count from 1).
function overLimit(st, L) {
  const days = st.days;
  const keys = Object.keys(days).sort();
  if (keys.length > L.daysPerPush) return '备份里有 ' + keys.length + ' 天，超过了最多 ' + L.daysPerPush + ' 天的上限';
  const sb = utf8Bytes(JSON.stringify(st.settings || {}));
  if (sb > L.settingsBytes) return '备份里的设置有 ' + sb + ' 字节，超过了 ' + L.settingsBytes + ' 字节的上限';
  for (const k of keys) {
    const list = days[k];
    if (list.length > L.itemsPerDay) return k + ' 有 ' + list.length + ' 行，从第 ' + (L.itemsPerDay + 1) + ' 行起超过了一天最多 ' + L.itemsPerDay + ' 行的上限';
    for (let i = 0; i < list.length; i++) {
      const it = list[i];
      const who = k + ' 第 ' + (i + 1) + ' 行' + (str(it.name).trim() ? '（' + fitBytes(str(it.name).trim(), 30) + '）' : '');
      const topics = Array.isArray(it.topics) ? it.topics : [];
      if (topics.length > L.topicsPerItem) return who + '有 ' + topics.length + ' 道题，超过了最多 ' + L.topicsPerItem + ' 道的上限';
      const texts = Object.keys(FIELD_WORDS).map((f) => [FIELD_WORDS[f], it[f]]).concat(topics.map((t, j) => ['第' + (j + 1) + '题', t]));
      for (const [what, v] of texts) {
        const n = utf8Bytes(str(v));
        if (n > L.textBytes) return who + '的「' + what + '」有 ' + n + ' 字节，超过了一格最多 ' + L.textBytes + ' 字节（约 ' + Math.floor(L.textBytes / 3) + ' 个汉字）的上限';
      }
    }
  }
  return '';
}

// Gives a new id to every row of `days` whose id the service would refuse (too long) or that an
// earlier row already holds (ids are unique over all days), in place.
function freshIds(days) {
  const seen = new Set();
  for (const k of Object.keys(days).sort()) {
    for (const it of days[k]) {
      if (seen.has(it.id) || utf8Bytes(it.id) > ID_BYTES) it.id = uid();
      seen.add(it.id);
    }
  }
}

// @node-only
import { str, uid } from './items.js';
export { ID_BYTES, utf8Bytes, mayExceed, fitBytes, clipInsert, overLimit, freshIds };
