// The history of a day: every version a push replaced, a run of one device's pushes as one
// version, the versions a merge dropped, retention, and no teacher's history for another. The
// service's clock is moved through VELLORA_TEST_CLOCK_FILE, never by waiting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fpDay } from '../../page/lib/sync.js';
import { startService, call, admin, teacher, login, item, names, tempDir } from './lib/service.mjs';

const MIN = 60 * 1000;
const DAY = 24 * 60 * MIN;
let svc, adm, clockFile;
const setClock = (ms) => writeFileSync(clockFile, String(ms));
before(async () => {
  clockFile = join(tempDir('vellora-clock-'), 'offset');
  setClock(0);
  svc = await startService({ env: { VELLORA_TEST_CLOCK_FILE: clockFile } });
  adm = await admin(svc);
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
  rmSync(dirname(clockFile), { recursive: true, force: true });
});

const D = '2026-06-01';
// One device's push of one day: its list and base; returns the reply's list.
async function push(dev, list, { base = dev.base, ...extra } = {}) {
  const r = await call(svc, 'PUT', '/state', { token: dev.token, body: { days: { [D]: list }, base: { [D]: base }, ...extra } });
  assert.equal(r.status, 200, r.text);
  dev.base = fpDay(r.json.days[D]);
  return r.json.days[D];
}
const history = async (dev, day = D) => {
  const r = await call(svc, 'GET', '/history?day=' + day, { token: dev.token });
  assert.equal(r.status, 200, r.text);
  return r.json.versions;
};
const rows = (versions) => versions.map((v) => names(v.items));

test('a run of one device is one version; another device, a gap or a deleted row keeps the one replaced', { timeout: 60000 }, async () => {
  setClock(0);
  const laptop = await teacher(svc, adm, 'runs');
  const phone = await login(svc, 'runs', 'pass-runs');
  const t0 = Date.now();
  await push(laptop, [item('a', 'A1')]);
  setClock(5 * MIN);
  await push(laptop, [item('a', 'A2')]);
  setClock(14 * MIN); // 9 minutes after the last push: the same run
  await push(laptop, [item('a', 'A3')]);
  assert.deepEqual(await history(laptop), []);
  setClock(25 * MIN); // 11 minutes: a new run, the last one's version is kept
  await push(laptop, [item('a', 'A4')]);
  let v = await history(laptop);
  assert.deepEqual(rows(v), ['a=A3']);
  assert.ok(Math.abs(v[0].at - (t0 + 14 * MIN)) < 5000, `${v[0].at - t0}`);
  assert.match(v[0].device, /^[0-9a-f]{8}$/);
  // Another device replaces the laptop's version at once; it names itself.
  await push(phone, [item('a', 'A5')], { device: '手机' });
  setClock(26 * MIN);
  await push(laptop, [item('a', 'A6'), item('b', 'B')]);
  v = await history(phone);
  assert.deepEqual(rows(v), ['a=A5', 'a=A4', 'a=A3']);
  assert.deepEqual(v.map((x) => x.device), ['手机', v[1].device, v[2].device]);
  assert.ok(v[0].rev > v[1].rev && v[1].rev > v[2].rev);
  // Within the laptop's run, a deleted row leaves a version that still holds it; an edit does not.
  await push(laptop, [item('a', 'A7'), item('b', 'B')]);
  await push(laptop, [item('a', 'A7')]);
  assert.deepEqual(rows(await history(laptop)).slice(0, 2), ['a=A7,b=B', 'a=A5']);
  // An import or a restore (snapshot) keeps what it replaces even within the run.
  await push(laptop, [item('a', '旧备份')], { snapshot: true });
  assert.deepEqual(rows(await history(laptop))[0], 'a=A7');
});

test("an edit lost to another device's deletion, and an old backup's overwrite, are in the history", { timeout: 30000 }, async () => {
  setClock(0);
  const laptop = await teacher(svc, adm, 'conflict');
  const phone = await login(svc, 'conflict', 'pass-conflict');
  await push(laptop, [item('x', '小明'), item('y', '小红')]);
  phone.base = laptop.base;
  // The phone edits x; the laptop, offline with the old base, deletes it: the deletion wins the
  // merge, and the phone's acknowledged edit stays in the history.
  await push(phone, [item('x', '小明', { note: '手机上写的批注' }), item('y', '小红')]);
  const merged = await push(laptop, [item('y', '小红')]);
  assert.equal(names(merged), 'y=小红');
  const lost = (await history(laptop)).find((v) => v.items.some((it) => it.note === '手机上写的批注'));
  assert.ok(lost, 'the edit the deletion dropped is in the history');
  // A backup imported on the phone overwrites the day; the version before it is kept.
  await push(phone, [item('y', '小红（备份里的旧版本）')], { snapshot: true });
  assert.equal(rows(await history(phone))[0], 'y=小红');
});

test("history is the signed-in teacher's own; bad days and tokens are refused", { timeout: 30000 }, async () => {
  setClock(0);
  const mine = await teacher(svc, adm, 'mine');
  const other = await teacher(svc, adm, 'other');
  const again = await login(svc, 'mine', 'pass-mine');
  await push(mine, [item('m', '我的学生')]);
  await push(again, [item('m', '我的学生2')]);
  assert.equal((await history(mine)).length, 1);
  assert.deepEqual(await history(other), []);
  for (const q of ['', 'day=', 'day=2026-02-30', 'day=x', "day=2026-06-01'%20OR%201=1"]) {
    const r = await call(svc, 'GET', '/history?' + q, { token: mine.token });
    assert.equal(r.status, 400, q);
  }
  for (const token of [undefined, 'Bearer nope']) assert.equal((await call(svc, 'GET', '/history?day=' + D, { token })).status, 401);
  assert.equal((await call(svc, 'POST', '/history?day=' + D, { token: mine.token })).status, 405);
});

// Last: the month it moves the clock by ends every session signed in before.
test('retention: every version of the last 30 days, and at least the newest 50 of a day', { timeout: 120000 }, async () => {
  setClock(0);
  const one = await teacher(svc, adm, 'keeper');
  const two = await login(svc, 'keeper', 'pass-keeper');
  // 60 versions from two devices taking turns: each push replaces the other's version.
  for (let i = 0; i < 61; i++) await push(i % 2 ? two : one, [item('k', 'v' + i)]);
  assert.equal((await history(one)).length, 60);
  // A month later (the sessions have run out: signed in again), the next push lets the oldest
  // go: 50 stay, the newest ones.
  setClock(31 * DAY);
  const three = await login(svc, 'keeper', 'pass-keeper');
  three.base = one.base;
  await push(three, [item('k', 'v61')]);
  const kept = await history(three);
  assert.equal(kept.length, 50);
  assert.deepEqual(rows(kept).slice(0, 2), ['k=v60', 'k=v59']);
  assert.equal(rows(kept).at(-1), 'k=v11');
  // Another day's versions are its own.
  assert.deepEqual(await history(three, '2026-06-02'), []);
});
