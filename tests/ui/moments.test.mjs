// Home's "Worth sharing" card against the real moments store and commands, with a loopback chat
// service standing in for the model.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { pageProblems, startTovik } from './ui_support.mjs';

const HOUR = 3600000;
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// An X draft of 281 UTF-16 code units with markup in it (the emoji counts twice).
const LONG_X = `${'a'.repeat(271)}<b>&</b>\u{1F600}`;

let tovik;
let chat;
// What the chat stub answers: scans and drafts apart. Each is {status, content}.
const replies = { scan: { status: 200, content: 'NONE' }, draft: { status: 200, content: 'A post' } };
const asked = [];  // {kind, system, user} of every request, in order

function startChat() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const request = JSON.parse(body);
      const system = request.messages[0].content;
      const kind = system.startsWith('You ghost-write') ? 'draft' : 'scan';
      asked.push({ kind, system, user: request.messages[1].content });
      const reply = replies[kind];
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content: reply.content } }] }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function moment(id, fields = {}) {
  return {
    id, title: `Moment ${id}`, facts: `I did ${id}.`, why: `Why ${id}`, kind: 'built', sources: [], angle: 'story',
    drafts: {}, found: new Date(Date.now() - HOUR).toISOString(), posted: null, dismissed: false, ...fields,
  };
}

function writeMoments(items, lastScan = null) {
  tovik.host.writeStore('moments.json', JSON.stringify({ items, lastScan }, null, 2));
}

// The page's invoke calls from here on, as {name, args}.
function recordCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/__tovik/invoke') && r.method() === 'POST') calls.push(r.postDataJSON());
  });
  return calls;
}

const drafts = () => asked.filter((a) => a.kind === 'draft');
const card = (page) => page.locator('section.moments');

async function showHome(page) {
  await page.evaluate(async () => { await window.T.refresh(); window.T.go('home'); });
  await page.waitForSelector('section.moments', { timeout: 60000 });
}

before(async () => {
  chat = await startChat();
  tovik = await startTovik();
  const { host, page } = tovik;
  await host.invoke('update_config', { patch: {
    onboarded: true, tourSeen: true, useLLM: true, findMoments: true, velmoAPIKey: '',
    velmoURL: `http://127.0.0.1:${chat.address().port}/v1/chat/completions`,
  } });
  const zib = {
    id: 'z1', date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), app: 'Slack', bundleID: 'slack.exe', style: 'Chat',
    raw: 'we finally shipped the new beta today', text: 'We finally shipped the new beta today.', mic: 'Mic',
    tidiedBy: 'Basic cleanup', seconds: 1.5,
  };
  fs.writeFileSync(path.join(host.dataDir, 'history.jsonl'), `${JSON.stringify(zib)}\n`);
  writeMoments([
    moment('older', { title: `<b>Bold</b> & "quoted" ${HOSTILE}`, why: `<i>why</i> ${HOSTILE}`, kind: 'mystery',
      found: new Date(Date.now() - 5 * HOUR).toISOString() }),
    moment('newer', { kind: 'shipped', drafts: { linkedin: `A post ${HOSTILE} & more` } }),
    moment('gone', { dismissed: true }),
  ]);
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null);
});
after(async () => {
  await tovik?.close();
  chat?.close();
});

test('the card shows the newest moment first, its draft as text, and a picker', async () => {
  const { page } = tovik;
  await showHome(page);
  await page.waitForSelector('section.moments textarea.mo-draft');
  const picker = await page.$$eval('.mo-picker button', (els) => els.map((e) => [e.textContent, e.classList.contains('on')]));
  assert.deepEqual(picker, [
    ['\u{1F680} Moment newer', true],
    [`\u2728 <b>Bold</b> & "quoted" ${HOSTILE}`, false],
  ]);
  assert.equal(await card(page).locator('.mo-title > div').first().textContent(), 'Moment newer');
  assert.equal(await page.inputValue('textarea.mo-draft'), `A post ${HOSTILE} & more`);
  assert.equal(await page.getAttribute('textarea.mo-draft', 'aria-label'), 'LinkedIn draft');
  assert.equal(await page.textContent('[data-mo="copy"]'), 'Copy & open LinkedIn');
  assert.equal(await card(page).locator('img, .mo-picker b').count(), 0);
  // It has its LinkedIn draft: nothing was asked of the model.
  assert.equal(drafts().length, 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(pageProblems(page), []);
});

test('picking a moment drafts its post once, and model replies are shown as text', async () => {
  const { page } = tovik;
  replies.draft = { status: 200, content: `Picked post ${HOSTILE}` };
  await page.click('.mo-picker button:nth-child(2)');
  await page.waitForFunction((want) => document.querySelector('textarea.mo-draft')?.value === want, `Picked post ${HOSTILE}`);
  assert.equal(await card(page).locator('.mo-title > div').first().textContent(), `<b>Bold</b> & "quoted" ${HOSTILE}`);
  assert.equal(await card(page).locator('.mo-why').textContent(), `<i>why</i> ${HOSTILE}`);
  assert.equal(await card(page).locator('img, .mo-title b, .mo-title i').count(), 0);
  assert.equal(drafts().length, 1);
  assert.match(drafts()[0].system, /^You ghost-write a LinkedIn post/);
  const stored = (await tovik.host.invoke('moments')).items.find((m) => m.id === 'older');
  assert.deepEqual(stored.drafts, { linkedin: `Picked post ${HOSTILE}` });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('X is drafted once; 281 code units are marked over and copied whole', async () => {
  const { page } = tovik;
  const calls = recordCalls(page);
  replies.draft = { status: 200, content: LONG_X };
  await page.click('[data-mo-control="platform"][data-key="x"]');
  await page.waitForSelector('textarea.mo-draft.x');
  assert.equal(await page.inputValue('textarea.mo-draft'), LONG_X);
  assert.equal(await page.textContent('.mo-count'), '281/280');
  assert.equal(await page.locator('.mo-count.over').count(), 1);
  assert.equal(drafts().length, 2);
  assert.match(drafts()[1].system, /^You ghost-write a X post/);

  // Back to LinkedIn: its draft is there, nothing is asked.
  await page.click('[data-mo-control="platform"][data-key="linkedin"]');
  await page.waitForFunction(() => document.querySelector('textarea.mo-draft:not(.x)'));
  await page.click('[data-mo-control="platform"][data-key="x"]');
  await page.waitForSelector('textarea.mo-draft.x');
  assert.equal(drafts().length, 2);

  // Typing updates the counter on every key.
  await page.fill('textarea.mo-draft', 'short');
  assert.equal(await page.textContent('.mo-count'), '5/280');
  assert.equal(await page.locator('.mo-count.over').count(), 0);
  const edited = `${LONG_X.slice(0, -2)}\u{1F601}`;
  await page.fill('textarea.mo-draft', edited);
  await page.locator('textarea.mo-draft').blur();
  assert.equal(await page.textContent('.mo-count'), '281/280');

  await page.evaluate(() => {
    window.__copied = [];
    navigator.clipboard.writeText = (text) => { window.__copied.push(text); return Promise.resolve(); };
  });
  await page.click('[data-mo="copy"]');
  await page.waitForFunction(() => document.querySelector('[data-mo="copy"]')?.textContent === 'Copied. Paste it in X');
  assert.deepEqual(await page.evaluate(() => window.__copied), [edited]);
  const opened = calls.filter((c) => c.name === 'open_link').map((c) => c.args.url);
  assert.deepEqual(opened, ['https://x.com/compose/post']);
  assert.ok(calls.some((c) => c.name === 'moment_update' && c.args.platform === 'x' && c.args.draft === edited));
  assert.deepEqual(pageProblems(page), []);
});

test('the same angle again sends nothing; another angle empties the drafts and drafts again', async () => {
  const { page } = tovik;
  const calls = recordCalls(page);
  await page.click('[data-mo-control="angle"][data-key="story"]');
  await page.waitForTimeout(200);
  assert.deepEqual(calls.filter((c) => c.name.startsWith('moment')), []);
  replies.draft = { status: 200, content: 'Lesson post' };
  await page.click('[data-mo-control="angle"][data-key="lesson"]');
  await page.waitForFunction(() => document.querySelector('textarea.mo-draft')?.value === 'Lesson post');
  assert.deepEqual(calls.filter((c) => c.name.startsWith('moment')).map((c) => [c.name, c.args]), [
    ['moment_update', { id: 'older', angle: 'lesson' }],
    ['moment_draft', { id: 'older', platform: 'x' }],
  ]);
  assert.equal(await page.getAttribute('[data-mo-control="angle"][data-key="lesson"]', 'aria-pressed'), 'true');
  const stored = (await tovik.host.invoke('moments')).items.find((m) => m.id === 'older');
  assert.deepEqual(stored.drafts, { x: 'Lesson post' });
  assert.match(drafts().at(-1).system, /Make it the lesson learned/);
});

test('a failed draft says so and is not asked for again until the user acts', async () => {
  const { page } = tovik;
  replies.draft = { status: 500, content: '' };
  const before = drafts().length;
  await page.click('[data-mo-control="angle"][data-key="win"]');
  await page.waitForFunction(() => document.querySelector('.mo-draft.waiting')?.textContent === "Velmo Seed didn't answer. Hit Rewrite to try again.");
  assert.equal(drafts().length, before + 1);
  await page.waitForTimeout(300);
  assert.equal(drafts().length, before + 1);
  assert.equal(await page.isDisabled('[data-mo="copy"]'), true);
  // Rewrite asks again.
  replies.draft = { status: 200, content: 'Win post' };
  await page.click('[data-mo="rewrite"]');
  await page.waitForFunction(() => document.querySelector('textarea.mo-draft')?.value === 'Win post');
  assert.equal(drafts().length, before + 2);
  assert.deepEqual(pageProblems(page), []);
});

test('"Not this" and "Posted it" show the next newest moment, then the empty card', async () => {
  const { page } = tovik;
  await page.click('[data-mo="dismiss"]');
  await page.waitForFunction(() => document.querySelector('.mo-title > div')?.textContent === 'Moment newer');
  assert.equal(await page.locator('.mo-picker').count(), 0);
  await page.click('[data-mo="posted"]');
  await page.waitForSelector('.mo-empty');
  assert.equal(await page.textContent('.mo-empty b'), 'Did something cool this week? Tovik will notice.');
  const stored = JSON.parse(fs.readFileSync(path.join(tovik.host.dataDir, 'moments.json'), 'utf8')).items;
  assert.equal(stored.find((m) => m.id === 'older').dismissed, true);
  assert.ok(stored.find((m) => m.id === 'newer').posted);
  assert.deepEqual(pageProblems(page), []);
});

test('"Look again" scans; a failure says so, a reply shows the new moment', async () => {
  const { page } = tovik;
  replies.scan = { status: 500, content: '' };
  await page.click('[data-mo="look"]');
  await page.waitForFunction(() => document.querySelector('.mo-empty .coral')?.textContent === "Velmo Seed didn't answer. Try again in a bit.");
  assert.equal(asked.at(-1).kind, 'scan');
  assert.match(asked.at(-1).user, /1\. \[\w{3} \u00B7 Slack\] We finally shipped the new beta today\.$/);

  replies.scan = { status: 200, content: 'MOMENT: Shipped the <new> beta\nWHY: Because & so\nKIND: Shipped\nFROM: 1' };
  replies.draft = { status: 200, content: 'Fresh post' };
  await page.click('[data-mo="look"]');
  await page.waitForFunction(() => document.querySelector('.mo-title > div')?.textContent === 'Shipped the <new> beta');
  assert.equal(await page.textContent('.mo-why'), 'Because & so');
  await page.waitForFunction(() => document.querySelector('textarea.mo-draft')?.value === 'Fresh post');
  assert.deepEqual(pageProblems(page), []);
});

test('"moments-changed" reloads the card; with findMoments off there is none', async () => {
  const { page } = tovik;
  writeMoments([moment('outside', { title: 'Written by another process', drafts: { linkedin: 'x', x: 'y' } })]);
  await tovik.host.emit('main', 'moments-changed', null);
  await page.waitForFunction(() => document.querySelector('.mo-title > div')?.textContent === 'Written by another process');
  await page.evaluate(async () => { await window.T.set({ findMoments: false }); await T.page('home').render(); });
  await page.waitForFunction(() => !document.querySelector('section.moments'));
  assert.deepEqual(pageProblems(page), []);
});
