// Sync benchmark (prints figures, asserts nothing): five years of data (5 × 365 days × 30 rows)
// on a device signed in to the real vellora-server, measured in Chromium.
//   first push:  the sign-in's push of every day into an empty account (wall time)
//   keystroke:   one input event in a name field to the state saved (queued writes settled),
//                and the save hook's own share of it
//   idle poll:   the revision check of a device that holds everything: reply bytes, and the
//                page's main-thread time for the poll (CDP TaskDuration)
// Usage: node bench/sync-bench.mjs   (needs build/linux/vellora-server and /usr/bin/chromium)
import { startCloud, signIn } from '../tests/account/lib/devices.mjs';

const YEARS = 5;
const ROWS = 30;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const fmt = (x) => x.toFixed(2).padStart(8);

const cloud = await startCloud();
try {
  await cloud.teacher('bench');
  const { page, context } = await cloud.device();
  // five years of days, the last one on view
  await page.evaluate(([years, rows]) => {
    const VL = window.__vl;
    const st = VL.getState();
    const start = Date.UTC(2021, 0, 1);
    let n = 0;
    let last = '';
    for (let d = 0; d < years * 365; d++) {
      last = new Date(start + d * 86400000).toISOString().slice(0, 10);
      st.days[last] = Array.from({ length: rows }, (_, i) =>
        VL.normItem({ id: 'b' + (n++).toString(36), name: '学生' + i, count: String(i % 5), time: '08:' + (i % 6) + '0', done: i % 3 === 0, topics: [], next: i % 2 ? '复习第' + (i % 9) + '章' : '', note: i % 4 ? '' : '家长说最近作业完成得不错' }),
      );
    }
    st.current = last;
    VL.save();
    VL.render();
    return VL.flushed();
  }, [YEARS, ROWS]);
  await page.evaluate(() => document.getElementById('authBox').classList.remove('show'));

  let t = Date.now();
  await signIn(page, 'bench', 'pass-bench', { timeout: 180000 });
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步', null, { timeout: 120000 });
  const firstPush = Date.now() - t;

  // the sign-in's own writes settle first
  await page.evaluate(() => window.__vl.flushed());
  await page.waitForTimeout(3000);
  // keystrokes: each one settled before the next, hook timed on its own
  const keys = await page.evaluate(async () => {
    const hook = window.__vlOnSave;
    let inHook = 0;
    window.__vlOnSave = function (s, c) {
      const t0 = performance.now();
      hook(s, c);
      inHook = performance.now() - t0;
    };
    const input = document.querySelector('#lists tr[data-id] input[data-f="name"]');
    const total = [];
    const hooks = [];
    for (let i = 0; i < 60; i++) {
      input.value = '学生' + i;
      const t0 = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await window.__vl.flushed();
      total.push(performance.now() - t0);
      hooks.push(inHook);
    }
    window.__vlOnSave = hook;
    return { total, hooks };
  });
  // let the keystrokes' push go out and settle
  await page.waitForTimeout(1600);
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步', null, { timeout: 60000 });

  // idle polls
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const bytes = [];
  const ms = [];
  const idle = [];
  for (let i = 0; i < 10; i++) {
    // the same steps without a check, for the measuring's own cost
    let before = await metric();
    await page.evaluate(() => window.dispatchEvent(new Event('vl-bench')));
    await page.waitForTimeout(150);
    idle.push(((await metric()) - before) * 1000);
    const reply = page.waitForResponse((r) => r.url().includes('only=rev'));
    before = await metric();
    await page.evaluate(() => window.dispatchEvent(new Event('focus'))); // a check, as the poll's
    const r = await reply;
    bytes.push((await r.body()).length);
    await page.waitForTimeout(150);
    ms.push(((await metric()) - before) * 1000);
  }
  console.log(`five years: ${YEARS * 365} days × ${ROWS} rows, signed in`);
  console.log(`first push of everything (ms)      ${fmt(firstPush)}`);
  console.log(`keystroke to saved, median (ms)    ${fmt(median(keys.total))}   p95 ${fmt(p95(keys.total))}`);
  console.log(`save hook per keystroke, p95 (ms)  ${fmt(p95(keys.hooks))}`);
  console.log(`idle poll reply (bytes)            ${fmt(median(bytes))}`);
  console.log(`idle poll page time, median (ms)   ${fmt(median(ms) - median(idle))}   (CDP TaskDuration, less ${median(idle).toFixed(2)} ms of measuring)`);
} finally {
  await cloud.close();
}
