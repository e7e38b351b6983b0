// The calendar feed: its secret address, the calendar read back by a real reader (Debian's
// python3-icalendar), the escaping and folding of notes, revocation, and the address that opens
// this one feed and nothing else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { startService, call, admin, teacher, item } from './lib/service.mjs';

let svc, adm;
before(async () => {
  svc = await startService();
  adm = await admin(svc);
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

// Reads a calendar with python3-icalendar (Debian's own Python, where the package lives): its events as { uid, summary, description, start
// (ISO text, no zone for a floating time), floating, minutes }.
const READER = String.raw`
import json, sys
from icalendar import Calendar
cal = Calendar.from_ical(sys.stdin.buffer.read())
out = []
for ev in cal.walk('VEVENT'):
    start = ev.decoded('dtstart')
    out.append({
        'uid': str(ev.get('uid')),
        'summary': str(ev.get('summary')),
        'description': str(ev['description']) if 'description' in ev else None,
        'start': start.isoformat(),
        'floating': start.tzinfo is None,
        'minutes': ev.decoded('duration').total_seconds() / 60,
    })
print(json.dumps({'name': str(cal.get('x-wr-calname')), 'events': out}, ensure_ascii=False))
`;
function readCalendar(bytes) {
  const r = spawnSync('/usr/bin/python3', ['-c', READER], { input: bytes, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// Every physical line ends with CRLF, holds at most 75 octets and is whole UTF-8 by itself.
function assertLines(bytes) {
  const text = bytes.toString('latin1');
  assert.ok(text.endsWith('\r\n'));
  const strict = new TextDecoder('utf-8', { fatal: true });
  for (const line of text.slice(0, -2).split('\r\n')) {
    assert.ok(!line.includes('\n') && !line.includes('\r'), 'a bare line break');
    const b = Buffer.from(line, 'latin1');
    assert.ok(b.length <= 75, `${b.length} octets: ${strict.decode(b)}`);
    strict.decode(b); // throws on a split sequence
  }
}

const feedUrl = (path) => new URL(path, svc.url).href;
async function fetchFeed(path) {
  const res = await fetch(feedUrl(path), { signal: AbortSignal.timeout(15000) });
  return { status: res.status, type: res.headers.get('content-type'), bytes: Buffer.from(await res.arrayBuffer()) };
}
async function push(t, days) {
  const r = await call(svc, 'PUT', '/state', { token: t.token, body: { days, base: {} } });
  assert.equal(r.status, 200, r.text);
}

const D1 = '2026-06-01';
const D2 = '2026-06-02';
const TRICKY = '带上, 练习册; 路径 C:\\作业\n第二行\r\n第三行';
const LONG = '妈妈说这周三要去医院复查，作业可能晚交一天，记得提醒他把错题本带来。'.repeat(4) + '😀';

test('the feed holds one event per row with a time, at its floating local time, read by python3-icalendar', { timeout: 60000 }, async () => {
  const t = await teacher(svc, adm, 'feed-main');
  const other = await teacher(svc, adm, 'feed-other');
  await push(t, {
    [D1]: [
      item('r1', '小明', { count: '5', time: '14:30', note: TRICKY }),
      item('r2', '小红', { count: '3', time: '待定', note: 'waits' }),
      item('r3', '小刚', { count: '2', time: '' }),
      item('r4', '李雷', { count: '', time: '09:00', done: true, note: LONG }),
      item('r5', '', { count: '4', time: '23:50' }),
    ],
    [D2]: [item('r1', '小明', { count: '6', time: '07:10' })],
  });
  await push(other, { [D1]: [item('o1', '别人的学生', { count: '1', time: '10:00', note: '不该出现' })] });

  const first = await call(svc, 'GET', '/feed', { token: t.token });
  assert.equal(first.status, 200, first.text);
  assert.match(first.json.path, /^\/vellora\/feed\/[0-9a-f]{64}\.ics$/);
  // Only its hash is kept: asked again, the address is not shown again, and stays the same.
  assert.deepEqual((await call(svc, 'GET', '/feed', { token: t.token })).json, { ok: true, path: null });

  const f = await fetchFeed(first.json.path);
  assert.equal(f.status, 200);
  assert.equal(f.type, 'text/calendar; charset=utf-8');
  assertLines(f.bytes);
  const cal = readCalendar(f.bytes);
  assert.equal(cal.name, 'Vellora 讲解排期');
  const ev = cal.events.map(({ uid, ...rest }) => rest);
  assert.deepEqual(ev.sort((a, b) => a.start.localeCompare(b.start)), [
    { summary: '✅ 李雷', description: LONG, start: '2026-06-01T09:00:00', floating: true, minutes: 10 },
    { summary: '小明 · 5 题', description: TRICKY.replace('\r\n', '\n'), start: '2026-06-01T14:30:00', floating: true, minutes: 10 },
    { summary: '（未填名字） · 4 题', description: null, start: '2026-06-01T23:50:00', floating: true, minutes: 10 },
    { summary: '小明 · 6 题', description: null, start: '2026-06-02T07:10:00', floating: true, minutes: 10 },
  ]);
  // The raw text escapes what RFC 5545 asks, and folds the long note over several lines.
  const raw = f.bytes.toString('utf8');
  assert.ok(raw.includes('DESCRIPTION:带上\\, 练习册\\; 路径 C:\\\\作业\\n第二行\\n第三行\r\n'), raw);
  assert.ok(raw.split('\r\n').filter((l) => l.startsWith(' ')).length >= 3);
  const uids = cal.events.map((e) => e.uid);
  assert.equal(new Set(uids).size, 4, 'one UID per row and day');

  // The feed follows the days: a row's time moves, a row gets a wait mark, the UIDs stay.
  await push(t, { [D1]: [item('r1', '小明', { count: '5', time: '15:00', note: '改了时间' }), item('r4', '李雷', { time: '明天' })] });
  const again = readCalendar((await fetchFeed(first.json.path)).bytes);
  const moved = again.events.find((e) => e.summary === '小明 · 5 题');
  assert.equal(moved.start, '2026-06-01T15:00:00');
  assert.equal(moved.description, '改了时间');
  assert.ok(uids.includes(moved.uid), 'the same row keeps its UID');
  assert.equal(again.events.length, 3);
  assert.ok(!again.events.some((e) => e.summary.includes('李雷')));
});

test('a new address revokes the old one; the address opens this feed and nothing else', { timeout: 60000 }, async () => {
  const t = await teacher(svc, adm, 'feed-revoke');
  await push(t, { [D1]: [item('x1', '王芳', { count: '2', time: '16:00' })] });
  const old = (await call(svc, 'GET', '/feed', { token: t.token })).json.path;
  assert.equal((await fetchFeed(old)).status, 200);

  const renewed = await call(svc, 'POST', '/feed', { token: t.token });
  assert.equal(renewed.status, 200, renewed.text);
  const now = renewed.json.path;
  assert.match(now, /^\/vellora\/feed\/[0-9a-f]{64}\.ics$/);
  assert.notEqual(now, old);
  assert.equal((await fetchFeed(old)).status, 404);
  assert.equal(readCalendar((await fetchFeed(now)).bytes).events[0].summary, '王芳 · 2 题');

  // The feed's token is no sign-in, and a session's token is no feed.
  const token = now.slice('/vellora/feed/'.length, -'.ics'.length);
  for (const [method, path] of [['GET', '/me'], ['GET', '/state'], ['GET', '/feed'], ['POST', '/feed'], ['GET', '/history?day=' + D1]])
    assert.equal((await call(svc, method, path, { token })).status, 401, method + ' ' + path);
  assert.equal((await call(svc, 'GET', '/feed')).status, 401);
  const bad = [
    `/vellora/feed/${t.token}.ics`,
    '/vellora/feed/' + '0'.repeat(64) + '.ics',
    `/vellora/feed/${token.toUpperCase()}.ics`,
    `/vellora/feed/${token}`,
    `/vellora/feed/${token}.ics.ics`,
    `/vellora/feed/${token.slice(1)}.ics`,
    `/vellora/feed/${token}.ics%00`,
  ];
  for (const path of bad) assert.equal((await fetchFeed(path)).status, 404, path);
  const post = await fetch(feedUrl(now), { method: 'POST', signal: AbortSignal.timeout(15000) });
  assert.equal(post.status, 405);

  // A teacher rejected or deleted: her address no longer opens.
  const rej = await call(svc, 'POST', '/admin/user', { token: adm.token, body: { action: 'reject', id: t.id } });
  assert.equal(rej.json?.ok, true, rej.text);
  assert.equal((await fetchFeed(now)).status, 404);
  const del = await call(svc, 'POST', '/admin/user', { token: adm.token, body: { action: 'delete', id: t.id } });
  assert.equal(del.json?.ok, true, del.text);
  assert.equal((await fetchFeed(now)).status, 404);
});
