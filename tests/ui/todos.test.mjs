// The to-do cards of Home and the Smart features panel of Settings, against the real to-do store.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { pageProblems, startTovik } from './ui_support.mjs';

const DAY = 86400000;
let tovik;

// A to-do record as todos.json holds it.
function todo(id, fields = {}) {
  return {
    id, zibId: `zib-${id}`, kind: 'promise', title: `Task ${id}`, said: `I'll do ${id}.`, app: 'Slack',
    bundleID: 'slack.exe', person: null, due: null, timed: false, created: new Date(Date.now() - DAY).toISOString(),
    done: null, dismissed: false, googleTask: null, calendarLink: null, reminded: false, ...fields,
  };
}

// Local midnight of today plus days and hours, as an ISO time.
function localAt(days, hours = 10, minutes = 0) {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + days);
  d.setHours(hours, minutes, 0, 0);
  return d.toISOString();
}

// The stored value of a setting once it equals `want` (or its value after about 5 s).
async function savedSetting(host, key, want) {
  let value;
  for (let i = 0; i < 100; i++) {
    value = (await host.invoke('status')).config[key];
    if (value === want) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return value;
}

const problems = pageProblems;

async function showHome(page) {
  await page.evaluate(async () => { await window.T.refresh(); window.T.go('home'); await T.page('todos').refresh(); });
}

before(async () => {
  tovik = await startTovik();
  const { host } = tovik;
  await host.invoke('update_config', { patch: { onboarded: true, tourSeen: true, useLLM: true, betaFeatures: true, betaOff: [] } });
  const zib = {
    id: 'z1', date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), app: 'Slack', bundleID: 'slack.exe', style: 'Email',
    raw: 'hello there  world', text: 'Hello there world.', mic: 'Mic', tidiedBy: 'Basic cleanup', seconds: 1.5,
  };
  fs.writeFileSync(path.join(host.dataDir, 'history.jsonl'), `${JSON.stringify(zib)}\n`);
  const items = [
    todo('late', { due: new Date(Date.now() - 6 * DAY).toISOString() }),
    todo('stale', { kind: 'reply', due: new Date(Date.now() - 6 * DAY).toISOString() }),
    todo('tomorrow', { due: localAt(1, 9), timed: true, person: 'Ines', title: '<b>bold</b> & "quoted"' }),
    todo('in3', { due: localAt(3) }),
    todo('in8', { due: localAt(8) }),
    todo('nodue-new', { created: new Date(Date.now() - 1000).toISOString() }),
    todo('nodue-old', { created: new Date(Date.now() - 2 * DAY).toISOString() }),
    todo('linked', { due: localAt(10), googleTask: 'task-1', calendarLink: '' }),
    todo('done', { done: new Date().toISOString() }),
  ];
  host.writeStore('todos.json', JSON.stringify({ items, backfilled: true }, null, 2));
  await tovik.page.reload();
  await tovik.page.waitForFunction(() => window.T && window.T.status !== null);
});
after(async () => { await tovik?.close(); });

test('Home lists the open to-dos, five at first, escaped and labelled', async () => {
  const { page } = tovik;
  await showHome(page);
  await page.waitForSelector('.todo-card .trow', { timeout: 60000 });
  const rows = () => page.$$eval('.todo-card .trow', (els) => els.map((e) => e.dataset.id));
  assert.deepEqual(await rows(), ['late', 'tomorrow', 'in3', 'in8', 'linked']);
  assert.equal(await page.textContent('.todo-card [data-todo="more"]'), 'Show all 7');
  await page.click('.todo-card [data-todo="more"]');
  await page.waitForFunction(() => document.querySelectorAll('.todo-card .trow').length === 7);
  assert.deepEqual(await rows(), ['late', 'tomorrow', 'in3', 'in8', 'linked', 'nodue-old', 'nodue-new']);
  assert.equal(await page.textContent('.todo-card [data-todo="more"]'), 'Show fewer');

  assert.equal(await page.textContent('.done-today'), '1 done today');
  const tomorrow = page.locator('.trow[data-id="tomorrow"]');
  assert.equal(await tomorrow.locator('.tmain > b').textContent(), '<b>bold</b> & "quoted"');
  assert.equal(await tomorrow.locator('.tmain > b > b').count(), 0);
  // Times of day in the same 24-hour form as History's.
  assert.equal(await tomorrow.locator('.due').textContent(), 'Tomorrow 09:00');
  assert.match(await tomorrow.locator('.tmeta').textContent(), /Said to Ines in Slack$/);
  assert.equal(await page.locator('.trow[data-id="late"] .due.late').count(), 1);
  const weekday = new Date(localAt(3)).toLocaleDateString('en-US', { weekday: 'long' });
  assert.equal(await page.locator('.trow[data-id="in3"] .due').textContent(), weekday);
  const monthDay = new Date(localAt(8)).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  assert.equal(await page.locator('.trow[data-id="in8"] .due').textContent(), monthDay);
  const linkedMeta = await page.locator('.trow[data-id="linked"] .tmeta').textContent();
  assert.match(linkedMeta, /In Google Tasks$/);
  assert.doesNotMatch(linkedMeta, /On your calendar/);

  // A click on the row opens its quote.
  await page.click('.trow[data-id="in3"] .tmain > b');
  await page.waitForSelector('.trow[data-id="in3"] .quote');
  assert.equal(await page.textContent('.trow[data-id="in3"] .quote'), '\u201CI\'ll do in3.\u201D');
  assert.deepEqual(problems(page), []);
});

test('the Today card counts today\'s zibs', async () => {
  const { page } = tovik;
  const stats = await page.$$eval('.day-card .dstat b', (els) => els.map((e) => e.textContent));
  assert.deepEqual(stats, ['1', '3', '1']);
  assert.equal(await page.textContent('.day-card .muted'), 'Mostly in Slack');
  assert.equal(await page.isDisabled('.day-card [data-todo="recap"]'), false);
});

test('ticking and dismissing change the store and the list follows', async () => {
  const { page, host } = tovik;
  await page.click('.trow[data-id="late"] [data-todo="tick"]');
  await page.click('.trow[data-id="in8"] [data-todo="dismiss"]');
  await page.waitForFunction(() => !document.querySelector('.trow[data-id="late"]') && !document.querySelector('.trow[data-id="in8"]'));
  const list = await host.invoke('todos_list');
  assert.ok(list.find((t) => t.id === 'late').done);
  assert.equal(list.find((t) => t.id === 'in8').dismissed, true);
  assert.equal(await page.textContent('.done-today'), '2 done today');
  assert.deepEqual(problems(page), []);
});

test('with findTodos off a returning user is offered to turn it on', async () => {
  const { page } = tovik;
  await page.evaluate(async () => { await window.T.set({ findTodos: false }); await T.page('todos').refresh(); });
  await page.waitForSelector('.todo-card [data-todo="turn-on"]');
  assert.match(await page.textContent('.todo-card .tempty'), /^To-dos are off\./);
  await page.click('.todo-card [data-todo="turn-on"]');
  await page.waitForSelector('.todo-card .trow');
  assert.equal(await page.evaluate(() => window.T.config.findTodos), true);
});

test('Settings shows the Smart features panel and saves its switches', async () => {
  const { page, host } = tovik;
  await page.evaluate(() => window.T.go('settings', 'advanced'));
  await page.waitForSelector('input[data-key="todoReminders"]');
  const titles = await page.$$eval('#settings .panel', (panels) => {
    const smart = panels.find((p) => p.querySelector('.panel-title')?.textContent === 'Smart features');
    return [...smart.querySelectorAll('.prow')].map((r) => `${r.querySelector('.prow-title').textContent}|${r.classList.contains('off')}`);
  });
  assert.deepEqual(titles, [
    'Spot my to-dos|false',
    'Remind me when they\u2019re due|false',
    'Google Calendar & Tasks|true',
    'Send new to-dos to Google Tasks|true',
    'Spot moments worth sharing|false',
  ]);
  await page.click('input[data-key="todoReminders"]');
  assert.equal(await savedSetting(host, 'todoReminders', false), false);
  // Off: the reminder row is dimmed.
  await page.click('input[data-key="findTodos"]');
  await page.waitForFunction(() => window.T.config.findTodos === false);
  await page.waitForSelector('.prow.off input[data-key="todoReminders"]', { state: 'attached' });
  assert.deepEqual(problems(page), []);
});

test('without the todos beta only the moments row shows and Home has no to-do card', async () => {
  const { page } = tovik;
  await page.evaluate(async () => { await window.T.set({ betaOff: ['todos'] }); T.page('settings').render(); });
  await page.waitForFunction(() => !document.querySelector('input[data-key="findTodos"]'));
  assert.equal(await page.locator('input[data-key="findMoments"]').count(), 1);
  await showHome(page);
  // Home is redrawn once every script that listens to the page change has loaded.
  await page.waitForFunction(() => !document.querySelector('.todo-card') && document.querySelector('section.moments'));
  assert.deepEqual(problems(page), []);
});
