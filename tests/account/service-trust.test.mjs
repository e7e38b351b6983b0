// The teacher names her service in the page, a link never switches it, and a token goes only to
// the service that issued it. The Linux shell serves the page (http://127.0.0.1:PORT/, built
// without a public site), two real vellora-servers are the services, and a small HTTP server of
// the test's own records every request that reaches an address a link names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startCloud, call } from './lib/devices.mjs';
import { admin, startService, teacher } from '../server/lib/service.mjs';
import { startShell } from '../page/harness.mjs';

let cloud, shell, svcB, admB;
before(async () => {
  [cloud, shell, svcB] = await Promise.all([startCloud(), startShell(), startService()]);
  admB = await admin(svcB);
});
after(async () => {
  await cloud?.close();
  await shell?.stop();
  if (svcB) {
    await svcB.stop();
    svcB.cleanup();
  }
});

// The page's words for a service address it does not take.
const SAYS = {
  empty: '先填上学校的服务地址哦（不知道的话问问管理员）',
  form: '这个地址看不懂哦，像这样写：https://school.example.org',
  http: '为了账号安全，http:// 只能连本机或局域网里的服务；外网的地址请用 https://',
  unreachable: '连不上这个地址：看看地址写对没有、服务开着没有、网络通不通',
  notVellora: '这个地址上不是 Vellora 服务，再核对一下地址吧',
};

// An HTTP server that records every request and answers none as a Vellora service would.
async function recorder() {
  const seen = [];
  const srv = http.createServer((q, r) => {
    seen.push({ method: q.method, url: q.url, auth: q.headers.authorization || null, cookie: q.headers.cookie || null });
    r.writeHead(404, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' }).end('nothing here');
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { seen, port: srv.address().port, close: () => new Promise((r) => srv.close(r)) };
}

// The shell's page in a fresh context whose every request is recorded with its Authorization,
// from the first. `storage`: local storage entries (objects as JSON) written before the load the
// test looks at; `clock`: Playwright's clock, installed and paused at that time.
async function device({ storage, clock } = {}) {
  const context = await cloud.browser.newContext({ viewport: { width: 1360, height: 900 } });
  const sent = [];
  context.on('request', (r) => sent.push(r.allHeaders().then((h) => ({ url: r.url(), method: r.method(), auth: h.authorization || null }))));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) {
    await page.clock.install({ time: Date.parse(clock) - 5000 });
    await page.clock.pauseAt(Date.parse(clock));
  }
  await page.goto(shell.url);
  await page.evaluate(() => window.__vl.ready);
  if (storage) {
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    }, storage);
    await page.reload();
    await page.evaluate(() => window.__vl.ready);
  }
  return { context, page, errors, sent: () => Promise.all(sent) };
}

const shown = (page, id) => page.evaluate((id) => document.getElementById(id).classList.contains('show'), id);
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const synced = (page) => page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步', null, { timeout: 20000 });

// Submits the sign-in dialog (opened by the button when it is not open) with a service address
// and an account; resolves once the dialog shows `error`, or with '' once it has closed.
async function submit(page, address, username, password, { error = false } = {}) {
  if (!(await shown(page, 'authBox'))) await page.click('#loginBtn');
  if (address !== null) await page.fill('#aApi', address);
  await page.fill('#aUser', username);
  await page.fill('#aPass', password);
  await page.click('#aGo');
  await page.waitForFunction(
    (error) => !document.getElementById('aGo').disabled && (error ? document.getElementById('aErr').textContent !== '' : !document.getElementById('authBox').classList.contains('show')),
    error,
    { timeout: 20000 },
  );
  return page.textContent('#aErr');
}

// Puts `n` rows on the day on view, through the core.
async function addRows(page, n, prefix) {
  await page.evaluate(
    ([n, prefix]) => {
      const VL = window.__vl;
      const st = VL.getState();
      for (let i = 0; i < n; i++) st.days[st.current].push(VL.normItem({ id: prefix + i, name: '学生' + prefix + i }));
      VL.save([st.current]);
      VL.render();
    },
    [n, prefix],
  );
}
const rowsOf = (state) => Object.values(state.days || {}).flat().map((it) => it.name).sort();

test("a teacher connects the shell's page to a service through the dialog, signs in and syncs", { timeout: 120000 }, async () => {
  const t = await cloud.teacher('tia');
  const rec = await recorder();
  const gone = await recorder();
  await gone.close(); // a port nobody listens on
  const { page, errors, sent } = await device();
  // no service known: the sign-in is offered, the dialog asks for the address
  assert.equal(await page.isVisible('#loginBtn'), true);
  assert.equal(await page.isVisible('#syncDot'), false);
  await page.click('#loginBtn');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('aApi').value, document.activeElement.id]), ['', 'aApi']);

  // what the page does not take, in its own words
  for (const [typed, says] of [
    ['', SAYS.empty],
    ['http://school.example.org', SAYS.http],
    ['javascript:alert(1)', SAYS.form],
    [`127.0.0.1:${gone.port}`, SAYS.unreachable],
    [`http://127.0.0.1:${rec.port}`, SAYS.notVellora],
  ]) {
    assert.equal(await submit(page, typed, 'tia', 'pass-tia', { error: true }), says, typed);
    assert.equal(await shown(page, 'authBox'), true);
  }
  assert.equal(await stored(page, 'velloraApi'), null, 'nothing remembered');
  // only the check, without credentials, reached the address that is no Vellora service
  assert.deepEqual(rec.seen, [{ method: 'GET', url: '/vellora/api/hello', auth: null, cookie: null }]);
  assert.deepEqual((await sent()).filter((r) => /example\.org|^javascript/.test(r.url)), []);
  await rec.close();

  // the real service, typed as the teacher would: host and port
  await page.fill('#aApi', `127.0.0.1:${cloud.svc.port}`);
  assert.match(await page.textContent('#aApiNote'), new RegExp(`将连到 127\\.0\\.0\\.1:${cloud.svc.port} 的服务`));
  assert.equal(await submit(page, null, 'tia', 'pass-tia'), '');
  assert.equal(await stored(page, 'velloraApi'), cloud.svc.api);
  assert.equal(JSON.parse(await stored(page, 'velloraAuth')).base, cloud.svc.api);
  const pushed = page.waitForResponse((r) => r.url().startsWith(cloud.svc.api + '/state') && r.request().method() === 'PUT', { timeout: 20000 });
  await addRows(page, 2, 't');
  await pushed;
  const st = (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state;
  assert.deepEqual(rowsOf(st), ['学生t0', '学生t1']);

  // the next opening resumes with that service, and the dialog shows it
  await page.reload();
  await synced(page);
  await page.click('#userChip');
  await page.click('#meBox [data-m="logout"]');
  await page.keyboard.press('Escape');
  await page.click('#loginBtn');
  assert.equal(await page.inputValue('#aApi'), `http://127.0.0.1:${cloud.svc.port}`);
  assert.equal(await page.isVisible('#aApiNote'), false);
  assert.deepEqual(errors, []);
});

test('a ?api= link only fills in the dialog: declined, its address receives nothing', { timeout: 120000 }, async () => {
  await cloud.teacher('uli');
  const rec = await recorder();
  const link = `http://127.0.0.1:${rec.port}/vellora/api`;
  const linked = `${shell.url}?api=${encodeURIComponent(link)}`;

  // signed in with her own service, she opens the link and closes the dialog
  const { page, errors, sent } = await device();
  await submit(page, `127.0.0.1:${cloud.svc.port}`, 'uli', 'pass-uli');
  await synced(page);
  await page.goto(linked);
  await page.waitForFunction(() => document.getElementById('authBox').classList.contains('show'));
  assert.equal(await page.inputValue('#aApi'), link);
  assert.match(await page.textContent('#aApiNote'), new RegExp(`^🔗 这个链接想让你连到 127\\.0\\.0\\.1:${rec.port} 的服务。.*现在登录的账号会先在本机退出`));
  assert.equal(page.url(), shell.url, 'the link leaves the address bar');
  await page.keyboard.press('Escape');
  // her own service goes on as before: the resume and an edit's push reach it
  const pushed = page.waitForRequest((r) => r.url().startsWith(cloud.svc.api + '/state') && r.method() === 'PUT', { timeout: 20000 });
  await addRows(page, 1, 'u');
  await pushed;
  await page.reload();
  await synced(page);
  assert.equal(await shown(page, 'authBox'), false, 'a reload does not ask again');
  assert.equal(await stored(page, 'velloraApi'), cloud.svc.api);
  assert.ok((await sent()).every((r) => !r.url.includes(`:${rec.port}/`)));

  // signed out on a fresh device, she chooses "先离线用"; the clock runs past every timer
  const fresh = await device({ clock: '2026-03-04T09:00:00Z' });
  await fresh.page.goto(linked);
  await fresh.page.evaluate(() => window.__vl.ready);
  assert.equal(await shown(fresh.page, 'authBox'), true);
  await fresh.page.click('#authBox [data-a="skip"]');
  await fresh.page.clock.runFor(60000);
  assert.equal(await stored(fresh.page, 'velloraApi'), null);

  // a link to a plain-http address on the internet is named as such at once
  await fresh.page.goto(`${shell.url}?api=${encodeURIComponent('http://evil.example/vellora/api')}`);
  await fresh.page.evaluate(() => window.__vl.ready);
  assert.equal(await fresh.page.textContent('#aErr'), SAYS.http);
  assert.equal(await fresh.page.isVisible('#aApiNote'), false);
  await fresh.page.clock.runFor(60000);

  assert.deepEqual(rec.seen, [], 'nothing reached the linked address');
  assert.deepEqual((await fresh.sent()).filter((r) => !r.url.startsWith(shell.url)), [], 'nothing left the shell');
  assert.deepEqual(errors, []);
  assert.deepEqual(fresh.errors, []);
  await rec.close();
});

test('a token is never sent to a second service: switching signs this device out of the first', { timeout: 120000 }, async () => {
  const a = await cloud.teacher('vea');
  const b = await teacher(svcB, admB, 'vea-b');
  const { page, errors, sent } = await device();
  await submit(page, `127.0.0.1:${cloud.svc.port}`, 'vea', 'pass-vea');
  await addRows(page, 2, 'v');
  await synced(page);
  const tokenA = JSON.parse(await stored(page, 'velloraAuth')).token;
  const before = (await sent()).length;

  // a link to the second service, confirmed by signing in there
  await page.goto(`${shell.url}?api=${encodeURIComponent(svcB.api)}`);
  await page.waitForFunction(() => document.getElementById('authBox').classList.contains('show'));
  assert.equal(await submit(page, null, 'vea-b', 'pass-vea-b'), '');
  await synced(page);
  const record = JSON.parse(await stored(page, 'velloraAuth'));
  assert.equal(record.base, svcB.api);
  assert.equal(await stored(page, 'velloraApi'), svcB.api);
  assert.deepEqual(rowsOf(await page.evaluate(() => window.__vl.getState())), ['学生v0', '学生v1'], 'the days stay on the device');
  // the first service was told to end the sign-in: its token no longer works
  assert.equal((await call(cloud.svc, 'GET', '/me', { token: tokenA })).json.ok, false);
  assert.equal((await call(cloud.svc, 'GET', '/me', { token: a.token })).json.ok, true, 'other devices stay signed in');

  const beforeReload = (await sent()).length;
  await page.reload();
  await synced(page);
  const all = await sent();
  const toA = all.filter((r) => r.url.startsWith(cloud.svc.url));
  const toB = all.filter((r) => r.url.startsWith(svcB.url));
  assert.ok(toB.length > 3, 'the second service was used');
  assert.deepEqual(toB.filter((r) => r.auth !== null && r.auth !== record.token), [], 'only its own token reached the second service');
  assert.deepEqual(toA.filter((r) => r.auth !== null && r.auth !== tokenA), [], 'only its own token reached the first service');
  assert.ok(
    toA.some((r) => all.indexOf(r) >= before && r.method === 'POST' && r.url === cloud.svc.api + '/logout' && r.auth === tokenA),
    'the first service was told to end the sign-in',
  );
  assert.deepEqual(all.slice(beforeReload).filter((r) => r.url.startsWith(cloud.svc.url)), [], 'the first service hears nothing more');
  assert.notEqual(b.token, record.token);
  assert.deepEqual(errors, []);
});

test('a stored sign-in counts only for the service it names', { timeout: 120000 }, async () => {
  const a = await cloud.teacher('wen');
  // [what, remembered service, stored record, signed in afterwards (and where)]
  const cases = [
    ['a record of the first service, the second one remembered', svcB.api, { token: a.token, user: a.user, base: cloud.svc.api }, null],
    ['a record with no service named and none remembered', null, { token: a.token, user: a.user }, null],
    ['a record from before records named their service: the remembered one', cloud.svc.api, { token: a.token, user: a.user }, cloud.svc.api],
  ];
  for (const [what, api, rec, signedIn] of cases) {
    const storage = { velloraAuth: rec };
    if (api) storage.velloraApi = api;
    const { page, context, sent } = await device({ storage });
    if (signedIn) {
      await synced(page);
      assert.equal(JSON.parse(await stored(page, 'velloraAuth')).base, signedIn, what);
    } else {
      // signed out: the button is there, and with a service known the prompt opens
      await page.waitForFunction(() => !document.getElementById('loginBtn').hidden);
      if (api) await page.waitForFunction(() => document.getElementById('authBox').classList.contains('show'));
      assert.equal(await page.isVisible('#userChip'), false, what);
    }
    const tokens = (await sent()).filter((r) => r.auth !== null);
    assert.ok(tokens.every((r) => r.url.startsWith(cloud.svc.api)), what + ': ' + tokens.map((r) => r.url).join(' '));
    if (!signedIn) assert.deepEqual(tokens, [], what);
    await context.close();
  }
});
