// Self-update against a real vellora-server: the Linux shell's address serves a built-in page that
// trusts one signing key, the service publishes other builds of the page in turn (signed with
// that key, with another one, or not at all), and Chromium opens the shell's page as a teacher's
// copy that was connected to the service once (the remembered "velloraApi").
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, startShell } from './harness.mjs';
import { startService, tempDir } from '../server/lib/service.mjs';
import { BUILT_PAGE, buildPage, openPage, planner, publish, signingKey, until, updateRequests, versionOf } from './update-lib.mjs';

let browser, shell, svc, keyDir, trusted, other, built, newer, older, url, remembered;

before(async () => {
  // The page served through Playwright's route has no address of its own for Chromium, which then
  // takes it for a public page and refuses it the loopback service; the shell's own page is at a
  // loopback address and is never refused (tests/account/service-trust.test.mjs).
  [svc, shell, browser] = await Promise.all([startService(), startShell(), launch({ args: ['--disable-features=LocalNetworkAccessChecks'] })]);
  keyDir = tempDir('vellora-keys-');
  trusted = signingKey(keyDir, 'trusted');
  other = signingKey(keyDir, 'other');
  built = buildPage('2026-10-14.1', [trusted.pub]);
  newer = buildPage('2031-05-06.2', [trusted.pub]);
  older = buildPage('2020-01-02.1', [trusted.pub]);
  url = shell.url;
  remembered = { velloraApi: svc.api };
});
after(async () => {
  if (browser) await browser.close();
  if (shell) await shell.stop();
  if (svc) {
    await svc.stop();
    svc.cleanup();
  }
  for (const p of [built, newer, older]) p?.done();
});

const KEYS = ['velloraAppVer', 'velloraAppHtml', 'velloraAppSig'];
const stored = (page) => page.evaluate((keys) => keys.map((k) => localStorage.getItem(k)), KEYS);
const waitStored = (page, ver) => page.waitForFunction((v) => localStorage.getItem('velloraAppVer') === v, ver, { timeout: 15000 });
const siteSig = () => readFileSync(join(svc.data, 'site', 'app.html.sig'), 'utf8').trim();
const open = (u, opts = {}) => openPage(browser, u, { html: built.html, ...opts, storage: { ...remembered, ...opts.storage } });

describe('a newer published page signed with a key of this build', () => {
  test('is downloaded in the background, announced, and shown from the next opening on', async () => {
    publish(svc, newer.file, trusted);
    const { context, page, requests, errors, violations } = await open(url, { clock: true });
    assert.equal(await page.evaluate(() => window.__vlVer), built.ver);
    await page.clock.runFor(1700);
    assert.deepEqual(updateRequests(requests), [], 'nothing asked before 1800 ms');
    await page.clock.runFor(100);
    await waitStored(page, newer.ver);
    assert.deepEqual(await stored(page), [newer.ver, newer.html, siteSig()], 'the published page, stored whole with its signature');
    assert.equal(await page.evaluate(() => window.__vlUpdateReady), newer.ver);
    const toast = page.locator('#toast');
    assert.equal(await toast.isVisible(), false, 'the notice waits for 3500 ms');
    await page.clock.runFor(1700);
    await toast.getByRole('button', { name: '立即更新' }).waitFor({ timeout: 8000 });
    assert.equal(await toast.locator('span').textContent(), `🔄 发现新版本 ${newer.ver}（下次打开自动生效）`);
    const asked = updateRequests(requests);
    assert.equal(asked.length, 2);
    assert.ok(asked[0].startsWith(svc.url + 'version.json?t=') && asked[1].startsWith(svc.url + 'app.html?t='), asked.join(' '));

    // The next opening: the stored page, checked again, runs under the shell's policy and checks
    // for itself.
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
    const checked = page.waitForRequest((r) => updateRequests([r.url()]).length > 0, { timeout: 30000 });
    await page.reload();
    assert.equal(await planner(page), newer.ver);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'function');
    assert.equal(await page.evaluate(() => document.documentElement.style.visibility), '');
    // the built-in page's own scripts never ran beside it
    assert.equal(await page.evaluate(() => window.__vlCores), 1);
    await checked;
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
    publish(svc, newer.file, trusted);
    // a teacher who chose to work offline: no sign-in dialog opens over the planner
    const { context, page, errors } = await open(url, { clock: true, storage: { velloraSkipLogin: '1' } });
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

describe('the loader refuses', () => {
  test('a published page that is unsigned, signed with another key, altered after signing, or not UTF-8', async () => {
    const dir = tempDir('vellora-pages-');
    // signed rightly, but with a byte that is no UTF-8 in a comment
    const raw = Buffer.from(newer.html.replace('<head>', '<head><!--\u00e9-->'), 'utf8');
    const at = raw.indexOf(Buffer.from('\u00e9', 'utf8'));
    raw[at] = 0xff;
    raw[at + 1] = 0x41;
    writeFileSync(join(dir, 'latin1.html'), raw);
    const cases = [
      ['an unsigned page', () => publish(svc, newer.file), /no signature/],
      ['a page signed with another key', () => publish(svc, newer.file, other), /not signed by a key of this build/],
      [
        'a page altered after signing',
        () => {
          publish(svc, newer.file, trusted);
          writeFileSync(join(svc.data, 'site', 'app.html'), newer.html.replace('今天', '昨天'));
        },
        /not signed by a key of this build/,
      ],
      ['a signed page that is not UTF-8', () => publish(svc, join(dir, 'latin1.html'), trusted), /not UTF-8/],
    ];
    for (const [what, setUp, why] of cases) {
      setUp();
      const { context, page, logs, errors } = await open(url);
      await until(() => logs.some((l) => l.includes('没有采用')), what + ': the refusal');
      assert.match(logs.find((l) => l.includes('没有采用')), why, what);
      assert.deepEqual(await stored(page), [null, null, null], what + ': nothing stored');
      assert.equal(await page.evaluate(() => window.__vlUpdateReady), undefined, what);
      await page.reload();
      assert.equal(await planner(page), built.ver, what + ': the built-in planner stays');
      assert.deepEqual(errors, [], what);
      await context.close();
    }
  });

  test('a stored page whose signature fails, removes it, and the built-in planner stays', async () => {
    // the built-in version announced: the built-in page's check downloads nothing in its place
    publish(svc, built.file, trusted);
    const sig = trusted.sign(newer.html);
    // [what, stored version, text, signature, version shown, whether the stored page is removed]
    const cases = [
      ['signed with another key', newer.ver, newer.html, other.sign(newer.html), built.ver, true],
      ['altered in local storage after it was stored', newer.ver, newer.html.replace('今天', '昨天'), sig, built.ver, true],
      ['a signature that is no signature', newer.ver, newer.html, 'bm90IGEgc2lnbmF0dXJl', built.ver, true],
      // as a page from before updates were signed left it
      ['stored without a signature', newer.ver, newer.html, '', built.ver, true],
      ['signed rightly: taken', newer.ver, newer.html, sig, newer.ver, false],
    ];
    for (const [what, ver, html, s, shown, removed] of cases) {
      const { context, page, errors } = await open(url, { storage: { velloraAppVer: ver, velloraAppHtml: html, velloraAppSig: s } });
      assert.equal(await planner(page), shown, what);
      if (removed) assert.deepEqual(await stored(page), [null, null, null], what);
      assert.deepEqual(errors, [], what);
      await context.close();
    }
  });
});

describe('the stored page at opening', () => {
  // [what, stored version, stored text, version shown]
  const cases = () => [
    ['an older stored version is taken as well', older.ver, older.html, older.ver],
    ['a stored version equal to the built-in one is ignored', built.ver, newer.html, built.ver],
    ['a stored text without "<!DOCTYPE" is ignored', newer.ver, ' ' + newer.html, built.ver],
    ['a stored version without a text is ignored', newer.ver, '', built.ver],
    // the written page finds a stored version other than its own, and must not write itself again
    ['a stored page naming another version runs once', '2030-01-01.9', newer.html, newer.ver],
  ];
  test('is taken only when valid, signed and of another version', async () => {
    publish(svc, newer.file, trusted);
    for (const [what, ver, html, shown] of cases()) {
      const { context, page, errors } = await open(url, { storage: { velloraAppVer: ver, velloraAppHtml: html, velloraAppSig: trusted.sign(html) } });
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
    publish(svc, newer.file, trusted);
    const keep = { velloraAppVer: newer.ver, velloraAppHtml: newer.html, velloraAppSig: trusted.sign(newer.html) };
    const { context, page, requests } = await open(url + '?noUpdate', { clock: true, storage: keep });
    assert.equal(await planner(page), built.ver);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'undefined');
    await page.clock.runFor(5000);
    assert.deepEqual(updateRequests(requests), []);
    assert.deepEqual(await stored(page), Object.values(keep));
    await context.close();
  });
});

describe('the background check', () => {
  test('downloads no page when the announced version is the built-in or the stored one', async () => {
    for (const [what, file, storage] of [
      ['the built-in version announced', built.file, {}],
      ['the stored version announced', newer.file, { velloraAppVer: newer.ver, velloraAppHtml: 'not a page', velloraAppSig: 'x' }],
    ]) {
      publish(svc, file, trusted);
      const { context, page, requests } = await open(url, { storage });
      assert.equal(await planner(page), built.ver, what);
      await until(() => updateRequests(requests).length > 0, 'the check');
      await page.waitForTimeout(700);
      assert.deepEqual(updateRequests(requests).map((u) => new URL(u).pathname), ['/vellora/version.json'], what);
      assert.equal(await page.evaluate(() => window.__vlUpdateReady), undefined, what);
      await context.close();
    }
  });

  test('refuses replies with an error status, so an error page never replaces the planner', async () => {
    publish(svc, newer.file, trusted);
    const errorPage = '<!DOCTYPE html><html><body><h1>500 Internal Server Error</h1></body></html>';
    for (const [what, pattern, body] of [
      ['the page answered 500', /\/vellora\/app\.html\?/, errorPage],
      ['the version answered 500', /\/vellora\/version\.json\?/, JSON.stringify({ ver: newer.ver, sig: siteSig() })],
    ]) {
      const routes = [[pattern, (route) => route.fulfill({ status: 500, contentType: 'text/html', body })]];
      const { context, page, requests } = await open(url, { routes });
      await until(() => updateRequests(requests).length === (pattern.source.includes('version') ? 1 : 2), what + ': the check');
      await page.waitForTimeout(700);
      assert.deepEqual(await stored(page), [null, null, null], what);
      await context.close();
    }
  });

  test("asks the remembered service, never the one a link names, and nothing without a service", async () => {
    publish(svc, newer.file, trusted);
    const link = 'http://127.0.0.1:9/vellora/api';
    const { context, page, requests } = await open(`${url}?api=${encodeURIComponent(link)}`);
    await waitStored(page, newer.ver);
    assert.ok(updateRequests(requests).every((u) => u.startsWith(svc.url)), updateRequests(requests).join(' '));
    assert.deepEqual(requests.filter((u) => u.startsWith('http://127.0.0.1:9/')), []);
    await context.close();

    const none = await openPage(browser, url, { html: built.html, clock: true });
    await none.page.clock.runFor(5000);
    assert.equal(await none.page.evaluate(() => typeof window.__vlApplyUpdate), 'function', 'a stored page could still be applied');
    assert.deepEqual(none.requests.filter((u) => !u.startsWith(shell.url)), [], 'no request leaves the shell');
    await none.context.close();
  });

  test('a build without keys never updates itself, and says so once', async () => {
    publish(svc, newer.file, trusted);
    const keep = { velloraAppVer: newer.ver, velloraAppHtml: newer.html, velloraAppSig: trusted.sign(newer.html) };
    // the shell's own page, built without keys
    const { context, page, requests, logs } = await openPage(browser, url, { clock: true, storage: { ...remembered, ...keep } });
    assert.equal(await planner(page), versionOf(readFileSync(BUILT_PAGE, 'utf8')));
    await page.clock.runFor(5000);
    assert.deepEqual(updateRequests(requests), []);
    assert.equal(await page.evaluate(() => typeof window.__vlApplyUpdate), 'undefined');
    assert.equal(logs.filter((l) => l.includes('不会自动更新')).length, 1, logs.join('\n'));
    assert.deepEqual(await stored(page), Object.values(keep), 'what is stored is left alone');
    await context.close();
  });
});
