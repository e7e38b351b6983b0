// Views benchmark (prints figures, asserts nothing): five years of data, 5 × 365 days of 30 rows,
// in the page served by the Linux shell, measured in Chromium.
//   search:   "搜全部日子" over every day: one input event in the search field to the results drawn,
//             style and layout included. Warm: the index is built (the page builds it while idle);
//             a rare word, a common one, a name. After an edit: one day changed and reindexed.
//             Cold: every day's list replaced at once (as by a sync or an import) right before
//             the query, so the query builds the whole index itself.
//   history:  a student's history opened from the search results, every day scanned
//   week:     the week view opened with 30 rows on each of its seven days, style and layout included
// Each figure is the median wall time in the page and, after the slash, the median CPU time of the
// page's main thread (Chromium's ThreadTime metric), which a busy machine inflates far less.
// Usage: node bench/views-bench.mjs   (needs build/linux/vellora and /usr/bin/chromium)
import { launch, startShell } from '../tests/page/harness.mjs';

const YEARS = 5;
const ROWS = 30;
const RUNS = 9;
const NAMES = ['张小明', '李华', '王芳', '赵磊', '陈静', '刘洋', '杨帆', '黄婷', '周杰', '吴敏', 'Amy', 'Ben', '孙悦', '马超', '朱琳'];
const TIMES = ['08:00', '08:30', '09:10', '10:20', '13:40', '15:00', '16:50', '19:30', '待定', '明天', '改天', ''];

// Built in the page, so that five years need not pass through the protocol as JSON.
function fiveYears({ years, rows, names, times }) {
  const days = {};
  const start = Date.UTC(2021, 0, 1);
  let n = 0;
  let last = '';
  for (let d = 0; d < years * 365; d++) {
    last = new Date(start + d * 86400000).toISOString().slice(0, 10);
    days[last] = Array.from({ length: rows }, (_, i) => {
      const count = (i * 7 + d) % 6;
      return {
        id: (1609459200000 + n++).toString(36) + 'ab' + (i % 36).toString(36) + 'z',
        name: names[i % names.length] + (i >= names.length ? i : ''),
        count: String(count),
        time: times[(i + d) % times.length],
        done: (i + d) % 3 === 0,
        topics: Array.from({ length: count }, (_, k) => 'P' + (10 + k) + '-' + (i % 5)),
        next: i % 2 ? '复习第' + (i % 9) + '章' : '',
        note: i % 4 === 0 ? '家长说最近作业完成得不错，注意计算' : '',
      };
    });
  }
  days[last][7].note = '期末前再讲一次分数应用题';
  window.__vl.setState({ days, current: last, settings: { autoNext: false } });
  window.__vl.save();
  window.__vl.render();
  return Object.values(days).reduce((s, l) => s + l.length, 0);
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const fmt = (x) => (Array.isArray(x) ? x[0].toFixed(1).padStart(7) + ' /' + x[1].toFixed(1).padStart(6) : x.toFixed(1).padStart(7)) + ' ms';
const medians = (pairs) => [median(pairs.map((p) => p[0])), median(pairs.map((p) => p[1]))];

const shell = await startShell();
const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  await page.goto(shell.url);
  await page.evaluate(() => window.__vl.ready);
  const rows = await page.evaluate(fiveYears, { years: YEARS, rows: ROWS, names: NAMES, times: TIMES });
  await page.evaluate(() => window.__vl.flushed());
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  // [wall ms measured in the page, main-thread CPU ms around it, what the page said]
  const timed = async (fn, arg) => {
    const c0 = await cpu();
    const [ms, said] = await page.evaluate(fn, arg);
    return [ms, (await cpu()) - c0, said];
  };

  // one query: the field's value and its input event, the results drawn and laid out; `fresh`
  // first replaces every day's list in the same task, so that nothing is indexed yet
  const query = (q, fresh = false) => timed(([text, renew]) => {
    if (renew) {
      const st = window.__vl.getState();
      for (const k of Object.keys(st.days)) st.days[k] = st.days[k].slice();
    }
    const s = document.getElementById('search');
    const t0 = performance.now();
    s.value = text;
    s.dispatchEvent(new Event('input', { bubbles: true }));
    void document.body.offsetHeight;
    return [performance.now() - t0, document.querySelector('#foundSay').textContent];
  }, [q, fresh]);

  await page.click('#searchAll');
  await query('分数应用');
  const warm = {};
  for (const q of ['分数应用', '家长说', 'amy']) {
    const got = [];
    let said = '';
    for (let i = 0; i < RUNS; i++) {
      await query('');
      const [ms, c, text] = await query(q);
      got.push([ms, c]);
      said = text;
    }
    warm[q] = [medians(got), said];
  }
  // an edit of one day: the next query reindexes that day only
  const edited = [];
  for (let i = 0; i < RUNS; i++) {
    await page.click('#searchAll');
    await page.evaluate((n) => {
      const s = window.__vl.getState();
      s.days[s.current][0].next = '第' + n + '次改';
      window.__vl.save([s.current]);
    }, i);
    await page.click('#searchAll');
    edited.push((await query('改')).slice(0, 2));
    await query('');
  }
  // every list replaced in the same task as the query: nothing is indexed yet
  const colds = [];
  let coldSaid = '';
  for (let i = 0; i < 3; i++) {
    await query('');
    const [ms, c, said] = await query('分数应用', true);
    colds.push([ms, c]);
    coldSaid = said;
  }
  const cold = medians(colds);
  // a student's history from the results
  await query('Amy');
  const hist = await timed(() => {
    const t0 = performance.now();
    document.querySelector('.fdhist').click();
    void document.body.offsetHeight;
    return [performance.now() - t0, document.getElementById('histSub').textContent];
  });
  await page.keyboard.press('Escape');
  await page.click('#searchAll');

  // the week view of a week in the middle of the data: opened and closed again, each opening timed
  await page.evaluate(() => {
    window.__vl.getState().current = '2023-06-14';
    window.__vl.render();
  });
  const weeks = [];
  for (let i = 0; i < RUNS * 2; i++) {
    weeks.push((await timed(() => {
      const b = document.getElementById('weekBtn');
      const t0 = performance.now();
      b.click();
      void document.body.offsetHeight;
      return [performance.now() - t0];
    })).slice(0, 2));
    await page.evaluate(() => document.getElementById('weekBtn').click());
  }
  const weekRows = await page.evaluate(() => {
    document.getElementById('weekBtn').click();
    const n = document.querySelectorAll('.wkit').length;
    document.getElementById('weekBtn').click();
    return n;
  });

  console.log(`five years: ${YEARS * 365} days, ${rows} rows; Chromium ${browser.version()}`);
  for (const [q, [ms, said]] of Object.entries(warm)) console.log(`search, warm "${q}"`.padEnd(28) + fmt(ms) + '   ' + said);
  console.log(`search, cold (every day new) ${fmt(cold)}   ${coldSaid}`);
  console.log(`search after a day's edit   ${fmt(medians(edited))}   (median of ${RUNS})`);
  console.log(`history of Amy              ${fmt(hist.slice(0, 2))}   ${hist[2]} (first 100 drawn)`);
  console.log(`week view drawn             ${fmt(medians(weeks))}   (median of ${weeks.length}, ${weekRows} rows)`);
  console.log(`machine load (1 min)        ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
