// The admin panel against the real service: approval, the rows' buttons, the actions and what
// they ask first, creating accounts, the day viewer, rebuilding, and the service refusing a
// non-administrator.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, signIn, call, login, item } from './lib/devices.mjs';

let cloud, boss;
before(async () => {
  cloud = await startCloud();
  boss = await cloud.device();
  await signIn(boss.page, 'boss', 'boss-pass');
});
after(async () => {
  await cloud?.close();
});

// The panel opened afresh (closed first when open) and loaded.
async function openPanel(page) {
  await page.evaluate(() => {
    if (document.getElementById('adminBox').classList.contains('show')) document.querySelector('#adminBox [data-m="close"]').click();
    document.getElementById('adminBtn').click();
  });
  await page.waitForSelector('#adminBox.show #vwBody', { state: 'attached' });
}

// Each row of the user table: { name, cells, buttons }.
function rows(page) {
  return page.$$eval('#adminBody .awrap tbody tr', (trs) =>
    trs.map((tr) => {
      const td = [...tr.children];
      return {
        id: tr.dataset.id,
        name: td[1].textContent,
        cells: td.slice(0, 6).map((c) => c.textContent),
        buttons: [...td[6].querySelectorAll('button')].map((b) => b.textContent),
      };
    }),
  );
}

const row = (page, name) => page.locator('#adminBody .awrap tbody tr', { has: page.locator('td:nth-child(2)', { hasText: new RegExp('^' + name + '$') }) });

// Answers the page's next confirm/prompt dialogs in order (null dismisses, true accepts, a text
// is typed into a prompt) and records their texts.
function answer(page, answers) {
  const asked = [];
  page.removeAllListeners('dialog');
  page.on('dialog', (d) => {
    asked.push({ type: d.type(), text: d.message() });
    const a = answers.shift();
    (a === null || a === undefined ? d.dismiss() : a === true ? d.accept() : d.accept(a)).catch(() => {});
  });
  return asked;
}

// Records the bodies the page POSTs to /admin/user.
function adminPosts(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/api/admin/user')) sent.push(r.postDataJSON());
  });
  return sent;
}

async function waitToast(page, text) {
  await page.waitForFunction((t) => {
    const s = document.querySelector('#toast.show span');
    return s && s.textContent === t;
  }, text);
}

test('approval in the panel: the pending user can then sign in; the panel is rebuilt afresh', { timeout: 120000 }, async () => {
  const reg = await cloud.register('amy', 'pw-amy', '艾米');
  const pending = await call(cloud.svc, 'POST', '/login', { body: { username: 'amy', password: 'pw-amy' } });
  assert.equal(pending.json.ok, false);
  const { page } = boss;
  await openPanel(page);
  let amy = (await rows(page)).find((r) => r.name === 'amy');
  assert.deepEqual(amy.cells, ['🐰', 'amy', '艾米', '普通', '待审核', '0 天']);
  assert.equal(amy.id, String(reg.id));
  // what an administrator left in the form and the viewer goes with the rebuild
  await page.fill('#nuUser', 'half-typed');
  await page.fill('#vwDay', '2020-02-02');
  await page.selectOption('#vwUser', String(reg.id));
  const before = await page.$eval('#vwUser', (s) => s.selectedIndex);
  assert.ok(before > 0);
  await row(page, 'amy').getByRole('button', { name: '通过' }).click();
  await waitToast(page, '✅ 已通过');
  // the panel reloads after the action: its form is gone ("加载中…") until the lists come back
  await page.waitForFunction(() => {
    const f = document.getElementById('nuUser');
    return !!f && !f.value;
  });
  amy = (await rows(page)).find((r) => r.name === 'amy');
  assert.equal(amy.cells[4], '已通过');
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('vwUser').selectedIndex, document.getElementById('vwDay').value]),
    [0, await page.evaluate(() => window.__vl.todayStr())],
  );
  const other = await cloud.device();
  await signIn(other.page, 'amy', 'pw-amy');
  assert.equal(await other.page.locator('#userChip').isVisible(), true);
  assert.match(await other.page.locator('#userChip').textContent(), /艾米/);
});

test('rows: statistics as the service counts, buttons by status, no delete on one\'s own row', { timeout: 120000 }, async () => {
  await cloud.register('pia', 'pw-pia');
  await cloud.teacher('ada');
  const rex = await cloud.register('rex', 'pw-rex');
  await cloud.call('POST', '/admin/user', { token: cloud.admin.token, body: { action: 'reject', id: rex.id } });
  const { page } = boss;
  await openPanel(page);
  const got = Object.fromEntries((await rows(page)).map((r) => [r.name, [r.cells[3], r.cells[4], r.buttons.join(' ')]]));
  const cases = {
    boss: ['管理员', '已通过', '驳回 重置密码 看内容'],
    pia: ['普通', '待审核', '通过 驳回 重置密码 看内容 删除'],
    ada: ['普通', '已通过', '驳回 重置密码 看内容 删除'],
    rex: ['普通', '已驳回', '通过 重置密码 看内容 删除'],
  };
  for (const [name, want] of Object.entries(cases)) assert.deepEqual(got[name], want, name);
  const s = (await cloud.call('GET', '/admin/stats', { token: cloud.admin.token })).json;
  assert.deepEqual(await page.$$eval('#adminBody .achips .chip', (cs) => cs.map((c) => [c.textContent, c.querySelector('b').textContent])), [
    ['👥 用户 ' + s.total, String(s.total)],
    ['✅ 已通过 ' + s.active, String(s.active)],
    ['⏳ 待审核 ' + s.pending, String(s.pending)],
    ['📅 今日有人排期 ' + s.todayUsers, String(s.todayUsers)],
  ]);
});

test('delete and reset: declined, cancelled or empty send nothing; 3 characters refused, 4 sent', { timeout: 120000 }, async () => {
  const t = await cloud.teacher('dan');
  const { page } = boss;
  const sent = adminPosts(page);
  const steps = [
    // [button, dialog answer (null: declined or cancelled), toast shown]
    ['删除', null, null],
    ['重置密码', null, null],
    ['重置密码', '', null],
    ['重置密码', 'abc', '密码至少 4 位'],
    ['重置密码', 'wxyz', '✅ 密码已重置'],
  ];
  await openPanel(page);
  for (const [button, reply, shown] of steps) {
    const asked = answer(page, [reply]);
    await row(page, 'dan').getByRole('button', { name: button }).click();
    if (shown) await waitToast(page, shown);
    assert.deepEqual(asked.map((a) => a.text), [
      button === '删除' ? '确定删除 dan？其排期数据会一起删掉，不可恢复。' : '给 dan 设一个新密码（≥4 位）：',
    ]);
  }
  // only the last answer sent anything (a stray request of an earlier step would come first)
  assert.deepEqual(sent, [{ action: 'reset', id: t.id, password: 'wxyz' }]);
  await login(cloud.svc, 'dan', 'wxyz');
  answer(page, [true]);
  await openPanel(page);
  await row(page, 'dan').getByRole('button', { name: '删除' }).click();
  await waitToast(page, '✅ 已删除');
  await page.waitForFunction(() => ![...document.querySelectorAll('#adminBody tbody tr td:nth-child(2)')].some((td) => td.textContent === 'dan'));
  assert.deepEqual(sent.at(-1), { action: 'delete', id: t.id });
  const gone = await call(cloud.svc, 'POST', '/login', { body: { username: 'dan', password: 'wxyz' } });
  assert.equal(gone.json.ok, false);
});

test('creating accounts: refusals on the device, the service\'s refusal, and success', { timeout: 120000 }, async () => {
  const { page } = boss;
  await openPanel(page);
  const sent = adminPosts(page);
  for (const [user, pass] of [['', 'abcd'], ['   ', 'abcd'], ['neo', 'abc']]) {
    await page.fill('#nuUser', user);
    await page.fill('#nuPass', pass);
    await page.click('#nuCreate');
    await waitToast(page, '账号要填、密码≥4 位');
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
  }
  assert.deepEqual(sent, []);
  // a name the service refuses: its own message
  await page.fill('#nuUser', 'boss');
  await page.fill('#nuPass', 'abcd');
  const [res] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/admin/user')), page.click('#nuCreate')]);
  const refusal = await res.json();
  assert.equal(refusal.ok, false);
  await waitToast(page, refusal.error);
  assert.equal(await page.inputValue('#nuUser'), 'boss', 'a refusal keeps the form');

  await page.fill('#nuUser', ' neo ');
  await page.fill('#nuPass', 'neo-pass');
  await page.fill('#nuName', ' 小新 ');
  await page.selectOption('#nuRole', 'admin');
  await page.click('#nuCreate');
  await waitToast(page, '✅ 账号建好了');
  assert.deepEqual(sent.at(-1), { action: 'create', username: 'neo', password: 'neo-pass', displayName: '小新', role: 'admin' });
  await page.waitForFunction(() => [...document.querySelectorAll('#adminBody tbody tr td:nth-child(2)')].some((td) => td.textContent === 'neo'));
  assert.deepEqual(
    await page.evaluate(() => ['nuUser', 'nuPass', 'nuName', 'nuRole'].map((id) => document.getElementById(id).value)),
    ['', '', '', 'user'],
  );
  const neo = (await rows(page)).find((r) => r.name === 'neo');
  assert.deepEqual(neo.cells.slice(2, 5), ['小新', '管理员', '已通过']);
  assert.equal((await login(cloud.svc, 'neo', 'neo-pass')).user.role, 'admin');
});

test('viewer: a day\'s rows as text in stored order, an empty day, a user without a state', { timeout: 120000 }, async () => {
  const { page } = boss;
  await openPanel(page);
  const today = await page.inputValue('#vwDay');
  const t = await cloud.teacher('vic');
  await call(cloud.svc, 'POST', '/profile', { token: t.token, body: { displayName: '<i>维</i>' } });
  const days = {
    [today]: [
      item('x1', '<b>张三</b>', { count: '3', topics: ['p1', '', '<img src=x onerror="window.__pwned=1">'], time: '08:10', done: true, next: 'a & b', note: '<script>window.__pwned=1</script>' }),
      item('x2', '李四', { count: '', topics: [], time: '待定', done: false }),
    ],
  };
  const put = await call(cloud.svc, 'PUT', '/state', { token: t.token, body: { days, base: {} } });
  assert.equal(put.json.ok, true);
  await openPanel(page); // the list as it is now
  await row(page, 'vic').getByRole('button', { name: '看内容' }).click();
  await page.waitForSelector('#vwBody .atbl');
  assert.equal(await page.inputValue('#vwUser'), String(t.id));
  assert.equal(await page.locator('#vwBody .avhd').textContent(), '<i>维</i> · ' + today + ' · 共 2 人');
  const cells = await page.$$eval('#vwBody tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
  assert.deepEqual(cells, [
    ['1', '<b>张三</b>', '3', 'p1、<img src=x onerror="window.__pwned=1">', '08:10', '✅', 'a & b', '<script>window.__pwned=1</script>'],
    ['2', '李四', '', '—', '待定', '⏳', '', ''],
  ]);
  assert.equal(await page.$$eval('#vwBody b, #vwBody i, #vwBody img, #vwBody script', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await page.fill('#vwDay', '2001-01-01');
  await page.click('#vwGo');
  await page.waitForFunction(() => document.getElementById('vwBody').textContent === '这一天（2001-01-01）没有排期。');
  // the administrator's own account holds no state at all
  await page.selectOption('#vwUser', String(cloud.admin.id));
  await page.fill('#vwDay', today);
  await page.click('#vwGo');
  await page.waitForFunction((d) => document.getElementById('vwBody').textContent === '这一天（' + d + '）没有排期。', today);
});

test('a non-administrator: no panel button, and the service refuses the panel\'s calls', { timeout: 120000 }, async () => {
  await cloud.teacher('nia');
  const { page } = await cloud.device();
  await signIn(page, 'nia', 'pass-nia');
  assert.equal(await page.locator('#adminBtn').isVisible(), false);
  const t = await login(cloud.svc, 'nia', 'pass-nia');
  const refused = await call(cloud.svc, 'GET', '/admin/users', { token: t.token });
  assert.equal(refused.json.ok, false);
  // the button forced into view: the panel shows the service's refusal
  await page.evaluate(() => {
    const b = document.getElementById('adminBtn');
    b.hidden = false;
    b.click();
  });
  await page.waitForFunction((m) => document.getElementById('adminBody').textContent === '加载失败：' + m, refused.json.error);
  assert.equal(await page.locator('#adminBody .ahint.bad').count(), 1);
});
