// Pushes that carry the device's id: the service records each in the push's own transaction,
// answers whether an id was merged (and fences off one it has not seen), merges a retried id
// only once, keeps the newest records of a user, and upgrades a database made before the record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fpDay } from '../../page/lib/sync.js';
import { startService, call, admin, teacher, item, names, sql, PG_URL } from './lib/service.mjs';

let svc, adm;
before(async () => {
  svc = await startService();
  adm = await admin(svc);
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

const D = '2025-10-01';
const push = (t, days, base, pushId) => call(svc, 'PUT', '/state', { token: t.token, body: { days, base, pushId } });
const look = (t, id, query = '') => call(svc, 'GET', '/state?push=' + encodeURIComponent(id) + query, { token: t.token });
let n = 0;
const newId = () => 'feedc0de' + String(++n).padStart(24, '0');

test('a merged push is found by its id; an unseen id is not, and the push is refused when it comes', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'pid-look');
  const other = await teacher(svc, adm, 'pid-other');
  const id = newId();
  let r = await push(t, { [D]: [item('r', 'R')] }, {}, id);
  assert.equal(r.json.pushed, true);
  // the look-up with a pull, the revision poll, and another account (which knows nothing of it)
  r = await look(t, id, '&since=0');
  assert.equal(r.json.pushed, true);
  assert.equal(names(r.json.state.days[D]), 'r=R');
  r = await look(t, id, '&only=rev');
  assert.equal(r.json.pushed, true);
  assert.ok(r.json.top > 0 && r.json.rev[D] > 0);
  assert.equal((await look(other, id)).json.pushed, false);
  assert.equal((await look(t, id)).json.pushed, true, 'the other account fenced only its own id');
  // An id looked up before its push arrives: "not merged" holds for good.
  const late = newId();
  assert.equal((await look(t, late, '&only=rev')).json.pushed, false);
  const before = (await look(t, late)).json;
  assert.equal(before.pushed, false);
  r = await push(t, { [D]: [item('r', 'R'), item('s', 'S')] }, { [D]: fpDay([item('r', 'R')]) }, late);
  assert.equal(r.status, 200);
  assert.equal(r.json.pushed, false);
  assert.equal(names(r.json.days[D]), 'r=R');
  assert.equal(r.json.rev[D], before.state.rev[D], 'nothing written');
  // Without an id a push has no record and answers as before.
  r = await push(t, { [D]: [item('r', 'R2')] }, { [D]: fpDay([item('r', 'R')]) });
  assert.equal(r.json.pushed, undefined);
  assert.equal(names(r.json.days[D]), 'r=R2');
});

test('a retried push is not merged twice: a deletion made between the tries stays', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'pid-retry');
  const id = newId();
  const body = { [D]: [item('a', 'A'), item('r', 'R')] };
  let r = await push(t, body, {}, id);
  assert.equal(names(r.json.days[D]), 'a=A,r=R');
  // another device deletes r
  r = await push(t, { [D]: [item('a', 'A')] }, { [D]: fpDay(r.json.days[D]) }, newId());
  const rev = r.json.rev[D];
  r = await push(t, body, {}, id);
  assert.equal(r.json.pushed, true);
  assert.equal(names(r.json.days[D]), 'a=A');
  assert.equal(r.json.rev[D], rev);
  assert.equal(sql(svc, `SELECT count(*) FROM pushes WHERE push_id = '${id}'`), '1');
});

test('push ids and look-ups are checked', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'pid-bad');
  for (const pushId of ['short', 'x'.repeat(65), 'has space in it', 12345678, true, {}]) {
    const r = await push(t, { [D]: [item('a', 'A')] }, {}, pushId);
    assert.equal(r.status, 400, JSON.stringify(pushId));
  }
  assert.equal((await call(svc, 'GET', '/state', { token: t.token })).json.state.days[D], undefined, 'nothing merged');
  for (const q of ['?push=short', '?push=', '?push=bad%20one%20here', '?only=rev&push=x']) {
    const r = await call(svc, 'GET', '/state' + q, { token: t.token });
    assert.equal(r.status, 400, q);
  }
  for (const q of ['?push=' + newId(), '?only=rev&push=' + newId()]) {
    const r = await call(svc, 'GET', '/state' + q, { token: 'nope' });
    assert.equal(r.status, 401, q);
  }
});

test('a user keeps the newest records and those of the last days', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'pid-keep');
  const uid = sql(svc, `SELECT id FROM users WHERE username = 'pid-keep'`);
  const recent = Date.now() - 3600 * 1000;
  const rows = [];
  for (let i = 0; i < 30; i++) rows.push(`(${uid}, 'oldpush${String(i).padStart(4, '0')}', ${PG_URL ? 'true' : 1}, '[]', 1000)`);
  for (let i = 0; i < 5; i++) rows.push(`(${uid}, 'newpush${String(i).padStart(4, '0')}', ${PG_URL ? 'true' : 1}, '[]', ${recent})`);
  sql(svc, 'INSERT INTO pushes(user_id, push_id, landed, days, at_ms) VALUES ' + rows.join(','));
  const id = newId();
  await push(t, { [D]: [item('a', 'A')] }, {}, id);
  // the newest 20 (this push, 5 recent, 14 old) are kept; 16 old ones go
  assert.equal(sql(svc, `SELECT count(*) FROM pushes WHERE user_id = ${uid}`), '20');
  assert.equal(sql(svc, `SELECT count(*) FROM pushes WHERE user_id = ${uid} AND push_id LIKE 'old%'`), '14');
  assert.equal((await look(t, 'oldpush0029')).json.pushed, true);
  assert.equal((await look(t, id)).json.pushed, true);
  // an old one gone reads as not merged (and is fenced again)
  assert.equal((await look(t, 'oldpush0000')).json.pushed, false);
  // a deleted account's records go with it
  const del = await call(svc, 'POST', '/admin/user', { token: adm.token, body: { action: 'delete', id: Number(uid) } });
  assert.equal(del.status, 200, del.text);
  assert.equal(sql(svc, `SELECT count(*) FROM pushes WHERE user_id = ${uid}`), '0');
});

test('a database made before push records is upgraded when the service opens it', { timeout: 30000 }, async () => {
  const s = await startService();
  try {
    const boss = await admin(s);
    await s.stop();
    sql(s, 'DROP TABLE pushes');
    sql(s, PG_URL ? 'UPDATE schema_version SET version = 1' : 'DELETE FROM schema_version WHERE version > 1');
    const again = await startService({ data: s.data });
    try {
      assert.equal(sql(again, 'SELECT max(version) FROM schema_version'), '3');
      const t = await teacher(again, boss, 'pid-upgraded');
      const id = newId();
      const r = await call(again, 'PUT', '/state', { token: t.token, body: { days: { [D]: [item('a', 'A')] }, base: {}, pushId: id } });
      assert.equal(r.json.pushed, true);
      assert.equal((await call(again, 'GET', '/state?push=' + id, { token: t.token })).json.pushed, true);
    } finally {
      await again.stop();
    }
  } finally {
    s.cleanup();
  }
});
