// The views beside the day in the served page: the week at a glance, printing, search across all
// days and a student's history, bringing the last days' unfinished rows to today, and the
// keyboard (Enter through the cells, Alt+N, Alt+H, Ctrl+Z, the weekday). Each on a laptop-sized
// and on a phone-sized window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { item, open, setup, stateOf, stored } from './harness.mjs';

const h = setup();
before(h.before);
after(h.after);

const WINDOWS = [['laptop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]];
const NOW = new Date('2024-03-06T09:00:00Z'); // a Wednesday
const T = NOW.getTime();
const at = (viewport, days, current, extra = {}) => ({ storage: { 'homework-planner-v5': stateOf(days, current, extra) }, clock: NOW, timezoneId: 'UTC', viewport });
const toastOf = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.classList.contains('show') ? [t.querySelector('span').textContent, ...[...t.querySelectorAll('.tact')].map((b) => b.textContent)] : [];
});
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const tr = a.closest('tr[data-id]');
  return tr ? a.dataset.f + (a.dataset.i || '') + '@' + tr.dataset.id : a.id || a.className;
});
const ids = (st) => Object.fromEntries(Object.entries(st.days).map(([k, l]) => [k, l.map((it) => it.id)]));
const shown = (page, sel) => page.evaluate((s) => document.querySelector(s).checkVisibility(), sel);
const noSideways = (page) => page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth);

for (const [size, viewport] of WINDOWS) {
  describe(`Week at a glance (${size})`, () => {
    const days = () => ({
      '2024-03-03': [item('f', '上周日')],
      '2024-03-04': [item('a', '小明', { time: '09:30' }), item('b', 'Amy', { time: '08:00', done: true })],
      '2024-03-06': [item('c', '小红', { time: '改天' })],
      '2024-03-10': [item('d', '', { done: true, time: '' })],
      '2024-03-11': [item('e', '下周的人')],
    });
    const weekOf = (page) => page.$$eval('.wkday', (els) => els.map((d) => [
      d.dataset.day, d.querySelector('.wkwd').textContent, d.querySelector('.wkcnt').textContent,
      [...d.querySelectorAll('.wkit')].map((li) => {
        // a done row: marked on screen, with words for screen readers
        const tm = li.querySelector('.wktm').textContent;
        const marked = getComputedStyle(li, '::before').content === '"✅" / "（已完成）"';
        return tm + ' ' + li.textContent.slice(tm.length) + (li.classList.contains('done') && marked ? ' ✅' : '');
      }),
    ]));

    test('opens from the toolbar by keyboard, shows Monday to Sunday, a day opens with Enter, Escape closes', async () => {
      const { page, context, errors } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06'));
      await page.focus('#today');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'weekBtn');
      await page.keyboard.press('Enter');
      assert.equal(await page.getAttribute('#weekBtn', 'aria-pressed'), 'true');
      assert.deepEqual([await shown(page, '#week'), await shown(page, '#cardWait'), await shown(page, '#stat')], [true, false, false]);
      assert.equal(await page.textContent('.wkrange'), '2024-03-04 ～ 03-10');
      assert.deepEqual(await weekOf(page), [
        ['2024-03-04', '周一', '待批改 1', ['08:00 Amy ✅', '09:30 小明']],
        ['2024-03-05', '周二', '空着', []],
        ['2024-03-06', '周三', '待批改 1', ['📅 改天 小红']],
        ['2024-03-07', '周四', '空着', []],
        ['2024-03-08', '周五', '空着', []],
        ['2024-03-09', '周六', '空着', []],
        ['2024-03-10', '周日', '全部完成', ['— 未命名 ✅']],
      ]);
      assert.match(await page.locator('.wkit.done').first().ariaSnapshot(), /listitem: （已完成） 08:00\s*Amy/);
      // the day on view has the focus; one column on a phone, seven side by side on a laptop
      assert.equal(await page.evaluate(() => document.activeElement.dataset.day), '2024-03-06');
      const xs = await page.$$eval('.wkday', (els) => new Set(els.map((e) => Math.round(e.getBoundingClientRect().x))).size);
      assert.equal(xs, size === 'phone' ? 1 : 7);
      assert.equal(await noSideways(page), true);

      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.day), '2024-03-05');
      await page.keyboard.press('End');
      await page.keyboard.press('Home');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#week'), await shown(page, '#cardWait')], [false, true]);
      assert.equal(await page.inputValue('#date'), '2024-03-04');
      assert.equal(await focused(page), 'name@a');
      assert.equal((await stored(page)).current, '2024-03-04');

      // the next week, then Escape back to the day with the focus on the toolbar button
      await page.click('#weekBtn');
      await page.click('.wknav >> text=下一周 ›');
      assert.equal(await page.textContent('.wkrange'), '2024-03-11 ～ 03-17');
      assert.deepEqual((await weekOf(page))[0], ['2024-03-11', '周一', '待批改 1', ['⏳ 待定 下周的人']]);
      await page.keyboard.press('Escape');
      assert.deepEqual([await shown(page, '#week'), await focused(page), await page.getAttribute('#weekBtn', 'aria-pressed')], [false, 'weekBtn', 'false']);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('a click on a day opens it; the week follows the day buttons and shows changes', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06'));
      await page.click('#weekBtn');
      await page.click('#prevDay'); // Tuesday: still this week
      assert.equal(await page.getAttribute('.wkgo[aria-current]', 'data-day'), '2024-03-05');
      await page.click('#prevDay');
      await page.click('#prevDay'); // Sunday the 3rd: the week before
      assert.equal(await page.textContent('.wkrange'), '2024-02-26 ～ 03-03');
      await page.click('.wkday[data-day="2024-03-03"] .wkit');
      assert.equal(await page.inputValue('#date'), '2024-03-03');
      assert.equal(await shown(page, '#week'), false);
      // "＋ 新建作业" while the week is open brings the day back with the new row's name focused
      await page.click('#weekBtn');
      await page.click('#add');
      assert.equal(await shown(page, '#week'), false);
      assert.match(await focused(page), /^name@/);
      await context.close();
    });
  });

  describe(`Print (${size})`, () => {
    const row = (i, extra = {}) => item('p' + i, '学生' + i, {
      count: '3', topics: ['分数加法第' + i + '页', '小数', '应用题'], time: '1' + (i % 10) + ':00', next: i % 3 ? '复习错题' : '', note: i % 2 ? '家长签字' : '', ...extra,
    });
    const pages = (pdf) => (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;

    test('prints the day as a clean table: no controls or placeholders, done rows marked, 12 rows on one A4 page', async () => {
      const list = Array.from({ length: 12 }, (_, i) => row(i, { done: i < 4 }));
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, { '2024-03-06': list }, '2024-03-06', { settings: { autoNext: false } }));
      await page.emulateMedia({ media: 'print' });
      const look = await page.evaluate(() => {
        const vis = (s) => [...document.querySelectorAll(s)].some((e) => e.checkVisibility());
        const cs = (s, p) => getComputedStyle(document.querySelector(s), p || null);
        return {
          hidden: ['.toolbar', '#add', 'td.ops', '.hint', '.foot', '.prog', '.fin input', 'td.name .ava'].filter(vis),
          table: [cs('#rows').display, cs('#rows tr').display, cs('#rows td.note').display],
          placeholder: cs('tr[data-id="p0"] [data-f="next"]', '::placeholder').color,
          done: cs('tr[data-id="p1"] .fin label', '::before').content,
          pending: cs('tr[data-id="p5"] .fin label', '::before').content,
          date: document.querySelector('.chip.date').textContent,
        };
      });
      assert.deepEqual(look, {
        hidden: [], table: ['table-row-group', 'table-row', 'table-cell'], placeholder: 'rgba(0, 0, 0, 0)',
        done: '"✔ 完成"', pending: 'none', date: '📅 2024-03-06',
      });
      assert.equal(pages(await page.pdf({ format: 'A4', preferCSSPageSize: true })), 1);
      // the count is real: three times as many rows take more than one page
      await page.evaluate(() => {
        const s = window.__vl.getState();
        const l = s.days[s.current];
        for (let i = 0; i < 24; i++) l.push(window.__vl.normItem({ ...l[i % 12], id: 'x' + i }));
        window.__vl.save([s.current]);
        window.__vl.render();
      });
      assert.ok(pages(await page.pdf({ format: 'A4', preferCSSPageSize: true })) > 1);
      await context.close();
    });

    test('with the week open, the week prints instead of the day', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, { '2024-03-06': [row(1)], '2024-03-04': [row(2, { done: true })] }, '2024-03-06'));
      await page.click('#weekBtn');
      await page.emulateMedia({ media: 'print' });
      assert.deepEqual(await page.evaluate(() => ['#week', '#cardWait', '.wknav', '.toolbar'].map((s) => document.querySelector(s).checkVisibility())), [true, false, false, false]);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.wkit.done'), '::before').content), '"✔" / "（已完成）"');
      assert.equal(pages(await page.pdf({ format: 'A4', preferCSSPageSize: true })), 1);
      await context.close();
    });
  });

  describe(`Across days (${size})`, () => {
    const days = () => ({
      '2023-12-30': [item('d', 'amy', { note: '分数没过' })],
      '2024-03-01': [item('a', 'Amy', { count: '1', topics: ['分数加法'], next: '复习分数', note: '家长说\n周末补课' })],
      '2024-03-04': [item('b', '小明', { count: '2', topics: ['小数', '分数比较'], done: true })],
      '2024-03-06': [item('c', 'Amy', { next: '背单词' }), item('z', '王五')],
    });
    // a done mark is drawn by the style sheet, with words for screen readers
    const results = (page) => page.$$eval('.fdgo', (els) => els.map((b) => [...b.children].map((c) =>
      c.classList.contains('fdok') && getComputedStyle(c, '::before').content === '"✅" / "已完成"' ? '✅已完成' : c.textContent).join(' | ')));

    test('"搜全部日子" looks through names, exercises, next steps and notes of every day; a result opens its day at the row', async () => {
      const { page, context, errors } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06'));
      await page.focus('#search');
      await page.keyboard.type('分数');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'searchAll');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#found'), await shown(page, '#cardWait'), await page.getAttribute('#searchAll', 'aria-pressed')], [true, false, 'true']);
      assert.equal(await page.textContent('#foundSay'), '🔎 找到 3 条');
      assert.deepEqual(await results(page), [
        '2024-03-04 周一 | 小明 | ✅已完成 | 📝 ② 分数比较',
        '2024-03-01 周五 | Amy | 📝 ① 分数加法',
        '2023-12-30 周六 | amy | 💬 分数没过',
      ]);
      assert.match(await page.locator('.fdgo').first().ariaSnapshot(), /button "2024-03-04 周一 小明 已完成 📝 ② 分数比较"/);
      // ignoring case; a name matches by itself
      await page.fill('#search', 'AMY');
      assert.deepEqual((await results(page)).map((r) => r.slice(0, 10)), ['2024-03-06', '2024-03-01', '2023-12-30']);
      await page.fill('#search', 'nobody');
      assert.equal(await page.textContent('#foundSay'), '哪天都没找到「nobody」～');
      await page.fill('#search', '单词');
      assert.equal(await noSideways(page), true);
      await page.focus('.fdgo');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#found'), await page.inputValue('#search'), await page.inputValue('#date'), await focused(page)], [false, '', '2024-03-06', 'name@c']);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('a changed day is searched as it is now: an edit, and a day replaced without a save', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06'));
      await page.fill('#search', '分数');
      await page.click('#searchAll');
      assert.equal(await page.textContent('#foundSay'), '🔎 找到 3 条');
      // typed while the results show: the day is filtered by it once they close
      await page.fill('#search', 'Amy');
      await page.click('#searchAll'); // off: back to the day
      assert.deepEqual(await page.$$eval('#lists tr[data-id] [data-f="name"]', (els) => els.map((e) => e.value)), ['Amy']);
      await page.fill('#search', '');
      await page.fill('tr[data-id="z"] [data-f="next"]', '分数练习');
      await page.fill('#search', '分数');
      await page.click('#searchAll');
      assert.deepEqual((await results(page))[0], '2024-03-06 周三 | 王五 | 🌱 分数练习');
      await page.evaluate(() => {
        const s = window.__vl.getState();
        s.days['2024-03-01'] = [window.__vl.normItem({ id: 'n', name: '新来的', note: '分数不错' })];
        window.__vl.render();
      });
      assert.deepEqual((await results(page)).map((r) => r.split(' | ')[1]), ['王五', '小明', '新来的', 'amy']);
      // a name longer once lowercased ('İ' becomes two characters): the match is still its row's
      await page.evaluate(() => {
        const s = window.__vl.getState();
        s.days['2024-03-02'] = [window.__vl.normItem({ id: 'i', name: 'İİİİ', note: '备注ab' }), window.__vl.normItem({ id: 'j', name: 'Bo' })];
        window.__vl.render();
      });
      await page.fill('#search', 'ab');
      assert.deepEqual((await results(page)).map((r) => r.split(' | ')[1]), ['İİİİ']);
      await context.close();
    });

    test("a student's history: from the avatar, with Alt+H, and from a result; a date opens that day", async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06'));
      const hist = () => page.evaluate(() => ({
        title: document.getElementById('histTitle').textContent,
        sub: document.getElementById('histSub').textContent,
        items: [...document.querySelectorAll('.hsit')].map((li) => [...li.querySelectorAll('.hsln > *, .hsf')].map((e) => e.textContent)),
      }));
      await page.click('tr[data-id="c"] .ava');
      assert.equal(await shown(page, '#histBox'), true);
      assert.deepEqual(await hist(page), {
        title: '📜 Amy · 历次记录',
        sub: '共 2 次 · 完成 0 次 · 最近的在上面',
        items: [
          ['2024-03-06 周三', '⏳ 没完成', '🌱 背单词'],
          ['2024-03-01 周五', '⏳ 没完成', '📚 1 题', '📝 分数加法', '🌱 复习分数', '💬 家长说\n周末补课'],
        ],
      });
      assert.equal(await focused(page), 'hsgo');
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, '#histBox'), false);

      // keyboard only: Alt+H in the row, Tab to the older day, Enter opens it at the row
      await page.focus('tr[data-id="c"] [data-f="next"]');
      await page.keyboard.press('Alt+h');
      assert.equal(await shown(page, '#histBox'), true);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      assert.deepEqual([await shown(page, '#histBox'), await page.inputValue('#date'), await focused(page)], [false, '2024-03-01', 'name@a']);

      // from the search results
      await page.fill('#search', '小数');
      await page.click('#searchAll');
      await page.click('.fdhist');
      assert.deepEqual((await hist(page)).title, '📜 小明 · 历次记录');
      assert.deepEqual((await hist(page)).items, [['2024-03-04 周一', '✅ 已完成', '📚 2 题', '📝 小数、分数比较']]);
      await page.click('#histBox [data-h="close"]');
      assert.equal(await focused(page), 'fdhist');
      await context.close();
    });
    test('a long history draws 100 entries, the rest on request; Alt+N from the results adds on the day', async () => {
      const many = {};
      for (let d = 0; d < 130; d++) {
        const k = new Date(Date.UTC(2023, 9, 1) + d * 86400000).toISOString().slice(0, 10);
        many[k] = [item('m' + d, '小明', { done: d % 2 === 0 })];
      }
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, many, '2024-02-07'));
      await page.focus('tr[data-id="m129"] [data-f="name"]');
      await page.keyboard.press('Alt+h');
      assert.equal(await page.textContent('#histSub'), '共 130 次 · 完成 65 次 · 最近的在上面');
      assert.equal(await page.locator('.hsit').count(), 100);
      await page.focus('[data-h="more"]');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('.hsit').count(), 130);
      assert.equal(await page.locator('[data-h="more"]').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '2023-10-30 周一', 'the first entry drawn');
      await page.keyboard.press('Escape');

      await page.fill('#search', '小明');
      await page.click('#searchAll');
      assert.equal(await page.textContent('#foundSay'), '🔎 找到 130 条，先列最近的 100 条');
      await page.keyboard.press('Alt+n');
      assert.deepEqual([await shown(page, '#found'), await shown(page, '#cardWait'), await page.inputValue('#search')], [false, true, '']);
      assert.equal(await page.locator('#rows tr[data-id]').count(), 2);
      assert.match(await focused(page), /^name@/);
      await context.close();
    });
  });

  describe(`The last days' unfinished rows (${size})`, () => {
    const days = () => ({
      '2024-02-27': [item('o', '太早了')], // eight days back: not offered
      '2024-02-28': [item('p', '小王', { time: '改天' })],
      '2024-03-05': [item('q', '小明', { time: '09:00' }), item('r', 'Amy', { done: true }), item('s', '  '), item('t', '小红', { count: '2', topics: ['a', 'b'], note: 'n' })],
      '2024-03-06': [item('u', '今天的')],
      '2024-03-07': [item('v', '明天的')],
    });

    test('on today a quiet line moves them here in one action; Ctrl+Z (the toast\'s 撤销) puts them back once', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-06', { rev: { '2024-03-06': T + 99999 } }));
      assert.equal(await page.textContent('#carryTxt'), '🧺 前 7 天还有 3 条没批完');
      await page.focus('#carryGo');
      await page.keyboard.press('Enter');
      let st = await stored(page);
      const today = st.days['2024-03-06'];
      assert.deepEqual(today.map((it) => [it.name, it.time, it.done, it.topics, it.note]), [
        ['今天的', '待定', false, [], ''], ['小王', '待定', false, [], ''], ['小明', '09:00', false, [], ''], ['小红', '待定', false, ['a', 'b'], 'n'],
      ]);
      assert.ok(today.slice(1).every((it) => /^[0-9a-z]{9,}$/.test(it.id) && !'pqt'.includes(it.id)), 'new ids');
      assert.deepEqual(ids(st), { ...ids({ days: days() }), '2024-02-28': [], '2024-03-05': ['r', 's'], '2024-03-06': today.map((it) => it.id) });
      assert.deepEqual(st.rev, { '2024-03-06': T + 99999, '2024-02-28': T, '2024-03-05': T });
      assert.deepEqual(await toastOf(page), ['📥 已把 3 条挪到今天', '撤销']);
      assert.equal(await shown(page, '#carry'), false);

      await page.clock.runFor(1000);
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await page.keyboard.press('Control+z');
      st = await stored(page);
      assert.deepEqual(st.days['2024-03-05'].map((it) => it.name), ['小明', 'Amy', '  ', '小红']);
      assert.deepEqual(st.days['2024-02-28'].map((it) => [it.name, it.time]), [['小王', '待定']]);
      assert.deepEqual(ids(st)['2024-03-06'], ['u']);
      assert.deepEqual(st.rev, { '2024-03-06': T + 99999, '2024-02-28': T + 1000, '2024-03-05': T + 1000 });
      assert.deepEqual(await toastOf(page), ['↩️ 已放回原来的日子']);
      assert.equal(await shown(page, '#carry'), true);
      await page.keyboard.press('Control+z'); // nothing left to undo
      assert.deepEqual(ids(await stored(page))['2024-03-06'], ['u']);
      await context.close();
    });

    test('is offered only on today, and not when nothing is pending', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, days(), '2024-03-07'));
      assert.equal(await shown(page, '#carry'), false);
      await page.click('#today');
      assert.equal(await shown(page, '#carry'), true);
      await page.evaluate(() => {
        const s = window.__vl.getState();
        for (const k of ['2024-02-28', '2024-03-05']) for (const it of s.days[k]) it.done = true;
        window.__vl.save();
        window.__vl.render();
      });
      assert.equal(await shown(page, '#carry'), false);
      await context.close();
    });
  });

  describe(`Keyboard (${size})`, () => {
    test('Enter walks the exercise cells, then the next row\'s, then the next step; the date shows its weekday', async () => {
      const list = [item('a', 'A', { count: '2', time: '08:00' }), item('b', 'B', { count: '1', time: '08:10' }), item('c', 'C', { time: '08:20' })];
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, { '2024-03-06': list }, '2024-03-06'));
      assert.equal(await page.textContent('.daynav .wday'), '周三');
      await page.focus('tr[data-id="a"] [data-f="topic"]');
      const walk = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Enter');
        walk.push(await focused(page));
      }
      assert.deepEqual(walk, ['topic1@a', 'topic0@b', 'next@b', 'next@b']);
      await page.focus('tr[data-id="b"] [data-f="note"]');
      await page.keyboard.press('Enter');
      assert.equal(await shown(page, '#zoom'), true, 'Enter on the note opens its editor');
      await page.keyboard.press('Escape');
      await page.click('#prevDay');
      assert.equal(await page.textContent('.daynav .wday'), '周二');
      await context.close();
    });

    test('Alt+N adds the next student; Ctrl+Z undoes the toast\'s offer, but not inside a text field', async () => {
      const { page, context } = await open(h.env.browser, h.env.url, at(viewport, { '2024-03-06': [item('x', '小明')], '2024-03-08': [item('y', '小明')] }, '2024-03-06'));
      await page.focus('tr[data-id="x"] [data-f="name"]');
      await page.keyboard.press('Alt+n');
      const st = await stored(page);
      assert.equal(st.days['2024-03-06'].length, 2);
      assert.equal(await focused(page), 'name@' + st.days['2024-03-06'][1].id);

      await page.click('tr[data-id="x"] .del');
      assert.deepEqual(await toastOf(page), ['🗑️ 已删 小明 · 后面 1 天的 小明 也一起清了', '撤销']);
      await page.focus('#search');
      await page.keyboard.type('ab');
      await page.keyboard.press('Control+z'); // the search field's own undo
      assert.deepEqual(ids(await stored(page))['2024-03-08'], []);
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Control+z');
      assert.deepEqual(ids(await stored(page))['2024-03-08'], ['y']);
      assert.deepEqual(await toastOf(page), ['↩️ 已恢复 2 条']);
      await context.close();
    });
  });
}
