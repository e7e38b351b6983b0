// The sync engine's pushes and replies in flight, in node on the page's own source with a
// stand-in service whose answers the test gives (or loses) one by one: the cases the
// randomised convergence test found.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fpDay } from '../../page/lib/sync.js';
import { loadEngine } from './lib/engine.mjs';

const item = (id, name) => ({ id, name, count: '', time: '待定', done: false, topics: [], next: '', note: '' });
const ids = (list) => (list || []).map((it) => it.id + '=' + it.name).join(',');
const D1 = '2025-03-01';
const tick = () => new Promise((r) => setImmediate(r));

// A device whose calls wait in `calls` until the test answers them.
function device(days, base) {
  const calls = [];
  const api = (path, opt = {}) => new Promise((resolve, reject) => calls.push({ path, method: opt.method || 'GET', body: opt.body, resolve, reject }));
  const st = { days, current: D1, settings: {}, srv: { rev: {}, base } };
  const e = loadEngine(st, { token: 't', api });
  return { st, e, calls };
}

const lost = () => new Error('Failed to fetch');

test('a row pushed and deleted while the push is out stays deleted, and the deletion leaves next', async () => {
  const { st, e, calls } = device({ [D1]: [] }, { [D1]: {} });
  e.core.edit((s) => s.days[D1].push(item('x', 'X')));
  const p = e.pushNow();
  e.core.edit((s) => (s.days[D1] = []));
  calls[0].resolve({ ok: true, days: { [D1]: [item('x', 'X')] }, rev: { [D1]: 5 } });
  await p;
  assert.equal(ids(st.days[D1]), '');
  e.pushNow();
  assert.deepEqual(Object.keys(calls[1].body.base[D1]), ['x'], 'the service learns that x is deleted');
});

test('one push at a time: the next leaves after the reply, with the base that reply brought', async () => {
  const { e, calls } = device({ [D1]: [item('a', 'A')] }, { [D1]: {} });
  const p1 = e.pushNow();
  e.core.edit((s) => (s.days[D1][0].name = 'A2'));
  const p2 = e.pushNow();
  const p3 = e.pushNow();
  assert.equal(calls.length, 1);
  calls[0].resolve({ ok: true, days: { [D1]: [item('a', 'A')] }, rev: { [D1]: 3 } });
  await p1;
  await tick();
  assert.equal(calls.length, 2, 'the two waiting requests leave as one push');
  assert.deepEqual(calls[1].body.base[D1], fpDay([item('a', 'A')]));
  calls[1].resolve({ ok: true, days: { [D1]: [item('a', 'A2')] }, rev: { [D1]: 4 } });
  await Promise.all([p2, p3]);
  assert.equal(e.hasDirty(), false);
});

test('a reply overtaken by a newer one for the same day is not merged', () => {
  const { st, e } = device({ [D1]: [item('a', 'A')] }, { [D1]: fpDay([item('a', 'A')]) });
  e.applyServer({ days: { [D1]: [item('a', 'A9'), item('n', 'N')] }, rev: { [D1]: 9 } }, false);
  e.applyServer({ days: { [D1]: [item('a', 'A7')] }, rev: { [D1]: 7 } }, false);
  assert.equal(ids(st.days[D1]), 'a=A9,n=N');
  assert.deepEqual(st.srv.base[D1], fpDay([item('a', 'A9'), item('n', 'N')]));
});

test('rows a pull takes into a day with unsent edits are not pushed back as changes', async () => {
  const { st, e, calls } = device({ [D1]: [item('a', 'A'), item('b', 'B0')] }, { [D1]: fpDay([item('a', 'A'), item('b', 'B0')]) });
  e.core.edit((s) => (s.days[D1][1].name = 'B mine'));
  e.applyServer({ days: { [D1]: [item('a', 'A there'), item('b', 'B0')] }, rev: { [D1]: 4 } }, false);
  assert.equal(ids(st.days[D1]), 'a=A there,b=B mine');
  e.pushNow();
  // the service compares a with its own version: untouched here, so a newer one there stays
  assert.deepEqual(calls[0].body.base[D1], fpDay([item('a', 'A there'), item('b', 'B0')]));
});

// A push whose reply was lost, then the look-up of its id before the next push: `answer` is the
// service's reply to the look-up (with the days written since), `expect` the day after it.
test('after a push without answer, its id is looked up before the next push', async (t) => {
  const cases = [
    {
      name: 'merged, then the added row deleted on another device: it stays deleted',
      base: {}, days: [], edit: (l) => l.push(item('x', 'X')),
      answer: { pushed: true, state: { days: { [D1]: [] }, rev: { [D1]: 7 } } },
      expect: '', dirty: false,
    },
    {
      name: 'merged, then the changed row changed again on another device: that change stays',
      base: { a: 'A' }, days: [item('a', 'A')], edit: (l) => (l[0].name = 'A mine'),
      answer: { pushed: true, state: { days: { [D1]: [item('a', 'A there')] }, rev: { [D1]: 7 } } },
      expect: 'a=A there', dirty: false,
    },
    {
      name: 'merged, nothing written since: the day is clean',
      base: {}, days: [], edit: (l) => l.push(item('x', 'X')),
      answer: { pushed: true, state: { days: {}, rev: {} } },
      expect: 'x=X', dirty: false,
    },
    {
      name: 'not merged: the edit is still to be sent',
      base: { a: 'A' }, days: [item('a', 'A')], edit: (l) => (l[0].name = 'A offline'),
      answer: { pushed: false, state: { days: {}, rev: {} } },
      expect: 'a=A offline', dirty: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const base = Object.fromEntries(Object.entries(c.base).map(([id, name]) => [id, fpDay([item(id, name)])[id]]));
      const { st, e, calls } = device({ [D1]: c.days }, { [D1]: base });
      e.core.edit((s) => c.edit(s.days[D1]));
      const p = e.pushNow();
      const id = calls[0].body.pushId;
      assert.match(id, /^[0-9a-f]{32}$/);
      assert.equal(st.srv.pending.id, id);
      calls[0].reject(lost());
      await assert.rejects(p);
      const q = e.pushNow();
      assert.equal(calls[1].method, 'GET');
      assert.match(calls[1].path, new RegExp('[?&]push=' + id + '(&|$)'));
      calls[1].resolve({ ok: true, ...c.answer });
      await tick();
      assert.equal(ids(st.days[D1]), c.expect);
      assert.equal(st.srv.pending && st.srv.pending.id === id, false);
      assert.equal(calls[2].method, 'PUT');
      assert.notEqual(calls[2].body.pushId, id);
      assert.equal(Object.hasOwn(calls[2].body.days, D1), c.dirty);
      if (c.dirty) assert.equal(ids(calls[2].body.days[D1]), c.expect);
      calls[2].resolve({ ok: true, pushed: true, days: { [D1]: st.days[D1] }, rev: { [D1]: 9 } });
      await q;
      assert.equal(st.srv.pending, undefined);
    });
  }
});

test('an unanswered push as an older engine kept it is dropped: the next push leaves at once', async () => {
  const { st, e, calls } = device({ [D1]: [item('a', 'A')] }, { [D1]: {} });
  st.srv.unsure = { [D1]: fpDay([item('a', 'A')]) };
  e.pushNow();
  assert.equal(calls[0].method, 'PUT');
  assert.equal(st.srv.unsure, undefined);
});
