// Two devices of one teacher (two browser contexts) against the real service: edits travel by
// push and poll, conflicts and deletions merge row by row, and nothing typed is lost.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, signIn, call, until } from './lib/devices.mjs';

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

// A device with a running clock that the test can move on (fastForward fires the poll).
async function device() {
  const d = await cloud.device({ clock: Date.now() });
  await d.page.clock.resume();
  return d;
}

async function pair(name) {
  const t = await cloud.teacher(name);
  const a = await device();
  const b = await device();
  await signIn(a.page, name, 'pass-' + name);
  await signIn(b.page, name, 'pass-' + name);
  return { t, a: a.page, b: b.page, ctxA: a.context, ctxB: b.context, errors: [a.errors, b.errors] };
}

// The core's own paths: a change of the day on view, saved and drawn.
const addItem = (page, id, name) =>
  page.evaluate(([id, name]) => {
    const VL = window.__vl;
    const st = VL.getState();
    st.days[st.current].push(VL.normItem({ id, name }));
    VL.save([st.current]);
    VL.render();
  }, [id, name]);
const delItem = (page, id) =>
  page.evaluate((id) => {
    const VL = window.__vl;
    const st = VL.getState();
    st.days[st.current] = st.days[st.current].filter((it) => it.id !== id);
    VL.save([st.current]);
    VL.render();
  }, id);
// Typing into a row's field, as the teacher does.
const type = (page, id, field, text) => page.fill(`tr[data-id="${id}"] input[data-f="${field}"]`, text);

const names = (page) => page.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].map((it) => it.id + '=' + it.name + (it.note ? '/' + it.note : '')).join(','));
const shownNames = (page) => page.evaluate(() => [...document.querySelectorAll('#lists tr[data-id] input[data-f="name"]')].map((i) => i.value).sort().join(','));
const dotText = (page) => page.evaluate(() => document.getElementById('syncDot').textContent);

async function serverNames(t) {
  const st = (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state;
  return Object.values(st.days).flat().map((it) => it.id + '=' + it.name + (it.note ? '/' + it.note : '')).join(',');
}


// One poll of the device: the interval's next tick, then the merge it may start.
async function poll(page) {
  await page.clock.fastForward(12000);
}

const synced = (page) => page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');

test('an edit on one device reaches the other at its next poll; deletions travel too', { timeout: 90000 }, async () => {
  const { t, a, b, errors } = await pair('dora');
  await addItem(a, 'x', '小明');
  await addItem(a, 'y', '小红');
  await until('the push', async () => (await serverNames(t)) === 'x=小明,y=小红');
  await poll(b);
  await b.waitForFunction(() => document.querySelectorAll('#lists tr[data-id]').length === 2);
  assert.equal(await shownNames(b), '小明,小红');

  // deleted there and untouched here: gone here after the next merge
  await delItem(a, 'y');
  await until('the deletion', async () => (await serverNames(t)) === 'x=小明');
  await poll(b);
  await until('the deletion on b', async () => (await names(b)) === 'x=小明');

  // typed on b: seen on a
  await type(b, 'x', 'name', '小明明');
  await until('b pushes', async () => (await serverNames(t)) === 'x=小明明');
  await poll(a);
  await until('a pulls', async () => (await shownNames(a)) === '小明明');
  assert.deepEqual(errors, [[], []]);
});

test('the same item changed on both; deleted here while changed there', { timeout: 90000 }, async () => {
  const { t, a, b, ctxB } = await pair('emma');
  await addItem(a, 'p', '甲');
  await addItem(a, 'q', '乙');
  await until('the push', async () => (await serverNames(t)) === 'p=甲,q=乙');
  await poll(b);
  await until('b has both', async () => (await names(b)) === 'p=甲,q=乙');

  // b goes offline and works there: changes p, deletes q
  await ctxB.route('**/vellora/api/**', (r) => r.abort('internetdisconnected'));
  await b.evaluate(() => {
    const VL = window.__vl;
    const st = VL.getState();
    const p = st.days[st.current].find((it) => it.id === 'p');
    p.name = '甲（b 改）';
    VL.save([st.current]);
  });
  await delItem(b, 'q');
  await b.waitForFunction(() => document.getElementById('syncDot').textContent === '📴 离线（本机已存）');
  // meanwhile a changes both
  await a.evaluate(() => {
    const VL = window.__vl;
    const st = VL.getState();
    for (const it of st.days[st.current]) it.name += '（a 改）';
    VL.save([st.current]);
  });
  await until('a pushes', async () => (await serverNames(t)) === 'p=甲（a 改）,q=乙（a 改）');

  // b back online: its change of p wins (it merges as the changing side), q stays deleted
  await ctxB.unroute('**/vellora/api/**');
  await b.click('#syncDot');
  await b.waitForFunction(() => document.getElementById('toast').textContent.includes('✅ 同步完成'));
  assert.equal(await names(b), 'p=甲（b 改）');
  assert.equal(await serverNames(t), 'p=甲（b 改）');
  await poll(a);
  await until('a takes it', async () => (await names(a)) === 'p=甲（b 改）');
});

test('an edit typed while a push is in flight is pushed next and survives the reply', { timeout: 90000 }, async () => {
  const { t, a, ctxA } = await pair('fay');
  await addItem(a, 'm', '小王');
  await until('the push', async () => (await serverNames(t)) === 'm=小王');
  await synced(a);
  // hold a's next push until the test lets it go
  let release;
  const held = new Promise((r) => (release = r));
  let seen = 0;
  await ctxA.route('**/vellora/api/state**', async (r) => {
    if (r.request().method() === 'PUT' && seen++ === 0) await held;
    await r.continue();
  });
  await type(a, 'm', 'name', '小王一');
  await a.waitForFunction(() => document.getElementById('syncDot').textContent === '⏳ 同步中…');
  await type(a, 'm', 'name', '小王一二'); // typed while the push is out
  // settings changed while the push is out are kept too
  await a.evaluate(() => {
    const VL = window.__vl;
    VL.getState().settings.autoNext = false;
    VL.save([]);
  });
  release();
  await until('the later edit reaches the service', async () => (await serverNames(t)) === 'm=小王一二');
  assert.equal(await a.inputValue('tr[data-id="m"] input[data-f="name"]'), '小王一二');
  await until('the settings follow', async () => (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state.settings.autoNext === false);
  assert.equal(await a.evaluate(() => window.__vl.getState().settings.autoNext), false);
  // and a pull afterwards keeps it
  await poll(a);
  await synced(a);
  assert.equal(await names(a), 'm=小王一二');
  await ctxA.unroute('**/vellora/api/state**');
});

test('a hidden page does not poll but still pushes', { timeout: 90000 }, async () => {
  const { t, a, b } = await pair('gina');
  const polls = [];
  b.on('request', (r) => {
    if (r.url().includes('only=rev')) polls.push(r.url());
  });
  await b.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await poll(b);
  await poll(b);
  assert.equal(polls.length, 0);
  await addItem(b, 'h', '隐藏时加的');
  await until('the hidden page pushes', async () => (await serverNames(t)) === 'h=隐藏时加的');
  await b.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until('visible again: a check at once', async () => polls.length > 0);
});

test('a remote change shows at once while a field is typed in or a ticked box has the focus; a held field merges when left', { timeout: 120000 }, async () => {
  const { t, a, b } = await pair('jane');
  const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    const tr = el.closest('tr[data-id]');
    return [tr && tr.dataset.id, el.dataset.f, el.type === 'checkbox' ? el.checked : el.value, el.selectionStart ?? null].join('|');
  });
  const shown = (page, id, f) => page.inputValue(`tr[data-id="${id}"] input[data-f="${f}"]`);
  const rows = (page) => page.evaluate(() => document.querySelectorAll('#lists tr[data-id]').length);
  const serverItem = async (id) => Object.values((await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state.days).flat().find((it) => it.id === id);
  await addItem(a, 'x', '小明');
  await addItem(a, 'y', '小红');
  await until('the push', async () => (await serverNames(t)) === 'x=小明,y=小红');
  await poll(b);
  await until('b has both', async () => (await names(b)) === 'x=小明,y=小红');

  // typing on a; b renames another row and adds one: a shows both at once, the field untouched
  await a.focus('tr[data-id="x"] input[data-f="next"]');
  await a.keyboard.type('写作业');
  await type(b, 'y', 'name', '小红红');
  await addItem(b, 'z', '新来的');
  await until('b pushes', async () => (await serverNames(t)) === 'x=小明,y=小红红,z=新来的');
  await poll(a);
  await a.waitForFunction(() => document.querySelectorAll('#lists tr[data-id]').length === 3);
  assert.equal(await shown(a, 'y', 'name'), '小红红');
  assert.equal(await focused(a), 'x|next|写作业|3', 'the field keeps its focus, text and caret');
  await until('a pushes what it typed', async () => (await serverItem('x')).next === '写作业');

  // a field with the focus but nothing typed: its row takes the change, the field shows it when left
  await poll(b);
  await until('b has the plan', async () => (await b.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].find((it) => it.id === 'x').next)) === '写作业');
  await a.focus('tr[data-id="x"] input[data-f="name"]');
  await type(b, 'x', 'name', '明明');
  await until('b pushes the name', async () => (await serverItem('x')).name === '明明');
  await poll(a);
  await until('a merged it', async () => (await names(a)).startsWith('x=明明'));
  assert.equal(await focused(a), 'x|name|小明|2', 'held while it has the focus');
  assert.equal(await shown(a, 'x', 'next'), '写作业');
  await a.focus('tr[data-id="y"] input[data-f="name"]');
  assert.equal(await shown(a, 'x', 'name'), '明明');

  // a ticked box keeps the focus while a row from b appears
  await a.click('tr[data-id="z"] input[data-f="done"]');
  const box = await focused(a);
  assert.match(box, /\|done\|/);
  await until('the tick reaches the service', async () => (await serverItem('z')).done === true);
  await addItem(b, 'w', '又来一个');
  await until('b pushes the new row', async () => !!(await serverItem('w')));
  await poll(a);
  await a.waitForFunction(() => document.querySelectorAll('#lists tr[data-id]').length === 4);
  assert.equal(await focused(a), box);
  assert.equal(await rows(a), 4);
});

test('the sync dot: syncing, ok, offline, a service error, and a click', { timeout: 90000 }, async () => {
  const { a, ctxA } = await pair('hana');
  assert.equal(await dotText(a), '☁️ 已同步');
  await ctxA.route('**/vellora/api/state**', (r) => r.abort('internetdisconnected'));
  await addItem(a, 'o', '断网时');
  await a.waitForFunction(() => document.getElementById('syncDot').textContent === '📴 离线（本机已存）');
  await ctxA.unroute('**/vellora/api/state**');
  await ctxA.route('**/vellora/api/state**', (r) =>
    r.request().method() === 'PUT' ? r.fulfill({ status: 400, contentType: 'application/json', body: '{"ok":false,"error":"数据不对"}' }) : r.continue(),
  );
  await a.click('#syncDot');
  await a.waitForFunction(() => document.getElementById('toast').textContent.includes('同步失败，稍后再试'));
  assert.deepEqual(await a.evaluate(() => [document.getElementById('syncDot').textContent, document.getElementById('syncDot').style.color]), ['⚠️ 数据不对', 'rgb(224, 122, 122)']);
  await ctxA.unroute('**/vellora/api/state**');
  await ctxA.route('**/vellora/api/state**', (r) => (r.request().method() === 'PUT' ? r.fulfill({ contentType: 'text/html', body: '<html>oops</html>' }) : r.continue()));
  await a.click('#syncDot');
  await a.waitForFunction(() => document.getElementById('syncDot').textContent === '⚠️ 服务返回异常');
  await ctxA.unroute('**/vellora/api/state**');
  await a.click('#syncDot');
  await a.waitForFunction(() => document.getElementById('toast').textContent.includes('✅ 同步完成'));
  assert.equal(await dotText(a), '☁️ 已同步');
});

test('odd values from the service are made plain before they reach the day', { timeout: 60000 }, async () => {
  const { a, ctxA } = await pair('iris');
  const day = await a.evaluate(() => window.__vl.getState().current);
  const isState = (u) => u.pathname.endsWith('/api/state');
  await ctxA.route(isState, (r) => {
    if (r.request().method() !== 'GET') return r.continue();
    if (!r.request().url().includes('only=rev')) {
      return r.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ ok: true, state: { days: { [day]: [{ id: 7, name: 42, count: 3, time: '8:04', done: 1, topics: 'x', note: null }], __proto__x: [] }, rev: { [day]: 999999 }, settings: { autoNext: true }, settingsRev: 0 } }),
      });
    }
    return r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rev: {}, settingsRev: 0, top: 999999 }) });
  });
  await poll(a);
  await until('the odd day', async () => (await names(a)).includes('7=42'));
  const it = await a.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].find((x) => x.id === '7'));
  assert.deepEqual(it, { id: '7', name: '42', count: '3', time: '08:00', done: true, topics: [], next: '', note: '' });
  await ctxA.unroute(isState);
});
