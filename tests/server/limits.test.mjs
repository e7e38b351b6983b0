// Sign-in and registration limits: guesses count per account and address pair and per address,
// so that nobody else's guesses lock the owner out; X-Real-IP counts only from a proxy the
// service was told of; registrations are limited per address, or switched off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService, call, admin, teacher } from './lib/service.mjs';

const TOO_MANY = '尝试次数太多，请 15 分钟后再试';
const from = (ip) => (ip ? { 'X-Real-IP': ip } : {});
const signIn = (svc, username, password, ip) => call(svc, 'POST', '/login', { body: { username, password }, headers: from(ip) });
const register = (svc, username, ip) =>
  call(svc, 'POST', '/register', { body: { username, password: 'pw-' + username, displayName: username }, headers: from(ip) });

// Ten wrong passwords for `name`, each from the address `ip(i)` gives (undefined: no header).
async function guess(svc, name, ip) {
  for (let i = 0; i < 10; i++) assert.equal((await signIn(svc, name, 'wrong' + i, ip(i))).status, 401);
}

const cases = [
  {
    name: 'the owner signs in from her own address after ten failures from others, administrators too',
    args: ['--trusted-proxy', '127.0.0.1'],
    async run(svc, boss) {
      await teacher(svc, boss, 'owner', 'owner-pw');
      for (const [name, pw] of [['owner', 'owner-pw'], ['boss', 'boss-pass']]) {
        await guess(svc, name, (i) => `203.0.113.${i + 1}`);
        assert.equal((await signIn(svc, name, pw, '198.51.100.7')).status, 200, name);
      }
    },
  },
  {
    name: 'X-Real-IP from a peer that is no trusted proxy is ignored: every guess counts for the peer',
    args: [],
    async run(svc, boss) {
      await teacher(svc, boss, 'owner', 'owner-pw');
      // Forty accounts, one guess each, each under an address of its own: one client all the same.
      const statuses = [];
      for (let i = 0; i < 40; i++) statuses.push((await signIn(svc, 'account' + i, 'guess', `203.0.113.${i + 1}`)).status);
      assert.deepEqual(statuses, [...Array(30).fill(401), ...Array(10).fill(429)]);
      const r = await signIn(svc, 'owner', 'owner-pw', '198.51.100.7');
      assert.deepEqual([r.status, r.json.error], [429, TOO_MANY]);
    },
  },
  {
    name: 'X-Real-IP is ignored from a peer other than the trusted proxy',
    args: ['--trusted-proxy', '10.1.2.3'],
    async run(svc, boss) {
      await teacher(svc, boss, 'owner', 'owner-pw');
      await guess(svc, 'owner', (i) => `203.0.113.${i + 1}`);
      assert.equal((await signIn(svc, 'owner', 'owner-pw', '198.51.100.7')).status, 429);
    },
  },
  {
    name: 'from the trusted proxy, X-Real-IP names the client: its own guesses limit it, and only it',
    args: ['--trusted-proxy', '127.0.0.1'],
    async run(svc, boss) {
      await teacher(svc, boss, 'owner', 'owner-pw');
      await guess(svc, 'owner', () => '203.0.113.5');
      assert.equal((await signIn(svc, 'owner', 'owner-pw', '203.0.113.5')).status, 429);
      assert.equal((await signIn(svc, 'owner', 'owner-pw', '::ffff:203.0.113.6')).status, 200);
      // A header that is no address counts for the proxy itself.
      assert.equal((await signIn(svc, 'owner', 'owner-pw', 'not-an-address')).status, 200);
    },
  },
  {
    name: 'forty accounts, one guess each, from one address: the address is limited',
    args: ['--trusted-proxy', '127.0.0.1'],
    async run(svc, boss) {
      await teacher(svc, boss, 'owner', 'owner-pw');
      const statuses = [];
      for (let i = 0; i < 40; i++) statuses.push((await signIn(svc, 'account' + i, 'guess', '203.0.113.9')).status);
      assert.deepEqual(statuses, [...Array(30).fill(401), ...Array(10).fill(429)]);
      assert.equal((await signIn(svc, 'owner', 'owner-pw', '203.0.113.9')).status, 429, 'every account, from there');
      assert.equal((await signIn(svc, 'owner', 'owner-pw', '198.51.100.7')).status, 200, 'not from elsewhere');
    },
  },
  {
    name: 'registrations: five an hour per address; refused forms do not count',
    args: ['--trusted-proxy', '127.0.0.1'],
    async run(svc) {
      const bad = await call(svc, 'POST', '/register', { body: { username: 'x', password: 'pw' }, headers: from('203.0.113.4') });
      assert.equal(bad.status, 400);
      for (let i = 0; i < 4; i++) assert.equal((await register(svc, 'new' + i, '203.0.113.4')).status, 200);
      assert.equal((await register(svc, 'new0', '203.0.113.4')).status, 409, 'a name taken counts');
      const sixth = await register(svc, 'new5', '203.0.113.4');
      assert.deepEqual([sixth.status, sixth.json.error], [429, '这个网络注册得太频繁了，请一小时后再试']);
      assert.equal((await register(svc, 'new5', '198.51.100.7')).status, 200, 'another address');
    },
  },
  {
    name: '--no-register: registration is refused and the administrator creates the accounts',
    args: ['--no-register'],
    async run(svc, boss) {
      const r = await register(svc, 'hopeful');
      assert.deepEqual([r.status, r.json.error], [403, '这里不开放注册，请找管理员帮你开账号']);
      const mk = await call(svc, 'POST', '/admin/user', {
        token: boss.token, body: { action: 'create', username: 'hopeful', password: 'pw-hopeful', displayName: '小希' },
      });
      assert.equal(mk.json.ok, true);
      assert.equal((await signIn(svc, 'hopeful', 'pw-hopeful')).status, 200);
    },
  },
];

for (const c of cases) {
  test(c.name, { timeout: 60000 }, async () => {
    const svc = await startService({ args: c.args });
    try {
      await c.run(svc, await admin(svc));
    } finally {
      await svc.stop();
      svc.cleanup();
    }
  });
}
