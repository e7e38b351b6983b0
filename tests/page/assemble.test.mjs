// The assembler that turns page/ into the one self-contained app.html.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assemble, buildSettings } from '../../page/build.mjs';
import { ROOT } from './harness.mjs';

const PAGE = join(ROOT, 'page');
const copyOfPage = () => {
  const dir = mkdtempSync(join(tmpdir(), 'vellora-page-src-'));
  cpSync(PAGE, dir, { recursive: true });
  return dir;
};

test('the page is one self-contained document, the same at every build', () => {
  const html = assemble();
  assert.equal(assemble(), html);
  const out = join(mkdtempSync(join(tmpdir(), 'vellora-page-out-')), 'sub', 'app.html');
  execFileSync(process.execPath, [join(PAGE, 'build.mjs'), out]);
  assert.equal(readFileSync(out, 'utf8'), html);

  assert.ok(html.startsWith('<!DOCTYPE html>\n<html lang="zh-CN">'));
  assert.doesNotMatch(html, /\/\*@|<!--@|\bexport \{|<link[^>]+stylesheet|<script[^>]+src=/);
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 3, 'loader, page core, account slot');
  assert.ok(html.indexOf('<script>') < html.indexOf('<style>'), 'the loader comes before the style sheet');
  assert.match(scripts[0], /window\.__vlVer = BUILT_IN/);
  const core = scripts[1];
  assert.match(core, /^\s*\/\/[^\n]*\n[\s\S]*?\(function \(\) \{\n  'use strict';/);
  assert.ok(core.indexOf('function snap(') > core.indexOf("'use strict'"), 'the helpers sit inside the strict function scope');
  assert.equal(core.split('function snap(').length, 2);
  assert.match(scripts[2], /const VL = window\.__vl;\n  if \(!VL\) return;/, 'the account module');
  // the scripts parse once inlined
  assert.doesNotThrow(() => new Function(scripts[0]));
  assert.doesNotThrow(() => new Function(core));
  assert.doesNotThrow(() => new Function(scripts[2]));
});

test('optional slots take their files when they exist', () => {
  const dir = copyOfPage();
  writeFileSync(join(dir, 'account', 'index.js'), 'window.acc = 1;');
  writeFileSync(join(dir, 'update.js'), 'window.upd = 3;');
  writeFileSync(join(dir, 'pwatip.js'), 'window.tip = 2;');
  writeFileSync(join(dir, 'pwatip.html'), '<div id="pwaTip"></div>');
  writeFileSync(join(dir, 'pwatip.css'), '.pwatip { z-index: 120; }');
  const html = assemble(dir);
  assert.match(html, /<script>\nwindow\.acc = 1;\nwindow\.upd = 3;\nwindow\.tip = 2;\n<\/script>/);
  assert.match(html, /\.pwatip \{ z-index: 120; \}\n<\/style>/);
  assert.ok(html.indexOf('id="pwaTip"') > html.indexOf('id="toast"') && html.indexOf('id="pwaTip"') < html.indexOf('id="setupBox"'));
});

test('a source that would end its inline element early, or a missing source, stops the build', () => {
  const dir = copyOfPage();
  writeFileSync(join(dir, 'account', 'index.js'), 'const s = "</script><b>";');
  assert.throws(() => assemble(dir), /account\/index\.js holds markup/);
  const gone = copyOfPage();
  rmSync(join(gone, 'core', 'notes.js'));
  assert.throws(() => assemble(gone), /missing page source: core\/notes\.js/);
  const outside = copyOfPage();
  writeFileSync(join(outside, 'core', 'index.js'), '/*@js ../../etc/passwd*/');
  assert.throws(() => assemble(outside), /bad page source name/);
});

test('build settings are written in as string literals, and an unknown one stops the build', () => {
  const dir = copyOfPage();
  writeFileSync(join(dir, 'account', 'index.js'), "const h = /*@setting SITE_HOST*/ '';");
  assert.match(assemble(dir, { SITE_HOST: 'planner.example.org' }), /const h = "planner\.example\.org";/);
  assert.match(assemble(dir, { SITE_HOST: '' }), /const h = "";/);
  writeFileSync(join(dir, 'account', 'index.js'), "const h = /*@setting NOPE*/ '';");
  assert.throws(() => assemble(dir, { SITE_HOST: '' }), /unknown build setting: NOPE/);
});

test('the built-in version is stamped from the sources, or taken from VELLORA_VERSION', () => {
  const builtIn = (html) => /\bvar BUILT_IN = "([^"]*)";/.exec(html)?.[1];
  const dir = copyOfPage(); // not a git checkout: the day comes from SOURCE_DATE_EPOCH or is fixed
  const env = { SOURCE_DATE_EPOCH: '1781049600' }; // 2026-06-10 00:00 UTC
  const stamp = (d) => builtIn(assemble(d, { SITE_HOST: '' }));
  const saved = process.env.SOURCE_DATE_EPOCH;
  process.env.SOURCE_DATE_EPOCH = env.SOURCE_DATE_EPOCH;
  try {
    const v1 = stamp(dir);
    assert.match(v1, /^2026-06-10\.\d+$/);
    assert.equal(stamp(dir), v1, 'the same sources, the same version');
    writeFileSync(join(dir, 'core', 'notes.js'), readFileSync(join(dir, 'core', 'notes.js'), 'utf8') + '\n// changed\n');
    const v2 = stamp(dir);
    assert.notEqual(v2, v1, 'another page, another version');
    assert.notEqual(builtIn(assemble(dir, { SITE_HOST: 'planner.example.org' })), v2, 'a setting changes the page too');
    // what vellora-server --publish reads: one BUILT_IN in the page
    assert.equal(assemble(dir, { SITE_HOST: '' }).match(/\bBUILT_IN\s*=\s*['"]/g).length, 1);
  } finally {
    if (saved === undefined) delete process.env.SOURCE_DATE_EPOCH;
    else process.env.SOURCE_DATE_EPOCH = saved;
  }
  // The repository's own build: the day of the newest commit of page/.
  const day = execFileSync('git', ['-C', PAGE, 'log', '-1', '--format=%cd', '--date=format-local:%Y-%m-%d', '--', '.'], {
    encoding: 'utf8',
    env: { ...process.env, TZ: 'UTC' },
  }).trim();
  if (!process.env.SOURCE_DATE_EPOCH && !process.env.VELLORA_VERSION) assert.ok(builtIn(assemble()).startsWith(day + '.'));

  assert.equal(buildSettings({ VELLORA_VERSION: '2031-05-06.2' }).VERSION, '2031-05-06.2');
  assert.equal(builtIn(assemble(PAGE, buildSettings({ VELLORA_VERSION: '2031-05-06.2' }))), '2031-05-06.2');
  for (const bad of ['2031-5-6.2', '2031-05-06', 'v1', '2031-05-06.2"; alert(1); "'])
    assert.throws(() => buildSettings({ VELLORA_VERSION: bad }), /VELLORA_VERSION must look like/, bad);
});

test('the trusted update keys: each the base64 of a 32-byte key, or the build stops', () => {
  const key = (n) => Buffer.alloc(32, n).toString('base64');
  const keysIn = (html) => /\bvar UPDATE_KEYS = "([^"]*)";/.exec(html)?.[1];
  assert.equal(keysIn(assemble(PAGE, buildSettings({}))), '', 'none by default');
  assert.equal(buildSettings({ VELLORA_UPDATE_KEYS: ` ${key(1)} , ${key(2)},${key(1)}` }).UPDATE_KEYS, `${key(1)},${key(2)}`);
  assert.equal(keysIn(assemble(PAGE, buildSettings({ VELLORA_UPDATE_KEYS: key(3) }))), key(3));
  for (const bad of [
    'abc',
    Buffer.alloc(31).toString('base64'),
    Buffer.alloc(33).toString('base64'),
    key(1).replace(/=$/, ''), // no padding
    Buffer.alloc(32, 0xfb).toString('base64url'), // the URL-safe alphabet
    key(1) + '"; alert(1); "',
  ])
    assert.throws(() => buildSettings({ VELLORA_UPDATE_KEYS: bad }), /VELLORA_UPDATE_KEYS: .* is not the base64 of a 32-byte Ed25519 public key/, bad);
});
