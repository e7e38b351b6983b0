// The command line: --help and --version, and a refused line says in one line what is wrong
// before the usage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, SERVER, tempDir } from './lib/service.mjs';

const run = (args) => spawnSync(SERVER, args, { encoding: 'utf8', timeout: 20000 });
const VERSION = /project\(Vellora VERSION (\S+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];

test('--help prints every command and option to standard output; --version the version', () => {
  const help = run(['--help']);
  assert.equal(help.status, 0);
  assert.equal(help.stderr, '');
  for (const word of ['--data', '--db', '--site', '--listen', '--add-admin', '--publish', '--export-to', '--trusted-proxy',
    '--no-register', '--max-connections', '--max-body-memory', '--help', '--version'])
    assert.ok(help.stdout.includes(word), word);
  const version = run(['--version']);
  assert.deepEqual([version.status, version.stdout], [0, `vellora-server ${VERSION}\n`]);
});

test('a refused command line: one line on what is wrong, then the usage, status 2', () => {
  const data = tempDir();
  const cases = [
    [[], 'serving needs --data DIR or --db URI'],
    [['--listen', '127.0.0.1:0'], 'serving needs --data DIR or --db URI'],
    [['--db', 'postgresql://x@/y'], 'serving needs --data DIR or --site DIR'],
    [['--site', data, '--add-admin', 'boss'], '--add-admin needs --data DIR or --db URI'],
    [['--db', 'postgresql://x@/y', '--publish', 'app.html'], '--publish needs --data DIR or --site DIR'],
    [['--data', data, '--publish', 'a.html', '--add-admin', 'b'], '--publish and --add-admin cannot go together'],
    [['--data', data, '--frobnicate'], 'unknown option --frobnicate'],
    [['--data'], '--data needs a value'],
    [['--data', data, '--listen', 'nowhere'], '--listen takes HOST:PORT, not nowhere'],
    [['--data', data, '--listen', 'localhost:80'], '--listen takes an IP address and a port, not localhost:80'],
    [['--data', data, '--listen', '127.0.0.1:70000'], '--listen takes HOST:PORT, not 127.0.0.1:70000'],
    [['--db', 'mysql://x'], '--db takes a postgresql:// address'],
    [['--data', data, '--trusted-proxy', 'proxy.example.org'], '--trusted-proxy takes an IP address, not proxy.example.org'],
    [['--data', data, '--max-connections', '0'], '--max-connections takes a number from 1 to 1000000, not 0'],
    [['--data', data, '--max-body-memory', '8'], '--max-body-memory takes a number of MB from 32 up, not 8'],
    [['--db', 'postgresql://x@/y', '--export-to', 'postgresql://x@/z'],
      '--export-to copies the SQLite database of --data DIR to a postgresql:// address'],
  ];
  for (const [args, why] of cases) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    const [first, second] = r.stderr.split('\n');
    assert.equal(first, 'vellora-server: ' + why, args.join(' '));
    assert.match(second, /^usage: vellora-server /, args.join(' '));
    assert.equal(r.stdout, '');
  }
});
