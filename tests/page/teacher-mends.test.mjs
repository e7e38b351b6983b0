// Mends a teacher tripped over with a dozen students a day, on a laptop and a phone: a Tab after
// the jump to the first exercise cell, Enter in the last cell, "下一天 ›" towards a day only looked
// at, notes and next steps in print, the date bar on a phone, a count above twelve, and the
// number of students when one student has two rows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { item, open, setup, stateOf, stored } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';

const h = setup();
before(h.before);
after(h.after);

const DAY = '2024-03-04';
const LAPTOP = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
const withDays = (days, viewport = LAPTOP, extra = {}) => ({
  storage: { 'homework-planner-v5': stateOf(days, DAY, { settings: { autoNext: false }, ...extra }) },
  clock: new Date('2024-03-04T09:00:00'),
  viewport,
});
const cells = (page, id) => page.$$eval(`tr[data-id="${id}"] .tcell`, (els) => els.map((e) => e.value));
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  const tr = e.closest('tr[data-id]');
  return (e.dataset.f || e.id) + (e.dataset.i || '') + '@' + (tr ? tr.dataset.id : '');
});
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').classList.contains('show') ? document.querySelector('#toast span').textContent : ''));

describe('Typing work into the right box', () => {
  test('a Tab right after the jump to ① stays in ①; once typed there, Tab goes on to ②', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: [item('a', '小明'), item('b', '小红')] }));
    await page.focus('tr[data-id="a"] [data-f="count"]');
    await page.keyboard.type('3');
    await page.clock.runFor(700);
    assert.equal(await focused(page), 'topic0@a', 'the jump');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'topic0@a', 'the Tab was meant for the count field');
    await page.keyboard.type('分数加法');
    await page.keyboard.press('Tab');
    await page.keyboard.type('小数');
    assert.deepEqual(await cells(page, 'a'), ['分数加法', '小数', '']);
    assert.deepEqual((await stored(page)).days[DAY][0].topics, ['分数加法', '小数']);
    // a Tab before the jump moves to ① as ever, and the jump then does nothing more
    await page.focus('tr[data-id="b"] [data-f="count"]');
    await page.keyboard.type('2');
    await page.keyboard.press('Tab');
    await page.clock.runFor(700);
    await page.keyboard.type('应用题');
    assert.deepEqual(await cells(page, 'b'), ['应用题', '']);
    // Shift+Tab after the jump goes back to the count
    await page.focus('tr[data-id="b"] [data-f="count"]');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('4');
    await page.clock.runFor(700);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'count@b');
    // once ① was left, a Tab there is an ordinary Tab again
    await page.keyboard.press('Backspace');
    await page.keyboard.type('3');
    await page.clock.runFor(700);
    await page.focus('#search');
    await page.focus('tr[data-id="b"] [data-i="0"]');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'topic1@b');
    await context.close();
  });

  test('Enter in the last exercise cell of the last row goes to its next step, where typing is kept', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: [item('a', 'A', { count: '2', time: '08:00' }), item('b', 'B', { count: '2', time: '08:10' })] }));
    await page.focus('tr[data-id="b"] [data-i="1"]');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'next@b');
    await page.keyboard.type('订正第3题');
    assert.equal((await stored(page)).days[DAY][1].next, '订正第3题');
    assert.equal(await page.locator('#zoom').isVisible(), false);
    await context.close();
  });
});

describe('Counts', () => {
  test('a count of 150 shows twelve cells, says so, and stores 12', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: [item('a', '小明')] }));
    await page.focus('tr[data-id="a"] [data-f="count"]');
    await page.keyboard.type('150');
    assert.equal(await toastText(page), '最多显示 12 个题目格哦');
    assert.equal((await cells(page, 'a')).length, 12);
    assert.equal(await page.inputValue('tr[data-id="a"] [data-f="count"]'), '12');
    assert.equal((await stored(page)).days[DAY][0].count, '12');
    assert.equal(await page.textContent('#stat .chip:nth-child(3)'), '📝 共 12 题');
    await context.close();
  });

  test('"共 N 人" counts students: the same trimmed name is one, case matters, each nameless row is one', async () => {
    // 小明 twice after unfinished rows were moved onto a day that had him already
    const list = [
      item('a', '小明'), item('b', '小明 ', { done: true }), item('c', ' 小明'), item('d', 'Amy'), item('e', 'amy'), item('f', ''), item('g', '  '),
    ];
    const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: list }));
    const chips = () => page.$$eval('#stat .chip', (cs) => cs.map((c) => c.textContent));
    assert.deepEqual(await chips(), ['📅 2024-03-04', '👥 共 5 人', '📝 共 0 题', '✅ 1', '⏳ 6']);
    // the count follows a name as it is typed
    await page.fill('tr[data-id="e"] [data-f="name"]', 'Amy');
    assert.equal((await chips())[1], '👥 共 4 人');
    await context.close();
  });
});

describe('"下一天 ›" towards a day only looked at', () => {
  test('an empty list takes the names; a list with rows is left as it is', async () => {
    const list = [item('a', '小明', { count: '3', done: true, next: '复习', note: '家长签字' }), item('b', '小红')];
    const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: list }));
    // a glance at tomorrow through the date field leaves it an empty list
    await page.fill('#date', '2024-03-05');
    assert.deepEqual((await stored(page)).days['2024-03-05'], []);
    await page.fill('#date', DAY);
    await page.click('#nextDay');
    const st = await stored(page);
    assert.equal(st.current, '2024-03-05');
    assert.deepEqual(st.days['2024-03-05'].map((it) => ({ ...it, id: '' })), [item('', '小明'), item('', '小红')]);
    assert.ok(st.days['2024-03-05'].every((it) => it.id && it.id !== 'a' && it.id !== 'b'), 'new ids');
    assert.deepEqual(await page.$$eval('#rows [data-f="name"]', (els) => els.map((e) => e.value)), ['小明', '小红']);
    // a day that has rows now is never added to
    await page.click('#prevDay');
    await page.click('#nextDay');
    assert.equal((await stored(page)).days['2024-03-05'].length, 2);
    await context.close();
  });
});

for (const [size, viewport] of [['1366 px', LAPTOP], ['390 px', PHONE]]) {
  describe(`Print (${size})`, () => {
    test('notes and next steps print whole, wrapped, line breaks kept', async () => {
      const note = '妈妈说这周三要去医院复查，作业可能晚交；周五前补齐\n记得提醒带练习册';
      const next = '先订正分数加法的错题，再做第三单元的提高练习';
      const { page, context } = await open(h.env.browser, h.env.url, withDays({ [DAY]: [item('a', '小明', { next, note }), item('b', '小红')] }, viewport));
      // typed and saved the usual ways, after the page was drawn
      await page.fill('tr[data-id="b"] [data-f="next"]', next + '！');
      await page.dispatchEvent('tr[data-id="b"] [data-f="note"]', 'mousedown');
      await page.fill('#ztext', '只在家长群说过');
      await page.click('#zoom [data-z="save"]');
      await page.emulateMedia({ media: 'print' });
      const printed = await page.evaluate(() => ['a', 'b'].map((id) => ['next', 'note'].map((f) => {
        const td = document.querySelector(`tr[data-id="${id}"] td.${f}`);
        const after = getComputedStyle(td, '::after');
        const lineHeight = parseFloat(after.lineHeight) || parseFloat(after.fontSize) * 1.5;
        return {
          text: after.content,
          fieldShown: td.querySelector('.cell').checkVisibility(),
          lines: Math.round(td.getBoundingClientRect().height / lineHeight),
        };
      })));
      assert.deepEqual(printed.map((r) => r.map((c) => [c.text, c.fieldShown])), [
        [[JSON.stringify(next), false], [JSON.stringify(note).replace('\\n', '\\a '), false]],
        [[JSON.stringify(next + '！'), false], [JSON.stringify('只在家长群说过'), false]],
      ]);
      assert.ok(printed[0][0].lines > 1 && printed[0][1].lines > 2, 'wrapped over several lines: ' + JSON.stringify(printed[0]));
      await context.close();
    });
  });
}

describe('The date bar on a phone (390 px)', () => {
  test('the day navigation fits the screen, "今天" included', async () => {
    // on the running clock: the accessibility scan waits on timers
    const { clock, ...opts } = withDays({ [DAY]: [item('a', '小明')] }, PHONE);
    const { page, context } = await open(h.env.browser, h.env.url, opts);
    const boxes = await page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      return { vw: innerWidth, nav: r('.daynav'), bar: r('.toolbar'), parts: ['#prevDay', '#date', '.daynav .wday', '#nextDay', '#today'].map((s) => [s, r(s).left, r(s).right]) };
    });
    for (const [s, left, right] of boxes.parts) assert.ok(left >= boxes.nav.left && right <= boxes.nav.right && right <= boxes.vw, `${s} ${left}..${right} in ${boxes.nav.left}..${boxes.nav.right}`);
    assert.ok(boxes.nav.right <= boxes.bar.right, `the bar ends at ${boxes.nav.right}, the toolbar at ${boxes.bar.right}`);
    assert.equal(await page.locator('#today').isVisible(), true);
    // the date field still shows its whole date
    const date = await page.$eval('#date', (e) => [e.value, e.getBoundingClientRect().width]);
    assert.equal(date[0], DAY);
    assert.ok(date[1] >= 120, 'the date field is ' + date[1] + ' px wide');
    await scanPage(page, 'day view, 390 px', { include: '.toolbar' });
    await context.close();
  });
});
