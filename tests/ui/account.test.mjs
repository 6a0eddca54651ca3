// The Account page script in Chromium: the sign-in card against the loopback account server, the panel,
// the Profile header and the account actions.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { UNBUILT_SCRIPTS, pageProblems, startFakeAccountServer, startTovik } from './ui_support.mjs';

function watchMissing(page) {
  page.missing = [];
  page.on('response', (r) => { if (r.status() === 404) page.missing.push(new URL(r.url()).pathname.slice(1)); });
}

function assertClean(page) {
  assert.deepEqual(pageProblems(page), []);
  assert.deepEqual(page.missing.filter((name) => !UNBUILT_SCRIPTS.includes(name)), []);
}

async function openMain(tovik) {
  const page = await tovik.openPage('/index.html');
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('account'));
  return page;
}

const status = (page) => page.evaluate(() => window.__TOVIK__.invoke('account_status'));

let server;
let tovik;
let off;
before(async () => {
  server = await startFakeAccountServer();
  tovik = await startTovik({ env: server.env });
  off = await startTovik({ env: { TOVIK_SUPABASE_URL: '' } });
  // Past the first-run setup and the tour, which would cover the pages.
  for (const t of [tovik, off]) await t.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true } });
});
after(async () => {
  await tovik?.close();
  await off?.close();
  await server?.stop();
});

test('with accounts off every way in says accounts are coming', async () => {
  const page = await off.openPage('/index.html');
  watchMissing(page);
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('account'));
  await page.waitForFunction(() => window.__TOVIK__ !== undefined);
  assert.equal(await page.evaluate(() => T.page('account').configured), false);
  assert.equal(await page.evaluate(() => T.page('account').offerOnce()), false);
  assert.equal(await page.locator('#profile-signin').innerHTML(), '');
  assert.match(await page.evaluate(() => T.page('account').panel()), /Not logged in/);
  assert.equal(await page.evaluate(() => T.page('account').deleteRow()), '');
  await page.evaluate(() => T.page('account').openLogin());
  await page.getByRole('heading', { name: 'Accounts are coming' }).waitFor();
  assert.match(await page.locator('.modal-body').innerText(), /Accounts aren't switched on in this build of Tovik yet/);
  assert.equal(await page.locator('.login-root').count(), 0);
  assertClean(page);
  await page.close();
});

test('an e-mail code signs in and the card closes', async () => {
  const page = await openMain(tovik);
  watchMissing(page);
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('account') && T.page('account').configured);

  assert.equal(await page.evaluate(() => T.page('account').offerOnce()), true);
  const card = page.getByRole('dialog', { name: 'Log in' });
  await card.getByRole('heading', { name: 'Hey, good to hear you.' }).waitFor();
  assert.equal(await page.evaluate(() => T.page('account').open), true);
  assert.equal(await page.evaluate(() => T.page('account').offerOnce()), false);
  const send = card.getByRole('button', { name: 'Send me a magic code' });
  assert.equal(await send.isDisabled(), true);
  await card.locator('#login-email').fill('ada@example');
  assert.equal(await send.isDisabled(), true);
  await card.locator('#login-email').fill('  ada@example.com ');
  assert.equal(await send.isDisabled(), false);
  assert.equal(await card.locator('.login-note').innerText(), "No passwords. We'll email you a 6-digit code.");
  await send.click();

  await card.getByRole('heading', { name: 'Check your email.' }).waitFor();
  assert.match(await card.innerText(), /We sent a 6-digit code to ada@example\.com\. Pop it in below\. It works for an hour\./);
  const resend = card.locator('[data-do="resend"]');
  assert.match(await resend.innerText(), /^Send a new code in 4[12]s$/);
  assert.equal(await resend.isDisabled(), true);

  // A wrong code: the error replaces the note.
  await card.locator('#login-code').fill('000000');
  await card.locator('.login-error').waitFor();
  assert.equal(await card.locator('.login-error').innerText(), "That code didn't work. Check it, or send a new one.");

  // A pasted code keeps its digits only, at most six, and goes at once.
  await card.locator('#login-code').fill('12-34 5');
  assert.equal(await card.locator('#login-code').inputValue(), '12345');
  assert.equal(await card.getByRole('button', { name: 'Log in' }).isDisabled(), true);
  await card.locator('#login-code').fill('12 34 56 7');
  await page.waitForFunction(() => !T.page('account').open);
  await page.waitForFunction(() => T.page('account').user && T.page('account').user.email === 'ada@example.com');
  // The sign-in asks for a settings sync at once; its end ("account-changed") shows in the panel.
  await page.waitForFunction(() => /Logged in with an email code, synced just now\./.test(T.page('account').panel()));
  assert.match(await page.evaluate(() => T.page('account').deleteRow()), /Delete account/);
  await page.waitForFunction(() => window.T.config.accountPromptSeen === true);
  assert.equal(await page.evaluate(() => T.page('account').offerOnce()), false);
  assertClean(page);
  await page.close();
});

test('the panel and the account actions on the Profile page', async () => {
  const page = await openMain(tovik);
  await page.evaluate(() => window.__TOVIK__.invoke('account_verify', { email: 'ada@example.com', code: '123456' }));
  await page.waitForFunction(() => T.page('account').user !== null);
  // The Profile page draws the panel and the delete row.
  await page.evaluate(() => window.T.go('profile'));
  await page.locator('#profile-body .account-delete').waitFor();
  assert.equal(await page.locator('#profile-signin').innerHTML(), '');

  // Deleting, refused by nobody: the account is gone and the header offers the log-in.
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.getByRole('heading', { name: 'Delete your Tovik account?' }).waitFor();
  await page.getByRole('button', { name: 'Delete account' }).click();
  await page.waitForFunction(() => T.page('account').user === null);
  await page.locator('#profile-signin').getByText('Log in to sync across your computers').waitFor();

  // Deleting while signed out fails with the server client's text.
  await page.locator('#profile-body').getByText('Not logged in').waitFor();
  await page.evaluate(() => {
    document.getElementById('profile-body').innerHTML = '<button class="btn" type="button" data-account="delete">Delete</button>';
  });
  await page.locator('#profile-body').getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Delete account' }).click();
  await page.getByRole('heading', { name: "Couldn't delete it" }).waitFor();
  assert.equal(await page.locator('.modal-body').innerText(), "You're signed out.");
  await page.keyboard.press('Escape');

  // The header's Log in opens the card.
  await page.locator('#profile-signin').getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('dialog', { name: 'Log in' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => T.page('account').open), false);

  // Log out after a new sign-in, from the panel.
  await page.evaluate(() => window.__TOVIK__.invoke('account_send_code', { email: 'grace@example.com' }));
  await page.evaluate(() => window.__TOVIK__.invoke('account_verify', { email: 'grace@example.com', code: '123456' }));
  await page.waitForFunction(() => T.page('account').user && T.page('account').user.email === 'grace@example.com');
  await page.locator('#profile-body').getByRole('button', { name: 'Log out' }).click();
  await page.waitForFunction(() => T.page('account').user === null);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('a browser sign-in can be cancelled, and closing the card cancels it', async () => {
  const page = await openMain(tovik);
  await page.evaluate(() => T.page('account').openLogin());
  const card = page.getByRole('dialog', { name: 'Log in' });
  await card.locator('#login-email').fill('kept@example.com');
  await card.getByRole('button', { name: 'Continue with Google' }).click();
  await card.getByText('Finish in your browser, then come back here.').waitFor();
  assert.equal(await card.getByRole('button', { name: 'Continue with GitHub' }).isDisabled(), true);
  assert.equal(await card.getByRole('button', { name: 'Send me a magic code' }).isDisabled(), true);
  await page.waitForFunction(async () => (await window.__TOVIK__.invoke('account_status')).waiting === true);

  await card.getByRole('button', { name: 'Cancel' }).click();
  await card.getByText('Finish in your browser, then come back here.').waitFor({ state: 'detached' });
  assert.equal(await card.locator('.login-error').count(), 0);
  assert.equal((await status(page)).waiting, false);

  await card.getByRole('button', { name: 'Continue with GitHub' }).click();
  await page.waitForFunction(async () => (await window.__TOVIK__.invoke('account_status')).waiting === true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => T.page('account').open), false);
  await page.waitForFunction(async () => (await window.__TOVIK__.invoke('account_status')).waiting === false);

  await page.evaluate(() => T.page('account').openLogin());
  assert.equal(await card.locator('#login-email').inputValue(), 'kept@example.com');
  await card.getByRole('heading', { name: 'Hey, good to hear you.' }).waitFor();
  await card.getByRole('button', { name: 'Continue without an account →' }).click();
  assert.equal(await page.evaluate(() => T.page('account').open), false);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('the panel tells who is in and how long ago the sync was', async () => {
  const page = await openMain(tovik);
  const cases = [
    [45, 'google', 'Logged in with Google, synced just now.'],
    [90, 'github', 'Logged in with GitHub, synced 2 minutes ago.'],
    [36 * 3600, 'email', 'Logged in with an email code, synced 2 days ago.'],
    [25 * 3600, 'apple', 'Logged in with an email code, synced yesterday.'],
    [2 * 3600, 'google', 'Logged in with Google, synced 2 hours ago.'],
  ];
  for (const [age, provider, line] of cases) {
    const lastSync = new Date(Date.now() - age * 1000).toISOString();
    await tovik.host.emit('main', 'account-changed', {
      configured: true, user: { id: 'u', email: '<b>x@y.z</b>', provider, name: null }, lastSync, waiting: false,
    });
    await page.waitForFunction((p) => T.page('account').user && T.page('account').user.provider === p, provider);
    const html = await page.evaluate(() => T.page('account').panel());
    assert.ok(html.includes(line), `${age}: ${html}`);
    assert.ok(html.includes('&lt;b&gt;x@y.z&lt;/b&gt;'), html);
  }
  await tovik.host.emit('main', 'account-changed', { configured: true, user: null, lastSync: null, waiting: false });
  await page.waitForFunction(() => T.page('account').user === null);
  await page.close();
});
