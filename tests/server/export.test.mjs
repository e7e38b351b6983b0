// Moving a data folder from SQLite to PostgreSQL with --export-to: several teachers with a year
// of days each arrive whole (accounts, sessions, days, revisions, settings, the history of days),
// and a copy that the target database spoils is reported, never called done. Runs when the suite
// has a PostgreSQL cluster (VELLORA_SERVER_ARGS with {db}).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { SERVER, PG_URL, pgDatabase, psql, startService, call, admin, teacher, login, item } from './lib/service.mjs';

const skip = PG_URL ? false : 'needs a PostgreSQL cluster (VELLORA_SERVER_ARGS with {db})';
const TEACHERS = ['zhang', 'wang', 'chen'];

let src; // the SQLite service, stopped once filled
const before_ = {}; // per teacher: token and state as the SQLite service answered
let adminToken;

// A year of days of a teacher, a few rows each, with texts of their own.
function year(name) {
  const days = {};
  const start = Date.UTC(2025, 0, 1);
  for (let d = 0; d < 365; d++) {
    const key = new Date(start + d * 864e5).toISOString().slice(0, 10);
    days[key] = Array.from({ length: 1 + (d % 4) }, (_, i) =>
      item(`${key}-${i}`, `${name} 学生${i}`, { count: String(d % 7), topics: ['①', '', '', '', ''], note: i ? '' : '备注 "引号" \\ 反斜杠' }));
  }
  return days;
}

function exportTo(url) {
  const r = spawnSync(SERVER, ['--data', src.data, '--export-to', url], { encoding: 'utf8', timeout: 120000 });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

before(async () => {
  if (skip) return;
  src = await startService({ db: 'sqlite' });
  const adm = await admin(src);
  adminToken = adm.token;
  for (const name of TEACHERS) {
    const t = await teacher(src, adm, name);
    const r = await call(src, 'PUT', '/state', { token: t.token, body: { days: year(name), base: {}, settings: { autoNext: name !== 'wang' }, settingsDirty: true } });
    assert.equal(r.json.ok, true, r.text);
    // Later edits give the days revisions of their own.
    await call(src, 'PUT', '/state', { token: t.token, body: { days: { '2025-03-03': [item('late', name + ' 晚到')] }, base: {} } });
    // An import over that day: the version it replaces goes to the history.
    await call(src, 'PUT', '/state', { token: t.token, body: { days: { '2025-03-03': [item('late', name + ' 备份里的')] }, base: {}, snapshot: true, device: name + '的电脑' } });
    before_[name] = {
      token: t.token,
      state: (await call(src, 'GET', '/state', { token: t.token })).json.state,
      history: (await call(src, 'GET', '/history?day=2025-03-03', { token: t.token })).json,
    };
  }
  await src.stop();
});
after(() => src?.cleanup());

test('a data folder moves to PostgreSQL whole, and the service carries on there', { skip, timeout: 120000 }, async () => {
  const db = pgDatabase('export_ok_' + process.pid);
  const r = exportTo(db.url);
  assert.equal(r.code, 0, r.err);
  assert.match(r.out, /copied 4 accounts, 1095 days, 3 versions of days, 4 sessions; verifying/);
  assert.match(r.out, /done: the copy is verified/);

  const dst = await startService({ db: db.url });
  try {
    for (const name of TEACHERS) {
      // The teacher's session came along: the same token reads the same state.
      const s = await call(dst, 'GET', '/state', { token: before_[name].token });
      assert.equal(s.status, 200, s.text);
      assert.deepEqual(s.json.state, before_[name].state);
      // The history came along, version for version.
      const h = await call(dst, 'GET', '/history?day=2025-03-03', { token: before_[name].token });
      assert.equal(h.json.versions.length, 1);
      assert.deepEqual(h.json, before_[name].history);
      // And a push continues from the copied revision counter.
      const top = Math.max(...Object.values(s.json.state.rev), s.json.state.settingsRev);
      const p = await call(dst, 'PUT', '/state', { token: before_[name].token, body: { days: { '2026-01-01': [item('n', '新')] }, base: {} } });
      assert.equal(p.json.rev['2026-01-01'], top + 1);
    }
    const users = (await call(dst, 'GET', '/admin/users', { token: adminToken })).json.users;
    assert.deepEqual(users.map((u) => [u.username, u.dayCnt]), [['boss', 0], ['zhang', 366], ['wang', 366], ['chen', 366]]);
    // New accounts get ids above the copied ones; passwords came along.
    const reg = await call(dst, 'POST', '/register', { body: { username: 'newcomer', password: 'pw-new', displayName: '新人' } });
    assert.ok(reg.json.id > Math.max(...users.map((u) => u.id)));
    assert.equal((await login(dst, 'zhang', 'pass-zhang')).user.username, 'zhang');
  } finally {
    await dst.stop();
  }
  // A second copy into a database that holds data is refused, and nothing is touched.
  const again = exportTo(db.url);
  assert.equal(again.code, 1);
  assert.match(again.err, /NOT complete: the target database already holds/);
  assert.doesNotMatch(again.out, /done/);
  assert.equal(psql(db.name, 'SELECT count(*) FROM users'), '5');
});

// Each case spoils the copy inside the target database (a trigger on its tables) and names what
// the verification must report.
const BROKEN = [
  ['a day whose list changes', 'days', `IF NEW.day = '2025-06-15' AND NEW.user_id = 3 THEN NEW.items := '[]'; END IF; RETURN NEW;`, /account wang \(id 3\): day 2025-06-15: fingerprint differs/],
  ['a day that never arrives', 'days', `IF NEW.day = '2025-12-31' AND NEW.user_id = 4 THEN RETURN NULL; END IF; RETURN NEW;`, /account chen \(id 4\): 365 days became 364/],
  ['a revision that shifts', 'days', `IF NEW.day = '2025-02-02' THEN NEW.rev := NEW.rev + 1000; END IF; RETURN NEW;`, /day 2025-02-02: revision \d+ became \d+/],
  ['a lost session', 'sessions', `IF NEW.user_id = 2 THEN RETURN NULL; END IF; RETURN NEW;`, /4 sessions were copied but the copy holds 3/],
  ['a version of a day that changes', 'history', `IF NEW.user_id = 3 THEN NEW.items := '[]'; END IF; RETURN NEW;`, /account wang \(id 3\): day 2025-03-03: the version of revision \d+ differs/],
  ['an account altered', 'users', `IF NEW.id = 2 THEN NEW.status := 'rejected'; END IF; RETURN NEW;`, /account zhang \(id 2\) differs in the copy/],
];

for (const [what, table, body, report] of BROKEN) {
  test(`a broken copy is reported, not called done: ${what}`, { skip, timeout: 120000 }, async () => {
    const db = pgDatabase(`export_bad_${BROKEN.findIndex((c) => c[0] === what)}_${process.pid}`);
    // The schema first (a service started and stopped on the empty database), then the fault.
    const empty = await startService({ db: db.url });
    await empty.stop();
    empty.cleanup();
    psql(db.name, `CREATE FUNCTION spoil() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN ${body} END $$;
      CREATE TRIGGER spoil BEFORE INSERT ON ${table} FOR EACH ROW EXECUTE FUNCTION spoil();`);
    const r = exportTo(db.url);
    assert.equal(r.code, 1, r.out);
    assert.match(r.err, /the copy is NOT complete: /);
    assert.match(r.err, report);
    assert.doesNotMatch(r.out, /done/);
  });
}
