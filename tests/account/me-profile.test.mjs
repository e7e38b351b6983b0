// The account dialog against the real service: nickname, avatar and theme applied on the device
// at once and then sent (a second device signing in gets them), an account with nothing stored,
// the password change, and "sync to this account".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, signIn, call, login, item, stateOf } from './lib/devices.mjs';

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

async function openMe(page) {
  await page.click('#userChip');
  await page.waitForSelector('#meBox.show');
}

// What the page shows of the account's look.
function look(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    brand: getComputedStyle(document.documentElement).getPropertyValue('--brand').trim(),
    mascot: document.querySelector('.mascot').textContent,
    chip: document.getElementById('userChip').textContent,
    avatarsOn: [...document.querySelectorAll('#meAvatars .on')].map((b) => b.textContent),
    themesOn: [...document.querySelectorAll('#meThemes .on')].map((b) => b.textContent),
  }));
}

async function waitToast(page, text) {
  await page.waitForFunction((t) => {
    const s = document.querySelector('#toast.show span');
    return s && s.textContent === t;
  }, text);
}

// Matches the service's `path` whatever the query.
const at = (path) => (url) => url.pathname.endsWith('/api' + path);

// Holds the page's requests to `path` until release() (the service has not answered yet).
async function hold(page, path) {
  const held = [];
  const m = at(path);
  await page.route(m, (route) => held.push(route));
  return {
    held,
    async release() {
      for (const r of held.splice(0)) await r.continue();
      await page.unroute(m);
    },
  };
}

test('profile: nothing stored shows the defaults; changes apply at once, are sent, and follow the account', { timeout: 120000 }, async () => {
  const t = await cloud.teacher('mia');
  const a = await cloud.device();
  await signIn(a.page, 'mia', 'pass-mia');
  await openMe(a.page);
  assert.equal(await a.page.textContent('#meAcc'), 'mia');
  assert.equal(await a.page.inputValue('#meName'), 'mia');
  assert.deepEqual(await a.page.$$eval('#meThemes .mpick', (bs) => bs.map((b) => b.textContent)), ['马卡龙粉', '薄荷绿', '薰衣草', '天空蓝', '日落橙', '柠檬黄', '石墨灰']);
  assert.equal(await a.page.locator('#meAvatars .mpick').count(), 16);
  let l = await look(a.page);
  assert.deepEqual([l.theme, l.mascot, l.chip, l.avatarsOn, l.themesOn], ['macaron', '🐰', '🐰mia', [], []]);

  // while the service has not answered, the device already shows the change
  const profile = await hold(a.page, '/profile');
  await a.page.click('#meAvatars .mpick:has-text("🦊")');
  await a.page.click('#meThemes .mpick:has-text("薰衣草")');
  l = await look(a.page);
  assert.deepEqual([l.theme, l.brand, l.mascot, l.chip, l.avatarsOn, l.themesOn], ['lavender', '#a48ce8', '🦊', '🦊mia', ['🦊'], ['薰衣草']]);
  assert.deepEqual(profile.held.map((r) => r.request().postDataJSON()), [{ avatar: '🦊' }, { theme: 'lavender' }]);
  await profile.release();

  await a.page.fill('#meName', '   ');
  await a.page.click('#meBox [data-m="saveName"]');
  await waitToast(a.page, '昵称不能为空');
  await a.page.fill('#meName', ' 米娅 ');
  await a.page.click('#meBox [data-m="saveName"]');
  await waitToast(a.page, '✅ 已保存');
  assert.equal((await look(a.page)).chip, '🦊米娅');
  const stored = await a.page.evaluate(() => JSON.parse(localStorage.getItem('velloraAuth')).user);
  assert.deepEqual([stored.avatar, stored.theme, stored.displayName], ['🦊', 'lavender', '米娅']);
  const me = (await call(cloud.svc, 'GET', '/me', { token: t.token })).json.user;
  assert.deepEqual([me.avatar, me.theme, me.displayName], ['🦊', 'lavender', '米娅']);

  // a change that does not reach the service stays on the device; the dot says offline
  const profileAt = at('/profile');
  await a.page.route(profileAt, (r) => r.abort());
  await a.page.click('#meAvatars .mpick:has-text("🐳")');
  await a.page.waitForFunction(() => document.getElementById('syncDot').textContent === '📴 离线（本机已存）');
  assert.equal((await look(a.page)).mascot, '🐳');
  await a.page.unroute(profileAt);

  const b = await cloud.device();
  await signIn(b.page, 'mia', 'pass-mia');
  await openMe(b.page);
  l = await look(b.page);
  assert.deepEqual([l.theme, l.mascot, l.chip, l.avatarsOn, l.themesOn], ['lavender', '🦊', '🦊米娅', ['🦊'], ['薰衣草']]);
  assert.equal(await b.page.inputValue('#meName'), '米娅');
});

test('password: 3 characters refused on the device; 4 change it and sign out 800 ms later', { timeout: 120000 }, async () => {
  await cloud.teacher('pat');
  const { page } = await cloud.device();
  await signIn(page, 'pat', 'pass-pat');
  await openMe(page);
  const sent = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/password')) sent.push(r.postDataJSON());
  });
  await page.fill('#meOld', 'pass-pat');
  await page.fill('#meNew', 'abc');
  await page.click('#meBox [data-m="pwd"]');
  await waitToast(page, '新密码至少 4 位');

  // a wrong old password: the service's message, still signed in
  await page.fill('#meOld', 'not-it');
  await page.fill('#meNew', 'abcd');
  const [res] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/password')), page.click('#meBox [data-m="pwd"]')]);
  const refusal = await res.json();
  assert.equal(refusal.ok, false);
  await waitToast(page, refusal.error);

  // the sign-out is timed from the toast on: the user chip goes 800 ms later
  await page.evaluate(() => {
    window.__pwd = {};
    new MutationObserver(() => {
      const s = document.querySelector('#toast.show span');
      if (s && s.textContent === '密码已改，请重新登录' && !window.__pwd.toast) window.__pwd.toast = performance.now();
      if (document.getElementById('userChip').hidden && !window.__pwd.out) window.__pwd.out = performance.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.fill('#meOld', 'pass-pat');
  await page.fill('#meNew', 'wxyz');
  await page.click('#meBox [data-m="pwd"]');
  await page.waitForFunction(() => window.__pwd.out);
  const { toast, out } = await page.evaluate(() => window.__pwd);
  assert.ok(toast && out - toast >= 750, `signed out ${out - toast} ms after the toast`);
  assert.deepEqual(sent, [
    { oldPassword: 'not-it', newPassword: 'abcd' },
    { oldPassword: 'pass-pat', newPassword: 'wxyz' },
  ]);
  assert.equal(await page.isVisible('#loginBtn'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('velloraAuth')), null);
  const old = await call(cloud.svc, 'POST', '/login', { body: { username: 'pat', password: 'pass-pat' } });
  assert.equal(old.json.ok, false);
  await login(cloud.svc, 'pat', 'wxyz');
});

test('"☁️ 同步到本账号": a failed push says so, a later one reports the account and both rows are there', { timeout: 120000 }, async () => {
  const t = await cloud.teacher('sam');
  const day = '2026-03-02';
  await call(cloud.svc, 'PUT', '/state', { token: t.token, body: { days: { [day]: [item('s1', '账号里的')] }, base: {} } });
  const { page } = await cloud.device({ storage: { 'homework-planner-v5': stateOf({ [day]: [item('d1', '本机的')] }, day) } });
  await signIn(page, 'sam', 'pass-sam');
  await openMe(page);
  const stateAt = at('/state');
  await page.route(stateAt, (r) => (r.request().method() === 'PUT' ? r.abort() : r.continue()));
  await page.click('#meBox [data-m="push"]');
  await waitToast(page, '同步失败，数据已存本机，联网后再试');
  await page.unroute(stateAt);
  await page.click('#meBox [data-m="push"]');
  await waitToast(page, '☁️ 本机数据已同步到 sam');
  // the push the save scheduled may follow it for a moment: the line says so until that lands
  await page.waitForFunction(() => !/同步中/.test(document.getElementById('meSyncInfo').textContent), null, { timeout: 10000 });
  assert.match(await page.textContent('#meSyncInfo'), /^本机 2 条 · 已同步到服务器/);
  const st = (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state;
  assert.deepEqual(st.days[day].map((it) => it.name).sort(), ['本机的', '账号里的'].sort());
});
