// The live stream (GET /vellora/api/events): "changed, newest revision N" to every device of the
// teacher whose data changed, on this instance and through another one on the same database;
// never a word of another teacher's; a heartbeat; the end of a stream whose session ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, call, admin, teacher, login, item } from './lib/service.mjs';

const BEAT_MS = 300;
let one, two, adm;
before(async () => {
  const env = { VELLORA_STREAM_HEARTBEAT_MS: String(BEAT_MS) };
  one = await startService({ env });
  two = await startService({ data: one.data, env });
  adm = await admin(one);
});
after(async () => {
  await one?.stop();
  await two?.stop();
  one?.cleanup();
});

// A stream read as the page reads it: fetch with the Authorization header. `next()` resolves
// with the next event's data (parsed) or comment (":"), or "end" when the service ended it.
async function stream(svc, token) {
  const ctl = new AbortController();
  const res = await fetch(svc.api + '/events', { headers: { Authorization: token }, signal: ctl.signal });
  assert.equal(res.status, 200, await (res.status === 200 ? '' : res.text()));
  assert.match(res.headers.get('content-type'), /^text\/event-stream/);
  const reader = res.body.getReader();
  const dec = new TextDecoder();
  let buf = '';
  const queue = [];
  let wake = null;
  (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buf += dec.decode(value, { stream: true });
        let at;
        while ((at = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, at);
          buf = buf.slice(at + 2);
          queue.push(block.startsWith(':') ? ':' : JSON.parse(block.replace(/^data: /, '')));
        }
        wake?.();
      }
    } catch {}
    queue.push('end');
    wake?.();
  })();
  return {
    async next({ skipBeats = true } = {}) {
      for (;;) {
        while (queue.length) {
          const e = queue.shift();
          if (!(skipBeats && e === ':')) return e;
        }
        await new Promise((r) => (wake = r));
      }
    },
    close: () => ctl.abort(),
  };
}

const push = async (svc, t, day, list) => {
  const r = await call(svc, 'PUT', '/state', { token: t.token, body: { days: { [day]: list } } });
  assert.equal(r.json?.ok, true, r.text);
  return Math.max(...Object.values(r.json.rev), r.json.settingsRev);
};

test("a push reaches the teacher's other devices on both instances, and never another teacher's", { timeout: 60000 }, async () => {
  const li = await teacher(one, adm, 'li');
  const liPhone = await login(two, 'li', 'pass-li');
  const wang = await teacher(one, adm, 'wang');
  const streams = {
    liHere: await stream(one, li.token),
    liThere: await stream(two, liPhone.token),
    wangHere: await stream(one, wang.token),
    wangThere: await stream(two, wang.token),
  };
  // Each opens with the newest revision there is.
  for (const s of Object.values(streams)) assert.deepEqual(await s.next(), { top: 0 });
  const liTop = await push(one, li, '2026-07-01', [item('l', '李老师的学生')]);
  assert.deepEqual(await streams.liHere.next(), { top: liTop });
  assert.deepEqual(await streams.liThere.next(), { top: liTop });
  // Through the other instance, the other way.
  const liTop2 = await push(two, liPhone, '2026-07-02', [item('m', '手机上加的')]);
  assert.deepEqual(await streams.liHere.next(), { top: liTop2 });
  assert.deepEqual(await streams.liThere.next(), { top: liTop2 });
  // Wang's streams come next with Wang's own news: had Li's reached them, it would be first.
  const wangTop = await push(two, wang, '2026-07-01', [item('w', '王老师的学生')]);
  assert.deepEqual(await streams.wangHere.next(), { top: wangTop });
  assert.deepEqual(await streams.wangThere.next(), { top: wangTop });
  // A push that changes nothing is no news.
  await push(one, li, '2026-07-01', [item('l', '李老师的学生')]);
  const liTop3 = await push(one, li, '2026-07-03', [item('n', '再一个')]);
  assert.deepEqual(await streams.liThere.next(), { top: liTop3 });
  for (const s of Object.values(streams)) s.close();
});

test('heartbeats keep a stream open; it ends once its session ends; bad tokens are refused', { timeout: 30000 }, async () => {
  const zhao = await teacher(one, adm, 'zhao');
  const s = await stream(one, zhao.token);
  assert.deepEqual(await s.next(), { top: 0 });
  assert.equal(await s.next({ skipBeats: false }), ':');
  await call(two, 'POST', '/logout', { token: zhao.token });
  assert.equal(await s.next(), 'end');
  for (const token of [undefined, 'Bearer nope', zhao.token]) {
    const r = await call(one, 'GET', '/events', { token });
    assert.equal(r.status, 401, String(token));
    assert.equal(r.json.ok, false);
  }
  assert.equal((await call(one, 'POST', '/events', { token: adm.token })).status, 405);
});

test('a teacher keeps at most 16 streams open: the oldest gives way', { timeout: 30000 }, async () => {
  const qian = await teacher(one, adm, 'qian');
  const open = [];
  for (let i = 0; i < 17; i++) {
    open.push(await stream(one, qian.token));
    assert.deepEqual(await open[i].next(), { top: 0 });
  }
  assert.equal(await open[0].next(), 'end');
  const top = await push(one, qian, '2026-08-01', [item('q', '钱')]);
  assert.deepEqual(await open[16].next(), { top });
  for (const s of open) s.close();
});
