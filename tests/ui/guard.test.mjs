// The host's guard: the token, the host name and the caller's origin decide who may call.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';

import { request, startHost, startTovik } from './ui_support.mjs';

let tovik;
before(async () => {
  tovik = await startTovik();
  await tovik.invokeFromNode('update_config', { patch: { userName: 'Ada' } });
});
after(async () => { await tovik?.close(); });

test('/__tovik/ calls without the token, from a foreign origin or another host name get 403', async () => {
  const { host } = tovik;
  const own = `127.0.0.1:${host.port}`;
  const body = JSON.stringify({ name: 'reset_everything', args: {} });
  const cases = [
    ['no token', 'POST', '/__tovik/invoke', { Host: own }],
    ['wrong token', 'POST', '/__tovik/invoke', { Host: own, 'X-Tovik-Token': '0'.repeat(64) }],
    ['short token', 'POST', '/__tovik/invoke', { Host: own, 'X-Tovik-Token': host.token.slice(1) }],
    ['foreign origin', 'POST', '/__tovik/invoke',
      { Host: own, 'X-Tovik-Token': host.token, Origin: 'http://127.0.0.1:1' }],
    ['cross-site fetch', 'POST', '/__tovik/invoke',
      { Host: own, 'X-Tovik-Token': host.token, 'Sec-Fetch-Site': 'cross-site' }],
    ['foreign referer', 'POST', '/__tovik/invoke',
      { Host: own, 'X-Tovik-Token': host.token, Referer: 'http://evil.example/' }],
    ['rebound host name', 'POST', '/__tovik/invoke', { Host: `evil.example:${host.port}`, 'X-Tovik-Token': host.token }],
    ['events without token', 'GET', '/__tovik/events', { Host: own, 'X-Tovik-Stream': 'ab' }],
    ['test hook without token', 'POST', '/__tovik/test/emit', { Host: own }],
    ['bridge for a cross-site page', 'GET', '/__tovik/bridge.js', { Host: own, 'Sec-Fetch-Site': 'same-site' }],
    ['bridge for a foreign origin', 'GET', '/__tovik/bridge.js', { Host: own, Origin: 'http://127.0.0.1:1' }],
    ['bridge for a foreign referer', 'GET', '/__tovik/bridge.js', { Host: own, Referer: 'http://127.0.0.1:1/x.html' }],
  ];
  for (const [name, method, urlPath, headers] of cases) {
    const res = await request(host.port, method, urlPath, { headers, body: method === 'POST' ? body : undefined });
    assert.equal(res.status, 403, name);
    assert.doesNotMatch(res.body, new RegExp(host.token), name);
  }
  assert.equal((await tovik.invokeFromNode('status')).config.userName, 'Ada');
});

// One request written byte for byte (node's client never sends a header twice); the status code.
function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(text));
    let reply = '';
    socket.on('data', (chunk) => { reply += chunk; });
    socket.on('end', () => resolve(Number(reply.split(' ')[1])));
    socket.on('error', reject);
  });
}

test('a call with a guard header given twice gets 403 when one copy is wrong, or for the host, origin and token even when both are right', async () => {
  const { host } = tovik;
  const own = `127.0.0.1:${host.port}`;
  const body = JSON.stringify({ name: 'status', args: {} });
  const call = (lines) => rawRequest(host.port, ['POST /__tovik/invoke HTTP/1.1', ...lines,
    'Content-Type: application/json', `Content-Length: ${body.length}`, 'Connection: close', '', body].join('\r\n'));
  assert.equal(await call([`Host: ${own}`, `X-Tovik-Token: ${host.token}`]), 200, 'plain call');
  const cases = [
    ['two hosts', [`Host: ${own}`, `Host: ${own}`, `X-Tovik-Token: ${host.token}`]],
    ['two origins', [`Host: ${own}`, `Origin: ${host.origin}`, `Origin: ${host.origin}`, `X-Tovik-Token: ${host.token}`]],
    ['two tokens', [`Host: ${own}`, `X-Tovik-Token: ${host.token}`, `X-Tovik-Token: ${host.token}`]],
    ['same-origin then cross-site', [`Host: ${own}`, 'Sec-Fetch-Site: same-origin', 'Sec-Fetch-Site: cross-site',
      `X-Tovik-Token: ${host.token}`]],
    ['cross-site then same-origin', [`Host: ${own}`, 'Sec-Fetch-Site: cross-site', 'Sec-Fetch-Site: same-origin',
      `X-Tovik-Token: ${host.token}`]],
    ['own referer then a foreign one', [`Host: ${own}`, `Referer: ${host.origin}/index.html`,
      'Referer: http://evil.example/', `X-Tovik-Token: ${host.token}`]],
  ];
  for (const [name, lines] of cases) assert.equal(await call(lines), 403, name);
});

test('idle connections never delay a real call', async () => {
  const { host } = tovik;
  const idle = [];
  for (let i = 0; i < 48; i++) {
    idle.push(await new Promise((resolve) => { const s = net.connect(host.port, '127.0.0.1', () => resolve(s)); }));
  }
  try {
    const started = Date.now();
    assert.equal((await tovik.invokeFromNode('status')).config.userName, 'Ada');
    assert.ok(Date.now() - started < 2000, `the call took ${Date.now() - started} ms`);
  } finally {
    for (const s of idle) s.destroy();
  }
});

test('the test hook exists only when the host was started with it', async () => {
  const plain = await startHost({ testHooks: false });
  try {
    const res = await request(plain.port, 'POST', '/__tovik/test/emit', {
      headers: { 'X-Tovik-Token': plain.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ window: 'main', event: 'go', payload: null }),
    });
    assert.equal(res.status, 404);
  } finally {
    await plain.stop();
  }
});

test('a page of another origin can neither read the bridge nor call a command', async () => {
  const { host } = tovik;
  const before = fs.readFileSync(host.configPath);
  // The foreign page knows the host's address and, as the worst case, even its token.
  const foreignPage = `<!doctype html><html><head>
<script src="${host.origin}/__tovik/bridge.js"></script>
</head><body><script>
window.results = {};
window.results.bridge = typeof window.__TOVIK__;
const call = (headers, extra = {}) => fetch('${host.origin}/__tovik/invoke', {
  method: 'POST', headers, body: JSON.stringify({ name: 'reset_everything', args: {} }), ...extra,
}).then((r) => 'answered ' + r.status, (e) => 'failed ' + e.name);
Promise.all([
  call({ 'Content-Type': 'application/json' }),
  call({ 'Content-Type': 'application/json', 'X-Tovik-Token': '${host.token}' }),
  call({ 'Content-Type': 'text/plain' }, { mode: 'no-cors' }),
]).then(([plain, withToken, noCors]) => {
  Object.assign(window.results, { plain, withToken, noCors, done: true });
});
</script></body></html>`;
  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(foreignPage);
  }).listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  try {
    const page = await tovik.openPage('/index.html');
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.results?.done === true);
    const results = await page.evaluate(() => window.results);
    assert.equal(results.bridge, 'undefined');
    assert.equal(results.plain, 'failed TypeError');
    assert.equal(results.withToken, 'failed TypeError');
    assert.equal(results.noCors, 'answered 0');  // opaque: the host refused it (403) unseen
    await page.close();
  } finally {
    server.close();
  }
  assert.deepEqual(fs.readFileSync(host.configPath), before);
  assert.equal((await tovik.invokeFromNode('status')).config.userName, 'Ada');
});
