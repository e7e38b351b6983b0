// The weekly roster ("每周固定") on the page the Linux shell serves, at a laptop's 1366 px and a
// phone's 390 px: the roster filling the next day, the automatic next day and a day opened for the
// first time, its dialog worked by keyboard and scanned by axe-core, the roster in the backup.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { item, open, setup, stateOf, stored } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';
import { rosterRowId } from '../../page/lib/roster.js';

const h = setup();
before(h.before);
after(h.after);

const DAY = '2024-03-04'; // a Monday, and "today" on the test's clock
const SIZES = [['1366 px', { width: 1366, height: 768 }], ['390 px', { width: 390, height: 844 }]];
const at = (days, viewport, settings = {}) => ({
  storage: { 'homework-planner-v5': stateOf(days, DAY, { settings: { autoNext: false, ...settings } }) },
  clock: new Date('2024-03-04T09:00:00'),
  viewport,
  locale: 'zh-CN',
});
const names = (page) => page.$$eval('#lists tr[data-id] [data-f="name"]', (els) => els.map((e) => e.value));
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').classList.contains('show') ? document.querySelector('#toast span').textContent : ''));
const focusIn = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e.id || e.className + (e.closest('.rsday') ? '@' + e.closest('.rsday').dataset.wd : '');
});
const shown = (page, id) => page.evaluate((x) => document.getElementById(x).classList.contains('show'), id);
const view = (it) => [it.name, it.time, it.count, it.note];

// Presses Tab (or Shift+Tab) n times: the focus must stay inside the dialog `id` all the way.
async function tabsStayIn(page, id, n, key = 'Tab') {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate((x) => !!document.activeElement.closest('#' + x), id), true, `${key} ${i + 1} left #${id}`);
  }
}

const ROSTER = {
  tue: [{ name: '小明', time: '16:00', count: '4' }, { name: 'Amy', time: '17:30', count: '2' }],
  wed: [{ name: '小红', time: '', count: '' }],
  sun: [{ name: '周日生', time: '10:00', count: '1' }],
};

for (const [size, viewport] of SIZES) {
  describe(`Weekly roster (${size})`, () => {
    test('"下一天 ›" adds the roster\'s students to the names carried, without doubles, each with the latest plan', async () => {
      const list = [item('a', '小明', { next: '订正第3题', done: true }), item('b', '小红', { next: '背单词' })];
      const { page, context, errors } = await open(h.env.browser, h.env.url, at({ [DAY]: list, '2024-03-05': [] }, viewport, { roster: ROSTER }));
      await page.click('#nextDay');
      const st = await stored(page);
      assert.equal(st.current, '2024-03-05');
      const tue = st.days['2024-03-05'];
      assert.deepEqual(tue.map(view), [
        ['小明', '16:00', '4', '上次计划：订正第3题'],
        ['小红', '待定', '', '上次计划：背单词'],
        ['Amy', '17:30', '2', ''],
      ]);
      assert.equal(tue[2].id, rosterRowId('2024-03-05', 'Amy'), 'the same id on every device');
      assert.deepEqual(await names(page), ['小明', 'Amy', '小红'], 'in display order');
      assert.equal(await page.inputValue('tr[data-id="' + tue[0].id + '"] [data-f="note"]'), '上次计划：订正第3题');
      // a day that has rows takes nothing more
      await page.click('#prevDay');
      await page.click('#nextDay');
      assert.equal((await stored(page)).days['2024-03-05'].length, 3);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('a day from today on opened with no rows is filled and said; a day before today, or with rows, is not', async () => {
      const days = { [DAY]: [item('a', '小红', { next: '默写' })], '2024-03-13': [item('x', '王五')] };
      const { page, context } = await open(h.env.browser, h.env.url, at(days, viewport, { roster: ROSTER }));
      await page.fill('#date', '2024-03-06');
      let st = await stored(page);
      assert.deepEqual(st.days['2024-03-06'].map(view), [['小红', '待定', '', '上次计划：默写']]);
      assert.deepEqual(await names(page), ['小红']);
      assert.equal(await toastText(page), '🗓 按「每周固定」排好了 1 位学生');
      await page.fill('#date', '2024-03-13');
      assert.deepEqual((await stored(page)).days['2024-03-13'].map((it) => it.name), ['王五'], 'a day with rows stays as it is');
      await page.click('#today');
      await page.click('#prevDay'); // Sunday 03-03, before today
      st = await stored(page);
      assert.deepEqual([st.current, st.days['2024-03-03']], ['2024-03-03', []]);
      assert.deepEqual(await names(page), []);
      await context.close();
    });
  });

  describe(`Roster dialog (${size})`, () => {
    test('worked by keyboard: add, type, Enter for the next student, Escape keeps it; Tab stays inside; "取消" drops', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', '小明', { time: '16:10', count: '4' })] }, viewport));
      await page.clock.resume(); // the accessibility scan waits on timers
      await page.focus('#rosterBtn');
      await page.keyboard.press('Enter');
      assert.equal(await shown(page, 'rosterBox'), true);
      await scanPage(page, `roster dialog, empty (${size})`, { include: '#rosterBox' });
      assert.equal(await focusIn(page), 'zbtn rsadd@mon', 'the first control: 周一\'s add');
      await page.keyboard.press('Enter');
      assert.equal(await focusIn(page), 'rsname@mon');
      await page.keyboard.type('小刚');
      await page.keyboard.press('Tab');
      await page.keyboard.type('1720');
      // Tab goes through the time field's own parts (as the browser lays them out), then on
      for (let i = 0; i < 4 && (await focusIn(page)).startsWith('rstime'); i++) await page.keyboard.press('Tab');
      assert.equal(await focusIn(page), 'rscount@mon');
      await page.keyboard.type('3');
      await page.keyboard.press('Enter'); // from the last entry: a new one
      assert.equal(await focusIn(page), 'rsname@mon');
      await page.keyboard.type('Lily');
      assert.equal(await page.textContent('.rsday[data-wd="mon"] .rscnt'), '2 人');
      await tabsStayIn(page, 'rosterBox', 6);
      await tabsStayIn(page, 'rosterBox', 6, 'Shift+Tab');
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'rosterBox'), false);
      assert.equal(await focusIn(page), 'rosterBtn', 'the focus is back where it was');
      assert.deepEqual((await stored(page)).settings.roster.mon, [{ name: '小刚', time: '17:20', count: '3' }, { name: 'Lily', time: '', count: '' }]);

      // again: the day on view's students fill 周一; a name twice is refused in words; "取消" drops
      await page.keyboard.press('Enter');
      await page.click('#rsFromDay');
      assert.deepEqual(await page.$$eval('.rsday[data-wd="mon"] .rsname', (els) => els.map((e) => e.value)), ['小刚', 'Lily', '小明']);
      assert.equal(await page.inputValue('.rsday[data-wd="mon"] .rsit:nth-child(3) .rstime'), '16:10');
      await page.click('.rsday[data-wd="fri"] .rsadd');
      await page.keyboard.type('阿杰');
      await page.keyboard.press('Enter');
      await page.keyboard.type('阿杰');
      await page.click('#rosterBox [data-r="save"]');
      assert.equal(await page.textContent('#rsMsg'), '「阿杰」在周五写了两次，删掉一个再保存吧');
      assert.equal(await shown(page, 'rosterBox'), true, 'it stays open, nothing lost');
      await scanPage(page, `roster dialog, filled, with a refusal (${size})`, { include: '#rosterBox' });
      await page.click('#rosterBox [data-r="cancel"]');
      assert.deepEqual((await stored(page)).settings.roster.fri, []);
      assert.equal((await stored(page)).settings.roster.mon.length, 2);
      await context.close();
    });
  });

}

describe('Roster in the backup and the automatic next day', () => {
  test('the backup carries the roster; a backup\'s roster is cleaned on import', async () => {
    const viewport = SIZES[0][1];
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [] }, viewport, { roster: ROSTER }));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export')]);
    const backup = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.deepEqual(backup.settings.roster, ROSTER);
    const hostile = { days: { [DAY]: [] }, current: DAY, settings: { autoNext: false, roster: { mon: [{ name: '<img src=x onerror=alert(1)>', time: '99:99', count: {} }, 7], tue: 'x', toString: [] } } };
    await page.setInputFiles('#file', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(hostile)) });
    await page.click('#askBox.show [data-a="yes"]'); // an import is asked first
    await page.waitForFunction(() => document.querySelector('#toast span') && document.querySelector('#toast span').textContent === '📥 导入成功');
    const r = (await stored(page)).settings.roster;
    assert.deepEqual(r.mon, [{ name: '<img src=x onerror=alert(1)>', time: '', count: '' }]);
    assert.deepEqual(Object.keys(r), ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']);
    await page.click('#rosterBtn');
    assert.equal(await page.inputValue('.rsday[data-wd="mon"] .rsname'), '<img src=x onerror=alert(1)>', 'shown as text');
    await context.close();
  });

  test('ticking the last row with the switch on creates the next day from the roster too', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', '小明', { next: '复习' })] }, SIZES[0][1], { autoNext: true, roster: ROSTER }));
    await page.click('tr[data-id="a"] [data-f="done"]');
    const st = await stored(page);
    assert.equal(st.current, '2024-03-05');
    assert.deepEqual(st.days['2024-03-05'].map(view), [['小明', '16:00', '4', '上次计划：复习'], ['Amy', '17:30', '2', '']]);
    await context.close();
  });
});
