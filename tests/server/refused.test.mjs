// A push with days the service refuses: the other days are merged and acknowledged, and the
// reply names each refused day, its row and the limit, with the limits the page reads itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fpDay } from '../../page/lib/sync.js';
import { ROOT, startService, call, admin, teacher, item, names } from './lib/service.mjs';

const LIMITS = JSON.parse(readFileSync(join(ROOT, 'page', 'lib', 'limits.json'), 'utf8'));

let svc, adm;
before(async () => {
  svc = await startService();
  adm = await admin(svc);
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

const put = (t, body, q = '') =>
  call(svc, 'PUT', '/state' + q, { token: t.token, raw: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } });

test('one refused day never holds back the others; the reply names the day, the row and the limit', { timeout: 60000 }, async () => {
  const t = await teacher(svc, adm, 'longnote');
  const kept = '2026-03-02';
  await put(t, { days: { [kept]: [item('k', '原来的')] } });
  const manyRows = Array.from({ length: LIMITS.itemsPerDay + 1 }, (_, i) => item('r' + i, '学生' + i));
  const longName = '张'.repeat(60) + '"<b>';
  // day, its list, and what the refusal says: [id, name, limit, words of the error]
  const cases = [
    ['2026-03-03', [item('ok1', '好'), item('n', '长笔记', { note: 'x'.repeat(LIMITS.textBytes + 1) })], ['n', '长笔记', LIMITS.textBytes, '太长']],
    // bytes, not characters: a text of CJK characters passes the limit at a third of its length
    ['2026-03-04', [item('cjk', '王', { next: '字'.repeat(Math.floor(LIMITS.textBytes / 3) + 1) })], ['cjk', '王', LIMITS.textBytes, '太长']],
    ['2026-03-05', [item('long', longName.repeat(200))], ['long', longName.slice(0, 40), LIMITS.textBytes, '太长']],
    ['2026-03-06', [item('tp', '题多', { topics: Array.from({ length: LIMITS.topicsPerItem + 1 }, (_, i) => String(i)) })], ['tp', '题多', LIMITS.topicsPerItem, '题目']],
    ['2026-03-07', manyRows, ['r' + LIMITS.itemsPerDay, '学生' + LIMITS.itemsPerDay, LIMITS.itemsPerDay, '太多']],
    ['2026-03-08', [item('a', 'A'), { ...item('bad', '坏的'), name: 42 }], ['bad', '', null, '条目']],
    ['2026-03-09', [item('d', '甲'), item('d', '乙')], ['d', '乙', null, '重复']],
    ['2026-03-10', {}, ['', '', null, '列表']],
    [kept, [item('k', '改成超长', { note: 'y'.repeat(LIMITS.textBytes + 5) })], ['k', '改成超长', LIMITS.textBytes, '太长']],
  ];
  const good = { '2026-03-01': [item('g', '能同步')], '2026-03-11': [item('h', '也能')] };
  const days = { ...good };
  for (const [day, list] of cases) days[day] = list;
  const r = await put(t, { days, pushId: 'refused-push-0001' });
  assert.equal(r.status, 200, r.text.slice(0, 300));
  assert.equal(r.json.ok, true);
  assert.equal(r.json.pushed, true);
  assert.deepEqual(r.json.refused.map((f) => [f.day, f.id, f.name, f.limit]), cases.map(([day, , [id, name, limit]]) => [day, id, name, limit]));
  for (const [i, [, , [, , , says]]] of cases.entries()) assert.ok(r.json.refused[i].error.includes(says), r.json.refused[i].error);
  // The good days are merged and acknowledged; the refused ones are not stored, and the day
  // that was already stored keeps its version.
  const state = (await call(svc, 'GET', '/state', { token: t.token })).json.state;
  assert.deepEqual(Object.keys(state.days).sort(), ['2026-03-01', kept, '2026-03-11']);
  assert.equal(names(state.days[kept]), 'k=原来的');
  assert.ok(state.rev['2026-03-01'] > state.rev[kept]);
  // Within the limits exactly, everything goes through.
  const edge = await put(t, {
    days: {
      '2026-03-12': [item('e', '边界', { note: 'z'.repeat(LIMITS.textBytes), topics: Array.from({ length: LIMITS.topicsPerItem }, () => '1') })],
      '2026-03-13': manyRows.slice(0, LIMITS.itemsPerDay),
    },
  });
  assert.equal(edge.json.refused, undefined, edge.text.slice(0, 300));
  assert.equal(edge.json.days['2026-03-13'].length, LIMITS.itemsPerDay);
});

test('a refused day is left out of a reply with since, so the device keeps it to send again', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'since');
  const D = '2026-04-01';
  let r = await put(t, { days: { [D]: [item('a', 'A')] } });
  const top = r.json.rev[D];
  r = await put(t, { days: { [D]: [item('a', 'A', { note: 'n'.repeat(LIMITS.textBytes + 1) })], '2026-04-02': [item('b', 'B')] }, base: { [D]: fpDay([item('a', 'A')]) } }, `?since=${top}`);
  assert.deepEqual(Object.keys(r.json.days), ['2026-04-02']);
  assert.deepEqual(r.json.refused.map((f) => f.day), [D]);
});

test('settings over their limit are refused alone; only a bad token answers 401', { timeout: 30000 }, async () => {
  const t = await teacher(svc, adm, 'bigsettings');
  const D = '2026-05-01';
  const r = await put(t, { days: { [D]: [item('s', '设置大')] }, settingsDirty: true, settings: { pad: 'p'.repeat(LIMITS.settingsBytes) } });
  assert.equal(r.status, 200);
  assert.equal(names(r.json.days[D]), 's=设置大');
  assert.deepEqual([r.json.settings, r.json.settingsRev], [{}, 0]);
  assert.equal(r.json.settingsRefused.limit, LIMITS.settingsBytes);
  assert.ok(r.json.settingsRefused.error.length > 0);
  // Every day refused is still an answer, not a sign-out.
  const all = await put(t, { days: { [D]: [{ id: 's', name: ['x'] }] } });
  assert.deepEqual([all.status, all.json.ok, all.json.refused.length], [200, true, 1]);
  for (const token of ['', 'Bearer nope', t.token + 'x']) {
    const bad = await call(svc, 'PUT', '/state', { token, body: { days: { [D]: [] } } });
    assert.equal(bad.status, 401, token);
  }
  // A device name that is not a short text is refused with the push.
  for (const device of ['', 'x'.repeat(65), 'a\nb', 42]) {
    const bad = await put(t, { days: {}, device });
    assert.equal(bad.status, 400, JSON.stringify(device));
  }
});
