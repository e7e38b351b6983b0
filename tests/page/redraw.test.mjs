// Redraws that keep rows: a row kept or handed to another item must look exactly like a row built
// afresh for that item (after changing day, sorting, filtering and ticking), and a field being
// typed in keeps its focus, caret and text while its row stays on view.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { item, open, ready, setup, stateOf, stored } from './harness.mjs';

const h = setup();
before(h.before);
after(h.after);

const A = '2024-03-04';
const B = '2024-03-05';
const DAY_A = [
  item('a1', '小张', { count: '3', topics: ['p1', '', 'p3'], time: '09:30', next: '复习', note: '家长\n来电' }),
  item('a2', ' Amy', { count: '12', topics: Array.from({ length: 12 }, (_, i) => 't' + i), time: '明天' }),
  item('a3', '', { count: '1', topics: ['<b>x</b>'], time: '', done: true, note: '"q"' }),
  item('a4', '李四', { count: '', time: '08:10' }),
];
const DAY_B = [
  item('b1', '王五', { count: '2', topics: ['x', 'y'], time: '改天', done: true }),
  item('b2', '赵六', { count: '', time: '07:00', next: '讲第3题' }),
  item('b3', '张三', { count: '5', time: '待定', note: '' }),
  item('b4', '陈静', { count: '1', topics: ['z'], time: '', done: true, note: '备注' }),
  item('b5', '刘洋', { count: '4', topics: ['1', '2', '3', '4'], time: '16:50' }),
];
const twoDays = () => ({
  storage: { 'homework-planner-v5': stateOf({ [A]: DAY_A, [B]: DAY_B }, A, { settings: { autoNext: false } }) },
  clock: new Date('2024-03-04T09:00:00'),
});

// Everything the cards show, element by element: tags, attributes (classes as a set, the avatar's
// colour as computed), the live values of fields and check boxes, and the texts.
const cards = (page) => page.evaluate(() => {
  const shape = (el) => {
    if (el.nodeType === Node.TEXT_NODE) return el.data;
    const attrs = {};
    for (const a of el.attributes) {
      if (a.name === 'class') attrs.class = [...el.classList].sort().join(' ');
      else if (a.name === 'style') attrs.style = getComputedStyle(el).backgroundColor;
      else if (a.name !== 'value' && a.name !== 'checked') attrs[a.name] = a.value;
    }
    if (!attrs.class) delete attrs.class;
    const out = [el.tagName, attrs];
    if (el.tagName === 'INPUT') out.push(el.type === 'checkbox' ? el.checked : el.value);
    out.push([...el.childNodes].map(shape));
    return out;
  };
  const card = (id) => [...document.getElementById(id).children].map(shape);
  return { wait: card('rows'), done: card('rowsDone'), counts: [cntWait.textContent, cntDone.textContent] };
});

// The cards as a page freshly loaded on the same state draws them.
async function fresh(page) {
  await page.evaluate(() => window.__vl.flushed());
  await page.reload();
  await ready(page);
  return cards(page);
}

describe('Rows kept across redraws', () => {
  test('rows handed to another day show that day\'s items exactly as rows built afresh', async () => {
    const { page, context, errors } = await open(h.env.browser, h.env.url, twoDays());
    const freshA = await cards(page);
    assert.deepEqual(freshA.counts, ['3', '1']);
    await page.evaluate(() => { for (const tr of document.querySelectorAll('#lists tbody tr')) tr.old = true; });
    await page.fill('#date', B);
    const onB = await cards(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#lists tr[data-id]').length), 5);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#lists tbody tr')].filter((tr) => tr.old).length), 4, 'the four rows of A were reused');
    // the row's buttons name the row's item
    const strays = () => page.$$eval('#lists tbody tr', (trs) => trs.flatMap((tr) => [...tr.querySelectorAll('[data-id]')].filter((e) => e.dataset.id !== tr.dataset.id).map((e) => tr.dataset.id + ' ' + e.className)));
    assert.deepEqual(await strays(), []);
    assert.deepEqual(onB, await fresh(page));
    await page.fill('#date', A);
    assert.deepEqual(await cards(page), freshA);
    assert.deepEqual(await strays(), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('after re-sorting, filtering and ticking, every row still matches its item', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, twoDays());
    const order = () => page.$$eval('#lists tr[data-id]', (els) => els.map((e) => e.dataset.id + ':' + e.cells[0].textContent));
    // another device's changes, as the account module applies them: times and counts move rows
    // and grow or cut exercise cells
    await page.evaluate(() => {
      const list = window.__vl.getState().days['2024-03-04'];
      list[0].time = '07:00';
      list[1].count = '2';
      list[1].name = '小王';
      list[3].time = '改天';
      list[3].count = '4';
      window.__vl.save();
      window.__vl.render();
    });
    assert.deepEqual(await order(), ['a1:1', 'a2:2', 'a4:3', 'a3:1']);
    const sorted = await cards(page);
    assert.deepEqual(sorted, await fresh(page));

    await page.fill('#search', '小');
    assert.deepEqual(await order(), ['a1:1', 'a2:2']);
    await page.fill('#search', '');
    assert.deepEqual(await cards(page), sorted);

    await page.click('tr[data-id="a1"] [data-f="done"]');
    await page.click('tr[data-id="a3"] [data-f="done"]');
    assert.deepEqual(await order(), ['a2:1', 'a4:2', 'a3:3', 'a1:1']);
    const ticked = await cards(page);
    assert.deepEqual(ticked, await fresh(page));
    assert.deepEqual((await stored(page)).days[A].map((it) => it.done), [true, false, false, false]);
    await context.close();
  });
});

describe('Focus across redraws', () => {
  test('a field being typed in keeps focus, caret and text while its row moves', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, twoDays());
    await page.click('tr[data-id="a4"] [data-f="next"]');
    await page.keyboard.type('讲第二题');
    await page.keyboard.press('ArrowLeft');
    // a redraw asked for by the account module moves the row being typed in from first to last
    await page.evaluate(() => {
      window.__vl.getState().days['2024-03-04'].find((it) => it.id === 'a4').time = '';
      window.__vl.render();
    });
    assert.deepEqual(await page.$$eval('#rows tr[data-id]', (els) => els.map((e) => e.dataset.id)), ['a1', 'a2', 'a4']);
    const where = () => page.evaluate(() => {
      const e = document.activeElement;
      return [e.closest('tr') && e.closest('tr').dataset.id, e.dataset.f, e.value, e.selectionStart];
    });
    assert.deepEqual(await where(), ['a4', 'next', '讲第二题', 3]);
    await page.keyboard.type('3');
    assert.deepEqual(await where(), ['a4', 'next', '讲第二3题', 4]);
    assert.equal((await stored(page)).days[A].find((it) => it.id === 'a4').next, '讲第二3题');
    await context.close();
  });

  test('a row whose item went away is not handed on while a field in it has the focus', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, twoDays());
    await page.click('tr[data-id="a1"] [data-f="name"]');
    await page.keyboard.type('!');
    // the row's item is deleted elsewhere and another one arrives in the same redraw
    await page.evaluate(() => {
      const st = window.__vl.getState();
      const list = st.days['2024-03-04'];
      list.splice(list.findIndex((it) => it.id === 'a1'), 1, { id: 'n1', name: '新来的', count: '', time: '', done: false, topics: [], next: '', note: '' });
      window.__vl.render();
    });
    const got = await page.evaluate(() => {
      const e = document.activeElement;
      return { focused: e.closest('#lists') !== null, names: [...document.querySelectorAll('#lists [data-f="name"]')].map((f) => f.value) };
    });
    assert.deepEqual(got, { focused: false, names: ['李四', ' Amy', '新来的', ''] });
    await page.keyboard.type('x');
    assert.deepEqual(await page.$$eval('#lists [data-f="name"]', (els) => els.map((f) => f.value)), ['李四', ' Amy', '新来的', ''], 'typing reaches no row');
    await context.close();
  });
});
