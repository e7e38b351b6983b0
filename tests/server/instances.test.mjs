// Two service instances on one database (one data folder on SQLite, one database on
// PostgreSQL): pushes of one user through both converge with nothing lost, a sign-in limit and a
// revoked token hold on both, and the example nginx configuration shares requests among them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { join, basename } from 'node:path';
import { fpDay } from '../../page/lib/sync.js';
import { ROOT, PG_URL, pgDatabase, psql, startService, tempDir, call, admin, teacher, login, item } from './lib/service.mjs';

let one, two, adm;
before(async () => {
  one = await startService();
  two = await startService({ data: one.data });
  adm = await admin(one);
});
after(async () => {
  await one?.stop();
  await two?.stop();
  one?.cleanup();
});

const D1 = '2025-10-08';
const D2 = '2025-10-09';

// A device as the page runs it: its own copy of the days, the base from the service's last
// reply, and every edit pushed with that base.
function device(svc, token, tag) {
  const local = { [D1]: [], [D2]: [] };
  const base = {};
  return {
    local,
    async add(i) {
      const day = i % 2 ? D2 : D1;
      local[day] = [...local[day], item(`${tag}${i}`, `${tag} 学生 ${i}`)];
      const r = await call(svc, 'PUT', '/state', { token, body: { days: { [day]: local[day] }, base: { [day]: base[day] || {} } } });
      assert.equal(r.json?.ok, true, r.text);
      for (const [k, list] of Object.entries(r.json.days)) {
        local[k] = list;
        base[k] = fpDay(list);
      }
      return r.json;
    },
  };
}

test('two devices of one user push through different instances at once: nothing lost', { timeout: 60000 }, async () => {
  const t = await teacher(one, adm, 'twoplaces');
  const onTwo = await login(two, 'twoplaces', 'pass-twoplaces');
  const a = device(one, t.token, 'a');
  const b = device(two, onTwo.token, 'b');
  const N = 15;
  const replies = await Promise.all([a, b].map(async (dev) => {
    const out = [];
    for (let i = 0; i < N; i++) out.push(await dev.add(i));
    return out;
  }));
  // Every push got revisions of its own from the one counter.
  const revs = replies.flat().map((j) => Math.max(...Object.values(j.rev)));
  assert.equal(new Set(revs).size, 2 * N, 'no two pushes share a revision');
  // Both instances answer the same state, holding every item of both devices.
  const s1 = (await call(one, 'GET', '/state', { token: t.token })).json.state;
  const s2 = (await call(two, 'GET', '/state', { token: onTwo.token })).json.state;
  assert.deepEqual(s1, s2);
  const ids = [...s1.days[D1], ...s1.days[D2]].map((it) => it.id).sort();
  const want = ['a', 'b'].flatMap((tag) => Array.from({ length: N }, (_, i) => tag + i)).sort();
  assert.deepEqual(ids, want);
  // The cheap poll on either instance sees the other's last push.
  const top = Math.max(...revs);
  for (const [svc, token] of [[one, t.token], [two, onTwo.token]]) {
    const poll = await call(svc, 'GET', `/state?only=rev&since=${top - 1}`, { token });
    assert.equal(poll.json.top, top);
  }
});

test('a sign-in limit reached through one instance holds on the other', { timeout: 60000 }, async () => {
  await teacher(one, adm, 'guarded', 'right-pw');
  // Each guess from another address behind the proxy: only the account's own limit is reached.
  for (let i = 0; i < 10; i++) {
    const r = await call(one, 'POST', '/login', { body: { username: 'guarded', password: 'wrong' }, headers: { 'X-Real-IP': `203.0.113.${i + 1}` } });
    assert.equal(r.status, 401);
  }
  const r = await call(two, 'POST', '/login', { body: { username: 'guarded', password: 'right-pw' }, headers: { 'X-Real-IP': '198.51.100.7' } });
  assert.equal(r.status, 429);
  assert.equal(r.json.ok, false);
});

test('a token revoked on one instance is refused by the other', { timeout: 60000 }, async () => {
  const t = await teacher(one, adm, 'leaver');
  const other = await login(one, 'leaver', 'pass-leaver');
  assert.equal((await call(two, 'GET', '/me', { token: t.token })).json.user.username, 'leaver');
  assert.equal((await call(one, 'POST', '/logout', { token: t.token })).json.ok, true);
  assert.equal((await call(two, 'GET', '/me', { token: t.token })).status, 401, 'signed out');
  // A password change through the second instance ends the other session on the first.
  const pw = await call(two, 'POST', '/password', { token: other.token, body: { oldPassword: 'pass-leaver', newPassword: 'new-pass-1' } });
  assert.equal(pw.json.ok, true, pw.text);
  assert.equal((await call(one, 'GET', '/me', { token: other.token })).status, 401, 'ended by the password change');
});

test('connections the database drops are opened again: no request fails', { skip: !PG_URL && 'PostgreSQL only', timeout: 60000 }, async () => {
  const t = await teacher(one, adm, 'steady');
  const onTwo = await login(two, 'steady', 'pass-steady');
  const db = pgDatabase(basename(one.data)).name;
  for (let round = 0; round < 2; round++) {
    // As a database restart or a dropped idle link would: every connection of both instances ends.
    const ended = psql(db, 'SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()');
    assert.ok(Number(ended) >= 2, 'both instances were connected');
    const replies = await Promise.all([one, two].flatMap((svc) => [
      call(svc, 'GET', '/state?only=rev', { token: svc === one ? t.token : onTwo.token }),
      call(svc, 'PUT', '/state', { token: svc === one ? t.token : onTwo.token, body: { days: { [D1]: [item(`r${round}${svc.port}`, '稳')] }, base: {} } }),
      call(svc, 'GET', '/me', { token: svc === one ? t.token : onTwo.token }),
    ]));
    assert.deepEqual(replies.map((r) => r.status), [200, 200, 200, 200, 200, 200], replies.map((r) => r.text).join('\n'));
  }
  const day = (await call(one, 'GET', '/state', { token: t.token })).json.state.days[D1];
  assert.equal(day.length, 4);
});

test('instances starting together on a new database create its schema once; a newer schema is refused', { skip: !PG_URL && 'PostgreSQL only', timeout: 60000 }, async () => {
  const data = tempDir();
  const db = pgDatabase(basename(data)).name;
  const started = await Promise.all([0, 1, 2].map(() => startService({ data })));
  try {
    assert.equal(psql(db, 'SELECT string_agg(version::text, \',\') FROM schema_version'), '3');
    const boss = await admin(started[0]);
    assert.equal((await call(started[2], 'GET', '/me', { token: boss.token })).json.user.username, 'boss');
  } finally {
    await Promise.all(started.map((s) => s.stop()));
  }
  psql(db, 'UPDATE schema_version SET version = 99');
  await assert.rejects(startService({ data }), /written by a newer vellora-server \(schema 99\)/);
  assert.equal(psql(db, 'SELECT count(*) FROM users'), '1', 'nothing touched');
  started[0].cleanup();
});

const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

test('the example nginx configuration shares requests among the instances, passes live news at once and outlives one', { timeout: 60000 }, async () => {
  const dir = tempDir('vellora-nginx2-');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=planner.example.org',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const [httpPort, tlsPort] = [await freePort(), await freePort()];
  // A third instance of its own, so that stopping it leaves the other tests' instances alone.
  const three = await startService({ data: one.data });
  const site = readFileSync(join(ROOT, 'server', 'deploy', 'nginx-vellora-instances.conf'), 'utf8')
    .replace('listen 80;', `listen 127.0.0.1:${httpPort};`)
    .replace('listen 443 ssl http2;', `listen 127.0.0.1:${tlsPort} ssl;`)
    .replace('/etc/ssl/vellora/fullchain.pem', join(dir, 'cert.pem'))
    .replace('/etc/ssl/vellora/privkey.pem', join(dir, 'key.pem'))
    .replace('127.0.0.1:8787', `127.0.0.1:${two.port}`)
    .replace('127.0.0.1:8788', `127.0.0.1:${three.port}`);
  writeFileSync(join(dir, 'vellora.conf'), site);
  writeFileSync(join(dir, 'nginx.conf'), `pid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\ndaemon off;\nevents {}\nhttp {\n access_log off;\n client_body_temp_path ${dir}/body;\n proxy_temp_path ${dir}/proxy;\n fastcgi_temp_path ${dir}/fcgi;\n uwsgi_temp_path ${dir}/uwsgi;\n scgi_temp_path ${dir}/scgi;\n include ${dir}/vellora.conf;\n}\n`);
  execFileSync('nginx', ['-t', '-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: 'pipe' });
  const nginx = spawn('nginx', ['-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: 'ignore' });
  const viaProxy = (method, path, token, body) =>
    new Promise((resolve) => {
      const payload = body === undefined ? undefined : JSON.stringify(body);
      const headers = { ...(token ? { Authorization: token } : {}), ...(payload ? { 'Content-Type': 'application/json' } : {}) };
      const req = https.request({ host: '127.0.0.1', port: tlsPort, method, path: '/vellora/api' + path, rejectUnauthorized: false, headers }, (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text) }));
      });
      req.on('error', () => setTimeout(() => resolve(undefined), 100));
      req.end(payload);
    });
  try {
    await teacher(one, adm, 'proxied');
    let r;
    for (let i = 0; i < 50 && !r; i++) r = await viaProxy('POST', '/login', undefined, { username: 'proxied', password: 'pass-proxied' });
    assert.equal(r.json.ok, true);
    const token = r.json.token;
    // A live stream through the proxy: each event passes at once, not when a buffer fills.
    const tops = [];
    let heard = () => {};
    const stream = https.get({ host: '127.0.0.1', port: tlsPort, path: '/vellora/api/events', rejectUnauthorized: false, headers: { Authorization: token } }, (res) => {
      assert.match(res.headers['content-type'], /^text\/event-stream/);
      res.setEncoding('utf8');
      res.on('data', (d) => {
        for (const m of d.matchAll(/data: \{"top":(\d+)\}/g)) tops.push(Number(m[1]));
        heard();
      });
    });
    stream.on('error', () => {});
    const hears = (top) => new Promise((resolve) => {
      heard = () => tops.some((t) => t >= top) && resolve();
      heard();
    });
    await hears(0);
    // Several pushes at once through the proxy, shared out among the instances.
    const pushes = await Promise.all(Array.from({ length: 8 }, (_, i) => viaProxy('PUT', '/state', token, { days: { [D1]: [item('p' + i, 'P' + i)] }, base: {} })));
    assert.ok(pushes.every((p) => p.json.ok));
    await hears(Math.max(...pushes.map((p) => p.json.rev[D1])));
    stream.destroy();
    // One instance stops: the proxy's requests go to the other, with the same session.
    await three.stop();
    for (let i = 0; i < 4; i++) {
      const me = await viaProxy('GET', '/state', token);
      assert.equal(me.status, 200);
      assert.deepEqual(me.json.state.days[D1].map((it) => it.id).sort(), Array.from({ length: 8 }, (_, i) => 'p' + i).sort());
    }
  } finally {
    nginx.kill('SIGTERM');
    await new Promise((r) => nginx.on('exit', r));
    await three.stop();
  }
});
