// What no request may do to the service: nest a body deep enough to crash it, make it read or
// hold bodies it has no business reading, or take every connection and descriptor for good.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { startService, call, admin, teacher } from './lib/service.mjs';
import { rawConnect, head } from './lib/raw.mjs';

const TOO_DEEP = '数据嵌套层数太多，服务器不收';
const deep = (n) => '['.repeat(n) + ']'.repeat(n);

let svc, adm, t;
before(async () => {
  svc = await startService();
  adm = await admin(svc);
  t = await teacher(svc, adm, 'deepsea');
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

test('a body nested past 64 levels is refused with 400 in any member, and the service lives on', { timeout: 60000 }, async () => {
  const put = { days: { '2025-03-03': [] }, settings: { theme: 'kept' }, settingsDirty: true };
  assert.equal((await call(svc, 'PUT', '/state', { token: t.token, body: put })).json.ok, true);
  // root object, "settings" object, then arrays: 64 levels in all is the most taken.
  const settingsAt = (n) => `{"days":{},"settings":{"a":${deep(n)}},"settingsDirty":true}`;
  const cases = [
    ['PUT', '/state', settingsAt(60000)], // crashed the service (recursive stringify)
    ['PUT', '/state', settingsAt(30000)], // was stored, and sent back at every sign-in
    ['PUT', '/state', settingsAt(63)],
    ['PUT', '/state', `{"days":{"2025-03-04":[{"id":"x","name":${deep(100)}}]}}`],
    ['PUT', '/state', `{"days":{},"rev":${deep(5000)}}`],
    ['POST', '/profile', `{"avatar":${deep(1000)}}`],
    ['POST', '/admin/user', `{"action":"create","username":${deep(1000)}}`, adm.token],
    ['POST', '/login', `{"username":"deepsea","password":${deep(1000)}}`, null],
    ['POST', '/register', `{"username":"x${deep(1000)}"}`, null], // brackets in a text do not count…
  ];
  for (const [method, path, raw, token = t.token] of cases) {
    const r = await call(svc, method, path, { token: token ?? undefined, raw, headers: { 'Content-Type': 'application/json' } });
    const inText = raw.startsWith('{"username":"x');
    assert.equal(r.status, 400, `${method} ${path} ${raw.length} bytes`);
    if (inText) assert.notEqual(r.json.error, TOO_DEEP, '…brackets inside a string are text');
    else assert.equal(r.json.error, TOO_DEEP, `${method} ${path} ${raw.length} bytes`);
  }
  // Exactly 64 levels are taken.
  const ok = await call(svc, 'PUT', '/state', { token: t.token, raw: settingsAt(62), headers: { 'Content-Type': 'application/json' } });
  assert.equal(ok.status, 200, ok.text);
  const me = await call(svc, 'GET', '/me', { token: t.token });
  assert.equal(me.status, 200);
  assert.equal(JSON.stringify(me.json.state.settings), `{"a":${deep(62)}}`);
});

test('a call that needs a token refuses a body without one before reading a byte of it', { timeout: 30000 }, async () => {
  // The header promises 31 MB and nothing follows: the answer comes all the same.
  for (const auth of [{}, { Authorization: 'f'.repeat(64) }]) {
    const c = rawConnect(svc.port);
    await c.write(head('PUT', '/vellora/api/state', { 'Content-Type': 'application/json', 'Content-Length': 31e6, ...auth }));
    const r = await c.reply();
    assert.equal(r.status, 401);
    assert.equal(r.headers.connection, 'close');
    await c.closed;
  }
  // A browser-like client that sends the whole 31 MB sees the reply, not a reset.
  const status = await new Promise((resolve, reject) => {
    const req = http.request(svc.api + '/state', { method: 'PUT', headers: { 'Content-Type': 'application/json', 'Content-Length': 31e6 } },
      (res) => resolve(res.statusCode));
    req.on('error', reject);
    req.end(Buffer.alloc(31e6, 0x20));
  });
  assert.equal(status, 401);
  assert.equal((await call(svc, 'GET', '/me', { token: t.token })).status, 200);
});

test('only a push may be large: every other call has a small limit', { timeout: 30000 }, async () => {
  const big = (n) => JSON.stringify({ avatar: 'x'.repeat(n) });
  const cases = [
    ['POST', '/profile', big(70 * 1024), t.token, 413],
    ['POST', '/login', JSON.stringify({ username: 'a', password: 'p'.repeat(70 * 1024) }), undefined, 413],
    ['POST', '/profile', JSON.stringify({ avatar: '🐼' }), t.token, 200],
  ];
  for (const [method, path, raw, token, status] of cases) {
    const r = await call(svc, method, path, { token, raw, headers: { 'Content-Type': 'application/json' } });
    assert.equal(r.status, status, `${method} ${path} ${raw.length} bytes`);
  }
  // A push of 2 MB is taken (a list of 2,000 items with long notes).
  const items = Array.from({ length: 1000 }, (_, i) => ({ id: 'n' + i, name: 'n', note: 'x'.repeat(2000) }));
  const r = await call(svc, 'PUT', '/state', { token: t.token, body: { days: { '2025-05-05': items } } });
  assert.equal(r.status, 200, r.text.slice(0, 200));
});

test('connections past the cap are told 503, and the service takes new ones once some close', { timeout: 30000 }, async () => {
  const own = await startService({ args: ['--max-connections', '3'] });
  try {
    const held = [];
    for (let i = 0; i < 3; i++) {
      const c = rawConnect(own.port);
      await c.write(head('GET', '/vellora/api/hello'));
      assert.equal((await c.reply()).status, 200);
      held.push(c);
    }
    const over = rawConnect(own.port);
    await over.write(head('GET', '/vellora/api/hello'));
    const busy = await over.reply();
    assert.deepEqual([busy.status, busy.json.error, busy.headers.connection], [503, '服务器正忙，请稍后再试', 'close']);
    held.pop().close();
    // The place is free once the service has seen the close.
    let r;
    do r = await call(own, 'GET', '/hello');
    while (r.status === 503);
    assert.equal(r.status, 200);
  } finally {
    await own.stop();
    own.cleanup();
  }
});

test('bodies held at once are capped: past the cap a push is told 503 before its body', { timeout: 30000 }, async () => {
  const own = await startService({ args: ['--max-body-memory', '32'] });
  try {
    const boss = await admin(own);
    const who = await teacher(own, boss, 'holder');
    const pushHead = (length) => head('PUT', '/vellora/api/state', {
      Authorization: who.token, 'Content-Type': 'application/json', 'Content-Length': length, Expect: '100-continue',
    });
    // The first push's 20 MB are taken (it is told to go on), and it holds them while it sends.
    const first = rawConnect(own.port);
    await first.write(pushHead(20e6));
    assert.equal((await first.reply()).status, 100);
    const second = rawConnect(own.port);
    await second.write(pushHead(20e6));
    const r = await second.reply();
    assert.deepEqual([r.status, r.json.error], [503, '服务器正忙，请稍后再试']);
    // Once the first has gone, the budget is back.
    first.close();
    let go;
    do {
      const c = rawConnect(own.port);
      await c.write(pushHead(20e6));
      go = await c.reply();
      c.close();
    } while (go.status === 503);
    assert.equal(go.status, 100);
  } finally {
    await own.stop();
    own.cleanup();
  }
});

// CPU time (user + system) of a process so far, in clock ticks.
const cpuTicks = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);
};

test('out of descriptors, accepting pauses instead of spinning, and serves again once they are free', { timeout: 60000 }, async () => {
  const LIMIT = 64;
  const own = await startService({ nofile: LIMIT });
  const held = [];
  try {
    // Connections that each had an answer, until the service finds no descriptor for the next
    // accept and says so (the last connection may still be answered: Linux refuses an accept
    // for want of a descriptor even when none is waiting).
    const full = Promise.race([
      own.stderrLine(/cannot accept a connection \(Too many open files\); new connections wait/),
      // Only a failing service gets here (the line comes within a few hundred requests).
      new Promise((_, reject) => setTimeout(() => reject(new Error('the service never said it could not accept')), 20000).unref()),
    ]);
    for (;;) {
      const c = rawConnect(own.port);
      held.push(c);
      await c.write(head('GET', '/vellora/api/hello'));
      const r = await Promise.race([c.reply(), full.then(() => null)]);
      if (r === null) break;
      assert.equal(r.status, 200);
    }
    assert.ok(held.length > 10 && held.length <= LIMIT, `${held.length} connections`);
    // One more now waits in the listen queue.
    const waiting = rawConnect(own.port);
    await waiting.write(head('GET', '/vellora/api/hello'));
    const answered = waiting.reply();
    // Over a second of that, the accept loop uses next to no CPU (spinning, it took a whole core).
    const t0 = cpuTicks(own.proc.pid);
    const started = performance.now();
    await new Promise((r) => setTimeout(r, 1000));
    const used = (cpuTicks(own.proc.pid) - t0) / ((performance.now() - started) / 10);
    assert.ok(used < 0.3, `the service used ${(used * 100).toFixed(0)} % of a core while it could not accept`);
    // Descriptors come free: the waiting request is answered, and new ones are.
    for (const c of held.splice(0)) c.close();
    assert.equal((await answered).status, 200);
    waiting.close();
    await own.stderrLine(/accepting connections again/);
    assert.equal((await call(own, 'GET', '/hello')).status, 200);
  } finally {
    for (const c of held) c.close();
    await own.stop();
    own.cleanup();
  }
});
