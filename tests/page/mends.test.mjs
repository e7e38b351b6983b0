// Mends found by using the planner as a teacher would (a dozen students, a laptop, a phone, the
// keyboard only): retyping a count, undoing an import, the move button, mid-width tables, the idle
// sync dot, focus after row actions and in the notes editor, Space on role buttons, row controls
// named after their student, the no-match message, the focus mark's contrast.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { item, open, setup, stateOf, stored } from './harness.mjs';

const h = setup();
before(h.before);
after(h.after);

const DAY = '2024-03-04';
// WCAG contrast of two computed colours "rgb(r, g, b)"
const lum = (rgb) => {
  const [r, g, b] = rgb.match(/\d+/g).slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
const withDay = (list, extra = {}, opts = {}) => ({
  storage: { 'homework-planner-v5': stateOf({ [DAY]: list }, DAY, { settings: { autoNext: false }, ...extra }) },
  clock: new Date('2024-03-04T09:00:00'),
  ...opts,
});
const toastOf = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.classList.contains('show') ? [t.querySelector('span').textContent, ...[...t.querySelectorAll('.tact')].map((b) => b.textContent)] : [];
});
const cells = (page, id) => page.$$eval(`tr[data-id="${id}"] .tcell`, (els) => els.map((e) => e.value));
// the focused element, as its row, field and label
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  const tr = e.closest('tr[data-id]');
  return { row: tr ? tr.dataset.id : null, tag: e.tagName, id: e.id, label: e.getAttribute('aria-label') || e.textContent, inToast: !!e.closest('#toast') };
});

describe('Retyping a count', () => {
  test('Backspace then 5 keeps every text; leaving a lowered count cuts, and the cut can be undone', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', '张小明', { count: '5', topics: ['a', 'b', 'c', 'd', 'e'] })]));
    const count = 'tr[data-id="a"] [data-f="count"]';
    await page.focus(count);
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await cells(page, 'a'), []);
    assert.deepEqual((await stored(page)).days[DAY][0], item('a', '张小明', { count: '', topics: ['a', 'b', 'c', 'd', 'e'] }), 'saved, texts kept while typing');
    await page.keyboard.type('5');
    assert.deepEqual(await cells(page, 'a'), ['a', 'b', 'c', 'd', 'e']);
    await page.keyboard.press('Tab');
    assert.deepEqual(await toastOf(page), [], 'nothing was lost: no toast');
    assert.deepEqual((await stored(page)).days[DAY][0].topics, ['a', 'b', 'c', 'd', 'e']);

    await page.focus(count);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('3');
    assert.deepEqual((await stored(page)).days[DAY][0].topics, ['a', 'b', 'c', 'd', 'e'], 'no cut while the field has the focus');
    await page.keyboard.press('Tab');
    assert.deepEqual((await stored(page)).days[DAY][0], item('a', '张小明', { count: '3', topics: ['a', 'b', 'c'] }));
    assert.deepEqual(await toastOf(page), ['✂️ 题目数量改成 3，去掉了 2 道题的内容', '撤销']);
    await page.click('#toast .tact');
    assert.deepEqual((await stored(page)).days[DAY][0], item('a', '张小明', { count: '5', topics: ['a', 'b', 'c', 'd', 'e'] }));
    assert.deepEqual(await cells(page, 'a'), ['a', 'b', 'c', 'd', 'e']);
    assert.equal(await page.inputValue(count), '5');
    assert.deepEqual(await toastOf(page), ['↩️ 题目内容已恢复']);
    assert.deepEqual(await focused(page), { row: 'a', tag: 'INPUT', id: '', label: '题目数量：张小明', inToast: false });
    await context.close();
  });

  test('a cut of empty cells only offers no undo; Enter and the jump to the first cell also end the typing', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', 'A', { count: '4', topics: ['x', ' ', '', ''] }), item('b', 'B', { count: '2', topics: ['p', 'q'] })]));
    await page.fill('tr[data-id="a"] [data-f="count"]', '1');
    await page.keyboard.press('Enter'); // to the first cell
    assert.deepEqual((await stored(page)).days[DAY][0].topics, ['x']);
    assert.deepEqual(await toastOf(page), []);
    await page.fill('tr[data-id="b"] [data-f="count"]', '1');
    await page.clock.runFor(420); // the jump to the first cell leaves the count field
    assert.deepEqual((await stored(page)).days[DAY][1].topics, ['p']);
    assert.deepEqual(await toastOf(page), ['✂️ 题目数量改成 1，去掉了 1 道题的内容', '撤销']);
    await context.close();
  });
});

test('an import can be undone from its toast', async () => {
  const st = stateOf({ [DAY]: [item('a', '小明', { count: '1', topics: ['t'] })], '2024-03-05': [item('b', 'Amy')] }, DAY, { settings: { autoNext: false } });
  const { page, context } = await open(h.env.browser, h.env.url, { storage: { 'homework-planner-v5': st } });
  const dir = await mkdtemp(join(tmpdir(), 'vellora-import-'));
  const file = join(dir, 'backup.json');
  await writeFile(file, JSON.stringify(stateOf({ '2025-01-02': [item('z', 'Zoe')] }, '2025-01-02')));
  await page.setInputFiles('#file', file);
  await page.click('#askBox [data-a="yes"]');
  await page.waitForFunction(() => document.querySelector('#toast.show .tact'));
  assert.deepEqual(await toastOf(page), ['📥 导入成功', '撤销']);
  assert.deepEqual(Object.keys((await stored(page)).days), ['2025-01-02']);
  await page.click('#toast .tact');
  const back = await stored(page);
  assert.deepEqual({ days: back.days, current: back.current, settings: back.settings }, { days: st.days, current: DAY, settings: { autoNext: false } });
  assert.deepEqual(await page.$$eval('#rows [data-f="name"]', (els) => els.map((e) => e.value)), ['小明']);
  assert.deepEqual(await toastOf(page), ['↩️ 已恢复导入前的数据']);
  await context.close();
});

describe('Layout', () => {
  test('"挪过去 ›" is a pink button with dark text, also under the pointer', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', '小明')], {}, { viewport: { width: 1366, height: 768 } }));
    await page.click('tr[data-id="a"] [data-f="time"]');
    await page.click('#tpick [data-a="later"]');
    const look = () => page.$eval('#mvGo', (b) => [getComputedStyle(b).backgroundImage.startsWith('linear-gradient'), getComputedStyle(b).color]);
    assert.deepEqual(await look(), [true, 'rgb(90, 26, 46)']);
    await page.hover('#mvGo');
    assert.deepEqual(await look(), [true, 'rgb(90, 26, 46)']);
    await context.close();
  });

  test('from 821 to 1150 px the table fits its card: every row control is in view without scrolling sideways', async () => {
    const list = [item('a', '欧阳小明同学', { count: '3', time: '08:10', next: '讲第三题', note: '很长的备注很长的备注' }), item('b', 'B', { time: '改天' })];
    const { page, context } = await open(h.env.browser, h.env.url, withDay(list));
    for (const width of [821, 900, 1024, 1100, 1150, 1366]) {
      await page.setViewportSize({ width, height: 800 });
      const fit = await page.evaluate(() => {
        const wrap = document.querySelector('#cardWait .tblwrap');
        const card = document.getElementById('cardWait').getBoundingClientRect();
        const inCard = [...document.querySelectorAll('#rows tr[data-id="a"] input, #rows tr[data-id="a"] button')].every((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.left >= card.left && r.right <= card.right;
        });
        return { scrolls: wrap.scrollWidth > wrap.clientWidth, inCard, page: document.documentElement.scrollWidth <= innerWidth };
      });
      assert.deepEqual(fit, { scrolls: false, inCard: true, page: true }, 'width ' + width);
    }
    await context.close();
  });

  test('the idle sync dot takes no room and no tab stop; a dot with a word does', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([]));
    const dot = () => page.$eval('#syncDot', (d) => getComputedStyle(d).display !== 'none' && d.getClientRects().length > 0);
    await page.evaluate(() => { const d = document.getElementById('syncDot'); d.hidden = false; d.textContent = ''; });
    assert.equal(await dot(), false);
    await page.focus('#import');
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'syncDot');
    }
    await page.evaluate(() => { document.getElementById('syncDot').textContent = '☁️ 已同步'; });
    assert.equal(await dot(), true);
    await context.close();
  });
});

describe('Keyboard and screen reader', () => {
  const five = () => [item('a', '甲', { time: '08:00' }), item('b', '乙', { time: '08:10' }), item('c', '丙', { time: '08:20' }), item('d', '丁', { time: '08:30', done: true }), item('e', '', { time: '08:40', done: true })];

  test('row controls are named after their student, an unnamed row by its place; a typed name renames them', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', '张小明', { count: '1', time: '08:10' }), item('e', '  ', { done: true })]));
    const labels = (id) => page.$$eval(`tr[data-id="${id}"] [aria-label]`, (els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(await labels('a'), ['学生姓名', '题目数量：张小明', '第1题：张小明', '讲解时刻 ⏰ 08:10：张小明', '完成：张小明', '下一步计划：张小明', '备注：张小明', '移到明天：张小明', '删除：张小明']);
    assert.deepEqual(await labels('e'), ['学生姓名', '题目数量：已完成第1行', '讲解时刻 ⏳ 待定：已完成第1行', '完成：已完成第1行', '下一步计划：已完成第1行', '备注：已完成第1行', '移到明天：已完成第1行', '删除：已完成第1行']);
    await page.fill('tr[data-id="a"] [data-f="name"]', '李雷');
    assert.equal(await page.getAttribute('tr[data-id="a"] .del', 'aria-label'), '删除：李雷');
    await page.fill('tr[data-id="a"] [data-f="count"]', '2');
    assert.equal(await page.getAttribute('tr[data-id="a"] [data-i="1"]', 'aria-label'), '第2题：李雷');
    await context.close();
  });

  test('after 完成, 明天 › and ✕ the focus goes to the same control of the next row, the previous one, or the toast', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay(five()));
    const steps = [
      // [row, control, key, expected focus: [row, label] or toast label]
      ['b', '[data-f="done"]', 'Space', ['c', '完成：丙']],
      ['c', '[data-f="done"]', 'Space', ['a', '完成：甲']], // c was the last pending row
      ['d', '.del', 'Enter', ['e', '删除：已完成第3行']], // done rows were b, c, d, e
      ['e', '[data-f="done"]', 'Space', ['c', '完成：丙']], // back to pending; done card is b, c
      ['a', '.tomo', 'Enter', ['e', '移到明天：待批改第1行']],
      ['e', '.tomo', 'Enter', 'toast'], // the last pending row: its toast's first action
    ];
    for (const [row, sel, key, want] of steps) {
      await page.focus(`tr[data-id="${row}"] ${sel}`);
      await page.keyboard.press(key);
      const f = await focused(page);
      if (want === 'toast') assert.deepEqual([f.inToast, f.label], [true, '去看看 ›'], row + ' ' + sel);
      else assert.deepEqual([f.row, f.label], want, row + ' ' + sel);
    }
    // the toast stays while its action has the focus, and leaves the focus on the page
    await page.clock.runFor(8000);
    assert.deepEqual((await toastOf(page)).slice(1), ['去看看 ›', '撤销']);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter'); // 撤销
    assert.deepEqual(await page.$$eval('#rows [data-f="name"]', (els) => els.map((e) => e.value)), ['']);
    const f = await focused(page);
    assert.notEqual(f.tag, 'BODY');
    assert.equal(f.inToast, false);
    await context.close();
  });

  test('the notes editor keeps Tab inside and gives the focus back to the note field', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', '甲'), item('b', '乙', { time: '08:00' })]));
    await page.focus('tr[data-id="a"] [data-f="note"]');
    await page.keyboard.press('Enter');
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ztext');
    const seen = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      seen.push(await page.evaluate(() => (document.activeElement.closest('#zoom') ? document.activeElement.id || document.activeElement.textContent : 'OUT')));
    }
    assert.deepEqual(seen, ['取消', '保存 💾', 'ztext', '取消', 'ztext', '保存 💾']);
    await page.focus('#ztext');
    await page.keyboard.type('带回家');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focused(page), { row: 'a', tag: 'INPUT', id: '', label: '备注：甲', inToast: false });
    assert.equal((await stored(page)).days[DAY][0].note, '带回家');
    await context.close();
  });

  test('Space works like Enter on the 已完成 header', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay(five()));
    await page.focus('#doneHd');
    const y = await page.evaluate(() => scrollY);
    await page.keyboard.press('Space');
    assert.deepEqual([await page.textContent('#foldIcon'), await page.getAttribute('#doneHd', 'aria-expanded')], ['展开 ▾', 'false']);
    await page.keyboard.press('Space');
    assert.deepEqual([await page.textContent('#foldIcon'), await page.getAttribute('#doneHd', 'aria-expanded')], ['收起 ▴', 'true']);
    assert.equal(await page.evaluate(() => scrollY), y, 'Space did not scroll the page');
    await context.close();
  });

  test('a search without a match says so, with the search text as text', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay(five()));
    await page.fill('#search', '<b>无人</b>');
    assert.equal(await page.textContent('#empty'), '🔍没有找到「<b>无人</b>」～换个字试试，或清空搜索框看全部学生。');
    await page.fill('#search', '');
    assert.equal(await page.isVisible('#empty'), false);
    await context.close();
  });

  test('text on the pink gradient is readable 4.5:1 at both of its ends', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay([item('a', '小明', { time: '08:10' })]));
    await page.evaluate(() => window.__vl.toast('已删除', [{ label: '撤销', fn() {} }]));
    await page.click('tr[data-id="a"] [data-f="time"]');
    const colours = await page.evaluate(() =>
      ['#add', '#toast', '#toast .tact', '#tpick .slot.on', '#setupBox .zbtn.save'].map((s) => [s, getComputedStyle(document.querySelector(s)).color]));
    for (const [what, c] of colours) for (const end of ['rgb(255, 163, 181)', 'rgb(255, 122, 148)']) assert.ok(ratio(c, end) >= 4.5, `${what}: ${c} on ${end}: ${ratio(c, end).toFixed(2)}`);
    await context.close();
  });

  test('the focus mark stands out 3:1 from the page and the cards', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDay(five()));
    await page.focus('#add');
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineColor);
    await page.focus('tr[data-id="a"] [data-f="next"]');
    const field = await page.$eval('tr[data-id="a"] [data-f="next"]', (e) => getComputedStyle(e).borderTopColor);
    for (const c of [ring, field]) for (const bg of ['rgb(255, 255, 255)', 'rgb(255, 248, 244)', 'rgb(255, 250, 247)']) assert.ok(ratio(c, bg) >= 3, `${c} on ${bg}: ${ratio(c, bg).toFixed(2)}`);
    await context.close();
  });
});
