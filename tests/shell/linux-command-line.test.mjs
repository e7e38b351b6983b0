// The Linux shell's command line: --help and --version answer and end without touching the data
// folder; anything else is refused with one line naming it, then the usage.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { describe, test } from 'node:test';
import { LINUX_SHELL, LinuxHome } from './lib/linux.mjs';
import { repoPath } from './lib/paths.mjs';

const VERSION = /project\(Vellora VERSION (\S+)/.exec(readFileSync(repoPath('CMakeLists.txt'), 'utf8'))[1];

function run(args) {
  const user = new LinuxHome();
  const r = spawnSync(LINUX_SHELL, args, { env: user.env, encoding: 'utf8', timeout: 10000 });
  const madeDataDir = existsSync(user.dataDir);
  rmSync(user.home, { recursive: true, force: true });
  return { code: r.status, out: r.stdout, err: r.stderr, madeDataDir };
}

describe('the command line', () => {
  test('--help prints the usage on standard output and ends; --version prints the version', () => {
    const help = run(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.out, /^用法：vellora \[--ball-only\]\n/);
    assert.match(help.out, /--ball-only +只挂悬浮球/);
    assert.equal(help.err, '');
    assert.equal(help.madeDataDir, false);
    for (const args of [['-h'], ['--ball-only', '--help'], ['--version', '--help']])
      assert.deepEqual(run(args), help, args.join(' '));

    const version = run(['--version']);
    assert.deepEqual(version, { code: 0, out: `vellora ${VERSION}\n`, err: '', madeDataDir: false });
  });

  test('anything else is named in one line before the usage, on standard error, and nothing starts', () => {
    const usage = run(['--help']).out;
    const cases = [
      { args: ['--foo'], shown: '--foo' },
      { args: ['--ball-only=1'], shown: '--ball-only=1' },
      { args: ['--ball-only', 'extra'], shown: 'extra' },
      { args: ['--HELP'], shown: '--HELP' },
      { args: ['--help', '-x'], shown: '-x' }, // a known switch does not excuse an unknown one
      { args: [''], shown: '' },
      // Terminal control sequences are not passed through to the terminal.
      { args: ['\x1b]0;owned\x07\x1b[2J'], shown: '?]0;owned??[2J' },
      { args: ['a\nb'], shown: 'a?b' },
      { args: ['x'.repeat(5000)], shown: `${'x'.repeat(200)}…` },
      { args: ['作业'], shown: '作业' },
    ];
    for (const { args, shown } of cases) {
      const r = run(args);
      assert.deepEqual(
        r,
        { code: 2, out: '', err: `vellora：不认识的参数“${shown}”\n${usage}`, madeDataDir: false },
        JSON.stringify(args),
      );
    }
  });
});
