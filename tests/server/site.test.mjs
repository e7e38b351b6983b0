// The update site: publication, the uncached page and version, the site's own files, and the
// example nginx TLS reverse proxy in front of the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, statSync } from 'node:fs';
import { createPublicKey, verify } from 'node:crypto';
import net from 'node:net';
import https from 'node:https';
import { join } from 'node:path';
import { ROOT, SERVER, startService, runCli, tempDir, call, admin } from './lib/service.mjs';

const PAGE = join(ROOT, 'build', 'page', 'app.html');
let svc;
before(async () => {
  svc = await startService();
});
after(async () => {
  await svc?.stop();
  svc?.cleanup();
});

const get = (path) => fetch(svc.url + path, { signal: AbortSignal.timeout(10000), redirect: 'manual' });

test('publication: the page and a version.json naming its own built-in version', { timeout: 20000 }, async () => {
  assert.equal((await get('version.json')).status, 404, 'nothing published yet');
  const html = readFileSync(PAGE, 'utf8');
  const [stamp, , built] = /BUILT_IN = (['"])([^'"]+)\1/.exec(html);
  const r = runCli(svc.data, ['--publish', PAGE]);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(JSON.parse(readFileSync(join(svc.data, 'site', 'version.json'), 'utf8')), { ver: built });
  const ver = await get('version.json?t=' + Date.now());
  assert.deepEqual(await ver.json(), { ver: built });
  assert.equal(ver.headers.get('cache-control'), 'no-store');
  const app = await get('app.html?t=1');
  assert.equal(app.headers.get('cache-control'), 'no-store');
  assert.equal(await app.text(), html);
  const page = await get('');
  assert.match(page.headers.get('content-type'), /text\/html/);
  assert.equal(await page.text(), html);
  assert.equal((await fetch(svc.url.replace(/vellora\/$/, ''), { redirect: 'manual' })).headers.get('location'), '/vellora/');

  // A newer page replaces it; the version always names the page served.
  const next = html.replace(stamp, "BUILT_IN = '2099-01-01.7'");
  const file = join(tempDir(), 'app.html');
  writeFileSync(file, next);
  assert.equal(runCli(svc.data, ['--publish', file]).code, 0);
  assert.deepEqual(await (await get('version.json')).json(), { ver: '2099-01-01.7' });
  assert.ok((await (await get('app.html')).text()).includes("BUILT_IN = '2099-01-01.7'"));
  // What breaks the rule of publication is refused and changes nothing.
  for (const bad of ['<html>not a page</html>', '<!DOCTYPE html><p>no version</p>', next.replace('<!DOCTYPE', '<!doctype x')]) {
    writeFileSync(file, bad);
    const out = runCli(svc.data, ['--publish', file]);
    assert.notEqual(out.code, 0);
  }
  assert.notEqual(runCli(svc.data, ['--publish', join(tempDir(), 'missing.html')]).code, 0);
  assert.deepEqual(await (await get('version.json')).json(), { ver: '2099-01-01.7' });
});

// The raw 32-byte Ed25519 key of a .pub file, as node's crypto takes it (SPKI DER).
const publicKey = (b64) =>
  createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(b64, 'base64')]), format: 'der', type: 'spki' });

test('signed publication: a new key pair, a page signed exactly as served, and the refusals', { timeout: 20000 }, async () => {
  const dir = tempDir();
  const key = join(dir, 'signing.key');
  const made = execFileSync(SERVER, ['--new-signing-key', key], { encoding: 'utf8' });
  const pub = readFileSync(key + '.pub', 'utf8').trim();
  assert.ok(made.includes('VELLORA_UPDATE_KEYS=' + pub));
  assert.equal(Buffer.from(pub, 'base64').length, 32);
  assert.equal(statSync(key).mode & 0o777, 0o600, 'the secret key is readable by its owner only');
  const again = spawnSync(SERVER, ['--new-signing-key', key], { encoding: 'utf8' });
  assert.notEqual(again.status, 0);
  assert.match(again.stderr, /never overwritten/);
  assert.equal(readFileSync(key + '.pub', 'utf8').trim(), pub, 'a second run changes nothing');

  const html = readFileSync(PAGE, 'utf8').replace(/BUILT_IN = (['"])[^'"]+\1/, "BUILT_IN = '2099-02-02.1'");
  const file = join(dir, 'app.html');
  writeFileSync(file, html);
  const r = runCli(svc.data, ['--publish', file, '--signing-key', key]);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /signed/);
  const v = await (await get('version.json?t=2')).json();
  assert.equal(v.ver, '2099-02-02.1');
  const bytes = Buffer.from(await (await get('app.html?t=2')).arrayBuffer());
  assert.ok(verify(null, bytes, publicKey(pub), Buffer.from(v.sig, 'base64')), 'the served signature fits the served bytes');
  assert.deepEqual(JSON.parse(readFileSync(join(svc.data, 'site', 'version.json'), 'utf8')), v);

  // A file that is no key, a missing one, --signing-key without --publish: refused, nothing changes.
  writeFileSync(join(dir, 'bad.key'), 'not a key\n');
  for (const args of [['--publish', file, '--signing-key', join(dir, 'bad.key')], ['--publish', file, '--signing-key', key + '.pub'],
    ['--publish', file, '--signing-key', join(dir, 'missing.key')], ['--signing-key', key]]) {
    assert.notEqual(runCli(svc.data, args).code, 0, args.join(' '));
  }
  assert.deepEqual(await (await get('version.json?t=3')).json(), v);
  // A damaged signature file is not served; an unsigned publication drops the old signature.
  writeFileSync(join(svc.data, 'site', 'app.html.sig'), '<script>\n');
  assert.deepEqual(await (await get('version.json?t=4')).json(), { ver: '2099-02-02.1' });
  assert.equal(runCli(svc.data, ['--publish', file]).code, 0);
  assert.deepEqual(await (await get('version.json?t=5')).json(), { ver: '2099-02-02.1' });
});

test("the site's own files: manifest, icons, service worker", { timeout: 20000 }, async () => {
  const manifest = await get('manifest.json');
  assert.match(manifest.headers.get('content-type'), /manifest\+json/);
  const m = await manifest.json();
  assert.deepEqual(m.icons.map((i) => i.src), ['icon-180.png', 'icon-192.png']);
  for (const size of [180, 192]) {
    const png = Buffer.from(await (await get(`icon-${size}.png`)).arrayBuffer());
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size]);
  }
  const sw = await get('sw.js');
  assert.match(sw.headers.get('content-type'), /javascript/);
  const text = await sw.text();
  assert.ok(text.includes("addEventListener('fetch'"));
  assert.equal((await get('nothing.txt')).status, 404);
  assert.equal((await fetch(svc.url + 'app.html', { method: 'POST' })).status, 405);
  // A site folder's own file takes the place of the built-in one.
  mkdirSync(join(svc.data, 'site'), { recursive: true });
  writeFileSync(join(svc.data, 'site', 'sw.js'), '// ours');
  assert.equal(await (await get('sw.js')).text(), '// ours');
});

const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

test('the example nginx configuration proxies TLS to the service', { timeout: 30000 }, async () => {
  const dir = tempDir('vellora-nginx-');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=planner.example.org',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const [httpPort, tlsPort] = [await freePort(), await freePort()];
  const site = readFileSync(join(ROOT, 'server', 'deploy', 'nginx-vellora.conf'), 'utf8')
    .replace('listen 80;', `listen 127.0.0.1:${httpPort};`)
    .replace('listen 443 ssl http2;', `listen 127.0.0.1:${tlsPort} ssl;`)
    .replace('/etc/ssl/vellora/fullchain.pem', join(dir, 'cert.pem'))
    .replace('/etc/ssl/vellora/privkey.pem', join(dir, 'key.pem'))
    .replace('127.0.0.1:8787', `127.0.0.1:${svc.port}`);
  writeFileSync(join(dir, 'vellora.conf'), site);
  writeFileSync(join(dir, 'nginx.conf'), `pid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\ndaemon off;\nevents {}\nhttp {\n access_log off;\n client_body_temp_path ${dir}/body;\n proxy_temp_path ${dir}/proxy;\n fastcgi_temp_path ${dir}/fcgi;\n uwsgi_temp_path ${dir}/uwsgi;\n scgi_temp_path ${dir}/scgi;\n include ${dir}/vellora.conf;\n}\n`);
  execFileSync('nginx', ['-t', '-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: 'pipe' });
  const nginx = spawn('nginx', ['-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: 'ignore' });
  try {
    const boss = await admin(svc, 'proxyboss', 'proxy-pass');
    let reply;
    for (let i = 0; i < 50 && !reply; i++) {
      reply = await new Promise((resolve) => {
        const req = https.request({ host: '127.0.0.1', port: tlsPort, path: '/vellora/api/me', rejectUnauthorized: false, headers: { Authorization: boss.token } }, (res) => {
          let body = '';
          res.on('data', (d) => (body += d));
          res.on('end', () => resolve({ status: res.statusCode, body }));
        });
        req.on('error', () => setTimeout(() => resolve(undefined), 100));
        req.end();
      });
    }
    assert.equal(reply.status, 200);
    assert.equal(JSON.parse(reply.body).user.username, 'proxyboss');
    // The service still answers directly beside the proxy.
    const direct = await call(svc, 'POST', '/login', { body: { username: 'proxyboss', password: 'proxy-pass' } });
    assert.equal(direct.json.ok, true);
  } finally {
    nginx.kill('SIGTERM');
    await new Promise((r) => nginx.on('exit', r));
  }
});
