// Page commands through the bridge: the real command layer behind the permission check.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageInvoke, startTovik } from './ui_support.mjs';

const kStatusKeys = ['model', 'downloadSize', 'config', 'mics', 'recent', 'isWindows', 'words', 'betas', 'startup',
  'localModel', 'micBlocked', 'cleanupNotAnswering', 'credentialStore', 'desktop'];

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

test('status from the page answers the AppStatus with its keys in order', async () => {
  const reply = await pageInvoke(tovik.page, 'status');
  assert.ok(reply.ok, JSON.stringify(reply));
  assert.deepEqual(Object.keys(reply.value), kStatusKeys);
  assert.deepEqual(reply.value, await tovik.invokeFromNode('status'));
});

test('the chip page gets the same status as the main page', async () => {
  const chip = await tovik.openPage('/chip.html', 'chip');
  const fromChip = await pageInvoke(chip, 'status');
  const fromMain = await pageInvoke(tovik.page, 'status');
  assert.ok(fromChip.ok, JSON.stringify(fromChip));
  assert.deepEqual(fromChip.value, fromMain.value);
  await chip.close();
});

test('an unknown command is rejected with the not-found text', async () => {
  for (const name of ['x', 'Status', 'status ', 'plugin']) {
    assert.deepEqual(await pageInvoke(tovik.page, name), { ok: false, error: `Command ${name} not found` }, name);
  }
});

test('shell commands outside the grants are refused by the permission check', async () => {
  const notice = await tovik.openPage('/notice.html', 'notice');
  const cases = [
    [tovik.page, 'plugin:updater|check'],
    [tovik.page, 'plugin:deep-link|get_current'],
    [tovik.page, 'plugin:autostart|enable'],
    [notice, 'plugin:window|set_size'],
    [notice, 'plugin:updater|check'],
  ];
  for (const [page, name] of cases) {
    assert.deepEqual(await pageInvoke(page, name), { ok: false, error: `Command ${name} not allowed by ACL` }, name);
  }
  await notice.close();
});

test('argument errors reach the page as the command layer words them', async () => {
  const reply = await pageInvoke(tovik.page, 'open_link', {});
  assert.equal(reply.ok, false);
  assert.equal(typeof reply.error, 'string');
  assert.match(reply.error, /open_link/);
  assert.match(reply.error, /url/);
});

test('a command that changes settings writes them and status shows the change', async () => {
  const reply = await pageInvoke(tovik.page, 'update_config', { patch: { userName: 'Ada' } });
  assert.ok(reply.ok, JSON.stringify(reply));
  assert.equal(reply.value.userName, 'Ada');
  const status = await pageInvoke(tovik.page, 'status');
  assert.equal(status.value.config.userName, 'Ada');
});
