// Where a copy of the page finds its account service and update site, and which service
// addresses it accepts from a teacher, a link or its own storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiBaseFor, updateBaseFor } from '../../page/lib/endpoints.js';
import { apiParam, parseServiceAddress, serviceAddressText, withoutApiParam } from '../../page/lib/address.js';

const at = (url) => {
  const u = new URL(url);
  return { protocol: u.protocol, hostname: u.hostname, pathname: u.pathname };
};

test('the service base follows the address, the remembered service and the public site', () => {
  const site = 'planner.example.org';
  const cases = [
    // address, remembered, site host, base
    ['https://planner.example.org/vellora/', '', site, '/vellora/api'],
    ['https://www.planner.example.org/x/app.html', 'http://10.0.0.1:1/vellora/api', site, '/vellora/api'],
    ['http://school.lan:8787/vellora/', '', '', '/vellora/api'],
    ['http://school.lan:8787/vellora/app.html', 'http://10.0.0.1:1/vellora/api', site, '/vellora/api'],
    ['http://127.0.0.1:4100/', 'http://school.lan:8787/vellora/api/', '', 'http://school.lan:8787/vellora/api'],
    ['http://127.0.0.1:4100/', '', site, 'https://planner.example.org/vellora/api'],
    ['http://127.0.0.1:4100/', '', '', ''],
    ['file:///home/t/Doremkin/app.html', '', '', ''],
    ['file:///vellora/app.html', '', '', ''],
    ['vellora://app/index.html', 'https://s.example/vellora/api', '', 'https://s.example/vellora/api'],
    // a remembered address the page no longer accepts is as good as none
    ['http://127.0.0.1:4100/', 'javascript:alert(1)', '', ''],
    ['http://127.0.0.1:4100/', 'http://10.0.0.1/x?y', '', ''],
    ['http://127.0.0.1:4100/', 'http://evil.example/vellora/api', site, 'https://planner.example.org/vellora/api'],
    ['http://127.0.0.1:4100/', 'https://me:pw@s.example/vellora/api', '', ''],
    ['http://127.0.0.1:4100/', 42, '', ''],
  ];
  for (const [url, stored, host, want] of cases) assert.equal(apiBaseFor(at(url), stored, host), want, url + ' ' + stored);
});

test('a typed or linked address: https anywhere, plain http only to loopback and private networks', () => {
  const cases = [
    // typed, result (a base, or the error)
    ['https://school.example.org', 'https://school.example.org/vellora/api'],
    ['school.example.org', 'https://school.example.org/vellora/api'],
    ['  HTTPS://School.Example.org:8443/  ', 'https://school.example.org:8443/vellora/api'],
    ['https://school.example.org/vellora/', 'https://school.example.org/vellora/api'],
    ['https://school.example.org/vellora/app.html?x=1#y', 'https://school.example.org/vellora/api'],
    ['https://school.example.org/planner/vellora/api/', 'https://school.example.org/planner/vellora/api'],
    ['127.0.0.1:8787', 'http://127.0.0.1:8787/vellora/api'],
    ['localhost:8787', 'http://localhost:8787/vellora/api'],
    ['http://[::1]:8787', 'http://[::1]:8787/vellora/api'],
    ['192.168.1.10:8787', 'http://192.168.1.10:8787/vellora/api'],
    ['http://10.2.3.4', 'http://10.2.3.4/vellora/api'],
    ['http://172.31.255.1', 'http://172.31.255.1/vellora/api'],
    ['http://169.254.0.9', 'http://169.254.0.9/vellora/api'],
    ['http://[fd12:3456::1]:8787', 'http://[fd12:3456::1]:8787/vellora/api'],
    ['http://[fe80::1]', 'http://[fe80::1]/vellora/api'],
    ['http://[::ffff:192.168.0.7]', 'http://[::ffff:c0a8:7]/vellora/api'],
    ['http://0x7f.1:8787', 'http://127.0.0.1:8787/vellora/api'],
    ['school.lan:8787', 'http://school.lan:8787/vellora/api'],
    ['http://server.school.internal', 'http://server.school.internal/vellora/api'],
    ['http://nas.home.arpa', 'http://nas.home.arpa/vellora/api'],
    ['', 'empty'],
    ['   ', 'empty'],
    ['http://school.example.org', 'http'],
    ['http://172.32.0.1', 'http'],
    ['http://8.8.8.8:8787', 'http'],
    ['http://[2001:db8::1]', 'http'],
    ['http://[::ffff:8.8.8.8]', 'http'],
    ['http://ai', 'http'],
    ['http://lan', 'http'],
    ['http://evil.example/.lan', 'http'],
    ['http://127.0.0.1.evil.example', 'http'],
    ['javascript:alert(1)', 'form'],
    ['ftp://school.example.org', 'form'],
    ['https://teacher:pw@school.example.org', 'form'],
    ['https://school example.org', 'form'],
    ['https://school.example.org/\u202e', 'https://school.example.org/%E2%80%AE/vellora/api'],
    ['https://x\n.example.org', 'form'],
    ['https://' + 'a'.repeat(600) + '.org', 'form'],
    ['https://', 'form'],
  ];
  for (const [typed, want] of cases) {
    const r = parseServiceAddress(typed);
    assert.equal(r.base || r.error, want, JSON.stringify(typed));
  }
  assert.deepEqual(parseServiceAddress('http://evil.example:81/x'), { error: 'http', host: 'evil.example:81' });
  assert.equal(parseServiceAddress('192.168.1.10:8787').host, '192.168.1.10:8787');
  assert.equal(serviceAddressText('https://school.example.org/vellora/api'), 'https://school.example.org');
  assert.equal(serviceAddressText('https://school.example.org/x/api'), 'https://school.example.org/x/api');
});

test('the update site sits beside the service, and ?api= is read from the query and taken off it', () => {
  assert.equal(updateBaseFor('/vellora/api'), '/vellora/');
  assert.equal(updateBaseFor('http://school.lan:8787/vellora/api'), 'http://school.lan:8787/vellora/');
  assert.equal(updateBaseFor('http://school.lan/svc'), '');
  assert.equal(updateBaseFor(''), '');
  assert.equal(apiParam('?noUpdate&api=http%3A%2F%2Fh%3A1%2Fvellora%2Fapi'), 'http://h:1/vellora/api');
  assert.equal(apiParam('?api='), '');
  assert.equal(apiParam('?xapi=1'), null);
  assert.equal(apiParam('?api=%E0%A4%A'), null);
  assert.equal(apiParam(''), null);
  assert.equal(withoutApiParam('?noUpdate&api=http%3A%2F%2Fh&x=1'), '?noUpdate&x=1');
  assert.equal(withoutApiParam('?api=x'), '');
  assert.equal(withoutApiParam('?xapi=1&api'), '?xapi=1');
});
