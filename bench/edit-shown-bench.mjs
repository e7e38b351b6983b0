// Edit to shown (prints figures, asserts nothing): two devices of one teacher in Chromium against
// the real vellora-server, the live stream on. From the edit on one device (a typed character, a
// tick) to the moment the other device's row shows it, beside one HTTP round trip from the page
// to the service in the same run. Typing leaves 1.5 s after the last keystroke (the push delay is
// part of that figure); a tick leaves at once. Targets: the push delay plus five round trips for
// typing, five round trips for a tick.
// Usage: node bench/edit-shown-bench.mjs [runs]   (needs build/linux/vellora-server and /usr/bin/chromium)
import { startCloud, signIn } from '../tests/account/lib/devices.mjs';

const RUNS = Math.max(3, Number(process.argv[2]) || 12);
const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const fmt = (x) => x.toFixed(1).padStart(8);

const cloud = await startCloud();
try {
  await cloud.teacher('shown');
  const a = await cloud.device();
  const b = await cloud.device();
  await signIn(a.page, 'shown', 'pass-shown');
  await signIn(b.page, 'shown', 'pass-shown');
  await a.page.evaluate(() => {
    const VL = window.__vl;
    const st = VL.getState();
    st.days[st.current].push(VL.normItem({ id: 'row', name: '计时' }), VL.normItem({ id: 'tick', name: '打勾' }));
    VL.save([st.current]);
    VL.render();
  });
  const sel = (f, id = 'row') => `#lists tr[data-id="${id}"] [data-f="${f}"]`;
  await b.page.waitForSelector(sel('name'));

  // One round trip: the page's own fetch of the service's smallest answer.
  const trips = await a.page.evaluate(async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await (await fetch('/vellora/api/hello', { cache: 'no-store' })).text();
      out.push(performance.now() - t);
    }
    return out;
  }, RUNS * 3);

  // Waits on `page` (every frame) until `fn(el)` holds for the row's `field`: the wall time then.
  const shownAt = (page, f, src, id) =>
    page.evaluate(
      ([s, src]) => {
        const test = (0, eval)('(' + src + ')');
        return new Promise((resolve) => {
          const look = () => {
            const el = document.querySelector(s);
            if (el && test(el)) resolve(Date.now());
            else requestAnimationFrame(look);
          };
          look();
        });
      },
      [sel(f, id), src],
    );
  const settled = (page) => page.waitForFunction(() => document.getElementById('syncDot').textContent === '☁️ 已同步');

  const typed = [];
  const ticks = [];
  for (let i = 0; i < RUNS; i++) {
    // a typed character: the name field gets one more letter
    const want = '计时' + 'x'.repeat(i + 1);
    const seen = shownAt(b.page, 'name', `(el) => el.value === ${JSON.stringify(want)}`);
    await a.page.evaluate((s) => document.querySelector(s).focus(), sel('name'));
    const t0 = await a.page.evaluate(() => Date.now());
    await a.page.keyboard.type('x');
    typed.push((await seen) - t0);
    await settled(a.page);
    // a tick (and its untick the next time)
    const done = i % 2 === 0;
    const seenTick = shownAt(b.page, 'done', `(el) => el.checked === ${done}`, 'tick');
    const t1 = await a.page.evaluate((s) => {
      const t = Date.now();
      document.querySelector(s).click();
      return t;
    }, sel('done', 'tick'));
    ticks.push((await seenTick) - t1);
    await settled(a.page);
    await settled(b.page);
  }

  console.log(`edit to shown on the other device, ${RUNS} runs each (ms)      median      p95`);
  console.log(`  one round trip (page -> service -> page)               ${fmt(median(trips))} ${fmt(p95(trips))}`);
  console.log(`  a typed character (push delay 1500 ms included)        ${fmt(median(typed))} ${fmt(p95(typed))}`);
  console.log(`  a tick (leaves at once)                                ${fmt(median(ticks))} ${fmt(p95(ticks))}`);
  console.log(`  in round trips beyond the push delay: typed ${((p95(typed) - 1500) / median(trips)).toFixed(1)} (p95), tick ${(p95(ticks) / median(trips)).toFixed(1)} (p95); target 5`);
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await cloud.close();
}
