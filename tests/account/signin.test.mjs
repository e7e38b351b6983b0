// Signing in against the real service: registration, refusal while pending, the sync offer,
// "保持登录状态", resuming at start, what a failed resume keeps, and a copy with no service.
// Naming the service, links and tokens bound to their service: service-trust.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startCloud, signIn, call } from './lib/devices.mjs';

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

// Puts `n` rows on the day on view, through the core.
async function addRows(page, n, prefix = 'r') {
  await page.evaluate(
    ([n, prefix]) => {
      const VL = window.__vl;
      const st = VL.getState();
      const day = st.current;
      for (let i = 0; i < n; i++) st.days[day].push(VL.normItem({ id: prefix + i, name: '学生' + prefix + i }));
      VL.save([day]);
      VL.render();
    },
    [n, prefix],
  );
}

const shown = (page, id) => page.evaluate((id) => document.getElementById(id).classList.contains('show'), id);
const dot = (page) => page.evaluate(() => ({ text: document.getElementById('syncDot').textContent, title: document.getElementById('syncDot').title }));

test('registration, refusal while pending, then sign-in with the sync offer', { timeout: 60000 }, async () => {
  const { page, errors } = await cloud.device();
  // a first start opens the sign-in dialog by itself
  await page.waitForFunction(() => document.getElementById('authBox').classList.contains('show'));
  await page.click('#authBox .tab[data-t="reg"]');
  assert.equal(await page.textContent('#authTitle'), '📝 注册申请');
  assert.equal(await page.isVisible('#aName'), true);
  assert.equal(await page.isVisible('#aKeepWrap'), false);
  await page.fill('#aUser', 'anna');
  await page.fill('#aPass', 'pass-anna');
  await page.fill('#aName', '安娜');
  await page.press('#aPass', 'Enter'); // Enter sends on the registration tab too
  await page.waitForFunction(() => !document.getElementById('authBox').classList.contains('show'));
  assert.match(await page.textContent('#toast'), /^📨 /);
  const pending = (await call(cloud.svc, 'GET', '/admin/users', { token: cloud.admin.token })).json.users.find((u) => u.username === 'anna');
  assert.equal(pending.status, 'pending');

  // refused while pending: the service's message in the dialog, which stays open
  await addRows(page, 5);
  await page.click('#loginBtn');
  await page.fill('#aUser', 'anna');
  await page.fill('#aPass', 'pass-anna');
  await page.click('#aGo');
  await page.waitForFunction(() => document.getElementById('aErr').textContent !== '');
  assert.equal(await shown(page, 'authBox'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);

  await cloud.approve(pending.id);
  await signIn(page, 'anna', 'pass-anna');
  assert.equal(await page.isVisible('#loginBtn'), false);
  assert.match(await page.textContent('#userChip'), /安娜/);
  // 5 local rows into an empty account: the offer comes 700 ms later
  await page.waitForFunction(() => document.getElementById('syncBox').classList.contains('show'));
  assert.equal(await page.textContent('#syncSub'), '本机有 5 条排期，账号 anna 的云端有 0 条。要把本机这份同步到这个账号吗？');
  await page.click('#syncBox [data-y="yes"]');
  await page.waitForFunction(() => /已同步到 anna/.test(document.getElementById('toast').textContent));
  const st = (await call(cloud.svc, 'GET', '/state', { token: (await cloud.call('POST', '/login', { body: { username: 'anna', password: 'pass-anna' } })).json.token })).json.state;
  assert.equal(Object.values(st.days).flat().length, 5);
  // the offline copy holds the device's data as it was at sign-in
  const off = await page.evaluate(() => window.__vl.copies.get('velloraOffline'));
  assert.equal(Object.values(off.days).flat().length, 5);
  assert.deepEqual(errors, []);
});

test('the prompt at start leaves alone a sign-in dialog the teacher opened: typing goes on where it was', { timeout: 60000 }, async () => {
  const { page, errors } = await cloud.device();
  await page.click('#loginBtn');
  await page.fill('#aUser', 'dora');
  // typed slowly across the moment the prompt would have opened the dialog again
  await page.type('#aPass', 'secret-pw', { delay: 110 });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('aUser').value, document.getElementById('aPass').value, document.activeElement.id]), ['dora', 'secret-pw', 'aPass']);
  assert.deepEqual(errors, []);
});

test('resuming at start; signing out keeps the days; "保持登录状态" unticked stores nothing', { timeout: 60000 }, async () => {
  await cloud.teacher('bea');
  const { page, errors } = await cloud.device();
  await signIn(page, 'bea', 'pass-bea');
  await addRows(page, 2, 'b');
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('velloraAuth')));
  assert.equal(stored.user.username, 'bea');
  assert.equal(typeof stored.ts, 'number');

  await page.reload();
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');
  assert.equal(await page.isVisible('#userChip'), true);
  assert.equal(await shown(page, 'authBox'), false);

  // signing out from the account dialog, which stays open until Escape
  await page.click('#userChip');
  await page.click('#meBox [data-m="logout"]');
  await page.waitForFunction(() => !document.getElementById('loginBtn').hidden);
  assert.equal(await shown(page, 'meBox'), true);
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, 'meBox'), false);
  assert.equal(await page.textContent('#syncDot'), '');
  assert.equal(await page.evaluate(() => window.__vl.getState().days[window.__vl.getState().current].length), 2);
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);

  // a sign-in for this opening only
  await signIn(page, 'bea', 'pass-bea', { keep: false });
  assert.equal(await page.isVisible('#userChip'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('authBox').classList.contains('show'));
  assert.equal(await page.isVisible('#loginBtn'), true);
  assert.deepEqual(errors, []);
});

test('a failed resume: a network failure keeps the sign-in, a refused token drops it', { timeout: 60000 }, async () => {
  await cloud.teacher('cleo');
  const { page, context } = await cloud.device();
  await signIn(page, 'cleo', 'pass-cleo');
  await context.route('**/vellora/api/me', (r) => r.abort('internetdisconnected'));
  await page.reload();
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '📴 离线（本机已存）');
  assert.equal(await page.isVisible('#userChip'), true);
  assert.notEqual(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);

  await context.unroute('**/vellora/api/me');
  await context.route('**/vellora/api/me', (r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false,"error":"登录已过期"}' }));
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('loginBtn').hidden);
  assert.equal((await dot(page)).text, '');
  assert.match(await page.textContent('#toast'), /^🔑 登录已失效/);
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);
  await context.unroute('**/vellora/api/me');
});

test('a copy that knows no service offers the sign-in, opens nothing by itself and sends nothing', { timeout: 30000 }, async () => {
  const html = readFileSync(cloud.pageFile, 'utf8');
  const context = await cloud.browser.newContext();
  const sent = [];
  await context.route('http://planner.test/**', (r) => r.fulfill({ contentType: 'text/html', body: html }));
  context.on('request', (r) => {
    if (!r.url().startsWith('http://planner.test/')) sent.push(r.url());
  });
  const page = await context.newPage();
  await page.goto('http://planner.test/app.html');
  await page.evaluate(() => window.__vl.ready);
  await page.waitForTimeout(900);
  const bar = await page.evaluate(() => ['loginBtn', 'userChip', 'adminBtn', 'syncDot'].map((id) => document.getElementById(id).hidden));
  assert.deepEqual(bar, [false, true, true, true], 'the sign-in button, and no sync dot');
  assert.equal(await shown(page, 'authBox'), false);
  await addRows(page, 1);
  await page.waitForTimeout(1700);
  assert.deepEqual(sent, []);
  await context.close();
});
