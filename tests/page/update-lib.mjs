// Shared by the self-update tests: signing keys made by vellora-server, pages built with other
// versions and trusted keys, a vellora-server that publishes them (signed or not), and a page that
// records what it asked for.
import { execFileSync } from 'node:child_process';
import { createPrivateKey, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { runCli, SERVER } from '../server/lib/service.mjs';

export const BUILT_PAGE = join(ROOT, 'build/page/app.html');

export function versionOf(html) {
  const m = /\bBUILT_IN = "([^"]+)"/.exec(html);
  if (!m) throw new Error('no built-in version in the page');
  return m[1];
}

// A key pair written by `vellora-server --new-signing-key` into `dir`: { file, pub, sign(bytes) }.
// sign() signs as --publish does (Ed25519 over the bytes; standard base64), for pages put into a
// copy's storage directly.
export function signingKey(dir, name) {
  const file = join(dir, name + '.key');
  execFileSync(SERVER, ['--new-signing-key', file], { stdio: 'ignore' });
  const seed = Buffer.from(readFileSync(file, 'utf8').trim(), 'base64').subarray(0, 32);
  const key = createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]), format: 'der', type: 'pkcs8' });
  return {
    file,
    pub: readFileSync(file + '.pub', 'utf8').trim(),
    sign: (bytes) => sign(null, Buffer.from(bytes), key).toString('base64'),
  };
}

// Builds the page with the version `ver` into a temporary folder: { file, html, ver, done() }.
// `keys`: the public keys it trusts (VELLORA_UPDATE_KEYS), none by default.
export function buildPage(ver, keys = []) {
  const dir = mkdtempSync(join(tmpdir(), 'vellora-upd-'));
  const file = join(dir, 'app.html');
  execFileSync(process.execPath, [join(ROOT, 'page/build.mjs'), file], {
    env: { ...process.env, VELLORA_SITE_HOST: '', VELLORA_VERSION: ver, VELLORA_UPDATE_KEYS: keys.join(',') },
  });
  return { file, html: readFileSync(file, 'utf8'), ver, done: () => rmSync(dir, { recursive: true, force: true }) };
}

// Publishes `file` on the service, signed with `key` (from signingKey) when given.
export function publish(svc, file, key) {
  const r = runCli(svc.data, ['--publish', file, ...(key ? ['--signing-key', key.file] : [])]);
  if (r.code !== 0) throw new Error('--publish failed: ' + r.stderr);
}

// The shell's own reply to a page load (its status and headers: the policy above all) with
// another build of the page as its body: the real shell embeds the page built without keys, and
// these tests need the built-in page to trust a key of their own.
export async function servePage(context, shellUrl, html) {
  const origin = new URL(shellUrl).origin;
  await context.route(
    (u) => u.origin === origin && !u.pathname.startsWith('/__vlra'),
    async (route) => {
      if (route.request().resourceType() !== 'document') return route.fallback();
      const res = await route.fetch();
      const headers = { ...res.headers() };
      delete headers['content-length'];
      return route.fulfill({ status: res.status(), headers, body: html });
    },
  );
}

// A fresh context whose page records requests, console lines and policy violations; `storage`
// is written into local storage first (through a load that turns the update off), then `url` is
// opened. `html`: the built-in page the shell's address serves (servePage); `routes`: more
// [pattern, handler] routes of the context. With `clock`, the page's timers run only as the test
// moves Playwright's clock on (runFor).
export async function openPage(browser, url, { storage, clock, html, routes = [], ...ctxOpts } = {}) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 900 }, ...ctxOpts });
  if (html) await servePage(context, url, html);
  for (const [pattern, handler] of routes) await context.route(pattern, handler);
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  const violations = [];
  const logs = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    logs.push(m.text());
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  page.on('dialog', (d) => d.accept());
  if (storage) {
    const u = new URL(url);
    await page.goto(u.origin + '/?noUpdate');
    await planner(page);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
    requests.length = 0;
    logs.length = 0;
  }
  if (clock) {
    await page.clock.install({ time: Date.parse('2026-03-04T09:00:00Z') });
    await page.clock.pauseAt(Date.parse('2026-03-04T09:00:05Z'));
  }
  await page.goto(url);
  await planner(page);
  return { context, page, requests, errors, violations, logs };
}

// The planner is up and drawn in whatever document the window holds by now (a refused stored
// page opens the window afresh with the built-in one); resolves with its version.
export async function planner(page) {
  for (let tries = 0; ; tries++) {
    try {
      await page.waitForFunction(() => window.__vl && document.getElementById('rows'), null, { timeout: 10000 });
      return await page.evaluate(() => window.__vl.ready.then(() => window.__vlVer));
    } catch (e) {
      // the document was replaced while it was looked at: look at the new one
      if (tries > 3 || !/context was destroyed|navigat/i.test(String(e))) throw e;
    }
  }
}

export const updateRequests = (requests) => requests.filter((u) => /\/(version\.json|app\.html)\?t=\d+$/.test(u));

// Resolves once fn() is true, polling; fails after `ms`.
export async function until(fn, what, ms = 8000) {
  for (const end = Date.now() + ms; !fn(); ) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
