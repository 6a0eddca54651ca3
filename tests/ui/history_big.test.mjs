// The pages with a long history (3,000 zibs over months): History draws only the rows in view, a search
// waits for the typing to pause, a zib arriving or a visit reads nothing again; Home never shows the new
// user's view while the history is on its way; "All time" groups its bars; History fits its page area
// and opens a zib in place when the window is narrow.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';
import { SIZES, box, fill, inView, openAt, showPage, zibs } from './lived_in_fixture.mjs';

const COUNT = 3000;
const DAYS = 172;

let big;
before(async () => {
  big = await startTovik();
  await fill(big.host, { count: 0 });
  await big.host.invoke('history_restore', { zibs: zibs(COUNT, DAYS) });
});
after(async () => { await big?.close(); });

// The page's invoke calls from now on, by command name.
function countCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/__tovik/invoke') && r.method() === 'POST') calls.push(r.postDataJSON().name);
  });
  return (name) => calls.filter((n) => n === name).length;
}

// Counts the history rows added to the page from now on (a list drawn whole adds thousands).
const watchRows = (page) => page.evaluate(() => {
  window.__rowsAdded = 0;
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        window.__rowsAdded += (n.matches('.hrow') ? 1 : 0) + n.querySelectorAll('.hrow').length;
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
});
const rowsAdded = (page) => page.evaluate(() => window.__rowsAdded);

const zibsIn = (page) => page.evaluate(() => T.history.now().length);

test('3,000 zibs: History opens with only the rows in view drawn, and scrolls through every one', async () => {
  const page = await openAt(big, SIZES[0]);
  await watchRows(page);
  await showPage(page, 'insights', 'zibs');
  const drawn = await page.locator('.hrow').count();
  assert.ok(drawn > 3 && drawn < 100, `${drawn} rows drawn`);
  assert.ok(await rowsAdded(page) < 100, `${await rowsAdded(page)} rows added`);
  assert.equal(await page.locator('.hcount').innerText(), '3,000 zibs');
  // Each row and day title has its one height.
  const heights = await page.locator('.hrow, .day:not(.lead)').evaluateAll((els) => [...new Set(els.map((e) => `${e.className.split(' ')[0]}:${e.getBoundingClientRect().height}`))]);
  assert.equal(heights.length, 2, heights.join(' '));
  // The list is as tall as all its rows: scrolled to the end it shows the oldest zib.
  const rowHeight = (await box(page, '.hrow')).height;
  const scroll = await page.locator('.hscroll').evaluate((el) => el.scrollHeight);
  assert.ok(scroll >= COUNT * rowHeight, `${scroll}px for ${COUNT} rows of ${rowHeight}px`);
  await page.locator('.hscroll').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  const oldest = zibs(COUNT, DAYS)[0].id;
  await page.waitForSelector(`.hrow[data-id="${oldest}"]`);
  assert.ok(await inView(page, `.hrow[data-id="${oldest}"]`));
  assert.ok(await page.locator('.hrow').count() < 100);
  // The day title over the rows stays at the top.
  const lead = await box(page, '.hscroll .day');
  assert.equal(Math.round(lead.y), Math.round((await box(page, '.hscroll')).y));

  // Down from a row past the rows drawn: the list follows the focus.
  await page.locator('.hscroll').evaluate((el) => { el.scrollTop = 0; });
  await page.waitForTimeout(100);
  await page.locator('.hrow').first().click();
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
  const want = zibs(COUNT, DAYS).reverse()[40].id;
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), want);
  assert.ok(await inView(page, `.hrow[data-id="${want}"]`));
  assert.equal(await page.locator('.hrow.on').getAttribute('data-id'), want);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('3,000 zibs: a search runs once the typing pauses and draws only the rows in view', async () => {
  const page = await openAt(big, SIZES[0], 'insights', 'zibs');
  await watchRows(page);
  await page.click('#hsearch');
  await page.keyboard.type('lisbon', { delay: 15 });
  await page.waitForFunction(() => /^[\d,]+ zibs?$/.test(document.querySelector('.hcount').textContent) &&
    document.querySelector('.hcount').textContent !== '3,000 zibs');
  await page.waitForTimeout(400);
  const found = zibs(COUNT, DAYS).filter((z) => ['text', 'raw', 'app', 'style'].some((k) => String(z[k]).toLowerCase().includes('lisbon'))).length;
  assert.equal(await page.locator('.hcount').innerText(), `${found.toLocaleString('en-US')} ${found === 1 ? 'zib' : 'zibs'}`);
  // One list drawn for the word, not one per letter, and only what is in view.
  const added = await rowsAdded(page);
  assert.ok(added < 100, `${added} rows added while typing`);
  for (const text of await page.locator('.hrow .htext').allInnerTexts()) assert.match(text, /Lisbon/);
  const field = await page.evaluate(() => ({ id: document.activeElement.id, value: document.activeElement.value }));
  assert.deepEqual(field, { id: 'hsearch', value: 'lisbon' });
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('3,000 zibs: a zib arriving, a visit or the window focus reads the history no more', async () => {
  const page = await openAt(big, SIZES[0]);
  const calls = countCalls(page);
  await page.reload();
  await page.waitForFunction(() => window.T && T.status !== null && document.querySelector('#home-cards > *'));
  await page.waitForTimeout(800);
  assert.equal(calls('history_all'), 1, 'one read when the window opens');
  for (const [go, tab] of [['insights', 'zibs'], ['insights', 'insights'], ['profile', 'basics'], ['home'], ['styles'], ['insights', 'zibs']]) {
    await showPage(page, go, tab);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  }
  await page.waitForTimeout(800);
  assert.equal(calls('history_all'), 1, 'visits and the focus read nothing');

  // A zib arrives while History is open: it shows at the top, from the status alone.
  await watchRows(page);
  // Newer than every zib of the fixture, whatever the hour.
  const fresh = { ...zibs(1, 1, 99)[0], id: 'arrived-big', app: 'Slack', raw: 'ship it', text: 'Ship it.',
    date: new Date().toISOString().replace(/\.\d+Z$/, 'Z') };
  await big.host.invoke('history_restore', { zibs: [fresh] });
  await big.host.emit('main', 'history-changed', null);
  await page.waitForSelector('.hrow[data-id="arrived-big"]');
  assert.equal(await zibsIn(page), COUNT + 1);
  assert.equal(await page.locator('.hrow').first().getAttribute('data-id'), 'arrived-big');
  assert.equal(calls('history_all'), 1, 'a new zib: no new read');
  assert.ok(await rowsAdded(page) < 100, `${await rowsAdded(page)} rows added`);

  // Deleting and undoing it changes the page's copy without reading it again.
  await page.click('.hrow[data-id="arrived-big"]');
  await page.click('#hdelete');
  await page.waitForSelector('#hundo');
  assert.equal(await zibsIn(page), COUNT);
  await page.click('#hundo');
  await page.waitForSelector('.hrow[data-id="arrived-big"]');
  assert.equal(await zibsIn(page), COUNT + 1);
  assert.equal(calls('history_all'), 1);
  await big.host.invoke('history_delete', { ids: ['arrived-big'] });
  // A change made elsewhere (the newest zibs no longer fit the copy): one read puts it right.
  await big.host.emit('main', 'history-changed', null);
  await page.waitForFunction((n) => T.history.now().length === n, COUNT);
  assert.equal(calls('history_all'), 2);
  assert.equal(await page.locator('.hrow[data-id="arrived-big"]').count(), 0);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('"All time" over months draws a bar per week, and per month past a year', async () => {
  const page = await openAt(big, SIZES[0], 'insights', 'insights');
  await page.click('[data-range="all"]');
  const weeks = await page.locator('.bar-col').count();
  assert.ok(weeks >= 24 && weeks <= 27, `${weeks} bars`);
  assert.equal(await page.locator('.chart .panel-title').innerText(), 'Words per week');
  assert.match(await page.locator('.bar-col').first().getAttribute('title'), /^Week of .+ · [\d,]+ words$/);
  const width = (await box(page, '.bar-col')).width;
  assert.ok(width >= 5, `bars ${width}px wide`);
  // Every word is in a bar.
  const words = zibs(COUNT, DAYS).reduce((n, z) => n + z.raw.split(/\s+/).filter(Boolean).length, 0);
  const counted = await page.locator('.bar-col').evaluateAll((els) => els.reduce((n, e) => n + Number(e.title.split(' · ')[1].replace(/\D/g, '')), 0));
  assert.equal(counted, words);
  await page.click('[data-range="14"]');
  assert.equal(await page.locator('.bar-col').count(), 14);
  assert.equal(await page.locator('.chart .panel-title').innerText(), 'Words per day');
  await page.close();

  const long = await startTovik();
  try {
    await fill(long.host, { count: 0 });
    await long.host.invoke('history_restore', { zibs: zibs(400, 500) });
    const p = await openAt(long, SIZES[0], 'insights', 'insights');
    await p.click('[data-range="all"]');
    const months = await p.locator('.bar-col').count();
    assert.ok(months >= 17 && months <= 18, `${months} bars`);
    assert.equal(await p.locator('.chart .panel-title').innerText(), 'Words per month');
    await p.close();
  } finally {
    await long.close();
  }
});

test('a returning user never sees the new user\'s Home while the history is on its way', async () => {
  const page = await big.openPage('/index.html');
  await page.setViewportSize({ width: 1040, height: 700 });
  // Every history read answers late.
  await page.route('**/__tovik/invoke', async (route) => {
    if (route.request().postDataJSON().name === 'history_all') await new Promise((r) => setTimeout(r, 1500));
    await route.continue();
  });
  await page.reload();
  const seen = new Set();
  const started = Date.now();
  let greeted = false;
  while (Date.now() - started < 8000 && !greeted) {
    const now = await page.evaluate(() => ({
      title: document.getElementById('home-title').textContent,
      body: document.getElementById('home').innerText,
    }));
    for (const text of ['Welcome to Tovik', 'Try your first zib', 'Make Tovik yours']) if (now.body.includes(text) || now.title.includes(text)) seen.add(text);
    greeted = /^Good (morning|afternoon|evening), Ada$/.test(now.title);
    await page.waitForTimeout(20);
  }
  assert.deepEqual([...seen], []);
  assert.ok(greeted, 'the greeting came once the history did');
  await page.waitForSelector('.words-card');
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('History fits the page area beside the getting-started pill', async () => {
  await big.host.invoke('update_config', { patch: { checklistHidden: false, checklistFinished: false } });
  try {
    const page = await openAt(big, SIZES[0], 'insights', 'zibs');
    await page.waitForSelector('.gs-pill');
    await page.locator('.hrow').nth(2).click();
    // Nothing of History is under the pill's strip, and the pane's buttons are in view without scrolling.
    assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 0);
    assert.ok(await inView(page, '#hdelete'), 'Delete is in view');
    assert.ok(await inView(page, '#hcopy'), 'Copy is in view');
    const main = await box(page, 'main');
    const list = await box(page, '.hlist');
    assert.ok(list.bottom <= main.bottom + 0.5, `the list ends at ${list.bottom}, the page area at ${main.bottom}`);
    await page.close();
  } finally {
    await big.host.invoke('update_config', { patch: { checklistHidden: true } });
  }
});

test('narrow window: a row opens its zib in place, and Back returns to the row', async () => {
  const page = await openAt(big, SIZES[1], 'insights', 'zibs');
  // One column: the list takes the width, the pane waits for a zib to be picked.
  assert.equal(await page.locator('.hdetail').isVisible(), false);
  // The page scrolled to the list, the list scrolled a way down.
  await page.locator('.hlist').evaluate((el) => el.scrollIntoView({ block: 'end' }));
  await page.locator('.hscroll').evaluate((el) => { el.scrollTop = 5000; });
  await page.waitForTimeout(100);
  const before = await page.evaluate(() => document.querySelector('main').scrollTop);
  const row = page.locator('.hrow').nth(3);
  const id = await row.getAttribute('data-id');
  await row.click({ position: { x: 150, y: 12 } });
  assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), before, 'the page did not scroll');
  assert.ok(await inView(page, '.hdetail .hd-title'), 'the zib shows where the list was');
  const pane = await box(page, '.hdetail');
  const list = await box(page, '.hlist');
  assert.deepEqual([Math.round(pane.x), Math.round(pane.y), Math.round(pane.width)], [Math.round(list.x), Math.round(list.y), Math.round(list.width)]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hback');
  // Back (or Esc) gives the list back, at the same place, with the row focused.
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.hdetail').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), id);
  assert.ok(await inView(page, `.hrow[data-id="${id}"]`));
  await page.keyboard.press('Enter');
  assert.ok(await page.locator('.hdetail').isVisible());
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.hdetail').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), id);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});
