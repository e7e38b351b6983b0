// A month in figures, per week: the exercises assigned, the rows and the rows done, and the done
// rate, for one student or for every student. Pure, as lib/dates.js.
//
// Weeks run Monday to Sunday, as the week view counts them. A week that straddles two months is
// split between them: each month counts only its own days of that week (a "part" week), so every
// row counts in exactly one month and a month's weeks add up to the month.

// The month "YYYY-MM" of a day key, and whether a text names a month.
const monthOfDay = (k) => String(k).slice(0, 7);

function isMonthKey(m) {
  return typeof m === 'string' && /^\d{4}-\d{2}$/.test(m) && isDayKey(m + '-01');
}

// Month m moved by n months, or null past the years a day key can hold.
function addMonths(m, n) {
  const i = +m.slice(0, 4) * 12 + (+m.slice(5, 7) - 1) + n;
  const out = String(Math.floor(i / 12)).padStart(4, '0') + '-' + pad((i % 12) + 1);
  return i >= 0 && isMonthKey(out) ? out : null;
}

// "2024年3月"
const monthTitle = (m) => +m.slice(0, 4) + '年' + +m.slice(5, 7) + '月';

// "3/4" of a day key.
const shortDay = (k) => +k.slice(5, 7) + '/' + +k.slice(8, 10);

// The Monday of the week of day key k, on the UTC calendar as addDays.
function mondayOfDay(k) {
  const dt = new Date(0);
  dt.setUTCFullYear(+k.slice(0, 4), +k.slice(5, 7) - 1, +k.slice(8, 10));
  return addDays(k, -((dt.getUTCDay() + 6) % 7));
}

// The weeks that touch month m, Monday to Sunday; `from` and `to` are the week's first and last
// day inside m, `days` how many there are, `part` whether the week straddles two months.
function monthWeeks(m) {
  const first = m + '-01';
  let last = m + '-28';
  while (monthOfDay(addDays(last, 1)) === m) last = addDays(last, 1);
  const out = [];
  for (let mon = mondayOfDay(first); mon <= last; mon = addDays(mon, 7)) {
    const sun = addDays(mon, 6);
    const from = mon < first ? first : mon;
    const to = sun > last ? last : sun;
    out.push({ mon, sun, from, to, days: +to.slice(8, 10) - +from.slice(8, 10) + 1, part: from !== mon || to !== sun });
  }
  return out;
}

// Figures of a set of rows: rows, rows done, exercises (the cells each count shows), rows without
// a count, and the done rate in per cent (null without rows).
const noFigures = () => ({ rows: 0, done: 0, ex: 0, uncounted: 0, rate: null });

function countRow(f, it) {
  const n = qn(it.count);
  f.rows++;
  if (it.done) f.done++;
  f.ex += n;
  if (!n) f.uncounted++;
}

const figuresOf = (f) => ({ rows: f.rows, done: f.done, ex: f.ex, uncounted: f.uncounted, rate: f.rate });

function rateOf(f) {
  f.rate = f.rows ? Math.round((f.done / f.rows) * 100) : null;
  return f;
}

// The report of month m over `days` (day key -> list of rows). `students`: every student of the
// month with their own weeks and total, by name (a row without a name is the student "" and comes
// last); rows are one student's when their trimmed names are equal, as a student's history
// matches them. `weeks` and `total` are the figures of the student `who` (a name, trimmed here),
// or of every row when `who` is null.
function monthReport(days, m, who) {
  const weeks = monthWeeks(m);
  const all = weeks.map(noFigures);
  const allTotal = noFigures();
  const people = new Map();
  weeks.forEach((w, wi) => {
    for (let k = w.from; k <= w.to; k = addDays(k, 1)) {
      const list = days && hasOwn(days, k) ? days[k] : null;
      if (!Array.isArray(list)) continue;
      for (const it of list) {
        if (!it || typeof it !== 'object') continue;
        const name = str(it.name).trim();
        let p = people.get(name);
        if (!p) people.set(name, (p = { name, ...noFigures(), weeks: weeks.map(noFigures) }));
        for (const f of [all[wi], allTotal, p, p.weeks[wi]]) countRow(f, it);
      }
    }
  });
  const students = [...people.values()].sort((a, b) => (!a.name - !b.name) || a.name.localeCompare(b.name, 'zh-CN'));
  for (const p of students) {
    rateOf(p);
    p.weeks.forEach(rateOf);
  }
  const name = who == null ? null : str(who).trim();
  const mine = name === null ? null : people.get(name);
  const figs = name === null ? all : mine ? mine.weeks : weeks.map(noFigures);
  return {
    month: m,
    who: name,
    weeks: weeks.map((w, i) => ({ ...w, ...rateOf(figs[i]) })),
    total: rateOf(name === null ? allTotal : mine ? figuresOf(mine) : noFigures()),
    students,
  };
}

// @node-only
import { pad, addDays, isDayKey } from './dates.js';
import { hasOwn, str, qn } from './items.js';
export { monthOfDay, isMonthKey, addMonths, monthTitle, shortDay, mondayOfDay, monthWeeks, monthReport };
