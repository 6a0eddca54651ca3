// The Google connection on the pages: the Settings row and Home's to-do card against the loopback Google,
// with the consent page opened in Chromium and its redirect answered by the program's loopback port.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, request, startFakeGoogleServer, startTovik } from './ui_support.mjs';

const DAY = 86400000;
let server;
let tovik;

function todo(id, fields = {}) {
  return {
    id, zibId: `zib-${id}`, kind: 'promise', title: `Task ${id}`, said: `I'll do ${id}.`, app: 'Slack',
    bundleID: 'slack.exe', person: null, due: new Date(Date.now() + 2 * DAY).toISOString(), timed: true,
    created: new Date(Date.now() - DAY).toISOString(), done: null, dismissed: false, googleTask: null,
    calendarLink: null, reminded: false, ...fields,
  };
}

async function showSettings(page) {
  await page.evaluate(() => window.T.go('settings', 'advanced'));
  await page.waitForSelector('input[data-key="findTodos"]');
}

async function showHome(page) {
  await page.evaluate(async () => { await window.T.refresh(); window.T.go('home'); await T.page('todos').refresh(); });
}

// The Settings row of the Google connection: its detail text and its button.
function googleRow(page) {
  const row = page.locator('#settings .prow').filter({ has: page.locator('.prow-title', { hasText: 'Google Calendar & Tasks' }) });
  return { row, button: row.locator('[data-google]') };
}

async function waitForDetail(page, text) {
  await page.waitForFunction((want) => [...document.querySelectorAll('#settings .prow')].some(
    (r) => r.querySelector('.prow-title')?.textContent === 'Google Calendar & Tasks' && r.textContent.includes(want)), text);
}

// The newest consent address handed to the browser once there are `count` of them.
async function consentAddress(host, count) {
  for (let i = 0; i < 200; i++) {
    const opened = (await host.opened()).filter((u) => u.startsWith('https://consent.google.test/o/oauth2/v2/auth?'));
    if (opened.length >= count) return new URL(opened[count - 1]);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('the consent page was never opened');
}

// Sends the browser's return to the program's loopback port, as Google would after the consent page.
async function comeBack(consent, query) {
  const back = new URL(consent.searchParams.get('redirect_uri'));
  const state = consent.searchParams.get('state');
  return request(Number(back.port), 'GET', `/?state=${encodeURIComponent(state)}&${query}`);
}

before(async () => {
  server = await startFakeGoogleServer();
  tovik = await startTovik({ env: server.env });
  const { host } = tovik;
  await host.invoke('update_config', { patch: { onboarded: true, tourSeen: true, betaFeatures: true, betaOff: [], findTodos: true } });
  host.writeStore('todos.json', JSON.stringify({ items: [todo('one')], backfilled: true }, null, 2));
  await tovik.page.reload();
  await tovik.page.waitForFunction(() => window.T && window.T.status !== null && T.page('todos'));
});
after(async () => {
  await tovik?.close();
  await server?.stop();
});

test('the status before any connection', async () => {
  assert.deepEqual(await tovik.host.invoke('google_status'),
    { canConnect: true, connected: false, email: null, working: false, problem: null });
});

test('Settings connects through the browser and shows the account', async () => {
  const { page, host } = tovik;
  await showSettings(page);
  const { button } = googleRow(page);
  await waitForDetail(page, 'Send to-dos to Google Tasks, block time for them');
  assert.equal(await button.textContent(), 'Connect');
  await button.click();
  await page.waitForFunction(() => document.querySelector('[data-google="connect"]')?.textContent === 'Waiting\u2026');
  assert.equal(await page.isDisabled('[data-google="connect"]'), true);

  const consent = await consentAddress(host, 1);
  assert.equal(consent.searchParams.get('code_challenge_method'), 'S256');
  assert.equal(consent.searchParams.get('redirect_uri').startsWith('http://127.0.0.1:'), true);
  // The consent page of the loopback Google sends the browser back to the program's port.
  const browser = await tovik.openPage('/index.html');
  await browser.goto(`${server.url}${consent.pathname}${consent.search}`);
  assert.equal(await browser.locator('h2').textContent(), "You're connected.");
  assert.equal(await browser.locator('p').textContent(), 'Close this tab and go back to Tovik.');
  await browser.close();

  await waitForDetail(page, 'Connected as ada@example.com. To-dos show your next meeting');
  assert.equal(await googleRow(page).button.textContent(), 'Disconnect');
  const status = await host.invoke('google_status');
  assert.equal(status.connected, true);
  assert.equal(status.working, false);
  assert.deepEqual(pageProblems(page), []);
});

test('Home sends a to-do to Google Tasks and blocks time for it', async () => {
  const { page } = tovik;
  await showHome(page);
  const row = page.locator('.trow[data-id="one"]');
  await row.locator('[data-todo="tasks"]').click();
  await page.waitForFunction(() => /In Google Tasks/.test(document.querySelector('.trow[data-id="one"] .tmeta')?.textContent));
  await row.locator('[data-todo="calendar"]').click();
  await page.waitForFunction(() => /On your calendar/.test(document.querySelector('.trow[data-id="one"] .tmeta')?.textContent));
  const sent = (await server.requests()).filter((r) => r.method === 'POST' && !r.target.startsWith('/token'));
  const task = sent.find((r) => r.target === '/tasks/v1/lists/@default/tasks');
  assert.match(task.body, /^\{"due":"\d{4}-\d\d-\d\dT00:00:00\.000Z","notes":"You said in Slack: \u201CI'll do one\.\u201D\\n\\nSpotted by Tovik in what you dictated on .*","title":"Task one"\}$/);
  const block = sent.find((r) => r.target === '/calendar/v3/calendars/primary/events');
  assert.match(block.body, /"reminders":\{"useDefault":true\},"start":\{"dateTime":"[^"]+[+-]\d\d:\d\d","timeZone":"[^"]+"\},"summary":"Task one"\}$/);
  assert.deepEqual(pageProblems(page), []);
});

test('Disconnect forgets the account and revokes it', async () => {
  const { page } = tovik;
  await showSettings(page);
  await googleRow(page).button.click();
  await waitForDetail(page, 'Send to-dos to Google Tasks, block time for them');
  assert.equal(await googleRow(page).button.textContent(), 'Connect');
  assert.ok((await server.requests()).some((r) => r.target === '/revoke' && /^token=refresh-/.test(r.body)));
  assert.equal((await tovik.host.invoke('google_status')).connected, false);
  assert.deepEqual(pageProblems(page), []);
});

test('a failed connect shows its problem on Home and in Settings; a declined one shows none', async () => {
  const { page, host } = tovik;
  await showHome(page);
  await page.click('.todo-card [data-todo="connect"]');
  await page.waitForFunction(() => document.querySelector('.todo-card [data-todo="connect"]')?.textContent === 'Waiting for Google\u2026');
  const answer = await comeBack(await consentAddress(host, 2), 'error=server_error');
  assert.equal(answer.status, 200);
  assert.equal(answer.headers['content-length'], '204');
  await page.waitForSelector('.todo-card .login-error');
  assert.equal(await page.textContent('.todo-card .login-error'), 'Google didn\'t let you in. Try again.');
  await showSettings(page);
  await waitForDetail(page, 'Google didn\'t let you in. Try again.');

  await googleRow(page).button.click();
  await comeBack(await consentAddress(host, 3), 'error=access_denied');
  await waitForDetail(page, 'Send to-dos to Google Tasks, block time for them');
  assert.deepEqual(await host.invoke('google_status'),
    { canConnect: true, connected: false, email: null, working: false, problem: null });
  assert.deepEqual(pageProblems(page), []);
});
