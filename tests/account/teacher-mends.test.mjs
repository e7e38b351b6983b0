// Mends a teacher tripped over on the page the account service serves: a message said while a
// dialog is open shows above the dialog's backdrop (the account dialog, the admin panel), and the
// page under /vellora/ offers no desktop setup even when reached at 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, signIn } from './lib/devices.mjs';
import { scanPage } from '../page/a11y-lib.mjs';

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

const SIZES = [['1366 px', { width: 1366, height: 768 }], ['390 px', { width: 390, height: 844 }]];

// Waits for the toast to say `text`, then tells what is drawn on top at its text and at the
// middle of each of its edges, and whether the dialog is still open.
async function toastOnTop(page, text, dialog) {
  await page.waitForFunction((t) => {
    const s = document.querySelector('#toast.show span');
    return s && s.textContent === t;
  }, text);
  // the toast slides in: read it where it comes to rest
  await page.evaluate(() => document.getElementById('toast').getAnimations().forEach((a) => a.finish()));
  await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '1');
  return page.evaluate((d) => {
    const t = document.getElementById('toast');
    const r = t.querySelector('span').getBoundingClientRect();
    const points = [[(r.left + r.right) / 2, (r.top + r.bottom) / 2], [r.left + 2, (r.top + r.bottom) / 2], [r.right - 2, (r.top + r.bottom) / 2]];
    return {
      onTop: points.every(([x, y]) => t.contains(document.elementFromPoint(x, y))),
      dialogOpen: document.getElementById(d).classList.contains('show'),
    };
  }, dialog);
}

for (const [size, viewport] of SIZES) {
  test(`a refusal in "我的账号" shows above the dialog (${size})`, { timeout: 120000 }, async () => {
    const name = 'mia' + viewport.width;
    await cloud.teacher(name);
    const { page } = await cloud.device({ viewport });
    await signIn(page, name, 'pass-' + name);
    await page.click('#userChip');
    await page.waitForSelector('#meBox.show');
    await page.fill('#meOld', 'not-it');
    await page.fill('#meNew', 'abcd');
    await page.click('#meBox [data-m="pwd"]');
    assert.deepEqual(await toastOnTop(page, '原密码不对', 'meBox'), { onTop: true, dialogOpen: true });
    await scanPage(page, `toast over the account dialog, ${size}`, { include: '#toast' });
  });
}

test('a refusal in the admin panel shows above the panel; the panel is left open', { timeout: 120000 }, async () => {
  for (const [size, viewport] of SIZES) {
    const { page } = await cloud.device({ viewport });
    await signIn(page, 'boss', 'boss-pass');
    await page.click('#adminBtn');
    const own = page.locator('#adminBody .awrap tbody tr', { has: page.locator('td:nth-child(2)', { hasText: /^boss$/ }) });
    await own.locator('button', { hasText: '驳回' }).click();
    assert.deepEqual(await toastOnTop(page, '不能对自己这样做', 'adminBox'), { onTop: true, dialogOpen: true }, size);
    await scanPage(page, `toast over the admin panel, ${size}`, { include: '#toast' });
  }
});

test('the page under /vellora/ at 127.0.0.1 offers no desktop setup and sends no host command', { timeout: 120000 }, async () => {
  assert.match(cloud.url, /^http:\/\/127\.0\.0\.1:\d+\/vellora\/$/);
  for (const path of ['', 'app.html']) {
    const { page } = await cloud.device({ path });
    const hostCalls = [];
    page.on('request', (r) => {
      if (r.url().includes('/__vlra')) hostCalls.push(r.url());
    });
    await page.reload();
    await page.evaluate(() => window.__vl.ready);
    assert.equal(await page.locator('#setupBtn').isVisible(), false, path);
    assert.equal(await page.evaluate(() => document.getElementById('setupBox').classList.contains('show')), false);
    // nothing of the desktop's setup can be opened from here
    assert.equal(await page.locator('text=当前是 Windows 桌面版').count(), 0);
    assert.deepEqual(hostCalls, [], path);
  }
});
