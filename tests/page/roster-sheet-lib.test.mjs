// The weekly roster's and the spreadsheets' pure logic (page/lib/roster.js, page/lib/csv.js),
// imported from their sources. The page as a whole is tested in roster.test.mjs and sheet.test.mjs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as roster from '../../page/lib/roster.js';
import * as csv from '../../page/lib/csv.js';
import { utf8Bytes } from '../../page/lib/limits.js';
import { item } from './harness.mjs';

const LIMITS = JSON.parse(readFileSync(new URL('../../page/lib/limits.json', import.meta.url), 'utf8'));
const HEAD = '日期,学生姓名,题目数量,题目,讲解时刻,是否完成,下一步计划,备注';

describe('Weekly roster', () => {
  test('a roster from any value keeps only clean entries, once per name, on the seven weekdays', () => {
    const r = roster.normRoster({
      mon: [{ name: ' 小明 ', time: '16:05', count: 5 }, { name: '小明', time: '08:00' }, { name: '' }, null, 'x',
        { name: 'a'.repeat(41) }, { name: '小红', time: '明天', count: '123456789' }, { name: '小刚', time: '25:99x' }],
      tue: 'not a list',
      __proto__: { wed: [{ name: 'inherited' }] },
      extra: [{ name: 'ignored' }],
    });
    assert.deepEqual(Object.keys(r), ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']);
    assert.deepEqual(r.mon, [{ name: '小明', time: '16:10', count: '5' }, { name: '小红', time: '', count: '' }, { name: '小刚', time: '', count: '' }]);
    assert.deepEqual([r.tue, r.wed], [[], []]);
    for (const bad of [null, 'x', [1, 2], 7]) assert.equal(roster.rosterSize(roster.normRoster(bad)), 0);
    const many = roster.normRoster({ fri: Array.from({ length: 70 }, (_, i) => ({ name: 'S' + i })) });
    assert.equal(many.fri.length, roster.ROSTER_PER_DAY);
  });

  test('weekdays by the calendar, whatever the time zone', () => {
    const saved = process.env.TZ;
    try {
      for (const tz of ['UTC', 'Pacific/Kiritimati', 'America/Los_Angeles']) {
        process.env.TZ = tz;
        assert.deepEqual(['2024-03-04', '2024-03-10', '2024-02-29', '2025-01-01'].map(roster.rosterWday), [0, 6, 3, 2], tz);
      }
    } finally {
      process.env.TZ = saved;
    }
  });

  test('a new day: carried names first, then the roster\'s without doubles, each with its latest plan as the note', () => {
    const days = {
      '2024-02-26': [item('o1', '小明', { next: '旧的计划' }), item('o2', '小红', { next: '背单词' })],
      '2024-03-01': [item('p1', ' 小明', { next: '  ' }), item('p2', '小明', { next: '订正第3题' })],
      '2024-03-11': [item('f1', '小红', { next: '以后的计划不算' })],
    };
    const r = { mon: [{ name: '小明', time: '16:00', count: '4' }, { name: '小红', time: '', count: '' }, { name: 'Amy', time: '17:30', count: '2' }] };
    const carried = [item('c1', '小明', { time: '待定' }), item('c2', '', { time: '待定' })];
    const got = roster.fillDay(days, '2024-03-04', carried, r, LIMITS);
    assert.equal(got.added, 2);
    assert.deepEqual(got.list.map((it) => [it.id, it.name, it.time, it.count, it.note]), [
      ['c1', '小明', '16:00', '4', '上次计划：订正第3题'],
      ['c2', '', '待定', '', ''],
      [roster.rosterRowId('2024-03-04', '小红'), '小红', '待定', '', '上次计划：背单词'],
      [roster.rosterRowId('2024-03-04', 'Amy'), 'Amy', '17:30', '2', ''],
    ]);
    assert.deepEqual(Object.keys(got.list[2]), ['id', 'name', 'count', 'time', 'done', 'topics', 'next', 'note']);
    // another weekday has none; the same day on another device gives the same ids
    assert.equal(roster.fillDay(days, '2024-03-05', [], r, LIMITS).list.length, 0);
    assert.deepEqual(roster.fillDay(days, '2024-03-04', [], r, LIMITS).list.map((it) => it.id), [
      roster.rosterRowId('2024-03-04', '小明'), roster.rosterRowId('2024-03-04', '小红'), roster.rosterRowId('2024-03-04', 'Amy')]);
  });

  test('a plan near the service\'s limit is cut whole characters short of it', () => {
    const days = { '2024-03-01': [item('a', '小明', { next: '长'.repeat(7000) })] };
    const note = roster.fillDay(days, '2024-03-04', [], { mon: [{ name: '小明' }] }, LIMITS).list[0].note;
    assert.ok(utf8Bytes(note) <= LIMITS.textBytes && utf8Bytes(note) > LIMITS.textBytes - 3);
    assert.ok(note.startsWith('上次计划：长') && note.endsWith('长'));
    const full = Array.from({ length: LIMITS.itemsPerDay - 1 }, (_, i) => item('i' + i, 'S' + i));
    assert.equal(roster.fillDay({}, '2024-03-04', full, { mon: [{ name: 'S1' }, { name: 'A' }, { name: 'B' }] }, LIMITS).list.length, LIMITS.itemsPerDay);
  });
});

describe('CSV', () => {
  const days = {
    '2024-03-04': [
      item('a', '小明', { count: '3', topics: ['P12', '', 'P14,第2问'], time: '16:10', done: true, next: '=1+1', note: '说 "好"\n第二行' }),
      item('b', '-3', { count: '-3', time: '08:00', next: '@home', note: "'=x" }),
    ],
    '2024-03-05': [item('c', ' Amy ', { time: '待定', note: '\t+tab' })],
    '2024-03-09': [item('d', '出界', { time: '' })],
  };

  test('export: BOM, CR LF, a Chinese header, rows in display order, formulas kept as text', () => {
    const got = csv.sheetOf(days, '2024-03-04', '2024-03-05');
    assert.deepEqual([got.days, got.rows], [2, 3]);
    assert.ok(got.text.startsWith('\uFEFF' + HEAD + '\r\n'));
    assert.deepEqual(got.text.slice(1).split('\r\n').slice(1), [
      "2024-03-04,'-3,'-3,,08:00,否,'@home,''=x",
      '2024-03-04,小明,3,"P12\n\nP14,第2问",16:10,是,\'=1+1,"说 ""好""\n第二行"',
      "2024-03-05,\" Amy \",,,待定,否,,'\t+tab",
      '',
    ]);
  });

  test('a round trip through the reader gives back every text exactly', () => {
    const rows = csv.readSheet(csv.sheetOf(days, '2024-03-01', '2024-03-31').text, LIMITS);
    const want = Object.entries(days).flatMap(([day, list]) => list.slice().sort((x, y) => (x.time === '' ? 1 : y.time === '' ? -1 : x.time < y.time ? -1 : 1))
      .map((it) => ({ day, name: it.name, count: it.count, topics: it.topics.filter((t, i, a) => a.slice(i).some(Boolean)), time: it.time, done: it.done, next: it.next, note: it.note })));
    assert.deepEqual(rows.map(({ line, ...r }) => r), want);
    assert.deepEqual(rows.map((r) => r.line), [2, 3, 4, 5], 'a cell with line breaks is one line of the sheet');
  });

  test('what spreadsheets write back is read: no BOM, LF or CR, GB18030, other date and time forms, extra empty cells', () => {
    const text = HEAD + ',,\n2024/3/4,小明,2,"a\r\nb",8:10:00,1,,,\r2024年3月5日,小红,,,,,,\n\n';
    const rows = csv.readSheet(text, LIMITS);
    assert.deepEqual(rows.map((r) => [r.line, r.day, r.topics, r.time, r.done]), [[2, '2024-03-04', ['a', 'b'], '08:10', true], [3, '2024-03-05', [], '', false]]);
    const gbk = Uint8Array.from([0xc8, 0xd5, 0xc6, 0xda]); // 日期 in GB18030
    assert.equal(csv.sheetText(gbk), '日期');
    assert.equal(csv.sheetText(new TextEncoder().encode('\uFEFF日期')), '日期');
  });

  test('a hostile or broken file is refused, naming the line', () => {
    const long = 'x'.repeat(LIMITS.textBytes + 1);
    const cases = [
      ['', /^第 1 行：不是 Vellora 导出的表格/],
      ['name,count\n', /^第 1 行：不是 Vellora 导出的表格/],
      ['{"days":{"2024-03-04":[]}}', /^第 1 行：不是 Vellora 导出的表格/],
      [HEAD + '\n', /没有一行学生/],
      [HEAD + '\n2024-03-04,小明,1,"a,否,,\n', /^第 2 行：有个引号 " 没有配对/],
      [HEAD + '\n2024-03-04,小明,1,"a"b,,否,,\n', /^第 2 行：引号 " 包住的一格后面还跟着别的字/],
      [HEAD + '\n2024-03-04,小"明,1,,,否,,\n', /^第 2 行：格子中间出现了引号/],
      [HEAD + '\n2024-03-04,小明,1,,,否,,\n"2024-03-05",\n', /^第 3 行：只有 2 格，要 8 格/],
      [HEAD + '\n2024-03-04,小明,1,,,否,,,x\n', /^第 2 行：多出了 1 格/],
      [HEAD + '\n2024-02-30,小明,,,,否,,\n', /^第 2 行：日期「2024-02-30」不对/],
      [HEAD + '\n\n"a\nb",小明,,,,否,,\n', /^第 3 行：日期「a\nb」不对/],
      [HEAD + '\n2024-03-04,小明,,,24:00,否,,\n', /^第 2 行：讲解时刻「24:00」看不懂/],
      [HEAD + '\n2024-03-04,小明,,,,也许,,\n', /^第 2 行：是否完成「也许」看不懂/],
      [HEAD + '\n2024-03-04,小明,1,"a\nb",,否,,\n', /^第 2 行：写了 2 道题目，比题目数量「1」能装下的 1 格多/],
      [HEAD + '\n2024-03-04,小明,,,,否,,' + long + '\n', /^第 2 行：「备注」太长了（超过 20000 字节/],
      [HEAD + '\n2024-03-04,' + long + ',,,,否,,\n', /^第 2 行：「学生姓名」太长了/],
    ];
    for (const [text, want] of cases) assert.throws(() => csv.readSheet(text, LIMITS), (e) => e instanceof csv.SheetError && want.test(e.message), JSON.stringify(text.slice(0, 80)));
  });

  test('the plan: same names are changed in place, new ones added, the rest untouched; a day beyond the limit is refused', () => {
    const now = {
      '2024-03-04': [item('a', '小明', { count: '1' }), item('b', '小明 '), item('c', '小红', { note: '留着' })],
      '2024-03-06': [],
    };
    const sheet = HEAD + '\n2024-03-04,小明,1,,待定,否,,\n2024-03-04, 小明,2,"x\ny",09:00,是,,\n2024-03-04,小明,,,待定,否,,\n2024-03-06,Amy,,,,否,,\n';
    const plan = csv.planSheet(now, csv.readSheet(sheet, LIMITS), LIMITS);
    assert.deepEqual(plan.map(({ list, ...p }) => p), [
      { day: '2024-03-04', fresh: false, added: 1, changed: 1, same: 1 },
      { day: '2024-03-06', fresh: true, added: 1, changed: 0, same: 0 },
    ]);
    const l = plan[0].list;
    assert.deepEqual(l.slice(0, 3), [now['2024-03-04'][0], item('b', '小明 ', { count: '2', topics: ['x', 'y'], time: '09:00', done: true }), now['2024-03-04'][2]]);
    assert.ok(l[3].id && l[3].name === '小明');
    assert.deepEqual(now['2024-03-04'].map((it) => it.id), ['a', 'b', 'c'], 'the days themselves are not touched');
    const full = { '2024-03-04': Array.from({ length: LIMITS.itemsPerDay }, (_, i) => item('i' + i, 'S' + i)) };
    assert.throws(() => csv.planSheet(full, csv.readSheet(HEAD + '\n2024-03-04,新来的,,,,否,,\n', LIMITS), LIMITS), /2024-03-04 这一天导入后会有 2001 行/);
  });
});
