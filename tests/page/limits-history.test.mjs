// The service's limits where the page takes data in (a field being typed in, a row added, an
// imported file), the import's question, and a day's history of versions restored on a device
// with no service at all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { item, open, ROOT, setup, stateOf, stored } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';
import { clipInsert, fitBytes, freshIds, overLimit, utf8Bytes } from '../../page/lib/limits.js';
import { parseImport } from '../../page/lib/items.js';

const L = JSON.parse(readFileSync(join(ROOT, 'page/lib/limits.json'), 'utf8'));
const MAX = L.textBytes;
const FULL = `✋ 这一格写满啦：最多 ${MAX} 字节（约 ${Math.floor(MAX / 3)} 个汉字），多出来的没放进去`;
const DAY = '2024-03-04';
const NOW = new Date('2024-03-04T09:00:00Z');
const at = (days, current = DAY, extra = {}) => ({ storage: { 'homework-planner-v5': stateOf(days, current, extra) }, clock: NOW, timezoneId: 'UTC' });
const toastOf = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.classList.contains('show') ? [t.querySelector('span').textContent, ...[...t.querySelectorAll('.tact')].map((b) => b.textContent)] : [];
});
const names = (page) => page.$$eval('#lists tr[data-id] [data-f="name"]', (els) => els.map((e) => e.value));

describe('Limits, as pure rules', () => {
  test('bytes are counted as UTF-8, and a cut never splits a character', () => {
    const rows = [
      ['abc', 3, 2, 'ab'],
      ['中文', 6, 5, '中'],
      ['é😀x', 7, 5, 'é'],
      ['😀😀', 8, 6, '😀'],
      ['\ud800a', 4, 3, '\ud800'], // a lone surrogate counts three bytes, as the service's reader replaces it
    ];
    for (const [s, bytes, max, fit] of rows) {
      assert.equal(utf8Bytes(s), bytes, s);
      assert.equal(fitBytes(s, max), fit, s);
    }
  });

  test('clipInsert keeps what fits of the inserted part, wherever it was inserted', () => {
    const rows = [
      // old, new, max, value, caret
      ['abc', 'abXYZc', 5, 'abXYc', 4],
      ['abc', 'abc😀', 6, 'abc', 3],
      ['abc', 'abc😀', 7, 'abc😀', 5],
      ['ab', '中ab', 4, 'ab', 0],
      ['abcdef', 'ab中文ef', 8, 'ab中ef', 3], // a selection replaced by a paste
      ['aaaaaa', 'aaaaaaa', 5, 'aaaaaa', 6], // over the limit already: the field keeps its old text
      ['x😀', 'x😀😀', 9, 'x😀😀', 5], // a shared half of a pair is not cut off
    ];
    for (const [old, now, max, value, caret] of rows) assert.deepEqual(clipInsert(old, now, max), { value, caret }, `${old} -> ${now}`);
  });

  test('overLimit names the day, the row and the limit of the first thing over one', () => {
    const st = (days, settings = {}) => ({ days, settings });
    const big = 'x'.repeat(MAX + 1);
    const rows = [
      [st({ [DAY]: [item('a', 'A')] }), ''],
      [st({ [DAY]: [item('a', 'A', { note: 'x'.repeat(MAX) })] }), ''],
      [st({ [DAY]: [item('a', 'A'), item('b', '李四', { note: big })] }), `${DAY} 第 2 行（李四）的「备注」有 ${MAX + 1} 字节，超过了一格最多 ${MAX} 字节（约 ${Math.floor(MAX / 3)} 个汉字）的上限`],
      [st({ [DAY]: [item('a', '', { topics: ['', big] })] }), `${DAY} 第 1 行的「第2题」有 ${MAX + 1} 字节`],
      [st({ '2024-03-05': [item('b', 'B', { name: big })], [DAY]: [item('a', 'A', { next: big })] }), `${DAY} 第 1 行（A）的「下一步计划」`],
      [st({ [DAY]: Array.from({ length: L.itemsPerDay + 1 }, (_, i) => item('r' + i, '')) }), `${DAY} 有 ${L.itemsPerDay + 1} 行，从第 ${L.itemsPerDay + 1} 行起超过了一天最多 ${L.itemsPerDay} 行的上限`],
      [st({ [DAY]: [item('a', 'A', { topics: Array(L.topicsPerItem + 1).fill('') })] }), `${DAY} 第 1 行（A）有 ${L.topicsPerItem + 1} 道题`],
      [st({ [DAY]: [] }, { x: 'y'.repeat(L.settingsBytes) }), `备份里的设置有 ${L.settingsBytes + 8} 字节，超过了 ${L.settingsBytes} 字节的上限`],
    ];
    for (const [s, want] of rows) {
      const got = overLimit(s, L);
      if (!want) assert.equal(got, '');
      else assert.ok(got.startsWith(want), `${got}\n  does not start with\n${want}`);
    }
  });

  test('an imported row with a repeated or overlong id gets a new one', () => {
    const st = parseImport({ days: { [DAY]: [{ id: 'x', name: '1' }, { id: 'x', name: '2' }], '2024-03-05': [{ id: 'x' }, { id: 'i'.repeat(65) }, { id: 'j'.repeat(64) }] } }, DAY);
    freshIds(st.days);
    const ids = Object.values(st.days).flat().map((it) => it.id);
    assert.equal(new Set(ids).size, 5);
    assert.equal(ids[0], 'x');
    assert.ok(ids.every((id) => utf8Bytes(id) <= 64));
    assert.equal(ids[4], 'j'.repeat(64));
  });
});

const h = setup();
before(h.before);
after(h.after);

describe('Typing at a limit', () => {
  test('a row field at its limit takes no more characters and says so; an older, longer text can only shrink', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', 'a'.repeat(MAX - 4)), item('b', 'b'.repeat(MAX + 5))] }));
    const name = (id) => `tr[data-id="${id}"] [data-f="name"]`;
    await page.focus(name('a'));
    await page.keyboard.press('End');
    await page.keyboard.insertText('xy中文');
    assert.equal(await page.inputValue(name('a')), 'a'.repeat(MAX - 4) + 'xy');
    assert.deepEqual(await toastOf(page), [FULL]);
    assert.equal(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.value.length].join()), `${MAX - 2},${MAX - 2}`);
    // pasted in the middle: what fits of it, the caret after it
    await page.keyboard.press('Home');
    await page.keyboard.insertText('123');
    assert.equal(await page.inputValue(name('a')), '12' + 'a'.repeat(MAX - 4) + 'xy');
    assert.equal(await page.evaluate(() => document.activeElement.selectionStart), 2);
    assert.equal((await stored(page)).days[DAY][0].name, '12' + 'a'.repeat(MAX - 4) + 'xy');

    await page.evaluate(() => window.__vl.toast(''));
    await page.focus(name('b'));
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    assert.equal(await page.inputValue(name('b')), 'b'.repeat(MAX + 4));
    assert.deepEqual(await toastOf(page), ['']);
    await page.keyboard.insertText('z');
    assert.equal(await page.inputValue(name('b')), 'b'.repeat(MAX + 4));
    assert.deepEqual(await toastOf(page), [FULL]);
    assert.equal((await stored(page)).days[DAY][1].name, 'b'.repeat(MAX + 4));
    await context.close();
  });

  test('the notes editor stops at the limit too, also at the end of an input method composition', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', '小明', { note: '好'.repeat(Math.floor(MAX / 3) - 1) })] }));
    await page.click('tr[data-id="a"] [data-f="note"]');
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.activeElement.id === 'ztext');
    await page.keyboard.insertText('再写两句');
    const kept = '好'.repeat(Math.floor(MAX / 3) - 1) + '再';
    assert.equal(await page.inputValue('#ztext'), kept);
    assert.deepEqual(await toastOf(page), [FULL]);
    // a composition over the limit is cut when it ends, and the cut text is what the field holds
    await page.evaluate(() => {
      const t = document.getElementById('ztext');
      t.dispatchEvent(new CompositionEvent('compositionstart'));
      t.value += '拼音';
      t.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: true }));
      t.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    });
    assert.equal(await page.inputValue('#ztext'), kept);
    await page.click('#zoom [data-z="save"]');
    const note = (await stored(page)).days[DAY][0].note;
    assert.equal(note, kept);
    assert.ok(utf8Bytes(note) <= MAX);
    await context.close();
  });

  test('a full day takes no more rows, by "＋ 新建作业" or a move', async () => {
    const full = Array.from({ length: L.itemsPerDay }, (_, i) => item('r' + i, ''));
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('m', '小明')], '2024-03-05': full }));
    await page.click('tr[data-id="m"] .tomo');
    assert.deepEqual(await toastOf(page), [`✋ 这一天已经排满 ${L.itemsPerDay} 行了，挪不过去了`]);
    assert.deepEqual(await names(page), ['小明']);
    // the full day on view (set directly: drawing its 2,000 rows is not what is tested here)
    await page.evaluate(() => {
      const st = window.__vl.getState();
      st.days['2024-03-04'] = st.days['2024-03-05'];
    });
    await page.click('#add');
    assert.deepEqual(await toastOf(page), [`✋ 这一天已经排满 ${L.itemsPerDay} 行了，先删掉或挪走一些再加吧`]);
    const st = await stored(page);
    assert.deepEqual([st.days[DAY].length, st.days['2024-03-05'].length], [1, L.itemsPerDay], 'nothing added or moved');
    await context.close();
  });
});

describe('Importing a backup', () => {
  const fileOf = async (obj) => {
    const file = join(await mkdtemp(join(tmpdir(), 'vellora-import-')), 'backup.json');
    await writeFile(file, JSON.stringify(obj));
    return file;
  };
  const askShown = (page) => page.evaluate(() => {
    const box = document.getElementById('askBox');
    return box.classList.contains('show') ? [document.getElementById('askTitle').textContent, document.getElementById('askText').textContent] : null;
  });

  test('asks first, naming the days it replaces: 取消 and Escape keep everything, 导入 takes the file', async () => {
    const mine = { [DAY]: [item('a', '小明')], '2024-03-05': [item('b', 'Amy')], '2024-03-06': [item('c', 'Bob')], '2024-03-07': [] };
    const { page, context } = await open(h.env.browser, h.env.url, at(mine));
    const file = await fileOf(stateOf({ '2025-01-02': [item('z', 'Zoe'), item('z', 'Zed')], '2025-01-03': [item('y', 'Yan')] }, '2025-01-02'));
    const asked = ['📥 导入这个备份？', '本机现在有排期的 3 天会被整个换成备份里的 2 天。导入后提示条上可以撤销。'];
    await page.focus('#import');
    await page.setInputFiles('#file', file);
    await page.waitForFunction(() => document.getElementById('askBox').classList.contains('show'));
    assert.deepEqual(await askShown(page), asked);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.a), 'no', 'the safe answer has the focus');
    await page.click('#askBox [data-a="no"]');
    await page.setInputFiles('#file', file);
    await page.waitForFunction(() => document.getElementById('askBox').classList.contains('show'));
    await page.keyboard.press('Escape');
    assert.equal(await askShown(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'import', 'the focus goes back');
    assert.deepEqual((await stored(page)).days, mine);

    await page.setInputFiles('#file', file);
    await page.waitForFunction(() => document.getElementById('askBox').classList.contains('show'));
    await page.click('#askBox [data-a="yes"]');
    const st = await stored(page);
    assert.deepEqual(Object.keys(st.days).sort(), ['2025-01-02', '2025-01-03']);
    const ids = st.days['2025-01-02'].map((it) => it.id);
    assert.equal(ids[0], 'z');
    assert.notEqual(ids[1], 'z', 'a repeated id is given a new one');
    assert.deepEqual(await toastOf(page), ['📥 导入成功', '撤销']);
    await context.close();
  });

  test('a file over a limit imports nothing and says which day, which row and which limit', async () => {
    const mine = { [DAY]: [item('a', '小明')] };
    const { page, context } = await open(h.env.browser, h.env.url, at(mine));
    const cases = [
      [
        stateOf({ '2024-05-01': [item('p', '张三'), item('q', '李四', { note: '长'.repeat(10000) })] }, '2024-05-01'),
        `2024-05-01 第 2 行（李四）的「备注」有 30000 字节，超过了一格最多 ${MAX} 字节（约 ${Math.floor(MAX / 3)} 个汉字）的上限。这次什么都没有导入，本机的数据都还在。`,
      ],
      [
        stateOf({ '2024-05-02': Array.from({ length: 2500 }, (_, i) => item('r' + i, '学生' + i)) }, '2024-05-02'),
        `2024-05-02 有 2500 行，从第 ${L.itemsPerDay + 1} 行起超过了一天最多 ${L.itemsPerDay} 行的上限。这次什么都没有导入，本机的数据都还在。`,
      ],
    ];
    for (const [obj, says] of cases) {
      await page.setInputFiles('#file', await fileOf(obj));
      await page.waitForFunction(() => document.getElementById('askBox').classList.contains('show'));
      assert.deepEqual(await askShown(page), ['📥 这个备份导入不了', says]);
      assert.equal(await page.isHidden('#askBox [data-a="no"]'), true, 'a message with one button');
      await page.click('#askBox [data-a="yes"]');
      assert.deepEqual((await stored(page)).days, mine);
    }
    await context.close();
  });
});

describe('History of a day', () => {
  const versions = (page) => page.$$eval('#verList .vit', (lis) => lis.map((li) => [...li.querySelectorAll('.vwhen, .vfrom, .hsf')].map((e) => e.textContent)));

  test('lists the copies the device kept, newest first, and "恢复这一版" puts one back as an edit, with its undo', async () => {
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', '原来'), item('b', '小红', { done: true })] }));
    const hooked = [];
    await page.exposeFunction('hookSaw', (x) => hooked.push(x));
    await page.evaluate(() => {
      window.__vlOnSave = (st, changed, act) => window.hookSaw([changed, act]);
    });
    const name = 'tr[data-id="a"] [data-f="name"]';
    await page.fill(name, '第一次改'); // a run begins at 09:00: the day before it is kept
    await page.clock.runFor(11 * 60000);
    await page.fill(name, '第二次改'); // 09:11, after ten quiet minutes: another run
    await page.click('tr[data-id="b"] .del');
    await page.evaluate(() => document.activeElement.blur());

    // by keyboard: the toolbar's button
    await page.focus('#verBtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#verList .vgo'));
    assert.equal(await page.textContent('#verTitle'), `🕰️ 历史版本 · ${DAY} 周一`);
    assert.equal(await page.textContent('#verSub'), '共 2 版 · 最近的在上面');
    assert.deepEqual(await versions(page), [
      ['今天 09:11 之前的样子', '💻 本机', '2 行 · 完成 1 · 和现在比：多 1 行、1 行不一样', '第一次改、小红 ✅'],
      ['今天 09:00 之前的样子', '💻 本机', '2 行 · 完成 1 · 和现在比：多 1 行、1 行不一样', '原来、小红 ✅'],
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '恢复这一版：今天 09:11 之前的样子');

    hooked.length = 0;
    await page.clock.runFor(1000);
    await page.click('#verList .vit:nth-child(2) .vgo');
    assert.equal(await page.isHidden('#verBox'), true);
    assert.deepEqual(await names(page), ['原来', '小红']);
    assert.deepEqual((await stored(page)).days[DAY], [item('a', '原来'), item('b', '小红', { done: true })]);
    assert.deepEqual(hooked, [[[DAY], true]], 'an edit of the day, sent on at once');
    assert.deepEqual(await toastOf(page), ['🕰️ 已恢复到今天 09:00 之前的样子', '撤销']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'verBtn');

    await page.clock.runFor(1000);
    await page.click('#toast .tact');
    assert.deepEqual(await names(page), ['第二次改']);
    // the versions a restore replaced are copies in their turn, and stay after a reload
    await page.reload();
    await page.evaluate(() => window.__vl.ready);
    await page.click('#verBtn');
    await page.waitForFunction(() => document.querySelector('#verList .vgo'));
    assert.deepEqual((await versions(page)).map((v) => v[3]), ['原来、小红 ✅', '第二次改', '第一次改、小红 ✅', '原来、小红 ✅']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#verBox'), true);
    await context.close();
  });

  test("another source's versions are listed beside the device's; odd entries are left out, a source that fails is named", async () => {
    const { page, context } = await open(h.env.browser, h.env.url, at({ [DAY]: [item('a', '小明')] }, DAY, { settings: { autoNext: false } }));
    await page.evaluate((day) => {
      window.__vl.addVersionSource((d) => Promise.resolve(d !== day ? [] : [
        { at: Date.UTC(2024, 2, 3, 20, 5), from: '☁️ 手机', list: [{ id: 'a', name: '<b>手机上的</b>', done: 1, extra: 'x' }, 'not a row'], saved: true },
        { at: 'soon', from: 'x', list: [] },
        { at: 5, from: 'x', list: 'not a list' },
        null,
      ]));
    }, DAY);
    await page.click('#verBtn');
    await page.waitForFunction(() => document.querySelector('#verList .vgo'));
    assert.deepEqual(await versions(page), [['昨天 20:05 存下的', '☁️ 手机', '1 行 · 完成 1 · 和现在比：1 行不一样', '<b>手机上的</b> ✅']]);
    await page.click('#verList .vgo');
    assert.deepEqual((await stored(page)).days[DAY], [item('a', '<b>手机上的</b>', { time: '', done: true })]);

    await page.evaluate(() => window.__vl.addVersionSource(() => Promise.reject(new Error('offline'))));
    await page.click('#verBtn');
    await page.waitForFunction(() => document.getElementById('verSub').textContent !== '正在翻找…');
    assert.match(await page.textContent('#verSub'), /^服务器上的版本这会儿拿不到，先列出本机留的 · 共 \d 版/);
    await context.close();
  });

  test('a day never changed says so; the dialog and the import question pass the accessibility scan at laptop and phone sizes', async () => {
    for (const viewport of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
      // no controlled clock here: the scan runs on the page's own timers
      const { page, context } = await open(h.env.browser, h.env.url, { storage: { 'homework-planner-v5': stateOf({ [DAY]: [item('a', '小明')] }, DAY) }, viewport });
      await page.click('#verBtn');
      await page.waitForFunction(() => document.getElementById('verSub').textContent !== '正在翻找…');
      assert.equal(await page.textContent('#verSub'), '这一天还没有留下以前的样子～改动以后，改之前的样子会留在这里（本机留 30 天）');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.v), 'close');
      await page.keyboard.press('Escape');
      await page.evaluate(() => window.__vl.addVersionSource(() => [{ at: Date.now() - 60000, from: '☁️ 手机', list: [{ id: 'a', name: '小明', done: true }], saved: true }]));
      await page.click('#verBtn');
      await page.waitForFunction(() => document.querySelector('#verList .vgo'));
      await scanPage(page, `history of a day (${viewport.width})`, { include: '#verBox' });
      await page.keyboard.press('Escape');
      const file = join(await mkdtemp(join(tmpdir(), 'vellora-import-')), 'backup.json');
      await writeFile(file, JSON.stringify(stateOf({ [DAY]: [item('b', 'Amy')] }, DAY)));
      await page.setInputFiles('#file', file);
      await page.waitForFunction(() => document.getElementById('askBox').classList.contains('show'));
      await scanPage(page, `import question (${viewport.width})`, { include: '#askBox' });
      await context.close();
    }
  });
});
