// A month's figures per week (page/lib/month.js), imported directly from its source.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addMonths, isMonthKey, monthReport, monthWeeks } from '../../page/lib/month.js';

const row = (name, count, done = false) => ({ id: name + count, name, count, time: '待定', done, topics: [], next: '', note: '' });
// [rows, done, exercises, rows without a count, rate] of each week, then of the month
const figs = (f) => [f.rows, f.done, f.ex, f.uncounted, f.rate];
const weeksOf = (r) => r.weeks.map(figs);
const NONE = [0, 0, 0, 0, null];

test('a month is its Monday-to-Sunday weeks; a week across two months keeps only this month\'s days', () => {
  const span = (m) => monthWeeks(m).map((w) => `${w.mon} ${w.from}..${w.to} ${w.days}${w.part ? ' part' : ''}`);
  assert.deepEqual(span('2024-03'), [
    '2024-02-26 2024-03-01..2024-03-03 3 part', '2024-03-04 2024-03-04..2024-03-10 7', '2024-03-11 2024-03-11..2024-03-17 7',
    '2024-03-18 2024-03-18..2024-03-24 7', '2024-03-25 2024-03-25..2024-03-31 7',
  ]);
  // a leap February; a February of exactly four whole weeks; a month over six weeks; a year's turn
  assert.deepEqual(span('2024-02').slice(-1), ['2024-02-26 2024-02-26..2024-02-29 4 part']);
  assert.deepEqual(span('2021-02').map((s) => s.endsWith('part')), [false, false, false, false]);
  assert.equal(span('2023-10').length, 6);
  assert.deepEqual([span('2023-10')[0], span('2023-10')[5]], ['2023-09-25 2023-10-01..2023-10-01 1 part', '2023-10-30 2023-10-30..2023-10-31 2 part']);
  assert.deepEqual(span('2024-12').slice(-1), ['2024-12-30 2024-12-30..2024-12-31 2 part']);
});

test('months step across years and stop where day keys end', () => {
  const rows = [['2024-12', 1, '2025-01'], ['2024-01', -1, '2023-12'], ['2024-03', -14, '2023-01'], ['9999-12', 1, null], ['0000-01', -1, null]];
  for (const [m, n, want] of rows) assert.equal(addMonths(m, n), want, `${m} ${n}`);
  for (const [m, want] of [['2024-03', true], ['2024-13', false], ['2024-00', false], ['2024-3', false], ['abcd-ef', false], [202403, false], [null, false]]) {
    assert.equal(isMonthKey(m), want, String(m));
  }
});

test('the figures per week: empty month, a student absent some weeks, rows without a count, names spaced differently', () => {
  const days = {
    '2024-02-29': [row('小明', '5')], // the same week as March 1st, but February's
    '2024-03-01': [row(' 小明', '3', true), row('Amy', '2')],
    '2024-03-02': [row('小明 ', '', false), row('\u3000小明\t', '一些', true)],
    '2024-03-05': [row('小明', '4', true), row('小 明', '1', true)],
    '2024-03-06': [row('小明', '15', true)],
    '2024-03-20': [row('小明', '2'), row('', '1', true)],
    '2024-04-01': [row('小明', '9')],
  };
  const cases = [
    ['an empty month', {}, '2024-03', '小明', [NONE, NONE, NONE, NONE, NONE], NONE],
    ['every row of a month without any', days, '2024-05', null, [NONE, NONE, NONE, NONE, NONE], NONE],
    // " 小明", "小明 " and "　小明\t" are 小明 (trimmed, as the history matches); "小 明" is another student.
    // Absent in the weeks of 11th and 25th; a count of 15 shows 12 cells; rows without a count count as rows
    ['小明', days, '2024-03', ' 小明 ', [[3, 2, 3, 2, 67], [2, 2, 16, 0, 100], NONE, [1, 0, 2, 0, 0], NONE], [6, 4, 21, 2, 67]],
    ['a name no row has', days, '2024-03', '小红', [NONE, NONE, NONE, NONE, NONE], NONE],
    ['every row', days, '2024-03', null, [[4, 2, 5, 2, 50], [3, 3, 17, 0, 100], NONE, [2, 1, 3, 0, 50], NONE], [9, 6, 25, 2, 67]],
    ['February keeps its 29th', days, '2024-02', '小明', [NONE, NONE, NONE, NONE, [1, 0, 5, 0, 0]], [1, 0, 5, 0, 0]],
  ];
  for (const [what, d, m, who, weeks, total] of cases) {
    const r = monthReport(d, m, who);
    assert.deepEqual([weeksOf(r), figs(r.total)], [weeks, total], what);
  }
  // every student of the month, each with their own weeks; the row without a name last
  const all = monthReport(days, '2024-03', null);
  assert.deepEqual(all.students.map((p) => [p.name, ...figs(p)]), [
    ['小 明', 1, 1, 1, 0, 100], ['小明', 6, 4, 21, 2, 67], ['Amy', 1, 0, 2, 0, 0], ['', 1, 1, 1, 0, 100],
  ].sort((a, b) => (!a[0] - !b[0]) || a[0].localeCompare(b[0], 'zh-CN')));
  assert.deepEqual(weeksOf(all.students.find((p) => p.name === 'Amy')), [[1, 0, 2, 0, 0], NONE, NONE, NONE, NONE]);
  assert.equal(monthReport(days, '2024-03', '　小明').who, '小明');
});

test('data from elsewhere cannot break the figures', () => {
  const days = Object.create(null);
  days['2024-03-04'] = [null, 7, 'x', row('__proto__', '999', true), row('constructor', '-3'), { name: ['小明'], count: { n: 2 }, done: 1 }];
  days['2024-03-05'] = { length: 3, 0: row('小明', '3') }; // not a list: not read
  days['2024-03-06'] = 'not a day';
  const r = monthReport(days, '2024-03', null);
  assert.deepEqual(r.students.map((p) => [p.name, ...figs(p)]).sort(), [
    ['__proto__', 1, 1, 12, 0, 100], ['constructor', 1, 0, 0, 1, 0], ['小明', 1, 1, 0, 1, 100],
  ].sort());
  assert.deepEqual(figs(monthReport(days, '2024-03', '__proto__').total), [1, 1, 12, 0, 100]);
  assert.deepEqual(figs(monthReport(undefined, '2024-03', null).total), NONE);
  // an inherited member of a plain object is no day
  assert.deepEqual(figs(monthReport(Object.create({ '2024-03-04': [row('小明', '1')] }), '2024-03', null).total), NONE);
});
