// Writes the Content-Security-Policy the shells send with the page, as a C++ header. Inline
// scripts run and no script from any address does: the page's self-update writes a newer
// published page, with other inline scripts than the built one, into the same document, so the
// built page's script hashes cannot name what may run. Styles are inline (elements and
// attributes); nothing may frame it.
// Connections: the shell's own origin (the host commands), any https service, and plain http. The
// page sends plain http only to loopback and private-network services (page/lib/endpoints.js
// refuses any other http address before it is remembered or called), but a policy cannot name
// those: source expressions have no address ranges (10.0.0.0/8, 192.168.0.0/16), and a school's
// service on its own network over http is a setup the page supports. So "http:" stays here and
// the page-side check is the rule for it.
// Usage: node scripts/page-csp.mjs <built app.html> <output header>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

export function pageCsp(html) {
  // The policy would refuse such a script, and the page would be broken: stop the build instead.
  for (const m of html.matchAll(/<script(\s[^>]*)?>/gi)) {
    if (/\ssrc\s*=/i.test(m[1] ?? '')) throw new Error('the page loads a script from elsewhere');
  }
  return [
    "default-src 'none'",
    "script-src 'unsafe-inline'",
    "style-src 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "manifest-src 'self'",
    // The shell answers "sw.js" with the page itself, so the page's service-worker registration
    // fails there on the reply's type, quietly, instead of as a refused policy.
    "worker-src 'self'",
    "connect-src 'self' https: http:",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

const [input, output] = process.argv.slice(2);
if (input && output) {
  const csp = pageCsp(readFileSync(input, 'utf8'));
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(
    output,
    `// Generated from the built page by scripts/page-csp.mjs; do not edit.\n#pragma once\n` +
      `inline constexpr char kPageCsp[] = ${JSON.stringify(csp)};\n`,
  );
}
