// What the service keeps on disk is its own user's alone, and names cannot carry the invisible
// controls that reorder text in every list they are shown in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { PG_URL, startService, tempDir, call, admin, teacher } from './lib/service.mjs';

const mode = (p) => statSync(p).mode & 0o777;

test('the SQLite database and its -wal/-shm files are 0600, in a folder made 0700', { skip: PG_URL && 'the database is PostgreSQL', timeout: 30000 }, async () => {
  const data = join(tempDir(), 'new', 'data');
  const svc = await startService({ data, db: 'sqlite' });
  try {
    await admin(svc); // a write: the -wal and -shm files exist
    assert.equal(mode(data), 0o700);
    for (const f of ['vellora.db', 'vellora.db-wal', 'vellora.db-shm']) assert.equal(mode(join(data, f)), 0o600, f);
  } finally {
    await svc.stop();
  }
  // A database an older service left readable by all is narrowed; a folder the owner made
  // stays as the owner made it.
  const old = tempDir();
  chmodSync(old, 0o755);
  writeFileSync(join(old, 'vellora.db'), '');
  chmodSync(join(old, 'vellora.db'), 0o644);
  const again = await startService({ data: old, db: 'sqlite' });
  try {
    assert.equal((await call(again, 'GET', '/hello')).status, 200);
    assert.equal(mode(join(old, 'vellora.db')), 0o600);
    assert.equal(mode(old), 0o755);
  } finally {
    await again.stop();
    again.cleanup();
  }
});

test('names with bidirectional controls are refused with 400 wherever a name is set', { timeout: 60000 }, async () => {
  const svc = await startService();
  try {
    const boss = await admin(svc);
    const t = await teacher(svc, boss, 'plain');
    const controls = ['\u202E', '\u202A', '\u202B', '\u202C', '\u202D', '\u2066', '\u2067', '\u2068', '\u2069', '\u200E', '\u200F', '\u061C'];
    let n = 0;
    for (const c of controls) {
      const name = `李${c}明`;
      const calls = [
        ['POST', '/profile', { displayName: name }, t.token],
        ['POST', '/profile', { avatar: c + '🐼' }, t.token],
        ['POST', '/admin/user', { action: 'create', username: `u${n++}`, password: 'pw-pw', displayName: name }, boss.token],
        ['POST', '/admin/user', { action: 'create', username: `u${c}x`, password: 'pw-pw' }, boss.token],
      ];
      for (const [method, path, body, token] of calls) {
        const r = await call(svc, method, path, { token, body });
        assert.deepEqual([r.status, r.json.ok], [400, false], `${path} ${JSON.stringify(body)}`);
      }
    }
    // Registration too (once: registrations are limited per address), and nothing was changed.
    const reg = await call(svc, 'POST', '/register', { body: { username: 'rtl', password: 'pw-rtl', displayName: 'evil\u202Eman' } });
    assert.deepEqual([reg.status, reg.json.error], [400, '昵称里不能有改变文字方向的隐藏字符']);
    const me = (await call(svc, 'GET', '/me', { token: t.token })).json.user;
    assert.deepEqual([me.displayName, me.avatar], ['plain', '']);
    assert.equal((await call(svc, 'GET', '/admin/users', { token: boss.token })).json.users.length, 2);
    // Right-to-left text itself is a name like any other.
    assert.equal((await call(svc, 'POST', '/profile', { token: t.token, body: { displayName: 'مريم' } })).status, 200);
  } finally {
    await svc.stop();
    svc.cleanup();
  }
});
