// The home-screen tip on phone-sized windows and never on desktop ones, and the service worker
// on the page vellora-server serves.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, open, ready, startShell } from './harness.mjs';
import { startService } from '../server/lib/service.mjs';
import { BUILT_PAGE, publish } from './update-lib.mjs';

let browser, shell;
before(async () => {
  [shell, browser] = await Promise.all([startShell(), launch()]);
});
after(async () => {
  if (browser) await browser.close();
  if (shell) await shell.stop();
});

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36';
const PHONE = { width: 390, height: 844 };
const TIP_IOS =
  '用 <b>Safari</b> 打开本页 → 点底部中间的 <b>分享 ⬆️</b> → 往下滑选 <b>「添加到主屏幕」</b> → 点「添加」。<br>之后从桌面图标进去就是全屏 App，<b>没网也能用</b>。';
const TIP_OTHER = '点浏览器右上角 <b>⋮ 菜单</b> → <b>「添加到主屏幕 / 安装应用」</b>。<br>之后从桌面图标进去就是全屏 App，<b>没网也能用</b>。';
const CLOCK = '2026-03-04T09:00:00';

const shown = (page) => page.evaluate(() => document.getElementById('pwaTip').checkVisibility());
const tipText = (page) => page.evaluate(() => document.getElementById('pwaTipS').innerHTML);

describe('the home-screen tip', () => {
  test('shows 1400 ms after opening on phone-like windows, with the text for the device', async () => {
    // [what, context options, text]
    const cases = [
      ['iPhone', { viewport: PHONE, userAgent: IPHONE, isMobile: true, hasTouch: true }, TIP_IOS],
      ['Android phone', { viewport: PHONE, userAgent: ANDROID, isMobile: true, hasTouch: true }, TIP_OTHER],
      ['narrow desktop window', { viewport: { width: 800, height: 900 } }, TIP_OTHER],
      ['wide window, mobile browser', { viewport: { width: 1024, height: 900 }, userAgent: ANDROID }, TIP_OTHER],
    ];
    for (const [what, opts, text] of cases) {
      const { context, page, errors } = await open(browser, shell.url, { ...opts, clock: CLOCK });
      await page.clock.runFor(1300);
      assert.equal(await shown(page), false, what + ': not before 1400 ms');
      await page.clock.runFor(200);
      assert.equal(await shown(page), true, what);
      assert.equal(await tipText(page), text, what);
      assert.equal(await page.locator('#pwaInstall').isVisible(), false, what + ': no install offer yet');
      assert.deepEqual(errors, [], what);
      await context.close();
    }
  });

  test('never shows on a desktop window, nor when started from the home screen', async () => {
    const standalone = async (context) => context.addInitScript(() => Object.defineProperty(navigator, 'standalone', { value: true }));
    for (const [what, opts, prepare] of [
      ['desktop', {}, null],
      ['home screen', { viewport: PHONE, userAgent: IPHONE, isMobile: true }, standalone],
    ]) {
      const context = await browser.newContext({ viewport: { width: 1360, height: 900 }, ...opts });
      if (prepare) await prepare(context);
      const page = await context.newPage();
      await page.clock.install({ time: new Date(CLOCK) });
      await page.goto(shell.url);
      await ready(page);
      await page.clock.runFor(5000);
      assert.equal(await shown(page), false, what);
      await page.evaluate(() => window.dispatchEvent(new Event('beforeinstallprompt', { cancelable: true })));
      assert.equal(await shown(page), false, what + ': not on an install offer either');
      await context.close();
    }
  });

  test('"以后再说" and "✕" hide it for this opening only; an installation for good', async () => {
    const { context, page } = await open(browser, shell.url, { viewport: PHONE, userAgent: ANDROID, clock: CLOCK });
    for (const button of ['以后再说', '✕']) {
      await page.clock.runFor(1500);
      assert.equal(await shown(page), true, button);
      await page.locator('#pwaTip').getByRole('button', { name: button === '✕' ? '关闭' : button }).click();
      assert.equal(await shown(page), false, button);
      await page.reload();
      await ready(page);
    }
    await page.clock.runFor(1500);
    assert.equal(await shown(page), true, 'back at the next opening');
    await page.evaluate(() => window.dispatchEvent(new Event('appinstalled')));
    assert.equal(await shown(page), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('velloraPwaTipOff')), '1');
    await page.reload();
    await ready(page);
    await page.clock.runFor(3000);
    assert.equal(await shown(page), false, 'not after the installation');
    await context.close();
  });

  test("the browser's install offer shows the tip at once, and its button asks the browser", async () => {
    const { context, page } = await open(browser, shell.url, { viewport: PHONE, userAgent: ANDROID, clock: CLOCK });
    const prevented = await page.evaluate(() => {
      const e = new Event('beforeinstallprompt', { cancelable: true });
      e.prompt = () => {
        window.__prompted = (window.__prompted || 0) + 1;
        return Promise.resolve();
      };
      e.userChoice = Promise.resolve({ outcome: 'accepted' });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true, "the browser's own prompt is held back");
    assert.equal(await shown(page), true, 'before the 1400 ms');
    await page.click('#pwaInstall');
    assert.equal(await shown(page), false);
    assert.equal(await page.evaluate(() => window.__prompted), 1);
    // once answered, the offer is spent
    await page.evaluate(() => document.getElementById('pwaInstall').click());
    assert.equal(await page.evaluate(() => window.__prompted), 1);
    await context.close();
  });
});

test('the service worker registers on the page vellora-server serves under /vellora/', async () => {
  const svc = await startService();
  try {
    publish(svc, BUILT_PAGE);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(svc.url);
    await ready(page);
    const reg = await page.evaluate(() =>
      Promise.race([
        navigator.serviceWorker.ready.then((r) => ({ scope: r.scope, script: r.active && r.active.scriptURL })),
        new Promise((res) => setTimeout(() => res(null), 10000)),
      ]),
    );
    assert.deepEqual(reg, { scope: svc.url, script: svc.url + 'sw.js' });
    await context.close();
  } finally {
    await svc.stop();
    svc.cleanup();
  }
});
