// Automated accessibility scan (axe-core) of the day view, the time picker and its move panel, the
// week view, the search across days, and every dialog: the notes editor, a student's history and
// the setup dialog on the page the Linux shell serves, the sign-in, sync offer, account and admin
// dialogs on a page that knows the real account service.
// Laptop (1366×768) and phone (390×844) windows; no serious or critical violation is allowed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { item, open, setup, stateOf } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';
import { startCloud, signIn } from '../account/lib/devices.mjs';

const SIZES = [['laptop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]];
const DAY = '2024-03-04';
const LIST = [
  item('a', '张小明', { count: '2', topics: ['P12', ''], time: '08:10', next: '讲第3题', note: '家长说周三请假' }),
  item('b', '', { time: '待定' }),
  item('c', '李雷', { count: '1', topics: ['x'], time: '09:00', done: true }),
  item('d', '韩梅梅', { time: '明天' }),
  item('e', 'Amy', { time: '改天' }),
  item('f', 'Bob', { time: '' }),
];
// Presses Tab (or Shift+Tab) n times: the focus must stay inside the dialog `id` all the way.
async function tabsStayIn(page, id, n, key = 'Tab') {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate((x) => !!document.activeElement.closest('#' + x), id), true, `${key} ${i + 1} left #${id}`);
  }
}

const storage = { 'homework-planner-v5': stateOf({ [DAY]: LIST }, DAY, { settings: { autoNext: false } }) };

describe('On the page the shell serves', () => {
  const h = setup();
  before(h.before);
  after(h.after);

  for (const [size, viewport] of SIZES) {
    test(`day view, time picker, move panel, notes editor, week, search across days, history, setup and sign-in dialogs (${size})`, async () => {
      const { page, context } = await open(h.env.browser, h.env.url, { storage, viewport });
      await scanPage(page, `day view (${size})`);
      await page.fill('#search', '无人');
      await scanPage(page, `day view, no match (${size})`, { include: '#lists' });
      await page.fill('#search', '');

      await page.click('#rows tr[data-id="a"] [data-f="time"]');
      await scanPage(page, `time picker (${size})`, { include: '#tpick' });
      await page.click('#tpick [data-a="later"]');
      await scanPage(page, `move panel (${size})`, { include: '#tpick' });
      await page.keyboard.press('Escape');

      await page.click('#rows tr[data-id="a"] [data-f="note"]');
      await page.waitForFunction(() => document.activeElement.id === 'ztext');
      await scanPage(page, `notes editor (${size})`, { include: '#zoom' });
      await page.click('#zoom [data-z="cancel"]');

      await page.click('#weekBtn');
      await page.waitForFunction(() => !document.getElementById('week').hidden);
      await scanPage(page, `week view (${size})`);
      await page.click('#weekBtn');

      await page.fill('#search', '张');
      await page.click('#searchAll');
      await page.waitForFunction(() => !document.getElementById('found').hidden && document.querySelector('#foundList li'));
      await scanPage(page, `search across days (${size})`, { include: '#found' });
      await page.click('#searchAll');
      await page.fill('#search', '');

      await page.click('#rows tr[data-id="a"] .ava');
      await page.waitForFunction(() => document.getElementById('histBox').classList.contains('show'));
      await scanPage(page, `student's history (${size})`, { include: '#histBox' });
      await tabsStayIn(page, 'histBox', 4);
      await page.keyboard.press('Escape');

      await page.click('#setupBtn');
      await page.waitForFunction(() => document.getElementById('sAutoBtn').textContent !== '');
      await scanPage(page, `setup dialog (${size})`, { include: '#setupBox' });
      await tabsStayIn(page, 'setupBox', 5);
      await tabsStayIn(page, 'setupBox', 5, 'Shift+Tab');
      await page.keyboard.press('Escape');

      // no service known: the sign-in dialog asks for its address, and says where one leads
      await page.click('#loginBtn');
      await page.fill('#aApi', 'http://school.example.org');
      await page.click('#aGo');
      await page.waitForFunction(() => document.getElementById('aErr').textContent !== '');
      await page.fill('#aApi', 'school.example.org');
      await scanPage(page, `sign-in dialog asking for the service (${size})`, { include: '#authBox' });
      await context.close();
    });
  }
});

describe('On a page that knows the account service', () => {
  let cloud;
  before(async () => {
    cloud = await startCloud();
  });
  after(async () => {
    await cloud?.close();
  });

  const shown = (page, id) => page.waitForFunction((x) => document.getElementById(x).classList.contains('show'), id);

  for (const [size, viewport] of SIZES) {
    test(`sign-in, sync offer and account dialogs (${size})`, async () => {
      const name = 'scan' + size;
      await cloud.teacher(name);
      const { page } = await cloud.device({ storage, viewport });
      // signed out and idle: the dot says nothing and is no tab stop
      assert.equal(await page.$eval('#syncDot', (d) => d.textContent === '' && d.getClientRects().length === 0), true);
      await scanPage(page, `day view with a service (${size})`);

      // the sign-in dialog may greet a first visit by itself
      await page.evaluate(() => document.getElementById('authBox').classList.contains('show') || document.getElementById('loginBtn').click());
      await shown(page, 'authBox');
      await scanPage(page, `sign-in dialog (${size})`, { include: '#authBox' });
      await page.click('#authBox .tab[data-t="reg"]');
      await scanPage(page, `registration tab (${size})`, { include: '#authBox' });
      await page.focus('#aUser');
      await tabsStayIn(page, 'authBox', 9);

      await signIn(page, name, 'pass-' + name);
      await shown(page, 'syncBox');
      await scanPage(page, `sync offer (${size})`, { include: '#syncBox' });
      await page.click('#syncBox [data-y="later"]');

      await page.click('#userChip');
      await shown(page, 'meBox');
      await scanPage(page, `account dialog (${size})`, { include: '#meBox' });
      await page.focus('#meName');
      await tabsStayIn(page, 'meBox', 3, 'Shift+Tab');
      await page.click('#meBox [data-m="close"]');
      await scanPage(page, `day view signed in (${size})`);
    });

    test(`admin panel (${size})`, async () => {
      const { page } = await cloud.device({ viewport });
      await signIn(page, 'boss', 'boss-pass');
      await page.click('#adminBtn');
      await page.waitForSelector('#adminBox.show #vwBody', { state: 'attached' });
      await scanPage(page, `admin panel (${size})`, { include: '#adminBox' });
      await page.focus('#adminBox [data-m="close"]');
      await tabsStayIn(page, 'adminBox', 2);
    });
  }
});
