// A month per student in the served page: opened from a student's history, its chart and the
// table beside it, every student of the month, the keyboard, print on one A4 page, and the
// accessibility scan. On a laptop-sized and on a phone-sized window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { item, open, setup, stateOf } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';

const h = setup();
before(h.before);
after(h.after);

const WINDOWS = [['laptop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]];
const NOW = new Date('2024-03-06T09:00:00Z'); // a Wednesday in March 2024, whose 1st is a Friday
const at = (viewport, days, current = '2024-03-06') => ({ storage: { 'homework-planner-v5': stateOf(days, current) }, clock: NOW, timezoneId: 'UTC', viewport });
const shown = (page, sel) => page.evaluate((s) => document.querySelector(s).checkVisibility(), sel);
const noSideways = (page) => page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth);
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const tr = a.closest('tr[data-id]');
  return tr ? a.dataset.f + '@' + tr.dataset.id : a.dataset.mk || a.dataset.h || a.className;
});
// the week table: each row's cells as text
const weekTable = (page) => page.$$eval('#month .motbl:not(.mostu .motbl) tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
const pages = (pdf) => (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;

// 小明: two rows in the first (straddling) week, one of them without a count, and one on
// February 29th, the same week but February's; two rows the next week, a count of 15 among them;
// none in the weeks of the 11th and 25th; one undone on the 20th, beside a name with markup.
const days = () => ({
  '2024-02-29': [item('f', '小明', { count: '5' })],
  '2024-03-01': [item('a', ' 小明', { count: '3', done: true })],
  '2024-03-02': [item('b', '小明  ', { count: '' })],
  '2024-03-05': [item('c', '小明', { count: '4', done: true }), item('x', '<b>x</b>', { count: '1', done: true })],
  '2024-03-06': [item('d', '小明', { count: '15', done: true, time: '09:00' }), item('q', 'a"b', { count: '2' })],
  '2024-03-20': [item('e', '小明', { count: '2' })],
});

for (const [size, viewport] of WINDOWS) {
  describe(`A month per student (${size})`, () => {
    test("from a student's history by keyboard: the chart, its table, another month and back with Escape", async () => {
      const { page, context, errors } = await open(h.env.browser, h.env.url, at(viewport, days()));
      await page.focus('tr[data-id="d"] [data-f="next"]');
      await page.keyboard.press('Alt+h');
      // the history's last two buttons: "📊 按月看" before "关闭" (Shift+Tab goes round)
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'month');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#histBox'), await shown(page, '#month'), await shown(page, '#cardWait'), await shown(page, '#stat')], [false, true, false, false]);
      assert.equal(await page.textContent('.mottl'), '📊 小明 · 2024年3月');
      assert.equal(await focused(page), 'mottl');
      assert.equal(await page.textContent('.mosum'), '共 5 次 · 完成 3 次 · 完成率 60% · 📚 21 题（有 1 次没填题目数量，没算进题数）');
      assert.deepEqual(await weekTable(page), [
        ['周（一～日）', '题目数', '作业次数', '完成次数', '完成率'],
        ['3/1–3/3跨月，只算本月 3 天', '3', '2', '1', '50%'],
        ['3/4–3/10', '16', '2', '2', '100%'],
        ['3/11–3/17', '0', '0', '0', '无记录'],
        ['3/18–3/24', '2', '1', '0', '0%'],
        ['3/25–3/31', '0', '0', '0', '无记录'],
        ['本月合计', '21', '5', '3', '60%'],
      ]);
      assert.match(await page.textContent('.monote'), /虚线框是跨月的周，只算本月的日子（如 3\/1–3\/3），其余几天算在相邻的月里/);
      // the chart says the same: a bar per week with rows, as high as its rows, the done part as
      // high as the rows done; the rate above; the straddling week framed
      const chart = await page.evaluate(() => {
        const svg = document.querySelector('#month svg.mochart');
        const hs = (s) => [...svg.querySelectorAll(s)].map((r) => +r.getAttribute('height'));
        return {
          name: svg.getAttribute('role') + ' ' + document.getElementById(svg.getAttribute('aria-labelledby')).textContent,
          rows: hs('.moleft'), done: hs('.modone'), rates: [...svg.querySelectorAll('.morate')].map((t) => t.textContent),
          parts: svg.querySelectorAll('.mopart').length, fits: svg.getBoundingClientRect().right <= document.getElementById('month').getBoundingClientRect().right,
        };
      });
      assert.equal(chart.name, 'img 每周作业次数和完成率的柱状图，文字版见下表');
      assert.deepEqual(chart.rates, ['50%', '100%', '无', '0%', '无']);
      assert.equal(chart.rows.length, 3);
      assert.deepEqual([chart.rows[0], chart.rows[1], chart.rows[2] * 2, chart.done[0] * 2, chart.done[1]], Array(5).fill(chart.rows[0]));
      assert.deepEqual([chart.parts, chart.fits], [1, true]);
      assert.equal(await noSideways(page), true);

      // ‹ 上个月 by keyboard: February, whose last week keeps its 29th
      await page.focus('[data-mk="-1"]');
      await page.keyboard.press('Enter');
      assert.equal(await page.textContent('.mottl'), '📊 小明 · 2024年2月');
      assert.equal(await focused(page), '-1');
      assert.deepEqual((await weekTable(page)).slice(-2), [['2/26–2/29跨月，只算本月 4 天', '5', '1', '0', '0%'], ['本月合计', '5', '1', '0', '0%']]);
      // a month without a row of theirs
      await page.keyboard.press('Enter');
      assert.equal(await page.textContent('.moempty'), '🐣 2024年1月还没有「小明」的记录～换个月份看看，或者在「看谁」里选别的学生。');
      assert.equal(await page.locator('#month svg, #month table').count(), 0);
      await page.focus('[data-mk="0"]');
      await page.keyboard.press('Enter');
      assert.equal(await page.textContent('.mottl'), '📊 小明 · 2024年3月');

      // Escape: back to the day, the focus where Alt+H was pressed
      await page.keyboard.press('Escape');
      assert.deepEqual([await shown(page, '#month'), await shown(page, '#cardWait'), await focused(page)], [false, true, 'next@d']);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('every student of the month; a name opens that student, a week the week view; names stay text', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days()));
      await page.click('tr[data-id="q"] .ava');
      await page.click('#histBox [data-h="month"]');
      assert.equal(await page.textContent('.mottl'), '📊 a"b · 2024年3月');
      await page.focus('#month select');
      await page.selectOption('#month select', '');
      assert.equal(await focused(page), 'who');
      assert.equal(await page.textContent('.mottl'), '📊 全部学生 · 2024年3月');
      assert.equal(await page.textContent('.mosum'), '👥 3 位学生 · 共 7 次 · 完成 4 次 · 完成率 57% · 📚 24 题（有 1 次没填题目数量，没算进题数）');
      // February's row is not March's; every student's weeks as "done/rows"
      const students = await page.$$eval('.mostu tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent).join(' | ')));
      assert.deepEqual(students.sort(), [
        '<b>x</b> | 无 | 1/1 | 无 | 无 | 无 | 1 | 100%',
        'a"b | 无 | 1/1 | 无 | 无 | 无 | 2 | 0%',
        '小明 | 1/2 | 2/2 | 无 | 0/1 | 无 | 21 | 60%',
      ].sort().map((s) => s.replace('a"b | 无 | 1/1', 'a"b | 无 | 0/1')));
      assert.equal(await page.locator('#month b:text-is("x")').count(), 0, 'a name is never markup');
      assert.deepEqual(await page.$$eval('#month select option', (os) => os.map((o) => o.value).sort()), ['', '<b>x</b>', 'a"b', '小明'].sort());
      // the students' table scrolls sideways in its own box, never the page
      assert.equal(await noSideways(page), true);

      await page.focus('.most[data-who="<b>x</b>"]');
      await page.keyboard.press('Enter');
      assert.deepEqual([await page.textContent('.mottl'), await page.inputValue('#month select')], ['📊 <b>x</b> · 2024年3月', '<b>x</b>']);
      // a week of the table opens in the week view
      await page.focus('.mowk[data-wk="2024-03-04"]');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#month'), await shown(page, '#week'), await page.textContent('.wkrange')], [false, true, '2024-03-04 ～ 03-10']);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.day), '2024-03-04');
      await context.close();
    });

    test('follows the days as they change; the week view, the search and a new row close it', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days()));
      await page.click('tr[data-id="d"] .ava');
      await page.click('#histBox [data-h="month"]');
      await page.evaluate(() => {
        const s = window.__vl.getState();
        s.days['2024-03-13'] = [window.__vl.normItem({ id: 'n', name: '小明', count: '2', done: true })];
        window.__vl.save(['2024-03-13']);
        window.__vl.render();
      });
      assert.deepEqual((await weekTable(page))[3], ['3/11–3/17', '2', '1', '1', '100%']);
      for (const sel of ['#weekBtn', '#searchAll', '#add']) {
        if (await shown(page, '#week')) await page.click('#weekBtn');
        if (await shown(page, '#found')) await page.click('#searchAll');
        if (!(await shown(page, '#month'))) {
          await page.click('tr[data-id="d"] .ava');
          await page.click('#histBox [data-h="month"]');
        }
        await page.click(sel);
        assert.equal(await shown(page, '#month'), false, sel);
      }
      assert.equal(await page.locator('#lists tr[data-id]').count(), 3, 'the new row is on the day');
      await context.close();
    });

    test('prints on one A4 page: a six-week month of thirty students', async () => {
      // October 2023 runs over six weeks; thirty students, each on three days a week
      const many = {};
      for (let d = 1; d <= 31; d++) {
        const k = '2023-10-' + String(d).padStart(2, '0');
        many[k] = [];
        for (let s = 0; s < 30; s++) if ((d + s) % 7 < 3) many[k].push(item(k + s, '学生' + (s + 1), { count: String((d + s) % 5), done: (d * s) % 3 > 0 }));
      }
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, many, '2023-10-16'));
      await page.click('#rows tr[data-id] .ava');
      await page.click('#histBox [data-h="month"]');
      await page.selectOption('#month select', '');
      assert.equal(await page.locator('.mostu tbody tr').count(), 30);
      await page.emulateMedia({ media: 'print' });
      const look = await page.evaluate(() => ['#month', '.mochart', '.monav', '.toolbar', '#cardWait', '.top'].map((s) => document.querySelector(s).checkVisibility()));
      assert.deepEqual(look, [true, true, false, false, false, false]);
      // every column prints, the last one too
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('.mostu thead th')].every((th) => th.checkVisibility())), true);
      assert.equal(pages(await page.pdf({ format: 'A4', preferCSSPageSize: true })), 1);
      // the count is real: three times as many students take more than one page
      await page.evaluate(() => {
        const s = window.__vl.getState();
        for (const k of Object.keys(s.days)) {
          const l = s.days[k];
          for (const it of l.slice()) for (const x of ['甲', '乙']) l.push(window.__vl.normItem({ ...it, id: it.id + x, name: it.name + x }));
        }
        window.__vl.render();
      });
      assert.equal(await page.locator('.mostu tbody tr').count(), 90);
      assert.ok(pages(await page.pdf({ format: 'A4', preferCSSPageSize: true })) > 1);
      await context.close();
    });

    test('no serious or critical accessibility violation: one student, every student, an empty month', async () => {
      // on the real clock: axe waits on timers, which a paused clock never runs
      const { clock, ...real } = at(viewport, days());
      const { page, context } = await open(h.env.browser, h.env.url, real);
      await page.click('tr[data-id="d"] .ava');
      await scanPage(page, `history with its month button (${size})`, { include: '#histBox' });
      await page.click('#histBox [data-h="month"]');
      await scanPage(page, `a student's month (${size})`);
      await page.selectOption('#month select', '');
      await scanPage(page, `every student's month (${size})`, { include: '#month' });
      await page.click('[data-mk="1"]');
      await scanPage(page, `an empty month (${size})`, { include: '#month' });
      await context.close();
    });
  });
}
