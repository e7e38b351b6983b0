// Page benchmark (prints figures, asserts nothing): one year and five years of data (365 or
// 5 × 365 days of 30 rows, the last day of 60), in the page served by the Linux shell, measured in
// Chromium. Each size starts from a fresh browser context:
//   one year:   written under the old local storage key with no store yet, so that the page
//               migrates it into its store on the next load, as an older page's data is;
//   five years: too large for local storage (about 5 M characters), so put through the page's own
//               store (__vl.setState, save, written) and loaded from it on a reload.
// Figures per size:
//   load:      navigation start to the first drawn day (the page's "vl:drawn" mark: its rows are in the
//              document), and to the frame that put its first row on screen (element timing of the
//              row's number), median of reloads
//   keystroke: one input event in a name field until the save is written (IndexedDB transaction
//              complete, __vl.flushed()); median, p95 and worst; typed quickly (5 ms after each
//              save) and at a teacher's pace (100 ms after). After such a pause the browser draws
//              a keystroke's frame at once (1 to 2 ms after it, here), and the page hears of its
//              commit only when that frame is done; so beside it, when the write was committed as
//              another reader of the store sees it (a worker reading the day)
//   main thread per keystroke: the renderer's main-thread CPU time (CDP ThreadTime) of a run of
//              keystrokes, less the same run without them, per keystroke; one frame per step
//   a bare page's frame: the same for the browser alone drawing a changed field in a bare table
//              of fields, for scale: keystroke to saved waits behind such a frame when one is drawn
//   redraw:    render() of the 60-row day with script, style and layout (a forced layout):
//              unchanged; changes of the day's rows: one row ticked done and back (it changes
//              card), a row added and taken off, a row moved by its time and back; and changing
//              between two 60-row days (every row shows another item)
// The machine is shared: figures vary between runs; compare runs made back to back.
// Usage: node bench/page-bench.mjs [years...]   (default: 1 5; needs build/linux/vellora and /usr/bin/chromium)
import { atFirstDraw, launch, startShell } from '../tests/page/harness.mjs';

const ROWS = 30;
const BIG = 60;
const KEYS = 100;
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);

// Runs in the page: the state of `days` days from 2021-01-01, the last (on view) and the one
// before it of `big` rows, the others of `rows`.
function makeState([days, rows, big]) {
  const NAMES = ['张小明', '李华', '王芳', '赵磊', '陈静', '刘洋', '杨帆', '黄婷', '周杰', '吴敏', 'Amy', 'Ben', '孙悦', '马超', '朱琳'];
  const TIMES = ['08:00', '08:30', '09:10', '10:20', '13:40', '15:00', '16:50', '19:30', '待定', '明天', '改天', ''];
  const out = {};
  const start = Date.UTC(2021, 0, 1);
  let n = 0;
  let last = '';
  for (let d = 0; d < days; d++) {
    last = new Date(start + d * 86400000).toISOString().slice(0, 10);
    const count = d >= days - 2 ? big : rows;
    out[last] = Array.from({ length: count }, (_, i) => {
      const c = (i * 7 + d) % 6;
      return {
        id: (1609459200000 + n++).toString(36) + 'ab' + (i % 36).toString(36) + 'z',
        name: NAMES[i % NAMES.length] + (i >= NAMES.length ? i : ''),
        count: String(c),
        time: TIMES[(i + d) % TIMES.length],
        done: (i + d) % 3 === 0,
        topics: Array.from({ length: c }, (_, k) => 'P' + (10 + k) + '-' + (i % 5)),
        next: i % 2 ? '复习第' + (i % 9) + '章' : '',
        note: i % 4 === 0 ? '家长说最近作业完成得不错，注意计算' : '',
      };
    });
  }
  return { days: out, current: last, settings: { autoNext: false } };
}

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const worst = (xs) => Math.max(...xs);
const fmt = (x) => x.toFixed(2).padStart(7);

async function seed(page, years) {
  const days = years * 365;
  if (years === 1) {
    // an older page's local storage, no store yet: the next load migrates it
    const chars = await page.evaluate(async (args) => {
      const text = JSON.stringify((0, eval)('(' + args.make + ')')(args.a));
      await window.__vl.flushed();
      await new Promise((res, rej) => {
        const r = indexedDB.deleteDatabase('vellora');
        r.onsuccess = res;
        r.onerror = () => rej(r.error);
        r.onblocked = () => rej(new Error('blocked'));
      });
      localStorage.clear();
      localStorage.setItem('homework-planner-v5', text);
      return text.length;
    }, { make: makeState.toString(), a: [days, ROWS, BIG] });
    await page.reload();
    await page.evaluate(() => window.__vl.ready.then(() => window.__vl.flushed()));
    // the migration leaves the old key as it was; a later start reads the store alone
    return chars;
  }
  return page.evaluate(async (args) => {
    const st = (0, eval)('(' + args.make + ')')(args.a);
    const text = JSON.stringify(st);
    window.__vl.setState(st);
    window.__vl.save();
    await window.__vl.flushed();
    return text.length;
  }, { make: makeState.toString(), a: [days, ROWS, BIG] });
}

// The renderer's main-thread CPU time (CDP ThreadTime), which other work on the machine does not
// inflate as it does wall time: cpuOf(fn, arg) evaluates fn(arg) in the page and gives
// [CPU ms, its result].
async function cpuMeter(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const now = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const cpuOf = async (fn, arg) => {
    const t0 = await now();
    const r = await page.evaluate(fn, arg);
    return [(await now()) - t0, r];
  };
  return { cdp, cpuOf };
}

// Another reader of the store, in a worker of its own: given a day and a name, it reads the day
// until it holds the name and answers with the time (on the page's clock) it first did. That is
// when the write was committed, whatever the page's main thread is busy with at the time; the
// page itself hears of the commit only once that thread is free.
const READER = `
  const db = new Promise((res, rej) => {
    const r = indexedDB.open('vellora');
    r.onsuccess = () => res(r.result);
    r.onerror = () => rej(r.error);
  });
  onmessage = async ({ data: { day, name, origin } }) => {
    const store = await db;
    const look = () => (store.transaction('days').objectStore('days').get(day).onsuccess = ({ target: { result } }) => {
      if (result && JSON.parse(result.list).some((it) => it.name === name)) postMessage(performance.timeOrigin + performance.now() - origin);
      else look();
    });
    look();
  };`;

// Runs in the page: n keystrokes into the first name field of day d, `gap` ms apart, each until
// its save is written; per keystroke the time to the page's "written" (__vl.flushed()) and of the
// input handler alone, and with `readerCode` (a run of its own, as the reader's reads share the
// machine with the write) to the reader's sight of it.
async function typeAndRead([d, n, gap, readerCode]) {
  const vl = window.__vl;
  const reader = readerCode && new Worker(URL.createObjectURL(new Blob([readerCode], { type: 'text/javascript' })));
  const el = document.querySelector('#rows [data-f="name"]');
  const out = { saved: [], seen: [], sync: [] };
  for (let i = 0; i < n; i++) {
    el.value = el.value.slice(0, 12) + (i % 10);
    const seen = reader && new Promise((res) => (reader.onmessage = (e) => res(e.data)));
    const t0 = performance.now();
    el.dispatchEvent(new Event('input', { bubbles: true }));
    out.sync.push(performance.now() - t0);
    if (reader) {
      // the save's transaction is made in a microtask after the event: the reader is asked after
      // it, so that one read of its own mostly does (a read made before it reads again)
      await null;
      reader.postMessage({ day: d, name: el.value, origin: performance.timeOrigin });
    }
    await vl.flushed();
    out.saved.push(performance.now() - t0);
    if (reader) out.seen.push((await seen) - t0);
    await new Promise((r) => setTimeout(r, gap));
  }
  if (reader) reader.terminate();
  return out;
}

// Runs in the page: n steps on the field `sel`, for the main-thread CPU of a run: '' changes
// nothing; 'text' changes the field's text with no input event (the browser draws the field, the
// page does nothing); 'key' is a keystroke (the page's handler, save and write as well). Each step
// waits for the page's write, if any, and for the frame after it, as a teacher's keystrokes are
// each drawn: paced by a timer alone, the quicker text run had a quarter of its changes share a
// frame with the next (70 to 75 frames per 100 against the keystroke run's 100), and the frames
// it saved were counted as the page's work.
async function stepRun([kind, n, sel]) {
  const el = document.querySelector(sel);
  for (let i = 0; i < n; i++) {
    if (kind) el.value = el.value.slice(0, 12) + (i % 10);
    if (kind === 'key') el.dispatchEvent(new Event('input', { bubbles: true }));
    if (window.__vl) await window.__vl.flushed();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }
}

async function measure(browser, url, years) {
  // the reader is a worker made from a blob, which the page's own policy does not allow
  const context = await browser.newContext({ viewport: { width: 1360, height: 900 }, bypassCSP: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => window.__vl.ready);
  const chars = await seed(page, years);

  // an evaluate's own cost is taken off
  const { cdp, cpuOf } = await cpuMeter(context, page);
  const evalCost = median(await Promise.all([0, 1, 2, 3, 4].map(async () => (await cpuOf(() => 0))[0])));

  // when the first row reaches the screen: its number is timed as it is painted
  await page.addInitScript(() => {
    window.benchShown = new Promise((res) => new PerformanceObserver((l) => res(l.getEntries()[0].renderTime)).observe({ type: 'element', buffered: true }));
  });
  await atFirstDraw(page, () => {
    const idx = document.querySelector('#lists tr[data-id] td.idx');
    if (idx) idx.setAttribute('elementtiming', 'first-row');
  });
  const loads = [];
  const shownAt = [];
  const loaded = [];
  const cores = [];
  for (let i = 0; i < 7; i++) {
    await page.reload();
    const [drawn, core, all, shown] = await page.evaluate(() => window.__vl.ready.then(async () => {
      const at = (n) => (performance.getEntriesByName(n)[0] || { startTime: NaN }).startTime;
      return [at('vl:drawn'), at('vl:drawn') - at('vl:start'), at('vl:loaded'), await window.benchShown];
    }));
    loaded.push(all);
    loads.push(drawn);
    cores.push(core);
    shownAt.push(shown);
  }
  // the rest is measured with the page at rest, as a teacher types: after its start-up motion
  await page.waitForTimeout(5000);
  const shown = await page.evaluate(() => {
    const st = window.__vl.getState();
    return [Object.keys(st.days).length, st.days[st.current].length, document.querySelectorAll('#lists tr[data-id]').length];
  });
  await page.evaluate(() => window.__vl.flushed());

  // keystrokes into a row of a 30-row day, each written before the next: quickly (5 ms apart)
  // and at a teacher's pace (100 ms apart)
  const day = '2021-06-01';
  await page.evaluate(async (d) => {
    const vl = window.__vl;
    vl.getState().current = d;
    vl.render();
    await vl.flushed();
  }, day);
  const keys = {
    quick: await page.evaluate(typeAndRead, [day, KEYS, 5, null]),
    paced: await page.evaluate(typeAndRead, [day, KEYS, 100, null]),
    read: await page.evaluate(typeAndRead, [day, KEYS, 100, READER]),
  };

  // main-thread CPU time of keystrokes, less the same run without them (see stepRun)
  const cpuRun = async (kind) => (await cpuOf(stepRun, [kind, KEYS, '#rows [data-f="name"]']))[0];
  const mainThread = [];
  const pageOwn = [];
  for (let rep = 0; rep < 5; rep++) {
    const idle = await cpuRun('');
    const text = await cpuRun('text');
    const key = await cpuRun('key');
    mainThread.push((key - idle) / KEYS);
    pageOwn.push((key - text) / KEYS);
  }
  const saved = await page.evaluate(async (d) => {
    await window.__vl.flushed();
    const name = document.querySelector('#rows [data-f="name"]').value;
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open('vellora');
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    const rec = await new Promise((res) => (db.transaction('days').objectStore('days').get(d).onsuccess = (e) => res(e.target.result)));
    db.close();
    return JSON.parse(rec.list).some((it) => it.name === name);
  }, day);
  if (!saved) throw new Error('the keystrokes were not written');

  // redraws of the 60-row day on view (and of the 60-row day before it), each kind as one run:
  // wall time per redraw inside the page, and the run's main-thread CPU time per redraw
  await page.evaluate(() => {
    const vl = window.__vl;
    const st = vl.getState();
    const keys = Object.keys(st.days).sort();
    window.benchDays = [keys[keys.length - 1], keys[keys.length - 2]];
    st.current = window.benchDays[0];
    for (let i = 0; i < 5; i++) vl.render(); // warm-up
    window.benchTime = (fn) => {
      const t0 = performance.now();
      fn();
      void document.body.offsetHeight;
      return performance.now() - t0;
    };
  });
  const N = 30;
  const redraw = {};
  const kinds = {
    // nothing changed
    same: (n) => Array.from({ length: n }, () => window.benchTime(() => window.__vl.render())),
    // one row ticked done or back: it changes card, the others renumber
    tick: (n) => {
      const st = window.__vl.getState();
      const it = st.days[window.benchDays[0]][3];
      return Array.from({ length: n }, () => window.benchTime(() => {
        it.done = !it.done;
        window.__vl.render();
      }));
    },
    // a student added to the day and taken off again: one row more or less in the pending card
    add: (n) => {
      const st = window.__vl.getState();
      const list = st.days[window.benchDays[0]];
      const extra = { id: 'benchextra', name: '新同学', count: '2', topics: ['', ''], time: '', done: false, next: '', note: '' };
      return Array.from({ length: n }, (_, i) => window.benchTime(() => {
        if (i % 2) list.splice(list.indexOf(extra), 1);
        else list.push(extra);
        window.__vl.render();
      }));
    },
    // one row's time set early and back: it moves to the top of its card and back to its place
    move: (n) => {
      const st = window.__vl.getState();
      const it = st.days[window.benchDays[0]].find((x) => /^1/.test(x.time) && !x.done);
      const was = it.time;
      return Array.from({ length: n }, () => window.benchTime(() => {
        it.time = it.time === was ? '07:00' : was;
        window.__vl.render();
      }));
    },
    // the other 60-row day: every row shows another item
    swap: (n) => {
      const st = window.__vl.getState();
      return Array.from({ length: n }, () => window.benchTime(() => {
        st.current = st.current === window.benchDays[0] ? window.benchDays[1] : window.benchDays[0];
        window.__vl.render();
      }));
    },
    // from an empty day: every row built
    fresh: (n) => {
      const st = window.__vl.getState();
      const out = [];
      for (let i = 0; i < n; i++) {
        st.current = '2000-01-01';
        st.days[st.current] = [];
        window.__vl.render();
        void document.body.offsetHeight;
        out.push(window.benchTime(() => {
          st.current = window.benchDays[0];
          window.__vl.render();
        }));
      }
      delete st.days['2000-01-01'];
      return out;
    },
  };
  for (const [k, fn] of Object.entries(kinds)) {
    const [cpu, wall] = await cpuOf(fn, N);
    redraw[k] = { wall, cpu: (cpu - evalCost) / N };
  }
  // the empty day's own redraws are in the run: take them off with a run of them alone
  const [emptyCpu] = await cpuOf((n) => {
    const st = window.__vl.getState();
    for (let i = 0; i < n; i++) {
      st.current = '2000-01-01';
      st.days[st.current] = [];
      window.__vl.render();
      void document.body.offsetHeight;
    }
    delete st.days['2000-01-01'];
    st.current = window.benchDays[0];
  }, N);
  redraw.fresh.cpu -= (emptyCpu - evalCost) / N;
  await page.evaluate(() => window.__vl.render());
  await cdp.detach();

  await context.close();
  return { years, chars, loads, shownAt, loaded, cores, shown, keys, mainThread, pageOwn, redraw, errors };
}

// The browser alone: main-thread CPU of the frame that draws a changed text field in a bare
// table of 30 rows of five fields, no script of ours (a run changing the text less an idle run).
// Keystroke to saved waits behind that frame whenever one is drawn meanwhile.
async function bareFrame(browser) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
  const page = await context.newPage();
  const row = (i) => `<tr><td>${i}</td>` + ['张小明' + i, '2', 'P10', '复习', '家长说'].map((v) => `<td><input value="${v}"></td>`).join('') + '</tr>';
  await page.setContent('<!doctype html><meta charset="utf-8"><table><tbody>' + Array.from({ length: 30 }, (_, i) => row(i)).join('') + '</tbody></table>');
  const { cpuOf } = await cpuMeter(context, page);
  const run = async (kind) => (await cpuOf(stepRun, [kind, KEYS, 'input']))[0];
  const runs = [];
  for (let rep = 0; rep < 3; rep++) {
    const idle = await run('');
    runs.push(((await run('text')) - idle) / KEYS);
  }
  await context.close();
  return runs;
}

const shell = await startShell();
const browser = await launch();
try {
  const bare = await bareFrame(browser);
  console.log(`a bare page's frame for a changed field ${fmt(median(bare))} ms   (the browser alone, no script: runs ${bare.map((x) => x.toFixed(2)).join(', ')})`);
  for (const years of sizes.length ? sizes : [1, 5]) {
    const r = await measure(browser, shell.url, years);
    const [days, onView, drawn] = r.shown;
    console.log(`\n${years === 1 ? 'one year' : years + ' years'}: ${days} days x ${ROWS} rows (two of ${BIG}), ${(r.chars / 1e6).toFixed(1)} M characters of JSON` +
      (years === 1 ? ', migrated from local storage' : ', seeded through the store'));
    console.log(`load to first drawn day   ${fmt(median(r.loads))} ms   (median of ${r.loads.length} reloads; page core alone ${median(r.cores).toFixed(2)}; ${drawn} of ${onView} rows drawn; target < 150)`);
    console.log(`  its first row on screen ${fmt(median(r.shownAt))} ms   (the frame that painted it)`);
    console.log(`  every day loaded        ${fmt(median(r.loaded))} ms   (the controls answer from here on)`);
    const keyLine = (label, k, gap) => console.log(`${label.padEnd(26)}${fmt(median(k))} ms   median, p95 ${p95(k).toFixed(2)}, worst ${worst(k).toFixed(2)} (${k.length} keystrokes ${gap} ms apart, the page's IndexedDB write complete; target p95 < 8)`);
    keyLine('keystroke to saved', r.keys.quick.saved, 5);
    keyLine('at a teacher\'s pace', r.keys.paced.saved, 100);
    console.log(`  ${'committed, as read'.padEnd(24)}${fmt(median(r.keys.read.seen))} ms   median, p95 ${p95(r.keys.read.seen).toFixed(2)}   (by another reader of the store, a run of its own; the page's own: median ${median(r.keys.read.saved).toFixed(2)}, p95 ${p95(r.keys.read.saved).toFixed(2)})`);
    console.log(`  input handler alone     ${fmt(median(r.keys.quick.sync))} ms   median, p95 ${p95(r.keys.quick.sync).toFixed(2)}`);
    console.log(`main thread per keystroke ${fmt(median(r.pageOwn))} ms   (main-thread CPU of the page's handler, save and write: a keystroke run less a run that only changes the text; runs ${r.pageOwn.map((x) => x.toFixed(2)).join(', ')}; target < 2)`);
    console.log(`  all in                  ${fmt(median(r.mainThread))} ms   (the browser drawing the changed field included: less an idle run; runs ${r.mainThread.map((x) => x.toFixed(2)).join(', ')})`);
    console.log(`redraw of a ${BIG}-row day, script + style + layout: main-thread CPU per redraw; wall median, p95`);
    const line = (label, x) => console.log(`  ${label.padEnd(24)}${fmt(x.cpu)} ms   wall ${median(x.wall).toFixed(2)}, ${p95(x.wall).toFixed(2)}`);
    line('unchanged', r.redraw.same);
    line('one row ticked/unticked', r.redraw.tick);
    line('a row added/taken off', r.redraw.add);
    line('a row moved by its time', r.redraw.move);
    line('other 60-row day', r.redraw.swap);
    line('from an empty day', r.redraw.fresh);
    console.log('  (target < 10)');
    if (r.errors.length) console.log('page errors: ' + r.errors.join('; '));
  }
  console.log('\n(2-core machine shared with other work: figures vary between runs)');
} finally {
  await browser.close();
  await shell.stop();
}
