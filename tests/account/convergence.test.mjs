// Three devices of one teacher against the real service, driven by a seeded series of the
// teacher's operations (typing into rows, adding, deleting, moving rows to tomorrow, creating the
// next day, undo) mixed with the network's misfortunes: pushes whose replies come late and out of
// order, replies lost after the service merged the push, devices offline for a while. At the end,
// all online and a few sync rounds later, the three devices and the service hold the same days,
// no acknowledged edit is lost and no row whose deletion was acknowledged has come back (see
// lib/ledger.mjs for the exact rules).
//
// The seed is printed; VELLORA_SEED=n replays one (VELLORA_STEPS sets the length of a run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, call } from './lib/devices.mjs';
import { fleetDevice, settle, deliver, drop, snapshot } from './lib/fleet.mjs';
import { Ledger, flat } from './lib/ledger.mjs';

// Seeds that once showed a fault, kept as fixed cases. 1: a row pushed and deleted while the
// push was out came back; a row added on one device, its reply lost, and changed on another was
// put back as first added; rows pulled into a day with unsent edits were pushed back over newer
// versions; an overtaken reply was merged over a newer one. 687900218: a push whose reply was
// lost brought back a row another device had deleted since.
const FIXED = [1, 687900218];
const GIVEN = process.env.VELLORA_SEED;
const STEPS = Number(process.env.VELLORA_STEPS) || 120;

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(async () => {
  await cloud?.close();
});

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const clickSel = (page, sel) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    if (el) el.click();
    return !!el;
  }, sel);
const blur = (page) => page.evaluate(() => document.activeElement && document.activeElement.blur());

// The days as one comparable text: rows by day and id, empty days left out.
function canon(days) {
  const rows = [];
  for (const [d, list] of Object.entries(days || {})) for (const it of Array.isArray(list) ? list : []) rows.push(d + ' ' + JSON.stringify(it));
  return rows.sort().join('\n');
}

async function run(seed) {
  const r = rng(seed);
  const pick = (a) => a[Math.floor(r() * a.length)];
  const user = 'conv' + seed;
  const t = await cloud.teacher(user);
  const time = '2026-03-02T08:00:00Z';
  const devs = [];
  for (const [i, name] of ['a', 'b', 'c'].entries())
    devs.push(await fleetDevice(cloud, name, { user, password: 'pass-' + user, seed: seed * 7 + i + 1, time }));
  const L = new Ledger();
  const trace = [];
  for (const d of devs) {
    L.look(d.name, await snapshot(d));
    // what a push carries of the device's own work is fixed when it is sent
    d.onCall = (c) => {
      if (c.method === 'PUT') c.carried = L.carried(d.name, c.body);
    };
  }

  // The teacher's operation on device d at `step`, through the page's controls.
  async function teacherOp(d, step) {
    const page = d.page;
    const rows = await page.evaluate(() => [...document.querySelectorAll('#lists tr[data-id]')].map((tr) => tr.dataset.id));
    const before = await snapshot(d);
    const k = r();
    const text = d.name + step;
    let what;
    if (k < 0.35 && rows.length) {
      const id = pick(rows);
      const f = r() < 0.6 ? 'name' : 'next';
      what = `types ${f}=${text} into ${id}`;
      await page.fill(`tr[data-id="${id}"] input[data-f="${f}"]`, text, { timeout: 5000 });
      await blur(page);
    } else if (k < 0.55 || !rows.length) {
      what = `adds ${text}`;
      await clickSel(page, '#add');
      await page.fill(':focus', text, { timeout: 5000 });
      await blur(page);
    } else if (k < 0.67) {
      const id = pick(rows);
      what = `deletes ${id}`;
      await clickSel(page, `tr[data-id="${id}"] .del`);
    } else if (k < 0.77) {
      const id = pick(rows);
      what = `moves ${id} to tomorrow`;
      await clickSel(page, `tr[data-id="${id}"] .tomo`);
    } else if (k < 0.85) {
      what = 'goes to the next day';
      await clickSel(page, '#nextDay');
    } else if (k < 0.93) {
      what = 'goes to the day before';
      await clickSel(page, '#prevDay');
    } else {
      const undone = await page.evaluate(() => {
        const b = [...document.querySelectorAll('#toast.show .tact')].find((x) => x.textContent === '撤销');
        if (b) b.click();
        return !!b;
      });
      what = undone ? 'undoes' : 'finds nothing to undo';
    }
    const after = await snapshot(d);
    L.change(d.name, step, before, after);
    return what;
  }

  async function take(d, i, step) {
    const c = await deliver(d, i);
    if (c.method === 'PUT' && c.json && c.json.ok) L.acknowledged(d.name, c.carried, step);
    L.look(d.name, await snapshot(d));
    return c;
  }

  for (let step = 1; step <= STEPS; step++) {
    const d = pick(devs);
    const x = r();
    let what;
    if (x < 0.5) what = await teacherOp(d, step);
    else if (x < 0.64) {
      what = 'lets the push timer run';
      await d.page.clock.runFor(1600);
    } else if (x < 0.68) {
      what = 'polls';
      await d.page.clock.runFor(12000);
    } else if (x < 0.72) {
      what = 'clicks the sync dot';
      await clickSel(d.page, '#syncDot');
    } else if (x < 0.88) {
      if (!d.pending.length) continue;
      const c = await take(d, Math.floor(r() * d.pending.length), step);
      what = `gets the reply of #${c.seq} ${c.method}`;
    } else if (x < 0.94) {
      if (!d.pending.length) continue;
      const c = await drop(d, Math.floor(r() * d.pending.length));
      what = `loses the reply of #${c.seq} ${c.method}`;
      L.look(d.name, await snapshot(d));
    } else {
      d.offline = !d.offline;
      what = d.offline ? 'goes offline' : 'comes online';
      if (!d.offline) await d.page.evaluate(() => window.dispatchEvent(new Event('online')));
    }
    await settle(d);
    trace.push(`${step} ${d.name} ${what}`);
  }

  // All online, every reply delivered, a few rounds of pushes and pulls.
  for (const d of devs) d.offline = false;
  for (let round = 0; round < 3; round++) {
    for (const d of devs) {
      for (const act of [() => d.page.clock.runFor(1600), () => clickSel(d.page, '#syncDot')]) {
        await act();
        await settle(d);
        while (d.pending.length) await take(d, 0, STEPS + round);
      }
    }
  }

  const server = (await call(cloud.svc, 'GET', '/state', { token: t.token })).json.state;
  const ends = [];
  for (const d of devs) ends.push(await snapshot(d));
  const dots = await Promise.all(devs.map((d) => d.page.evaluate(() => document.getElementById('syncDot').textContent)));
  const faults = L.check({ days: server.days }).map((f) => f.text);
  const want = canon(server.days);
  devs.forEach((d, i) => {
    if (canon(ends[i].days) !== want) faults.push(`diverged: ${d.name} holds\n${canon(ends[i].days)}\nthe service holds\n${want}`);
    if (dots[i] !== '☁️ 已同步') faults.push(`${d.name} ends with the dot "${dots[i]}"`);
    if (d.errors.length) faults.push(`${d.name} page errors: ${d.errors.join('; ')}`);
  });
  if (process.env.VELLORA_DEBUG) {
    const want = process.env.VELLORA_DEBUG;
    for (const d of devs)
      for (const c of d.sent) {
        const has = (days) => Object.entries(days || {}).filter(([, l]) => l.some((it) => it.id === want)).map(([k, l]) => k + ':' + JSON.stringify(l.find((it) => it.id === want)).slice(20, 50) + ' rev ' + ((c.json?.rev || c.json?.state?.rev || {})[k]));
        console.log(`#${c.seq} ${d.name} ${c.method} ${c.url.replace(/.*api/, '')} sent days ${Object.keys(c.body?.days || {})} with X in ${has(c.body?.days)} base X in ${Object.entries(c.body?.base || {}).filter(([, b]) => want in b).map(([k, b]) => k + ':' + b[want])}; reply X in ${has(c.json?.days || c.json?.state?.days)} ${c.delivered ? 'delivered' : c.dropped ? 'dropped' : 'held'}`);
      }
  }
  for (const d of devs) await d.context.close();
  const rows = flat({ days: server.days }).size;
  return { faults, trace, rows };
}

async function check(seed) {
  console.log(`convergence seed ${seed} (replay: VELLORA_SEED=${seed})`);
  const { faults, trace, rows } = await run(seed);
  console.log(`seed ${seed}: ${trace.length} steps, ${rows} rows at the end`);
  if (faults.length) assert.fail(`seed ${seed}:\n${faults.join('\n')}\n\ntrace:\n${trace.join('\n')}`);
}

if (GIVEN !== undefined) test(`convergence, seed ${GIVEN}`, { timeout: 300000 }, () => check(Number(GIVEN)));
else {
  for (const seed of FIXED) test(`convergence, fixed seed ${seed}`, { timeout: 300000 }, () => check(seed));
  const fresh = Math.floor(Math.random() * 1e9);
  test(`convergence, seed ${fresh}`, { timeout: 300000 }, () => check(fresh));
}
