// The calendar feed in "我的账号", against the real service: the address shown and copied, "换一个"
// making a new one that opens while the old one answers 404, the address remembered on the device
// that made it and not shown again elsewhere, and axe-core on the block at both widths.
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

const FEED = /^http:\/\/127\.0\.0\.1:\d+\/vellora\/feed\/[0-9a-f]{64}\.ics$/;

async function openMe(page) {
  await page.click('#userChip');
  await page.waitForSelector('#meBox.show');
}
async function waitToast(page, text) {
  await page.waitForFunction((t) => {
    const s = document.querySelector('#toast.show span');
    return s && s.textContent === t;
  }, text);
}
async function feedValue(page, not = '') {
  await page.waitForFunction((old) => {
    const v = document.getElementById('meFeedUrl').value;
    return v && v !== old;
  }, not);
  return page.inputValue('#meFeedUrl');
}
const status = async (url) => (await fetch(url, { signal: AbortSignal.timeout(15000) })).status;

test('我的账号 shows the feed address, copies it, and "换一个" replaces it', { timeout: 120000 }, async () => {
  await cloud.teacher('fay');
  const asked = [];
  const a = await cloud.device({ permissions: ['clipboard-read', 'clipboard-write'], dialogs: asked });
  await signIn(a.page, 'fay', 'pass-fay');
  await openMe(a.page);
  const first = await feedValue(a.page);
  assert.match(first, FEED);
  assert.equal(await status(first), 200);
  await scanPage(a.page, 'feed block, 1366 px', { include: '#meFeed' });

  await a.page.click('#meFeed [data-feed="copy"]');
  await waitToast(a.page, '📋 订阅地址已复制');
  assert.equal(await a.page.evaluate(() => navigator.clipboard.readText()), first);

  await a.page.click('#meFeed [data-feed="renew"]');
  await waitToast(a.page, '📅 已换新地址，旧地址不能再用了');
  assert.deepEqual(asked, ['换一个新地址？用旧地址订阅的日历会停止更新，要用新地址重新订阅一次。']);
  const second = await feedValue(a.page, first);
  assert.match(second, FEED);
  assert.equal(await status(first), 404);
  assert.equal(await status(second), 200);

  // Opened again, the device shows the address it made.
  await a.page.click('#meBox [data-m="close"]');
  await a.page.waitForSelector('#meBox', { state: 'hidden' });
  await openMe(a.page);
  assert.equal(await a.page.inputValue('#meFeedUrl'), second);

  // Another device, a phone: the address is not shown again; "换一个" gives it one there.
  const askedB = [];
  const b = await cloud.device({ viewport: { width: 390, height: 844 }, dialogs: askedB });
  await signIn(b.page, 'fay', 'pass-fay');
  await openMe(b.page);
  await b.page.waitForFunction(() => document.getElementById('meFeedInfo').textContent.startsWith('订阅地址只在生成时显示一次'));
  assert.equal(await b.page.inputValue('#meFeedUrl'), '');
  assert.equal(await b.page.isDisabled('#meFeedCopy'), true);
  await scanPage(b.page, 'feed block, 390 px', { include: '#meFeed' });
  await b.page.click('#meFeed [data-feed="renew"]');
  const third = await feedValue(b.page);
  assert.deepEqual(askedB, [], 'nothing shown there, nothing to lose: no question asked');
  assert.match(third, FEED);
  assert.equal(await status(second), 404);
  assert.equal(await status(third), 200);
  assert.deepEqual([a.errors, b.errors], [[], []]);
});
