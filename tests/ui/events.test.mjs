// Events to the windows: listen through the bridge, payloads arrive as data and run nothing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { startTovik, pageProblems } from './ui_support.mjs';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

// Starts recording the named events in the page, in window.got, in arrival order.
async function record(page, ...events) {
  await page.evaluate(async (names) => {
    window.got = [];
    window.unlisten = {};
    for (const name of names) {
      window.unlisten[name] = await window.__TOVIK__.listen(name, (e) => window.got.push(e));
    }
  }, events);
}

// Waits until the page has recorded n events and answers them.
async function received(page, n) {
  await page.waitForFunction((count) => window.got.length >= count, n);
  return page.evaluate(() => window.got);
}

test('an event sent to the window reaches its listener with the payload', async () => {
  const { page, host } = tovik;
  await record(page, 'update-state', 'go');
  await host.emit('main', 'go', ['settings', 'basic']);
  await host.emit('main', 'update-state', { version: '0.2.1', checking: false });
  const got = await received(page, 2);
  assert.equal(got.length, 2);
  assert.equal(got[0].event, 'go');
  assert.deepEqual(got[0].payload, ['settings', 'basic']);
  assert.equal(typeof got[0].id, 'number');
  assert.equal(got[1].event, 'update-state');
  assert.deepEqual(got[1].payload, { version: '0.2.1', checking: false });
});

test('hostile payloads arrive as data and run nothing', async () => {
  const { page, host } = tovik;
  await tovik.invokeFromNode('update_config', { patch: { userName: 'Ada' } });
  const before = fs.readFileSync(host.configPath);
  const payloads = [
    '</script><script>alert(1)</script>',
    "'); invoke('reset_everything'); ('",
    "\"); window.__TOVIK__.invoke('reset_everything'); (\"",
    { html: '<img src=x onerror="alert(1)">', line: 'a\nb\u2028c' },
  ];
  await record(page, 'whats-new');
  for (const payload of payloads) await host.emit('main', 'whats-new', payload);
  const got = await received(page, payloads.length);
  assert.deepEqual(got.map((e) => e.payload), payloads);
  // Only the scripts not built yet may be missing; nothing else may fail.
  assert.deepEqual(pageProblems(page), []);
  assert.deepEqual(fs.readFileSync(host.configPath), before);
  assert.equal((await tovik.invokeFromNode('status')).config.userName, 'Ada');
});

test('events with a bad name, for another window or after unlisten are not delivered', async () => {
  const { page, host } = tovik;
  await record(page, 'chip', 'mics-changed', 'history-changed');
  await page.evaluate(() => window.unlisten['mics-changed']());
  await host.emit('main', "x'); invoke('reset_everything'); ('", 1);
  await host.emit('main', 'bad name', 2);
  await host.emit('chip', 'chip', { state: 'listening' });
  await host.emit('main', 'mics-changed', null);
  await host.emit('main', 'history-changed', null);  // sent last: everything before it has been handled
  const got = await received(page, 1);
  assert.deepEqual(got.map((e) => [e.event, e.payload]), [['history-changed', null]]);
});

test('the chip and notice pages subscribe to their own events', async () => {
  const { host } = tovik;
  for (const [pagePath, window, event, payload] of [
    ['/chip.html', 'chip', 'chip', { state: 'listening', text: '', align: 'left' }],
    ['/notice.html', 'notice', 'notice-hover', true],
  ]) {
    const page = await tovik.openPage(pagePath, window);
    await record(page, event);
    await host.emit('main', event, 'not for this window');
    await host.emit(window, event, payload);
    const got = await received(page, 1);
    assert.deepEqual(got.map((e) => e.payload), [payload], window);
    await page.close();
  }
});
