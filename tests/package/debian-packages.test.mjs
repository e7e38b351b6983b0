// The Debian packages on this machine: the README's "Install on a server" runs as written (it
// builds both packages and installs the service's with apt-get), lintian and systemd-analyze read
// them, the service runs as its unit starts it (the unit's ExecStart, as its user, with the options
// of its default file, all read from the installed files) and serves a teacher, and removing the
// packages leaves the data folder in place.
//
// The packages go into the real / because their maintainer scripts need a real system (adduser,
// getent); dpkg --root would run them chrooted in a throw-away root, which would have to be a whole
// Debian system. So this runs as root only, and only where no installation exists: everything the
// test adds is removed again, also when it fails.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const BUILD = join(ROOT, 'build', 'linux');
const UNIT = '/lib/systemd/system/vellora-server.service';
const DATA = '/var/lib/vellora';
const PACKAGES = ['vellora', 'vellora-server'];

function sh(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 300000, ...opts });
  return { code: r.status, out: r.stdout ?? '', err: (r.stderr ?? '') + (r.error ? String(r.error) : '') };
}
const status = (pkg) => sh('dpkg-query', ['-W', '-f=${Status}', pkg]).out;
const installed = (pkg) => status(pkg).includes('ok installed');
// Installed, or its configuration files still there.
const known = (pkg) => /\S/.test(status(pkg)) && !status(pkg).includes('not-installed');
// The built package's file, as cpack names it: NAME_VERSION_ARCH.deb.
const debOf = (pkg) => join(BUILD, readdirSync(BUILD).find((f) => f.startsWith(`${pkg}_`) && f.endsWith('.deb')));
const passwd = (name) => sh('getent', ['passwd', name]).out.trim().split(':');

// Why this machine cannot take the test, or '' when it can.
function refusal() {
  if (process.getuid() !== 0) return 'needs root: it installs the packages into /';
  for (const pkg of PACKAGES) if (known(pkg)) return `${pkg} is already on this machine`;
  if (passwd('vellora').length > 1) return 'a user vellora already exists';
  if (existsSync(DATA)) return `${DATA} already exists`;
  return '';
}

// The first sh block of a README section, by its heading.
function readmeBlock(heading) {
  const readme = readFileSync(join(ROOT, 'README.md'), 'utf8');
  const start = readme.indexOf(`\n## ${heading}\n`);
  assert.ok(start >= 0, `README section "${heading}"`);
  const block = /```sh\n([\s\S]*?)```/.exec(readme.slice(start));
  assert.ok(block, `a sh block in "${heading}"`);
  return block[1];
}

// systemd's reading of an environment file: KEY=VALUE lines, # and ; comments, one level of quotes.
function readEnvironmentFile(text) {
  const env = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#') || line.startsWith(';')) continue;
    const m = /^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$/.exec(line);
    assert.ok(m, `an environment line: ${line}`);
    const q = /^(["'])(.*)\1$/.exec(m[2]);
    env[m[1]] = q ? q[2] : m[2];
  }
  return env;
}

// The unit's [Service] settings; a setting given twice keeps its values in order.
function readUnit(text) {
  const settings = {};
  let section = '';
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#') || line.startsWith(';')) continue;
    const s = /^\[(.+)\]$/.exec(line);
    if (s) section = s[1];
    else if (section === 'Service') {
      const [key, ...rest] = line.split('=');
      (settings[key] ??= []).push(rest.join('='));
    }
  }
  return settings;
}

// ExecStart's command line as systemd expands it: words split at white space, "$NAME" replaced by
// the variable's words, "${NAME}" by its value as one word.
function expandExecStart(line, env) {
  assert.match(line, /^\//, 'ExecStart starts with the program, without prefixes');
  const words = [];
  for (const word of line.split(/\s+/).filter(Boolean)) {
    const whole = /^\$([A-Za-z_][A-Za-z0-9_]*)$/.exec(word);
    const braced = /^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$/.exec(word);
    if (whole) words.push(...(env[whole[1]] ?? '').split(/\s+/).filter(Boolean));
    else if (braced) words.push(env[braced[1]] ?? '');
    else {
      assert.doesNotMatch(word, /["'$\\]/, `a plain word: ${word}`);
      words.push(word);
    }
  }
  return words;
}

// Starts the service as its installed unit would and resolves once it prints its address. With
// `trace`, strace runs it (as the unit's user) and writes its system calls to that file.
async function startAsTheUnit({ trace } = {}) {
  const unit = readUnit(readFileSync(UNIT, 'utf8'));
  const env = {};
  for (const file of unit.EnvironmentFile ?? []) {
    const path = file.replace(/^-/, '');
    if (existsSync(path) || !file.startsWith('-')) Object.assign(env, readEnvironmentFile(readFileSync(path, 'utf8')));
  }
  assert.equal(unit.ExecStart.length, 1);
  const argv = expandExecStart(unit.ExecStart[0], env);
  const [, , uid, gid] = passwd(unit.User[0]);
  assert.equal(sh('getent', ['group', unit.Group[0]]).out.split(':')[2], gid);
  const [cmd, ...args] = trace ? ['strace', '-f', '-qq', '-o', trace, '-u', unit.User[0], ...argv] : argv;
  const proc = spawn(cmd, args, {
    ...(trace ? {} : { uid: Number(uid), gid: Number(gid) }),
    cwd: unit.WorkingDirectory?.[0] ?? '/',
    env: { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  proc.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code ?? signal)));
  proc.url = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^vellora-server: (http:\/\/\S+\/vellora\/)$/m.exec(out);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`vellora-server (${argv.join(' ')}) ended with ${code}: ${err}`)));
  });
  proc.argv = argv;
  // SIGTERM to the service itself: strace ignores it while it traces.
  proc.stop = () => {
    const children = () => readFileSync(`/proc/${proc.pid}/task/${proc.pid}/children`, 'utf8');
    process.kill(trace ? Number(children().trim().split(' ')[0]) : proc.pid, 'SIGTERM');
    return proc.exited;
  };
  return proc;
}

async function call(url, path, body, token, method = 'POST') {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = token;
  const res = await fetch(url + 'api' + path, { method, headers, body: JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
}

const why = refusal();
describe('the Debian packages', { skip: why || false }, () => {
  let service;
  let version;

  before(() => {
    for (const f of readdirSync(BUILD)) if (f.endsWith('.deb')) rmSync(join(BUILD, f));
  });

  // Everything the test added goes, whatever happened: the service, both packages with their
  // files, the data folder and the user (none of them existed before).
  after(async () => {
    if (service && service.exitCode === null && service.signalCode === null) await service.stop();
    if (existsSync('/run/systemd/system')) sh('systemctl', ['stop', 'vellora-server']);
    for (const pkg of PACKAGES) if (known(pkg)) sh('dpkg', ['--purge', pkg]);
    rmSync(DATA, { recursive: true, force: true });
    if (passwd('vellora').length > 1) sh('deluser', ['--quiet', '--remove-home', 'vellora']);
    if (sh('getent', ['group', 'vellora']).code === 0) sh('delgroup', ['--system', '--quiet', 'vellora']);
  });

  test('the README\'s "Install on a server" runs as written', () => {
    const r = sh('bash', ['-euo', 'pipefail', '-c', readmeBlock('Install on a server')], { cwd: ROOT });
    assert.equal(r.code, 0, r.out + r.err);
    version = /published (\S+) to \/var\/lib\/vellora\/site/.exec(r.out)?.[1];
    assert.ok(version, `the page was published: ${r.out}`);

    assert.ok(installed('vellora-server'));
    // The package's user: a system account without a login, at home in the data folder.
    const [, , uid, , , home, shell] = passwd('vellora');
    assert.ok(Number(uid) < 1000, `a system uid: ${uid}`);
    assert.equal(home, DATA);
    assert.match(shell, /nologin|false/);
    const data = statSync(DATA);
    assert.equal(data.uid, Number(uid));
    assert.equal(data.mode & 0o777, 0o750);
    for (const f of ['vellora.db', 'site/version.json', 'site/app.html'])
      assert.equal(statSync(join(DATA, f)).uid, Number(uid), f);
  });

  test('lintian reports no error on either package, and the dependencies are declared', (t) => {
    const debs = PACKAGES.map(debOf);
    const r = sh('lintian', ['--tag-display-limit', '0', ...debs]);
    const tags = r.out.split('\n').filter((l) => /^[EW]: /.test(l));
    if (tags.length) t.diagnostic(tags.join('\n'));
    assert.deepEqual(tags.filter((l) => l.startsWith('E: ')), []);
    assert.ok(r.code === 0 || tags.length, `lintian ran: ${r.err}`);

    const depends = (deb) => sh('dpkg-deb', ['-f', deb, 'Depends']).out;
    assert.match(depends(debs[0]), /libx11-6.*libxext6.*libxft2/);
    for (const lib of ['adduser', 'libsqlite3-0', 'libpq5', 'libsodium23'])
      assert.match(depends(debs[1]), new RegExp(`\\b${lib}\\b`));
  });

  test('systemd-analyze verify accepts the installed unit', (t) => {
    // The unit's Documentation= is checked through man where man is installed.
    assert.ok(existsSync('/usr/share/man/man1/vellora-server.1.gz'));
    const man = sh('sh', ['-c', 'command -v man']).code === 0 ? [] : ['--man=no'];
    const r = sh('systemd-analyze', ['verify', ...man, UNIT]);
    assert.equal(r.code, 0, r.err);
    assert.deepEqual(r.err.split('\n').filter((l) => l.includes('vellora-server')), []);
    // How exposed the sandbox leaves the service, by systemd's own measure (printed, for scale).
    const s = sh('systemd-analyze', ['security', '--offline=yes', UNIT]);
    const overall = /Overall exposure level for .*/.exec(s.out)?.[0];
    if (overall) t.diagnostic(overall);
  });

  test('started as its unit starts it, the service registers, approves and signs in a teacher', async () => {
    // Where systemd runs, the package has started the service already: it holds the address.
    if (existsSync('/run/systemd/system')) {
      assert.equal(sh('systemctl', ['is-active', 'vellora-server']).out.trim(), 'active');
      sh('systemctl', ['stop', 'vellora-server']);
    }
    service = await startAsTheUnit();
    assert.deepEqual(service.argv.slice(0, 3), ['/usr/bin/vellora-server', '--data', DATA]);
    assert.ok(service.argv.includes('--listen'), 'the default file gives the address');
    assert.equal(/^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${service.pid}/status`, 'utf8'))[1], passwd('vellora')[2]);

    // The administrator the README's --add-admin made.
    const admin = await call(service.url, '/login', { username: 'admin', password: 'a-long-password' });
    assert.equal(admin.json.ok, true, JSON.stringify(admin.json));
    const teacher = { username: 'lin', password: 'pass-lin', displayName: '林老师' };
    const reg = await call(service.url, '/register', teacher);
    assert.equal(reg.json.ok, true, JSON.stringify(reg.json));
    const before = await call(service.url, '/login', { username: 'lin', password: 'pass-lin' });
    assert.notEqual(before.json.ok, true, 'not before approval');
    const ok = await call(service.url, '/admin/user', { action: 'approve', id: reg.json.id }, admin.json.token);
    assert.equal(ok.json.ok, true, JSON.stringify(ok.json));
    const signedIn = await call(service.url, '/login', { username: 'lin', password: 'pass-lin' });
    assert.equal(signedIn.json.ok, true, JSON.stringify(signedIn.json));
    assert.equal(signedIn.json.user.displayName, '林老师');

    // The page the README published is served, in its version.
    const served = await (await fetch(service.url + 'version.json')).json();
    assert.equal(served.ver, version);

    assert.equal(await service.stop(), 0);
  });

  // A call outside the unit's SystemCallFilter ends the service with SIGSYS, and only under
  // systemd: so the calls a teacher's round takes are checked against the filter here.
  test('the service\'s system calls stay within its unit\'s filter', async (t) => {
    const trace = join(DATA, '..', 'vellora-server.strace');
    service = await startAsTheUnit({ trace });
    try {
      const signedIn = await call(service.url, '/login', { username: 'lin', password: 'pass-lin' });
      assert.equal(signedIn.json.ok, true);
      const row = { id: 'r1', name: '王小明', count: '3', time: '16:00', done: false, topics: [], next: '', note: '' };
      const days = { '2026-12-14': [row] };
      const push = await call(service.url, '/state', { days, base: {} }, signedIn.json.token, 'PUT');
      assert.equal(push.json.ok, true, JSON.stringify(push.json));
      const state = await fetch(service.url + 'api/state', { headers: { Authorization: signedIn.json.token } });
      assert.match(await state.text(), /王小明/);
      assert.equal(await service.stop(), 0);
      const lines = readFileSync(trace, 'utf8').split('\n');
      const start = lines.findIndex((l) => /execve\("\/usr\/bin\/vellora-server"/.test(l));
      assert.ok(start >= 0);
      const used = new Set();
      for (const l of lines.slice(start + 1)) {
        const m = /^\d+\s+([a-z0-9_]+)\(/.exec(l);
        if (m) used.add(m[1]);
      }

      // The filter's lines: an allow list, then lists of calls taken back out ("~").
      const members = (group) =>
        sh('systemd-analyze', ['syscall-filter', group])
          .out.split('\n')
          .map((x) => x.trim())
          .filter((x) => x && !x.startsWith('#') && x !== group);
      const expand = (names) => {
        const out = new Set();
        for (const name of names) {
          if (!name.startsWith('@')) out.add(name);
          else for (const n of expand(members(name))) out.add(n);
        }
        return out;
      };
      const filters = readUnit(readFileSync(UNIT, 'utf8')).SystemCallFilter;
      const allowed = expand(filters.filter((f) => !f.startsWith('~')).flatMap((f) => f.split(/\s+/)));
      const denied = expand(filters.filter((f) => f.startsWith('~')).flatMap((f) => f.slice(1).split(/\s+/)));
      t.diagnostic(`${used.size} different system calls`);
      assert.deepEqual([...used].filter((c) => !allowed.has(c) || denied.has(c)), []);
    } finally {
      if (service.exitCode === null && service.signalCode === null) await service.stop();
      rmSync(trace, { force: true });
    }
  });

  test('the shell\'s package installs with dpkg -i; its program, entry and icon are in place', () => {
    const deb = debOf('vellora');
    const r = sh('dpkg', ['-i', deb]);
    assert.equal(r.code, 0, r.out + r.err);
    assert.equal(sh('/usr/bin/vellora', ['--version']).out, `vellora ${/_(.+)_/.exec(deb)[1]}\n`);
    const entry = readFileSync('/usr/share/applications/vellora.desktop', 'utf8');
    assert.match(entry, /^Exec=vellora$/m);
    assert.match(entry, /^Icon=vellora$/m);
    assert.ok(existsSync('/usr/share/icons/hicolor/256x256/apps/vellora.png'));
  });

  test('removing the packages leaves the data folder and the user; purging too', () => {
    let r = sh('dpkg', ['--remove', ...PACKAGES]);
    assert.equal(r.code, 0, r.out + r.err);
    for (const f of ['/usr/bin/vellora', '/usr/bin/vellora-server', UNIT]) assert.equal(existsSync(f), false, f);
    assert.ok(existsSync(join(DATA, 'vellora.db')));
    assert.ok(existsSync('/etc/default/vellora-server'), 'the options stay until purged');
    assert.ok(passwd('vellora').length > 1);

    r = sh('dpkg', ['--purge', ...PACKAGES]);
    assert.equal(r.code, 0, r.out + r.err);
    assert.equal(existsSync('/etc/default/vellora-server'), false);
    assert.ok(existsSync(join(DATA, 'vellora.db')));
    assert.ok(existsSync(join(DATA, 'site', 'app.html')));
    for (const pkg of PACKAGES) assert.equal(known(pkg), false, pkg);
  });

  test('an ordinary account named vellora stops the installation: the service never runs as a person', () => {
    sh('deluser', ['--system', '--quiet', 'vellora']);
    sh('delgroup', ['--system', '--quiet', 'vellora']);
    assert.equal(sh('adduser', ['--disabled-password', '--gecos', '', '--quiet', 'vellora']).code, 0);
    const deb = debOf('vellora-server');
    const r = sh('dpkg', ['-i', deb]);
    assert.notEqual(r.code, 0);
    assert.match(r.err, /already exists, but is not a system user/);
    assert.equal(installed('vellora-server'), false);
    sh('dpkg', ['--purge', 'vellora-server']);
    sh('deluser', ['--quiet', '--remove-home', 'vellora']);
  });
});
