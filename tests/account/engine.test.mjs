// The sync engine's merges and bookkeeping, run in node on the page's own source: merging local
// copies, merging service states (pull and push reply), dirty days and what they cost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fpDay } from '../../page/lib/sync.js';
import { loadEngine } from './lib/engine.mjs';

const item = (id, name, extra = {}) => ({ id, name, count: '', time: '待定', done: false, topics: [], next: '', note: '', ...extra });
const ids = (list) => (list || []).map((it) => it.id + '=' + it.name).join(',');
const D1 = '2025-03-01';
const D2 = '2025-03-02';
const D3 = '2025-03-03';

test('mergeDays: per day by local revision, never deleting a day', () => {
  const e = loadEngine({ days: {}, current: D1, settings: {} });
  const base = {
    days: { [D1]: [item('a', 'base old')], [D2]: [item('b', 'base new')], [D3]: [item('c', 'only in base')] },
    rev: { [D1]: 100, [D2]: 300 },
    current: D2,
    settings: { autoNext: true },
    srv: { rev: { [D1]: 5 }, base: {} },
    settingsRev: 4,
    __setDirty: true,
  };
  const extra = {
    days: { [D1]: [item('a', 'extra newer')], [D2]: [item('b', 'extra older')], '2025-03-04': [item('d', 'only in extra')], '2025-03-05': null, __proto__x: [item('z', 'not a day')] },
    rev: { [D1]: 200, [D2]: 250, '2025-03-04': 50 },
    current: D1,
    settings: { autoNext: false },
    srv: { rev: { [D1]: 99 } },
    settingsRev: 9,
    __setDirty: false,
  };
  const touched = [];
  const out = e.mergeDays(base, extra, touched);
  assert.equal(out, base);
  assert.deepEqual(
    Object.fromEntries(Object.entries(out.days).map(([k, v]) => [k, ids(v)])),
    { [D1]: 'a=extra newer', [D2]: 'b=base new', [D3]: 'c=only in base', '2025-03-04': 'd=only in extra', '2025-03-05': '' },
  );
  assert.equal(out.rev[D1], 200);
  assert.equal(out.rev['2025-03-04'], 50);
  assert.ok(out.rev['2025-03-05'] > 1e12, 'a day without a revision gets the time');
  assert.deepEqual(touched.sort(), [D1, '2025-03-04', '2025-03-05']);
  // the rest stays the base's
  assert.deepEqual([out.current, out.settings, out.srv.rev, out.settingsRev, out.__setDirty], [D2, { autoNext: true }, { [D1]: 5 }, 4, true]);
  // settings and current come from extra only where the base has none; no extra: nothing moves
  const bare = e.mergeDays({ days: {} }, { days: {}, settings: { autoNext: false }, current: D3 });
  assert.deepEqual([bare.settings, bare.current, bare.rev], [{ autoNext: false }, D3, {}]);
  assert.deepEqual(e.mergeDays({}, null), { days: {}, rev: {} });
});

test('applyServer: a pull merges per day against the base, which becomes the service\'s list', () => {
  const a = item('a', 'A'), b = item('b', 'B'), c = item('c', 'C');
  const st = {
    days: { [D1]: [a, b], [D2]: [item('x', 'changed here')], [D3]: [c] },
    current: D1,
    settings: { autoNext: true },
    settingsRev: 3,
    srv: { rev: { [D1]: 1, [D2]: 2, [D3]: 3 }, base: { [D1]: fpDay([a, b]), [D2]: fpDay([item('x', 'X')]), [D3]: fpDay([c]) } },
  };
  const e = loadEngine(st);
  e.window.__vlSetSig = JSON.stringify(st.settings);
  const changed = e.applyServer({
    days: {
      [D1]: [item('a', 'A there'), item('n', 'new there')], // b deleted there, a changed there
      [D2]: [], // deleted there, but changed here: stays
      '2025-03-09': [item('y', 'Y')], // a day this device does not hold
    },
    rev: { [D1]: 10, [D2]: 11, '2025-03-09': 12 },
    settings: { autoNext: false },
    settingsRev: 3, // equal revisions: the service's settings win
  }, false);
  assert.equal(changed, true);
  assert.equal(ids(st.days[D1]), 'a=A there,n=new there');
  assert.equal(ids(st.days[D2]), 'x=changed here');
  assert.equal(ids(st.days['2025-03-09']), 'y=Y');
  assert.equal(ids(st.days[D3]), 'c=C', 'a day the reply does not name is left alone');
  // every merged day's base is the service's list; the day changed here stays dirty against it
  assert.deepEqual(st.srv.base[D1], fpDay(st.days[D1]));
  assert.deepEqual(st.srv.base['2025-03-09'], fpDay([item('y', 'Y')]));
  assert.deepEqual(st.srv.base[D2], {});
  assert.deepEqual(st.srv.rev, { [D1]: 10, [D2]: 11, [D3]: 3, '2025-03-09': 12 });
  assert.deepEqual(st.settings, { autoNext: false });
  assert.deepEqual(e.dirtyDays(false), [D2]);
  // taken settings are the service's own: no push of them back
  assert.ok(!st.__setDirty);
  // the same reply again changes nothing and saves nothing
  const n = e.saves.length;
  assert.equal(e.applyServer({ days: { [D1]: st.days[D1] }, rev: { [D1]: 10 }, settings: { autoNext: false }, settingsRev: 3 }, false), false);
  assert.equal(e.saves.length, n);
});

test('applyServer: a push reply keeps edits made while the push was out, and newer local settings', () => {
  const st = { days: { [D1]: [item('a', 'sent')] }, current: D1, settings: { autoNext: true }, srv: { rev: {}, base: {} } };
  const e = loadEngine(st);
  const carried = { [D1]: fpDay([item('a', 'sent')]) };
  // typed after the push left
  e.core.edit((s) => (s.days[D1][0].name = 'typed later'));
  st.__setDirty = true; // and a settings change the push did not carry
  st.settings = { autoNext: false };
  e.applyServer({ days: { [D1]: [item('a', 'sent'), item('o', 'other device')] }, rev: { [D1]: 7 }, settings: { autoNext: true }, settingsRev: 8 }, true, carried);
  assert.equal(ids(st.days[D1]), 'a=typed later,o=other device');
  assert.deepEqual(st.srv.base[D1], fpDay([item('a', 'sent'), item('o', 'other device')]), 'the base is the service\'s list');
  assert.deepEqual(e.dirtyDays(false), [D1]);
  assert.deepEqual(st.settings, { autoNext: false });
  // what it carried and still holds: the base advances, nothing is dirty
  const st2 = { days: { [D1]: [item('a', 'sent')] }, current: D1, settings: {}, srv: { rev: {}, base: {} } };
  const e2 = loadEngine(st2);
  e2.applyServer({ days: { [D1]: [item('a', 'sent'), item('o', 'O')] }, rev: { [D1]: 7 } }, true, { [D1]: fpDay([item('a', 'sent')]) });
  assert.deepEqual(st2.srv.base[D1], fpDay(st2.days[D1]));
  assert.equal(e2.hasDirty(), false);
});

test('dirty days: empty days are clean, and a tick does not fingerprint every day', () => {
  const days = {};
  const base = {};
  for (let i = 0; i < 1000; i++) {
    const key = `${2000 + Math.floor(i / 336)}-${String(1 + (Math.floor(i / 28) % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`;
    days[key] = [item('i' + i, 'row ' + i)];
    base[key] = fpDay(days[key]);
  }
  days['2030-01-01'] = [];
  const st = { days, current: '2030-01-01', settings: {}, srv: { rev: {}, base } };
  const e = loadEngine(st);
  assert.equal(e.hasDirty(), false);
  const first = e.fpCalls();
  assert.ok(first <= 1001, 'the first look fingerprints each day once at most: ' + first);
  assert.equal(e.hasDirty(), false);
  assert.equal(e.fpCalls(), first, 'later looks fingerprint nothing when nothing changed');
  // an item on the empty day without base makes it dirty; only that day is looked at
  e.core.edit((s) => s.days['2030-01-01'].push(item('new', 'N')));
  assert.deepEqual(e.dirtyDays(false), ['2030-01-01']);
  assert.ok(e.fpCalls() - first <= 1);
});

test('the save hook stamps only the days whose text differs from the last signatures', () => {
  const st = { days: { [D1]: [item('a', 'A')], [D2]: [item('b', 'B')] }, current: D1, settings: {}, rev: { [D1]: 5, [D2]: 7 } };
  const e = loadEngine(st);
  e.window.__vlSig = { [D1]: JSON.stringify(st.days[D1]), [D2]: JSON.stringify(st.days[D2]) };
  // the core names days it wrote whose text is unchanged (a normalised copy, the same list set again)
  e.window.__vlOnSave(st, [D1, D2]);
  assert.deepEqual(st.rev, { [D1]: 5, [D2]: 7 });
  e.core.edit((s) => (s.days[D2][0].name = 'B2'));
  assert.equal(st.rev[D1], 5);
  assert.ok(st.rev[D2] > 7, 'a real change is stamped');
});

test("an action's save is pushed at once, and typing after it does not put that push off", () => {
  const st = { days: { [D1]: [item('a', 'A')] }, current: D1, settings: {}, rev: {} };
  const e = loadEngine(st, { token: 't' });
  const delays = () => e.timers.map((f) => f.ms);
  st.days[D1][0].name = 'A1';
  e.window.__vlOnSave(st, [D1], false);
  st.days[D1][0].done = true;
  e.window.__vlOnSave(st, [D1], true);
  st.days[D1][0].name = 'A12';
  e.window.__vlOnSave(st, [D1], false);
  assert.deepEqual(delays(), [1500, 0], 'typing waits for more keystrokes; the tick does not, and the next keystroke leaves it');
});

test('a restored version forgets its rows in the base, so that they win over the service', () => {
  const list = [item('a', 'A'), item('b', 'B')];
  const st = { days: { [D1]: list }, current: D1, settings: {}, srv: { rev: { [D1]: 3 }, base: { [D1]: fpDay(list) } } };
  const e = loadEngine(st);
  assert.equal(e.hasDirty(), false);
  e.window.__vlRestored(D1, ['a', 'zz']);
  assert.deepEqual(Object.keys(st.srv.base[D1]), ['b']);
  assert.deepEqual(e.dirtyDays(false), [D1]);
  // odd calls change nothing
  for (const [day, ids] of [['not a day', ['b']], [D2, ['b']], [D1, 'b']]) e.window.__vlRestored(day, ids);
  assert.deepEqual(Object.keys(st.srv.base[D1]), ['b']);
});
