// Starts the built vellora-server for a test and talks to it. The one place that decides which
// program, which storage and which address a test uses: VELLORA_SERVER overrides the program,
// VELLORA_SERVER_ARGS (space-separated, "{data}" stands for the test's data folder) adds
// arguments, so the same suite can run against another storage back end. "{db}" in them stands
// for a PostgreSQL database of the test's own, created on first use: for example
//   VELLORA_SERVER_ARGS='--db postgresql://vellora@/{db}?host=/tmp/cluster'
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const SERVER = process.env.VELLORA_SERVER || join(ROOT, 'build', 'linux', 'vellora-server');
export const SYNC_TOOL = join(ROOT, 'build', 'linux', 'vellora_sync_tool');

const PG_TEMPLATE = (process.env.VELLORA_SERVER_ARGS || '').split(' ').find((a) => a.includes('{db}'));

// The PostgreSQL cluster's address with "{db}" in place of the database's name, when the suite
// runs on PostgreSQL; else undefined.
export const PG_URL = PG_TEMPLATE;

// PostgreSQL's own programs (psql), from PATH or Debian's versioned folder.
export function pgProgram(name) {
  const dirs = (process.env.PATH || '').split(':');
  try {
    for (const v of readdirSync('/usr/lib/postgresql').sort((a, b) => b.localeCompare(a, 'en', { numeric: true })))
      dirs.push(join('/usr/lib/postgresql', v, 'bin'));
  } catch {}
  const dir = dirs.find((d) => d && existsSync(join(d, name)));
  if (!dir) throw new Error(`${name} not found: install postgresql`);
  return join(dir, name);
}

// Runs SQL in one database of the cluster (by name) and returns psql's unaligned output.
export function psql(db, sql) {
  const r = spawnSync(pgProgram('psql'), ['-X', '-q', '-At', '-v', 'ON_ERROR_STOP=1', PG_URL.replace('{db}', db), '-c', sql],
    { encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error('psql: ' + (r.stderr || r.error));
  return r.stdout.trim();
}

// SQL on a running service's own database, whichever it is; the output as text.
export function sql(svc, query) {
  if (PG_URL) return psql(pgDatabase(basename(svc.data)).name, query);
  const r = spawnSync('sqlite3', ['-cmd', '.timeout 5000', join(svc.data, 'vellora.db'), query], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('sqlite3: ' + (r.stderr || r.error));
  return r.stdout.trim();
}

const created = new Set();
// A fresh database of the cluster; its name follows from `key` (a data folder's name), so every
// start on the same data folder finds the same database.
export function pgDatabase(key) {
  const name = 'v_' + key.toLowerCase().replace(/[^a-z0-9]/g, '_');
  if (!created.has(name)) {
    psql('postgres', `CREATE DATABASE "${name}" ENCODING 'UTF8' TEMPLATE template0`);
    created.add(name);
  }
  return { name, url: PG_URL.replace('{db}', name) };
}

function backendArgs(data) {
  const extra = (process.env.VELLORA_SERVER_ARGS || '').split(' ').filter(Boolean);
  const db = PG_TEMPLATE ? pgDatabase(basename(data)).name : '';
  return ['--data', data, ...extra.map((a) => a.replaceAll('{data}', data).replaceAll('{db}', db))];
}

export function tempDir(prefix = 'vellora-server-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Runs a command of the program (--add-admin, --publish) to its end.
export function runCli(data, args, input = '') {
  return runWith(backendArgs(data), args, input);
}

function runWith(backend, args, input) {
  const r = spawnSync(SERVER, [...backend, ...args], { input, encoding: 'utf8', timeout: 20000 });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Starts the service on a free port of 127.0.0.1 and resolves once it printed its address.
// `db` chooses the database whatever the suite's back end: "sqlite" (the data folder's own) or a
// postgresql:// address. `nofile` starts it under that limit of open files (`ulimit -n`); the
// process is the service itself all the same (bash execs it).
export async function startService({ data = tempDir(), env = {}, args = [], db, nofile } = {}) {
  const backend = db === 'sqlite' ? ['--data', data] : db ? ['--data', data, '--db', db] : backendArgs(data);
  const argv = [...backend, '--listen', '127.0.0.1:0', ...args];
  const [program, programArgs] = nofile
    ? ['bash', ['-c', `ulimit -n ${Number(nofile)} && exec "$0" "$@"`, SERVER, ...argv]]
    : [SERVER, argv];
  const proc = spawn(program, programArgs, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('vellora-server did not start: ' + err)), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^vellora-server: (http:\/\/\S+\/vellora\/)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vellora-server ended with ${code}: ${err}`));
    });
  });
  const u = new URL(url);
  const svc = {
    data,
    backend,
    proc,
    // Resolves once the service wrote a line of standard error matching `re` (at once when it
    // already has).
    stderrLine(re) {
      return new Promise((resolve) => {
        const look = () => {
          const m = re.exec(err);
          if (!m) return false;
          proc.stderr.off('data', look);
          resolve(m[0]);
          return true;
        };
        if (!look()) proc.stderr.on('data', look);
      });
    },
    url,
    port: Number(u.port),
    api: url + 'api',
    stderr: () => err,
    exited: new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal }))),
    // SIGTERM, then the exit status.
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      return svc.exited;
    },
    async kill9() {
      proc.kill('SIGKILL');
      return svc.exited;
    },
    cleanup() {
      rmSync(data, { recursive: true, force: true });
    },
  };
  return svc;
}

// One API call: resolves to { status, json, text, headers }.
export async function call(svc, method, path, { token, body, raw, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = token;
  let payload;
  if (raw !== undefined) payload = raw;
  else if (body !== undefined) {
    payload = JSON.stringify(body);
    h['Content-Type'] = 'application/json';
  }
  const res = await fetch(svc.api + path, { method, headers: h, body: payload, signal: AbortSignal.timeout(15000) });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, json, text, headers: res.headers };
}

// Creates an administrator through the command line and signs in: { id, token, user }.
export async function admin(svc, name = 'boss', password = 'boss-pass') {
  const r = runWith(svc.backend, ['--add-admin', name], password + '\n');
  if (r.code !== 0) throw new Error('--add-admin failed: ' + r.stderr);
  return login(svc, name, password);
}

export async function login(svc, username, password) {
  const r = await call(svc, 'POST', '/login', { body: { username, password } });
  if (!r.json?.ok) throw new Error(`sign-in of ${username} failed: ${r.text}`);
  return { id: r.json.user.id, token: r.json.token, user: r.json.user, state: r.json.state };
}

// An approved teacher, signed in. The administrator creates the account (as after a
// registration and its approval): registrations are limited to a few an hour per address, and
// every test registers from 127.0.0.1.
export async function teacher(svc, adm, username, password = 'pass-' + username, displayName = username) {
  const mk = await call(svc, 'POST', '/admin/user', { token: adm.token, body: { action: 'create', username, password, displayName } });
  if (!mk.json?.ok) throw new Error('create failed: ' + mk.text);
  return login(svc, username, password);
}

// A list as "id=name,id=name", to compare lists by their rows.
export const names = (list) => (list || []).map((it) => it.id + '=' + it.name).join(',');

// A schedule item with the page's eight members in their order.
export function item(id, name, extra = {}) {
  return { id, name, count: '', time: '', done: false, topics: [], next: '', note: '', ...extra };
}
