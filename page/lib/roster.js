// The weekly roster ("每周固定"): for each weekday the students the teacher sees then, with their
// usual time and count, and how a new day is filled from it. Pure, as lib/dates.js.
//
// The roster is settings.roster, so it travels with the account and the backup:
//   { mon: [{ name, time, count }], tue: [...], ..., sun: [...] }
// name: trimmed, not empty, once per weekday; time: "HH:MM" on the 10-minute grid or "" (none);
// count: as typed. It comes from other devices and files too, so it is read through normRoster.

const ROSTER_WDAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];
const ROSTER_WNAMES = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const ROSTER_PER_DAY = 60; // students on one weekday
const ROSTER_NAME_MAX = 40; // characters of a name
const ROSTER_COUNT_MAX = 8; // characters of a count
const ROSTER_TIME = /^([01]\d|2[0-3]):[0-5]0$/; // a time of day on the 10-minute grid
// A new row's note: the student's latest plan from an earlier day.
const PLAN_NOTE = '上次计划：';

// 0 for Monday to 6 for Sunday, on the UTC calendar as addDays.
function rosterWday(day) {
  const p = String(day).split('-');
  const dt = new Date(0);
  dt.setUTCFullYear(+p[0], +p[1] - 1, +p[2]);
  return (dt.getUTCDay() + 6) % 7;
}

// A roster from any value: every weekday present, entries cleaned; what cannot be an entry goes.
function normRoster(v) {
  const src = v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
  const out = {};
  for (const wd of ROSTER_WDAYS) {
    const list = hasOwn(src, wd) && Array.isArray(src[wd]) ? src[wd] : [];
    const seen = new Set();
    const got = [];
    for (const e of list) {
      if (got.length >= ROSTER_PER_DAY) break;
      if (e === null || typeof e !== 'object') continue;
      const name = typeof e.name === 'string' ? e.name.trim() : '';
      if (!name || name.length > ROSTER_NAME_MAX || seen.has(name)) continue;
      seen.add(name);
      const t = typeof e.time === 'string' ? snap(e.time) : '';
      const count = typeof e.count === 'string' || typeof e.count === 'number' ? String(e.count).trim() : '';
      got.push({ name, time: ROSTER_TIME.test(t) ? t : '', count: count.length > ROSTER_COUNT_MAX ? '' : count });
    }
    out[wd] = got;
  }
  return out;
}

function rosterSize(r) {
  return ROSTER_WDAYS.reduce((n, wd) => n + r[wd].length, 0);
}


// Each name's latest plan ("下一步计划", trimmed, not empty) on a day before `before`: a Map
// name -> plan. Rows match by trimmed name, as the cascade of a deletion does; within a day the
// later row counts.
function latestPlans(days, before, names) {
  const want = new Set(names);
  const out = new Map();
  if (!want.size) return out;
  const keys = Object.keys(days).filter((k) => k < before && isDayKey(k)).sort();
  for (let d = keys.length - 1; d >= 0 && out.size < want.size; d--) {
    const list = days[keys[d]];
    if (!Array.isArray(list)) continue;
    for (let i = list.length - 1; i >= 0; i--) {
      const it = list[i];
      if (!it || typeof it !== 'object') continue;
      const name = str(it.name).trim();
      const plan = str(it.next).trim();
      if (plan && want.has(name) && !out.has(name)) out.set(name, plan);
    }
  }
  return out;
}

// djb2 over the UTF-16 code units, in base 36.
function nameHash(s) {
  let h = 5381;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 33) + s.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

// The id of the row the roster gives `name` on `day`: the same on every device, so that two
// devices filling the same day before they sync make one row per student, not two (the merge
// matches rows by id).
function rosterRowId(day, name) {
  return 'wk' + String(day).replace(/-/g, '') + nameHash(name);
}

// The rows of a new day: `carried` (normalised rows, the names "下一天 ›" brings), then the
// roster's students of that weekday not already among them. A carried student the roster also
// holds takes the roster's time and count. Every row without a note gets the student's latest
// plan as its note. `limits` (lib/limits.json): a note is cut to the bytes of a text the service
// keeps, and no roster row is added beyond its rows of a day. Gives { list, added } with the
// number of roster rows.
function fillDay(days, day, carried, roster, limits) {
  const entries = normRoster(roster)[ROSTER_WDAYS[rosterWday(day)]];
  const list = carried.slice();
  const byName = new Map();
  const ids = new Set();
  for (const it of list) {
    const n = it.name.trim();
    if (n && !byName.has(n)) byName.set(n, it);
    ids.add(it.id);
  }
  let added = 0;
  for (const e of entries) {
    const had = byName.get(e.name);
    if (!had && list.length >= limits.itemsPerDay) break;
    if (had) {
      if (e.time && isWait(had.time)) had.time = e.time;
      if (e.count && had.count === '') had.count = e.count;
      continue;
    }
    let id = rosterRowId(day, e.name);
    if (ids.has(id)) id = uid();
    ids.add(id);
    const it = norm({ id, name: e.name, count: e.count, time: e.time || '待定' });
    byName.set(e.name, it);
    list.push(it);
    added++;
  }
  const plans = latestPlans(days, day, [...byName.keys()]);
  for (const it of list) {
    const plan = plans.get(it.name.trim());
    if (plan && !it.note) it.note = fitBytes(PLAN_NOTE + plan, limits.textBytes);
  }
  return { list, added };
}

// @node-only
import { isDayKey } from './dates.js';
import { hasOwn, str, snap, isWait, uid, norm } from './items.js';
import { fitBytes } from './limits.js';
export {
  ROSTER_WDAYS, ROSTER_WNAMES, ROSTER_PER_DAY, ROSTER_NAME_MAX, ROSTER_COUNT_MAX, PLAN_NOTE,
  rosterWday, normRoster, rosterSize, latestPlans, rosterRowId, fillDay,
};
