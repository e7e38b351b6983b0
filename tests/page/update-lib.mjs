// Shared by the self-update tests: the shell's built-in page, pages built with other versions,
// a vellora-server that publishes them, and a page that records what it asked for.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, ready } from './harness.mjs';
import { runCli } from '../server/lib/service.mjs';

export const BUILT_PAGE = join(ROOT, 'build/page/app.html');

export function versionOf(html) {
  const m = /\bBUILT_IN = "([^"]+)"/.exec(html);
  if (!m) throw new Error('no built-in version in the page');
  return m[1];
}

// Builds the page with the version `ver` into a temporary folder: { file, html, ver, done() }.
export function buildPage(ver) {
  const dir = mkdtempSync(join(tmpdir(), 'vellora-upd-'));
  const file = join(dir, 'app.html');
  execFileSync(process.execPath, [join(ROOT, 'page/build.mjs'), file], { env: { ...process.env, VELLORA_VERSION: ver } });
  return { file, html: readFileSync(file, 'utf8'), ver, done: () => rmSync(dir, { recursive: true, force: true }) };
}

export function publish(svc, file) {
  const r = runCli(svc.data, ['--publish', file]);
  if (r.code !== 0) throw new Error('--publish failed: ' + r.stderr);
}

// A fresh context whose page records requests and policy violations; `storage` is written into
// local storage first (through a load that turns the update off), then `url` is opened. With
// `clock`, the page's timers run only as the test moves Playwright's clock on (runFor).
export async function openPage(browser, url, { storage, clock, ...ctxOpts } = {}) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 900 }, ...ctxOpts });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  const violations = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => /Content Security Policy/i.test(m.text()) && violations.push(m.text()));
  page.on('dialog', (d) => d.accept());
  if (storage) {
    const u = new URL(url);
    await page.goto(u.origin + '/?noUpdate');
    await ready(page);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
    requests.length = 0;
  }
  if (clock) {
    await page.clock.install({ time: Date.parse('2026-03-04T09:00:00Z') });
    await page.clock.pauseAt(Date.parse('2026-03-04T09:00:05Z'));
  }
  await page.goto(url);
  await ready(page);
  return { context, page, requests, errors, violations };
}

// The planner is up and drawn in whatever document the window holds now.
export async function planner(page) {
  await page.waitForFunction(() => window.__vl && document.getElementById('rows'), null, { timeout: 10000 });
  await ready(page);
  return page.evaluate(() => window.__vlVer);
}

export const updateRequests = (requests) => requests.filter((u) => /\/(version\.json|app\.html)\?t=\d+$/.test(u));

// Resolves once fn() is true, polling; fails after `ms`.
export async function until(fn, what, ms = 8000) {
  for (const end = Date.now() + ms; !fn(); ) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
