// The service's own page and files under their headers: every reply can be neither framed nor
// sniffed and sends no referrer; the page runs whole under its policy in Chromium, and another
// site cannot frame it to lure an administrator's clicks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { pageCsp } from '../../scripts/page-csp.mjs';
import { ROOT, startService, runCli, call } from './lib/service.mjs';
import { launch } from '../page/harness.mjs';

const PAGE = join(ROOT, 'build', 'page', 'app.html');
let svc;
before(async () => {
  svc = await startService();
  const r = runCli(svc.data, ['--publish', PAGE]);
  assert.equal(r.code, 0, r.stderr);
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

test('the page and site files: no framing, no sniffing, no referrer, the page policy; the API: no sniffing', async () => {
  const paths = ['', 'app.html', 'version.json', 'manifest.json', 'sw.js', 'icon-192.png', 'missing.txt', 'api/hello', 'api/me'];
  for (const path of paths) {
    const r = await fetch(svc.url + path, { signal: AbortSignal.timeout(10000) });
    const h = (name) => r.headers.get(name);
    assert.equal(h('x-content-type-options'), 'nosniff', path);
    if (path.startsWith('api/')) continue;
    assert.equal(h('x-frame-options'), 'DENY', path);
    assert.equal(h('referrer-policy'), 'no-referrer', path);
    // The shells' own policy: inline scripts only, no address may serve a script, no framing.
    const csp = h('content-security-policy');
    assert.equal(csp, pageCsp(readFileSync(PAGE, 'utf8')), path);
    assert.match(csp, /(^|; )frame-ancestors 'none'(;|$)/, path);
  }
});

test('in Chromium the page runs under it: no violation, and its scripts, calls and worker work', { timeout: 60000 }, async () => {
  const browser = await launch();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const violations = [];
    const errors = [];
    page.on('console', (m) => /Content Security Policy/i.test(m.text()) && violations.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(svc.url);
    await page.waitForFunction(() => typeof window.__vl?.render === 'function');
    // A call to the service and the site's worker, as the page makes them.
    const hello = await page.evaluate(async () => (await (await fetch('api/hello')).json()).service);
    assert.equal(hello, 'vellora');
    await page.evaluate(() => navigator.serviceWorker.ready);
    assert.deepEqual(violations, []);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
  }
});

test('another site cannot frame the page', { timeout: 60000 }, async () => {
  const attacker = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!DOCTYPE html><iframe src="${svc.url}" onload="window.loaded = true" style="opacity:0.01"></iframe>`);
  });
  await new Promise((r) => attacker.listen(0, 'localhost', r));
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(`http://localhost:${attacker.address().port}/`);
    // The frame's load ends either way: with the planner, or with the browser's refusal.
    await page.waitForFunction(() => window.loaded === true);
    const framed = page.frames().find((f) => f !== page.mainFrame());
    const planner = framed ? await framed.evaluate(() => typeof window.__vl).catch(() => 'refused') : 'none';
    assert.notEqual(planner, 'object', 'the planner must not load inside another site');
    assert.equal((await call(svc, 'GET', '/hello')).status, 200);
  } finally {
    await browser.close();
    attacker.close();
  }
});
