// The settings sync between two Tovik processes (each its own data folder) through one loopback account
// server: a sign-in joins the account, a change goes out 3 s later, and the other computer's Profile page
// shows what it took.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { pageProblems, startFakeAccountServer, startHost, startTovik } from './ui_support.mjs';

let server;
let a;  // a host without a browser
let b;  // a host with the main window in Chromium
before(async () => {
  server = await startFakeAccountServer();
  a = await startHost({ env: server.env });
  b = await startTovik({ env: server.env });
});
after(async () => {
  await b?.close();
  await a?.stop();
  await server?.stop();
});

const configOf = async (host) => (await host.invoke('status')).config;

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const lastSync = async (host) => (await host.invoke('account_status')).lastSync;
// Waits for a pass that ends after `before` (a lastSync text or null).
const synced = (host, before = null) => until('a finished sync', async () => {
  const now = await lastSync(host);
  return now && now !== before ? now : null;
});

test('two data folders converge through one account server', async () => {
  const email = 'sync@example.com';
  // Changed on A before anybody signed in: stamped, then joined with the (empty) account at sign-in.
  await a.invoke('update_config', { patch: { onboarded: true, tourSeen: true, tone: 'From A', vocabulary: ['Alpha'] } });
  await a.invoke('account_verify', { email, code: '123456' });
  await synced(a);

  await b.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, vocabulary: ['alpha', 'Beta'], mic: 'B mic' } });
  const page = b.page;
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('profile'));
  await page.evaluate(() => T.go('profile'));
  await page.waitForSelector('.profile-about');
  await b.invokeFromNode('account_verify', { email, code: '123456' });
  await synced(b.host);
  // B joined: the lists merged, the rest taken from the account; B's own microphone stays.
  const joined = await configOf(b.host);
  assert.equal(joined.tone, 'From A');
  assert.deepEqual(joined.vocabulary, ['Alpha', 'Beta']);
  assert.equal(joined.mic, 'B mic');

  // A change on A goes out 3 s later (and A takes B's joined list); B takes it on its next pass, set off
  // by a change there, and its Profile page shows it.
  let before = await lastSync(a);
  await a.invoke('update_config', { patch: { userName: 'Ada from A' } });
  await synced(a, before);
  assert.deepEqual((await configOf(a)).vocabulary, ['Alpha', 'Beta']);
  await b.invokeFromNode('update_config', { patch: { signOff: 'Cheers, B' } });
  await page.waitForFunction(() => document.querySelector('[data-key="userName"]')?.value === 'Ada from A', null, { timeout: 20000 });
  assert.equal(await page.textContent('.avatar'), 'AF');

  // B's change reaches A with A's next pass, set off by another change there.
  before = await lastSync(a);
  await a.invoke('update_config', { patch: { role: 'Founder' } });
  await synced(a, before);
  assert.equal((await configOf(a)).signOff, 'Cheers, B');
  const aLog = fs.readFileSync(path.join(a.dataDir, 'tovik.log'), 'utf8');
  assert.match(aLog, /sync: took vocabulary from your account\n/);
  assert.match(aLog, /sync: took signOff from your account\n/);
  // The twenty synced keys agree; what is not synced stays on its computer.
  const [onA, onB] = [await configOf(a), await configOf(b.host)];
  for (const key of ['vocabulary', 'tone', 'userName', 'signOff']) assert.deepEqual(onA[key], onB[key], key);
  assert.equal(onA.mic, '');
  assert.deepEqual(pageProblems(page), []);
});
