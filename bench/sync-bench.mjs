// Sync benchmark (prints figures, asserts nothing): five years of data (5 × 365 days × 30 rows)
// on a device signed in to the real vellora-server, measured in Chromium.
//   first push:  the sign-in's push of every day into an empty account (wall time)
//   keystroke:   one input event in a name field until the save is written (queued writes
//                settled), the save hook included: median, p95, worst; the hook's own share; and
//                the renderer's main-thread CPU per keystroke (CDP ThreadTime, less an idle run)
//   idle poll:   the revision check of a device that holds everything: reply bytes, and the
//                page's main-thread CPU for the check (CDP ThreadTime, less the same steps
//                without a check)
// The machine is shared: wall times there carry other work's waits; CPU times much less so.
// Usage: node bench/sync-bench.mjs   (needs build/linux/vellora-server and /usr/bin/chromium)
import { startCloud, signIn } from '../tests/account/lib/devices.mjs';

const YEARS = 5;
const ROWS = 30;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const KEYS = 100;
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
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;

  // keystrokes: each one written before the next, the hook timed on its own
  const keys = await page.evaluate(async (n) => {
    const hook = window.__vlOnSave;
    let inHook = 0;
    window.__vlOnSave = function (st, c) {
      const t0 = performance.now();
      hook(st, c);
      inHook = performance.now() - t0;
    };
    const input = document.querySelector('#lists tr[data-id] input[data-f="name"]');
    const total = [];
    const hooks = [];
    for (let i = 0; i < n; i++) {
      input.value = '学生' + i;
      const t0 = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await window.__vl.flushed();
      total.push(performance.now() - t0);
      hooks.push(inHook);
      await new Promise((r) => setTimeout(r, 5));
    }
    window.__vlOnSave = hook;
    return { total, hooks };
  }, KEYS);
  // main-thread CPU of keystrokes, less the same run without them
  const run = (typing) => page.evaluate(async ([t, n]) => {
    const input = document.querySelector('#lists tr[data-id] input[data-f="name"]');
    for (let i = 0; i < n; i++) {
      if (t) {
        input.value = '学生' + (i % 7);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await window.__vl.flushed();
      await new Promise((r) => setTimeout(r, 10));
    }
  }, [typing, KEYS]);
  const perKey = [];
  for (let rep = 0; rep < 3; rep++) {
    let t0 = await cpu();
    await run(false);
    const idle = (await cpu()) - t0;
    t0 = await cpu();
    await run(true);
    perKey.push(((await cpu()) - t0 - idle) / KEYS);
  }
  // let the keystrokes' push go out and settle
  await page.waitForTimeout(1600);
  await page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步', null, { timeout: 60000 });

  // idle polls
  const bytes = [];
  const ms = [];
  const idle = [];
  for (let i = 0; i < 10; i++) {
    // the same steps without a check, for the measuring's own cost
    let before = await cpu();
    await page.evaluate(() => window.dispatchEvent(new Event('vl-bench')));
    await page.waitForTimeout(150);
    idle.push((await cpu()) - before);
    const reply = page.waitForResponse((r) => r.url().includes('only=rev'));
    before = await cpu();
    await page.evaluate(() => window.dispatchEvent(new Event('focus'))); // a check, as the poll's
    const r = await reply;
    bytes.push((await r.body()).length);
    await page.waitForTimeout(150);
    ms.push((await cpu()) - before);
  }
  console.log(`five years: ${YEARS * 365} days × ${ROWS} rows, signed in`);
  console.log(`first push of everything (ms)      ${fmt(firstPush)}`);
  console.log(`keystroke to saved, median (ms)    ${fmt(median(keys.total))}   p95 ${fmt(p95(keys.total))}   worst ${fmt(Math.max(...keys.total))}   (${KEYS} keystrokes, target p95 < 8)`);
  console.log(`save hook per keystroke, p95 (ms)  ${fmt(p95(keys.hooks))}`);
  console.log(`main-thread CPU per keystroke (ms) ${fmt(median(perKey))}   (runs ${perKey.map((x) => x.toFixed(2)).join(', ')}; target < 2)`);
  console.log(`idle poll reply (bytes)            ${fmt(median(bytes))}`);
  console.log(`idle poll main-thread CPU (ms)     ${fmt(median(ms) - median(idle))}   (less ${median(idle).toFixed(2)} ms of measuring)`);
  console.log('(2-core machine shared with other work: wall times vary between runs)');
} finally {
  await cloud.close();
}
