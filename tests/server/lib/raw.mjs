// A plain TCP client for the service: requests written byte for byte (a header without its body,
// a body sent in parts) and replies read as they arrive, interim replies (100 Continue) included.
import net from 'node:net';

export function rawConnect(port) {
  const sock = net.connect(port, '127.0.0.1');
  sock.setNoDelay(true);
  let buf = Buffer.alloc(0);
  let ended = false;
  const waiting = [];
  const settle = () => {
    while (waiting.length) {
      const at = buf.indexOf('\r\n\r\n');
      if (at < 0) break;
      const lines = buf.subarray(0, at).toString('latin1').split('\r\n');
      const status = Number(lines[0].split(' ')[1]);
      const headers = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
      }
      const length = status === 100 ? 0 : Number(headers['content-length'] || 0);
      if (buf.length < at + 4 + length) break;
      const body = buf.subarray(at + 4, at + 4 + length).toString('utf8');
      buf = buf.subarray(at + 4 + length);
      let json;
      try {
        json = JSON.parse(body);
      } catch {}
      waiting.shift().resolve({ status, headers, body, json });
    }
    if (ended) for (const w of waiting.splice(0)) w.reject(new Error('the connection ended before a reply'));
  };
  sock.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    settle();
  });
  const end = () => {
    ended = true;
    settle();
  };
  sock.on('close', end);
  sock.on('error', end);
  const connected = new Promise((resolve, reject) => {
    sock.once('connect', resolve);
    sock.once('error', reject);
  });
  return {
    sock,
    connected,
    write: (data) => new Promise((resolve) => sock.write(data, () => resolve())),
    // The next reply on this connection.
    reply: () => new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      settle();
    }),
    closed: new Promise((resolve) => sock.once('close', resolve)),
    close: () => sock.destroy(),
  };
}

// The header of a request, ending with its blank line.
export function head(method, path, headers = {}) {
  const lines = [`${method} ${path} HTTP/1.1`, 'Host: 127.0.0.1'];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  return lines.join('\r\n') + '\r\n\r\n';
}
