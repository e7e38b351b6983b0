// Assembles the planner page into one self-contained app.html from the sources beside this file.
// Usage: node page/build.mjs <output path>
//
// index.html is the frame. Its markers are replaced by the named source file:
//   /*@js name*/  /*@css name*/  <!--@html name-->
// A "?" after the marker word (/*@js? name*/) makes the file optional: a missing file leaves
// nothing. Names are paths below page/ (core/state.js). Markers inside included files are
// expanded too, so core/index.js pulls in lib/ and the rest of core/.
// An included file ends at a line "// @node-only": what follows serves node's tests only.
// /*@setting NAME*/ '' becomes the build setting NAME as a JavaScript string literal (see
// buildSettings); the '' after the marker keeps the source file valid for node's tests.
// The output depends on nothing but these files and those settings.
//
// Optional slots, filled once their files exist: the account dialogs (account/*.html) and
// pwatip.html (the home-screen tip) among the floating layers, their styles after style.css, and
// pwatip.js after the account module in the script element after the page core.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = dirname(fileURLToPath(import.meta.url));
// Build settings, each from the environment of the build, with its default:
//   SITE_HOST (VELLORA_SITE_HOST): the public site's host name, for example "vellora.example.org".
//     Its "/vellora/" folder is the update site and "/vellora/api" the account service of every
//     copy not given another one. Empty (the default): there is no public site, and a copy knows a
//     service only when it is served by one or was given one with ?api=.
//   VERSION (VELLORA_VERSION): the page's built-in version, "YYYY-MM-DD.N". Copies compare versions
//     only for equality, so the stamp must differ between different pages and stay the same for
//     the same sources. Unless set, it is stamped by pageVersion below.
//   UPDATE_KEYS (VELLORA_UPDATE_KEYS): the Ed25519 public keys whose signature a published page
//     must carry before a copy takes it, comma-separated, each the standard base64 of the raw
//     32-byte key (the FILE.pub line of vellora-server --new-signing-key FILE). Empty (the
//     default): the page never updates itself.
export function buildSettings(env = process.env) {
  const settings = {
    SITE_HOST: String(env.VELLORA_SITE_HOST || '').trim().toLowerCase(),
    UPDATE_KEYS: updateKeys(env.VELLORA_UPDATE_KEYS),
  };
  const ver = String(env.VELLORA_VERSION || '').trim();
  if (ver) {
    if (!VERSION_FORM.test(ver)) throw new Error('VELLORA_VERSION must look like 2026-10-14.1, not ' + JSON.stringify(ver));
    settings.VERSION = ver;
  }
  return settings;
}
const VERSION_FORM = /^\d{4}-\d{2}-\d{2}\.\d+$/;

// The keys of VELLORA_UPDATE_KEYS, checked, as the comma-separated text the loader reads. A key
// that is not exactly 32 bytes in canonical base64 stops the build: a page that trusted a
// mistyped key would never update, and nobody would notice.
function updateKeys(text) {
  const keys = String(text || '')
    .split(',')
    .map((k) => k.trim())
    .filter(Boolean);
  for (const k of keys) {
    const raw = Buffer.from(k, 'base64');
    if (raw.length !== 32 || raw.toString('base64') !== k) {
      throw new Error('VELLORA_UPDATE_KEYS: ' + JSON.stringify(k) + ' is not the base64 of a 32-byte Ed25519 public key');
    }
  }
  return [...new Set(keys)].join(',');
}

// The version stamp of a page: the day of its sources, a point, and a number from the page
// itself. The day is the UTC date of SOURCE_DATE_EPOCH when set, else of the newest commit that
// touched the page's sources (git), else 1970-01-01. The number is the first 32 bits of the
// SHA-256 of the page assembled with an empty version, so any change of a source or a setting
// gives another version, and the same sources always give the same one.
export function pageVersion(dir, unstamped, env = process.env) {
  const num = parseInt(createHash('sha256').update(unstamped, 'utf8').digest('hex').slice(0, 8), 16);
  return sourceDay(dir, env) + '.' + num;
}

function sourceDay(dir, env) {
  const epoch = String(env.SOURCE_DATE_EPOCH || '').trim();
  if (/^\d+$/.test(epoch)) return new Date(Number(epoch) * 1000).toISOString().slice(0, 10);
  try {
    const day = execFileSync('git', ['-C', dir, 'log', '-1', '--format=%cd', '--date=format-local:%Y-%m-%d', '--', '.'], {
      encoding: 'utf8',
      env: { ...env, TZ: 'UTC' },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    if (/^\d{4}-\d{2}-\d{2}$/.test(day)) return day;
  } catch (e) {
    // not a git checkout, or no git: the fixed day below
  }
  return '1970-01-01';
}
const SETTING = /\/\*@setting (\w+)\*\/(?: '')?/g;

const MARKER = /\/\*@(js|css)(\?)? ([\w./-]+)\*\/|<!--@(html)(\?)? ([\w./-]+)-->/g;

function include(dir, kind, name, optional, depth, settings) {
  // names are paths below page/, never above it
  if (name.split('/').some((p) => p === '' || p === '.' || p === '..')) throw new Error('bad page source name: ' + name);
  const path = join(dir, name);
  if (!existsSync(path)) {
    if (optional) return '';
    throw new Error('missing page source: ' + name);
  }
  if (depth > 4) throw new Error('page sources include each other: ' + name);
  let text = readFileSync(path, 'utf8').replace(/\r\n/g, '\n');
  const cut = text.search(/^\/\/ @node-only\s*$/m);
  if (cut >= 0) text = text.slice(0, cut);
  text = expand(dir, text.replace(/\s+$/, ''), depth + 1, settings);
  // Scripts and styles are inline: a closing tag inside one would end it early.
  if (kind !== 'html' && /<\/(script|style)|<!--/i.test(text)) throw new Error(name + ' holds markup that would end its element');
  return text;
}

function expand(dir, text, depth, settings) {
  return text
    .replace(SETTING, (m, name) => {
      if (!Object.prototype.hasOwnProperty.call(settings, name)) throw new Error('unknown build setting: ' + name);
      return JSON.stringify(settings[name]);
    })
    .replace(MARKER, (m, k1, o1, n1, k2, o2, n2) => include(dir, k1 || k2, n1 || n2, !!(o1 || o2), depth, settings));
}

// The page's text, from the sources in `dir`, with the given build settings (those not given are
// empty); without a VERSION among them the page is stamped with its own (pageVersion).
export function assemble(dir = SRC, given = buildSettings()) {
  const settings = { SITE_HOST: '', UPDATE_KEYS: '', ...given };
  const frame = readFileSync(join(dir, 'index.html'), 'utf8').replace(/\r\n/g, '\n');
  if (settings.VERSION !== undefined) return expand(dir, frame, 0, settings);
  const unstamped = expand(dir, frame, 0, { ...settings, VERSION: '' });
  return expand(dir, frame, 0, { ...settings, VERSION: pageVersion(dir, unstamped) });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node page/build.mjs <output>');
    process.exit(2);
  }
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, assemble());
}
