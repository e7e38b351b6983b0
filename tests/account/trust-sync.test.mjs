// Sync a teacher can trust, against the real service with browser contexts as devices: a day the
// service refuses holds back only itself and says what to change; another device's change shows
// through the live stream while a field or a ticked box has the focus; an edit a deletion dropped
// is told and brought back from the day's history; "以后再说" sends none of the device's rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startCloud, signIn, call, item, until } from './lib/devices.mjs';
import { ROOT } from '../server/lib/service.mjs';

const LIMITS = JSON.parse(readFileSync(join(ROOT, 'page', 'lib', 'limits.json'), 'utf8'));

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

// Days as an older page stored them (the page today stops typing and imports at the limits).
const seed = (page, days) =>
  page.evaluate((days) => {
    const VL = window.__vl;
    const st = VL.getState();
    for (const [d, list] of Object.entries(days)) st.days[d] = list.map(VL.normItem);
    VL.save(Object.keys(days));
    VL.render();
  }, days);

// A change made through the page core on day `d` (the day on view by default), as its own
// operations make it.
const change = (page, fn, d) =>
  page.evaluate(
    ([src, d]) => {
      const VL = window.__vl;
      const st = VL.getState();
      const day = d || st.current;
      st.days[day] = (0, eval)('(' + src + ')')(st.days[day] || []).map(VL.normItem);
      VL.save([day]);
      VL.render();
    },
    [fn.toString(), d],
  );

const dot = (page) => page.textContent('#syncDot');
const serverDays = async (t) => (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state.days;
const field = (id, f) => `#lists tr[data-id="${id}"] [data-f="${f}"]`;


async function pair(name) {
  const t = await cloud.teacher(name);
  const a = await cloud.device();
  const b = await cloud.device();
  await signIn(a.page, name, 'pass-' + name);
  await signIn(b.page, name, 'pass-' + name);
  return { t, a, b };
}

test('a day the service refuses holds back only itself: she stays signed in, and the dot and the account dialog name the day, the row and the limit, also after a reload', { timeout: 120000 }, async () => {
  const t = await cloud.teacher('rita');
  // the account holds a row already: the sign-in offers nothing and sends the device's days
  await call(cloud.svc, 'PUT', '/state', { token: t.token, body: { days: { '2026-02-01': [item('acc', '账号里的')] } } });
  const LONG = '2026-03-05';
  const MANY = '2026-03-06';
  const FINE = '2026-03-07';
  const { page, context, errors } = await cloud.device();
  const many = Array.from({ length: 2500 }, (_, i) => item('m' + i, '学生' + i));
  await seed(page, { [LONG]: [item('keep', '短的'), item('n1', '小红', { note: '写'.repeat(30000) })], [MANY]: many, [FINE]: [item('f1', '小刚')] });
  await signIn(page, 'rita', 'pass-rita');

  const refusedShown = async () => {
    const text = await dot(page);
    assert.match(text, /^⚠️ 3月5日「小红」里有段文字超过 20000 字节.*删短一些就能同步（还有 1 处/, text);
    assert.equal(await page.isVisible('#userChip'), true);
  };
  await page.waitForFunction(() => /3月5日/.test(document.getElementById('syncDot').textContent));
  await refusedShown();
  let days = await serverDays(t);
  assert.deepEqual(Object.keys(days).sort(), ['2026-02-01', FINE]);

  await page.click('#userChip');
  const lines = await page.textContent('#meSyncWarn');
  assert.match(lines, /3月5日「小红」里有段文字超过 20000 字节/);
  assert.match(lines, new RegExp('3月6日排了超过 ' + LIMITS.itemsPerDay + ' 行（从「学生' + LIMITS.itemsPerDay + '」起）'));
  await page.keyboard.press('Escape');

  // A reload resumes the sign-in; its push is refused again, and nothing else happens to her.
  const puts = [];
  page.on('request', (r) => r.method() === 'PUT' && puts.push(r.postDataJSON()));
  await page.reload();
  await page.waitForFunction(() => /3月5日/.test(document.getElementById('syncDot').textContent));
  await refusedShown();
  // an unchanged refused day is not sent again by the next push
  await change(page, (l) => l.concat([{ id: 'f2', name: '小亮' }]), FINE);
  await until('the new row on the service', async () => (await serverDays(t))[FINE]?.length === 2);
  const sent = puts.map((p) => Object.keys(p.days).sort().join());
  assert.equal(sent[0], [LONG, MANY].join(), 'the resume’s push sends them once more');
  assert.ok(sent.slice(1).every((k) => !k.includes(LONG) && !k.includes(MANY)) && sent.includes(FINE), sent.join(' | '));

  // Shortened, the note goes through; the other refusal stays on the dot.
  await change(page, (l) => l.map((it) => (it.id === 'n1' ? { ...it, note: '短一点了' } : it)), LONG);
  await until('the shortened day on the service', async () => (await serverDays(t))[LONG]?.find((it) => it.id === 'n1')?.note === '短一点了');
  await page.waitForFunction(() => /^⚠️ 3月6日排了超过/.test(document.getElementById('syncDot').textContent));
  days = await serverDays(t);
  assert.equal(days[MANY], undefined);
  await context.close();
  assert.deepEqual(errors, []);
});

test('resuming: only a refused sign-in signs her out; a refusing service is an error, an unreachable one offline', { timeout: 60000 }, async () => {
  await cloud.teacher('ivy');
  const { page, context, errors } = await cloud.device();
  await signIn(page, 'ivy', 'pass-ivy');
  const cases = [
    // what /me answers, signed in after it, the dot, its tooltip
    [(r) => r.fulfill({ status: 503, contentType: 'application/json', body: '{"ok":false,"error":"服务器在维护"}' }), true, '⚠️ 服务器在维护', '服务器在维护'],
    [(r) => r.fulfill({ status: 502, contentType: 'text/html', body: '<html>Bad Gateway</html>' }), true, '⚠️ 服务返回异常', '服务返回异常'],
    [(r) => r.abort('internetdisconnected'), true, '📴 离线（本机已存）', null],
    [(r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false,"error":"登录已过期，请重新登录"}' }), false, '', null],
  ];
  for (const [answer, signedIn, text, title] of cases) {
    await context.route('**/vellora/api/me', answer);
    await page.reload();
    await page.waitForFunction(
      ([signedIn, text]) => document.getElementById('userChip').hidden === !signedIn && document.getElementById('syncDot').textContent === text && (signedIn || /登录已失效/.test(document.getElementById('toast').textContent)),
      [signedIn, text],
    );
    if (title !== null) assert.equal(await page.getAttribute('#syncDot', 'title'), title);
    assert.equal((await page.evaluate(() => localStorage.getItem('velloraAuth'))) !== null, signedIn, text);
    await context.unroute('**/vellora/api/me');
  }
  await context.close();
  assert.deepEqual(errors, []);
});

test('a token ended elsewhere signs the device out at its next call; the days stay', { timeout: 60000 }, async () => {
  const t = await cloud.teacher('otto');
  const { page, context, errors } = await cloud.device();
  await signIn(page, 'otto', 'pass-otto');
  await change(page, (l) => l.concat([{ id: 'o1', name: '留在本机' }]));
  await until('the row on the service', async () => Object.values(await serverDays(t)).flat().length === 1);
  // the password changed on another device ends every session
  const r = await call(cloud.svc, 'POST', '/password', { token: t.token, body: { oldPassword: 'pass-otto', newPassword: 'new-pass-otto' } });
  assert.equal(r.json.ok, true);
  await change(page, (l) => l.concat([{ id: 'o2', name: '又一个' }]));
  await page.waitForFunction(() => !document.getElementById('loginBtn').hidden && /登录已失效/.test(document.getElementById('toast').textContent));
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);
  assert.equal(await page.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].map((it) => it.name).join()), '留在本机,又一个');
  await context.close();
  assert.deepEqual(errors, []);
});

test('another device’s change shows through the live stream while a field, then a ticked box, has the focus', { timeout: 90000 }, async () => {
  const { t, a, b } = await pair('lina');
  await change(a.page, (l) => l.concat([{ id: 'x', name: '小明' }, { id: 'y', name: '小华' }]));
  // no poll at all on b: what reaches it comes by the stream
  await b.context.route(/\/state\?only=rev/, (r) => r.abort('internetdisconnected'));
  await b.page.waitForSelector(field('y', 'name'));

  // b types in x's name and leaves the caret there once its push is through
  await b.page.click(field('x', 'name'));
  await b.page.keyboard.type('同学');
  await until('b’s text on the service', async () => Object.values(await serverDays(t)).flat().some((it) => it.name === '小明同学'));
  await b.page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');
  await a.page.waitForFunction((sel) => document.querySelector(sel)?.value === '小明同学', field('x', 'name'));

  await a.page.fill(field('y', 'name'), '小华华');
  await b.page.waitForFunction((sel) => document.querySelector(sel).value === '小华华', field('y', 'name'));
  assert.equal(await b.page.evaluate((sel) => document.activeElement === document.querySelector(sel), field('x', 'name')), true);
  assert.equal(await b.page.inputValue(field('x', 'name')), '小明同学');

  // a tick goes out at once; the box keeps the focus while a's next change comes in
  await b.page.click(field('x', 'done'));
  const focusOf = (page) => page.evaluate(() => document.activeElement.type + ' ' + document.activeElement.dataset.f + ' of ' + document.activeElement.closest('tr')?.dataset.id);
  // the ticked row leaves for the done card, and the focus goes on to the next row's box
  const onBox = await focusOf(b.page);
  assert.match(onBox, /^checkbox done of /);
  await until('the tick on the service', async () => Object.values(await serverDays(t)).flat().some((it) => it.id === 'x' && it.done));
  await change(a.page, (l) => l.map((it) => (it.id === 'y' ? { ...it, next: '讲第 3 题' } : it)));
  await b.page.waitForFunction((sel) => document.querySelector(sel).value === '讲第 3 题', field('y', 'next'));
  assert.equal(await focusOf(b.page), onBox);
  assert.equal(await a.page.isChecked(field('x', 'done')), true);
  await a.context.close();
  await b.context.close();
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test('a row deleted offline while another device edited it: the device says so once and the edit comes back from the history, for both', { timeout: 90000 }, async () => {
  const { t, a, b } = await pair('dana');
  await change(a.page, (l) => l.concat([{ id: 'r', name: '小丽' }, { id: 's', name: '小芳' }]));
  await b.page.waitForSelector(field('r', 'name'));

  await a.context.setOffline(true);
  await change(a.page, (l) => l.filter((it) => it.id !== 'r'));
  await a.page.waitForFunction(() => document.getElementById('syncDot').textContent === '📴 离线（本机已存）');
  await b.page.fill(field('r', 'name'), '小丽（改过）');
  await until('b’s edit on the service', async () => Object.values(await serverDays(t)).flat().some((it) => it.name === '小丽（改过）'));

  const puts = [];
  a.page.on('request', (r) => r.method() === 'PUT' && puts.push(r.postDataJSON()));
  // every toast a shows from here on
  await a.page.evaluate(() => {
    window.toastsSeen = [];
    new MutationObserver(() => window.toastsSeen.push(document.getElementById('toast').textContent)).observe(document.getElementById('toast'), { childList: true, subtree: true });
  });
  await a.context.setOffline(false);
  await a.page.waitForFunction(() => /🧩 .*「小丽（改过）」在别的设备上改过，但这台设备上删掉了/.test(document.getElementById('toast').textContent));
  // the deletion went through: b sees the row gone
  await b.page.waitForFunction((sel) => !document.querySelector(sel), field('r', 'name'));

  await a.page.click('#toast .tact');
  await a.page.waitForFunction(() => [...document.querySelectorAll('#verList .vfrom')].some((e) => e.textContent.startsWith('☁️')));
  const entries = await a.page.$$eval('#verList li', (lis) => lis.map((li) => li.textContent));
  const at = entries.findIndex((e) => e.includes('☁️') && e.includes('小丽（改过）'));
  assert.ok(at >= 0, entries.join('\n'));
  await a.page.click(`#verList .vgo[data-i="${at}"]`);
  await a.page.waitForSelector(field('r', 'name'));
  assert.equal(await a.page.inputValue(field('r', 'name')), '小丽（改过）');
  // an ordinary edit that syncs, pushed as a snapshot; the other device shows it
  await b.page.waitForFunction((sel) => document.querySelector(sel)?.value === '小丽（改过）', field('r', 'name'));
  assert.ok(puts.some((p) => p.snapshot === true && Object.values(p.days).flat().some((it) => it.id === 'r')), 'the restore goes out as a snapshot');
  assert.deepEqual(Object.values(await serverDays(t)).flat().map((it) => it.name).sort(), ['小丽（改过）', '小芳']);
  // said once: a later sync does not tell again
  await a.page.click('#syncDot');
  await a.page.waitForFunction(() => document.getElementById('toast').textContent === '✅ 同步完成');
  assert.equal((await a.page.evaluate(() => window.toastsSeen)).filter((x) => x.startsWith('🧩')).length, 1);
  await a.context.close();
  await b.context.close();
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test('"以后再说" sends none of the device’s own rows; rows added later sync, and "同步到本账号" sends the rest', { timeout: 60000 }, async () => {
  const t = await cloud.teacher('lulu');
  const { page, context, errors } = await cloud.device();
  await change(page, (l) => l.concat([{ id: 'p1', name: '本机一' }, { id: 'p2', name: '本机二' }, { id: 'p3', name: '本机三' }]));
  await signIn(page, 'lulu', 'pass-lulu');
  await page.waitForFunction(() => document.getElementById('syncBox').classList.contains('show'));
  await page.click('#syncBox [data-y="later"]');
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');
  assert.deepEqual(await serverDays(t), {});
  // after a reload, still nothing of them; a row added now is the account's
  await page.reload();
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');
  await change(page, (l) => l.map((it) => (it.id === 'p1' ? { ...it, done: true } : it)).concat([{ id: 'n1', name: '新加的' }]));
  await until('the new row on the service', async () => Object.values(await serverDays(t)).flat().length > 0);
  assert.deepEqual(Object.values(await serverDays(t)).flat().map((it) => it.id), ['n1']);
  await page.click('#userChip');
  assert.match(await page.textContent('#meSyncWarn'), /本机原有的 3 条选了「以后再说」/);
  await page.click('#meBox [data-m="push"]');
  await page.waitForFunction(() => /本机数据已同步到 lulu/.test(document.getElementById('toast').textContent));
  assert.deepEqual(Object.values(await serverDays(t)).flat().map((it) => it.id).sort(), ['n1', 'p1', 'p2', 'p3']);
  assert.equal(await page.isVisible('#meSyncWarn'), false);
  await context.close();
  assert.deepEqual(errors, []);
});

test('hostile answers: a stream of junk is read as nothing and opened again; a refusal is shown as text and only for a day that was sent', { timeout: 60000 }, async () => {
  await cloud.teacher('hana');
  const { page, context, errors } = await cloud.device();
  await signIn(page, 'hana', 'pass-hana');
  let opened = 0;
  const junk = ['data: not json', 'data: {"top":"9e99"}', 'data: ' + 'x'.repeat(10000), 'data: {"top":1e400}', ''].join('\n') + '\n';
  await context.route('**/vellora/api/events', (r) => {
    opened++;
    return r.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream' }, body: junk });
  });
  const markup = '<img src=x onerror="window.hit=1">';
  await context.route('**/vellora/api/state*', async (r) => {
    if (r.request().method() !== 'PUT') return r.continue();
    const res = await r.fetch();
    const j = await res.json();
    const day = Object.keys(r.request().postDataJSON().days)[0];
    j.refused = [
      { day: '2001-01-01', id: 'x', name: '没发过的一天', limit: 20000, error: '?' },
      { day, id: 'h1', name: markup, limit: 20000, error: '太长' },
      'junk',
      { day: '../../etc', name: 1 },
    ];
    return r.fulfill({ response: res, json: j });
  });
  // after a reload the stream is the junk: each ends, and is opened again
  await page.reload();
  await until('the stream opened again', async () => opened >= 2);
  await change(page, (l) => l.concat([{ id: 'h1', name: '普通的' }]));
  await page.waitForFunction(() => /^⚠️ /.test(document.getElementById('syncDot').textContent));
  const text = await dot(page);
  assert.ok(text.includes('「' + markup.slice(0, 16) + '」'), text);
  assert.ok(!text.includes('没发过的一天') && !text.includes('还有'), text);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#syncDot img, #meSyncWarn img').length, window.hit === undefined]), [0, true]);
  assert.equal(await page.isVisible('#userChip'), true);
  await context.close();
  assert.deepEqual(errors, []);
});

test('signing in to another account starts from no snapshot: rows agreed with the first are not taken for its deletions', { timeout: 60000 }, async () => {
  const p = await cloud.teacher('pia');
  const q = await cloud.teacher('quin');
  const { page, context, errors } = await cloud.device();
  await signIn(page, 'pia', 'pass-pia');
  const today = await page.evaluate(() => window.__vl.getState().current);
  await change(page, (l) => l.concat([{ id: 'p1', name: '皮娅的' }]));
  await until('the row on the first account', async () => (await serverDays(p))[today]?.length === 1);
  await call(cloud.svc, 'PUT', '/state', { token: q.token, body: { days: { [today]: [item('q1', '昆的')] } } });
  await page.click('#userChip');
  await page.click('#meBox [data-m="logout"]');
  await page.keyboard.press('Escape');
  await signIn(page, 'quin', 'pass-quin');
  const mine = () => page.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].map((it) => it.name).sort().join());
  assert.equal(await mine(), '昆的,皮娅的');
  await until('the device’s row in the second account', async () => (await serverDays(q))[today]?.length === 2);
  assert.equal(await mine(), '昆的,皮娅的');
  await context.close();
  assert.deepEqual(errors, []);
});
