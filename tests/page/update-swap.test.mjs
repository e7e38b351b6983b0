// Self-update against a real vellora-server: the Linux shell serves its built-in page, the service
// publishes other builds of the page in turn, and Chromium opens the shell's page as a teacher's
// copy that was pointed at the service once (?api=).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, startShell } from './harness.mjs';
import { startService } from '../server/lib/service.mjs';
import { BUILT_PAGE, buildPage, openPage, planner, publish, until, updateRequests, versionOf } from './update-lib.mjs';

const BUILT_IN = versionOf(readFileSync(BUILT_PAGE, 'utf8'));
let browser, shell, svc, newer, older, url;

before(async () => {
  [svc, shell, browser] = await Promise.all([startService(), startShell(), launch()]);
  newer = buildPage('2031-05-06.2');
  older = buildPage('2020-01-02.1');
  url = `${shell.url}?api=${encodeURIComponent(svc.api)}`;
});
after(async () => {
  if (browser) await browser.close();
  if (shell) await shell.stop();
  if (svc) {
    await svc.stop();
    svc.cleanup();
  }
  newer?.done();
  older?.done();
});

const stored = (page) => page.evaluate(() => [localStorage.getItem('velloraAppVer'), localStorage.getItem('velloraAppHtml')]);
const waitStored = (page, ver) =>
  page.waitForFunction((v) => localStorage.getItem('velloraAppVer') === v, ver, { timeout: 15000 });

describe('a newer published page', () => {
  test('is downloaded in the background, announced, and shown from the next opening on', async () => {
    publish(svc, newer.file);
    const { context, page, requests, errors, violations } = await openPage(browser, url, { clock: true });
    assert.equal(await page.evaluate(() => window.__vlVer), BUILT_IN);
    await page.clock.runFor(1700);
    assert.deepEqual(updateRequests(requests), [], 'nothing asked before 1800 ms');
    await page.clock.runFor(100);
    await waitStored(page, newer.ver);
    assert.deepEqual(await stored(page), [newer.ver, newer.html], 'the published page, stored whole');
    assert.equal(await page.evaluate(() => window.__vlUpdateReady), newer.ver);
    const toast = page.locator('#toast');
    assert.equal(await toast.isVisible(), false, 'the notice waits for 3500 ms');
    await page.clock.runFor(1700);
    await toast.getByRole('button', { name: '立即更新' }).waitFor({ timeout: 8000 });
    assert.equal(await toast.locator('span').textContent(), `🔄 发现新版本 ${newer.ver}（下次打开自动生效）`);
    const asked = updateRequests(requests);
    assert.equal(asked.length, 2);
    assert.ok(asked[0].startsWith(svc.url + 'version.json?t=') && asked[1].startsWith(svc.url + 'app.html?t='), asked.join(' '));

    // The next opening: the stored page runs under the shell's policy, and checks for itself.
    requests.length = 0;
    await page.clock.resume();
    // counts the planner cores that start in the window
    await context.addInitScript(() => {
      let vl;
      window.__vlCores = 0;
      Object.defineProperty(window, '__vl', {
        configurable: true,
        get: () => vl,
        set: (v) => {
          window.__vlCores++;
          vl = v;
        },
      });
    });
    await page.reload();
    assert.equal(await planner(page), newer.ver);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'function');
    assert.equal(await page.evaluate(() => document.documentElement.style.visibility), '');
    // the built-in page's own scripts never ran beside it
    assert.equal(await page.evaluate(() => window.__vlCores), 1);
    await until(() => updateRequests(requests).length > 0, 'the check');
    await page.waitForTimeout(700);
    assert.deepEqual(updateRequests(requests).map((u) => new URL(u).pathname), ['/vellora/version.json'], 'no page download');
    // Scripts from an address stay refused under that policy.
    const ran = await page.evaluate(
      () =>
        new Promise((res) => {
          const s = document.createElement('script');
          s.src = 'data:text/javascript,window.__injected=1';
          s.onload = () => res(true);
          s.onerror = () => res(false);
          document.head.appendChild(s);
        }),
    );
    assert.equal(ran, false);
    assert.equal(violations.length, 1, 'only the injected script was refused: ' + violations.join('\n'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"立即更新" writes it in at once, after the changes just made were saved', async () => {
    publish(svc, newer.file);
    // a teacher who chose to work offline: no sign-in dialog opens over the planner
    const { context, page, errors } = await openPage(browser, url, { clock: true, storage: { velloraSkipLogin: '1' } });
    await page.clock.runFor(1800);
    await waitStored(page, newer.ver);
    await page.clock.runFor(1700);
    const update = page.locator('#toast').getByRole('button', { name: '立即更新' });
    await update.waitFor({ timeout: 10000 });
    await page.click('#add');
    await page.locator('#rows tr[data-id] [data-f="name"]').first().fill('小林');
    await page.clock.resume();
    await update.click();
    await page.waitForFunction((v) => window.__vlVer === v, newer.ver, { timeout: 10000 });
    await planner(page);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('#rows [data-f="name"]')].map((e) => e.value)),
      ['小林'],
      'the new page shows the row typed in the old one',
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the stored page at opening', () => {
  // [what, stored version, stored text, version shown]
  const cases = () => [
    ['an older stored version is taken as well', older.ver, older.html, older.ver],
    ['a stored version equal to the built-in one is ignored', BUILT_IN, newer.html, BUILT_IN],
    ['a stored text without "<!DOCTYPE" is ignored', newer.ver, ' ' + newer.html, BUILT_IN],
    ['a stored version without a text is ignored', newer.ver, '', BUILT_IN],
    // the written page finds a stored version other than its own, and must not write itself again
    ['a stored page naming another version runs once', '2030-01-01.9', newer.html, newer.ver],
  ];
  test('is taken only when valid and of another version', async () => {
    publish(svc, newer.file);
    for (const [what, ver, html, shown] of cases()) {
      const { context, page, errors } = await openPage(browser, url, { storage: { velloraAppVer: ver, velloraAppHtml: html } });
      assert.equal(await planner(page), shown, what);
      assert.deepEqual(errors, [], what);
      if (ver === older.ver) {
        // the older page's own check fetches the announced version
        await waitStored(page, newer.ver);
      }
      await context.close();
    }
  });

  test('?noUpdate: no swap, no request, no __vlApplyUpdate, and __vlVer is set', async () => {
    publish(svc, newer.file);
    const { context, page, requests } = await openPage(browser, url + '&noUpdate', {
      storage: { velloraAppVer: newer.ver, velloraAppHtml: newer.html },
    });
    assert.equal(await planner(page), BUILT_IN);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'undefined');
    await page.waitForTimeout(2500);
    assert.deepEqual(updateRequests(requests), []);
    assert.deepEqual(await stored(page), [newer.ver, newer.html]);
    await context.close();
  });
});

describe('the background check', () => {
  test('downloads no page when the announced version is the built-in or the stored one', async () => {
    for (const [what, file, storage] of [
      ['the built-in version announced', BUILT_PAGE, undefined],
      ['the stored version announced', newer.file, { velloraAppVer: newer.ver, velloraAppHtml: 'not a page' }],
    ]) {
      publish(svc, file);
      const { context, page, requests } = await openPage(browser, url, { storage });
      assert.equal(await planner(page), BUILT_IN, what);
      await until(() => updateRequests(requests).length > 0, 'the check');
      await page.waitForTimeout(700);
      assert.deepEqual(updateRequests(requests).map((u) => new URL(u).pathname), ['/vellora/version.json'], what);
      assert.equal(await page.evaluate(() => window.__vlUpdateReady), undefined, what);
      await context.close();
    }
  });

  test('refuses replies with an error status, so an error page never replaces the planner', async () => {
    publish(svc, newer.file);
    const errorPage = '<!DOCTYPE html><html><body><h1>500 Internal Server Error</h1></body></html>';
    for (const [what, pattern, body] of [
      ['the page answered 500', /\/vellora\/app\.html\?/, errorPage],
      ['the version answered 500', /\/vellora\/version\.json\?/, JSON.stringify({ ver: newer.ver })],
    ]) {
      const context = await browser.newContext();
      await context.route(pattern, (route) => route.fulfill({ status: 500, contentType: 'text/html', body }));
      const page = await context.newPage();
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      const answered = page.waitForResponse(pattern, { timeout: 10000 });
      await page.goto(url);
      await planner(page);
      await answered;
      await page.waitForTimeout(700);
      assert.deepEqual(await stored(page), [null, null], what);
      assert.equal(updateRequests(requests).length, pattern.source.includes('version') ? 1 : 2, what);
      await context.close();
    }
  });

  test('a copy that knows no service asks nothing of anyone', async () => {
    publish(svc, newer.file);
    const { context, page, requests } = await openPage(browser, shell.url);
    await page.waitForTimeout(3000);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'function', 'a stored page could still be applied');
    assert.deepEqual(updateRequests(requests), []);
    assert.deepEqual(requests.filter((u) => !u.startsWith(shell.url)), [], 'no request leaves the shell');
    await context.close();
  });
});
