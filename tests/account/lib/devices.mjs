// A real account service with the built page published on it, and browser contexts on that page
// as devices (each context has its own storage, so each is one device of a teacher).
//
//   const cloud = await startCloud();       // vellora-server on a temp folder, page published,
//                                            // an administrator (cloud.admin: { id, token, user })
//   const dev = await cloud.device(opts);    // { context, page, errors }; opts as harness open():
//                                            // clock, storage, viewport, ...; path: the address
//                                            // below the site (default "" = /vellora/)
//   await cloud.teacher('anna')              // registered and approved over HTTP, signed in:
//                                            // { id, token, user, state }; password "pass-anna"
//   await cloud.register('bob', 'pw-bob')    // registered only (pending): the reply's json
//   await cloud.approve(id)                  // approved by the administrator
//   await cloud.call(method, path, opts)     // one API call (tests/server/lib/service.mjs call)
//   await signIn(page, name, pw, { keep, timeout })  // through the sign-in dialog; resolves once
//                                            // the dialog closed and the first push ended
//   await cloud.close()                      // browser, service and temp folders, all gone
//
// Build settings: the page is built with no public site (VELLORA_SITE_HOST empty), so a page
// opened elsewhere than on the service knows no service at all.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { startService, runCli, call, admin, teacher, login, ROOT } from '../../server/lib/service.mjs';
import { launch, open } from '../../page/harness.mjs';

export { item, stateOf, stored } from '../../page/harness.mjs';
export { call, login };

// Builds the page into a temp folder: the path of app.html.
export function buildPage(env = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vellora-acct-page-'));
  const out = join(dir, 'app.html');
  const r = spawnSync(process.execPath, [join(ROOT, 'page', 'build.mjs'), out], {
    env: { ...process.env, VELLORA_SITE_HOST: '', ...env },
    encoding: 'utf8',
    timeout: 20000,
  });
  if (r.status !== 0) throw new Error('page build failed: ' + r.stderr);
  return { dir, file: out };
}

export async function startCloud() {
  const page = buildPage();
  const svc = await startService();
  const pub = runCli(svc.data, ['--publish', page.file]);
  if (pub.code !== 0) throw new Error('--publish failed: ' + pub.stderr);
  const adm = await admin(svc);
  const browser = await launch();
  const contexts = [];
  const cloud = {
    svc,
    browser,
    url: svc.url,
    admin: adm,
    pageFile: page.file,
    async device(opts = {}) {
      const { path = '', ...rest } = opts;
      const d = await open(browser, svc.url + path, rest);
      contexts.push(d.context);
      return d;
    },
    teacher: (name, pw) => teacher(svc, adm, name, pw),
    async register(username, password, displayName = username) {
      return (await call(svc, 'POST', '/register', { body: { username, password, displayName } })).json;
    },
    async approve(id) {
      return (await call(svc, 'POST', '/admin/user', { token: adm.token, body: { action: 'approve', id } })).json;
    },
    call: (method, path, o) => call(svc, method, path, o),
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await svc.stop();
      svc.cleanup();
      rmSync(page.dir, { recursive: true, force: true });
    },
  };
  return cloud;
}

// Signs in through the page's dialog (opening it when it is not open yet). `keep`: the state of
// "保持登录状态". Resolves once the dialog is closed and the sign-in's first push has ended.
export async function signIn(page, username, password, { keep = true, timeout = 30000 } = {}) {
  await page.evaluate(() => {
    const box = document.getElementById('authBox');
    if (!box.classList.contains('show')) document.getElementById('loginBtn').click();
  });
  await page.locator('#authBox .tab[data-t="login"]').click();
  await page.fill('#aUser', username);
  await page.fill('#aPass', password);
  await page.setChecked('#aKeep', keep);
  await page.click('#aGo');
  try {
    await page.waitForFunction(() => !document.getElementById('authBox').classList.contains('show') && !document.getElementById('aGo').disabled, null, { timeout });
  } catch (e) {
    // say where the sign-in stopped: the dialog's message, the button, the sync dot
    const at = await page
      .evaluate(() => ({ shown: document.getElementById('authBox').classList.contains('show'), busy: document.getElementById('aGo').disabled, error: document.getElementById('aErr').textContent, dot: document.getElementById('syncDot').textContent }))
      .catch(() => null);
    e.message += ' (sign-in of ' + username + ' stopped at ' + JSON.stringify(at) + ')';
    throw e;
  }
}

// Waits for `fn` (run in node) to hold, asking again after each change it may be waiting for;
// resolves with what it returned, or fails naming `what` and the last answer.
export async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what + ' (last: ' + JSON.stringify(last) + ')');
}
