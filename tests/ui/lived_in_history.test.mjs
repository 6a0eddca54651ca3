// Insights › History with weeks of zibs: a list that scrolls inside the window, its look, keyboard use
// and what survives a zib arriving, at both window sizes; and Home and History with 3,000 zibs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';
import { SIZES, box, fill, inView, openAt, rgb, styleOf, token, zibs } from './lived_in_fixture.mjs';

let tovik;
before(async () => {
  tovik = await startTovik();
  await fill(tovik.host);
});
after(async () => { await tovik?.close(); });

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? { id: el.id, cls: el.className, row: el.closest('.hrow')?.dataset.id || null } : null;
});

// The page's invoke calls from now on, by command name.
function countCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/__tovik/invoke') && r.method() === 'POST') calls.push(r.postDataJSON().name);
  });
  return (name) => calls.filter((n) => n === name).length;
}

for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`History is a list as tall as the window less 290px, with its look (${at})`, async () => {
    const page = await openAt(tovik, size, 'insights', 'zibs');
    const list = await box(page, '.hlist');
    // The getting-started pill (the checklist isn't done) takes 92px more of the page area.
    const pill = await page.evaluate(() => document.body.classList.contains('gs-pill-on'));
    assert.equal(Math.round(list.height), pill ? Math.max(280, size[1] - 290 - 92) : Math.max(380, size[1] - 290));
    // Beside the list the pane is as tall; under it (too narrow for both) it takes its own height.
    const pane = await box(page, '.hdetail');
    if (pane.x > list.x) assert.equal(Math.round(pane.height), Math.round(list.height));
    const del = await box(page, '.hdetail #hdelete');
    assert.ok(del.bottom <= pane.bottom && del.bottom >= pane.bottom - 80, "the pane's buttons stand at its foot");
    // The page itself stays about a window tall: the rows scroll inside the list.
    const page_ = await page.evaluate(() => document.querySelector('main').scrollHeight);
    assert.ok(page_ < size[1] * 2.5, `the page is ${page_}px tall`);
    const rowHeight = (await box(page, '.hrow')).height;
    const scroll = await page.locator('.hscroll').evaluate((el) => el.scrollHeight);
    assert.ok(scroll > 300 * rowHeight, `the list scrolls through ${scroll}px`);

    const ink = rgb(await token(page, '--ink'));
    const bar = await styleOf(page, '.hbar', ['height', 'background-color']);
    assert.deepEqual(bar, { height: '52px', 'background-color': ink });
    assert.equal((await styleOf(page, '.hbar .hbtn', ['height'])).height, '34px');
    assert.equal((await styleOf(page, '.day', ['position'])).position, 'sticky');
    assert.equal((await styleOf(page, '.htime', ['width'])).width, '48px');
    assert.equal((await styleOf(page, '.said', ['background-color']))['background-color'], rgb(await token(page, '--tint')));
    const landed = await styleOf(page, '.landed', ['border-top-width', 'border-top-style', 'white-space']);
    assert.deepEqual(landed, { 'border-top-width': '1px', 'border-top-style': 'solid', 'white-space': 'pre-wrap' });
    assert.equal((await styleOf(page, '.hd-title', ['font-size', 'font-weight']))['font-size'], '19px');

    // A row far down: its detail shows in view, and "Deleted 1 zib · Undo" stays on screen.
    await page.locator('.hscroll').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const last = page.locator('.hrow').last();
    const id = await last.getAttribute('data-id');
    await last.click({ position: { x: 150, y: 12 } });
    assert.equal(await page.locator('.hrow.on').getAttribute('data-id'), id);
    assert.ok(await inView(page, '.hdetail .hd-title'), 'the detail is in view');
    // Beside the list the row stays in view too (under it, the pane is brought into view instead).
    if (pane.x > list.x) assert.ok(await inView(page, '.hrow.on'), 'the row is still in view');
    const deleted = Date.now();
    await page.click('#hdelete');
    await page.waitForSelector('.undo');
    await page.waitForTimeout(400);   // the toast has risen in

    assert.match(await page.locator('.undo').innerText(), /Deleted 1 zib/);
    assert.ok(await inView(page, '.undo'), 'the toast is in view');
    assert.equal((await focused(page)).id, 'hundo', 'focus goes to Undo after a delete');
    const undo = await styleOf(page, '.undo-btn', ['font-family', 'color']);
    assert.match(undo['font-family'], /mono/i);
    assert.equal(undo.color, rgb(await token(page, '--accent2')));
    // A redraw while the offer stands (a zib arrives) leaves the toast where it was. (Checked only while
    // its 5 s last: a loaded machine can take longer than that to get here.)
    await tovik.host.emit('main', 'history-changed', null);
    await page.waitForTimeout(600);
    if (Date.now() - deleted < 4500) assert.ok(await inView(page, '.undo'), 'the toast is still in view after a redraw');
    const undone = await page.evaluate(() => { const b = document.getElementById('hundo'); if (b) b.click(); return !!b; });
    if (undone) await page.waitForFunction((z) => !!document.querySelector(`.hrow[data-id="${z}"]`), id);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`History's list column is readable (${at})`, async () => {
    const page = await openAt(tovik, size, 'insights', 'zibs');
    const list = await box(page, '.hlist');
    assert.ok(list.width >= 360, `the list is ${list.width}px wide`);
    // A preview takes at most two lines, its app name one.
    const rows = await page.locator('.hrow').evaluateAll((els) => els.slice(0, 40).map((r) => {
      const text = r.querySelector('.htext');
      const lh = parseFloat(getComputedStyle(text).lineHeight) || 18;
      return { lines: Math.round(text.getBoundingClientRect().height / lh), app: r.querySelector('.hhead').getBoundingClientRect().height };
    }));
    for (const r of rows) {
      assert.ok(r.lines <= 2, `${r.lines} lines`);
      assert.ok(r.app <= 24, `app line ${r.app}px`);
    }
    await page.close();
  });

  test(`History by keyboard; the search keeps its focus when a zib arrives (${at})`, async () => {
    const page = await openAt(tovik, size, 'insights', 'zibs');
    await page.focus('#hsearch');
    await page.keyboard.press('Tab');   // the Select all box in the bar
    await page.keyboard.press('Tab');   // Clear all history
    await page.keyboard.press('Tab');   // the current row
    const first = await focused(page);
    assert.ok(first.row && /hrow/.test(first.cls), JSON.stringify(first));
    await page.keyboard.press('ArrowDown');
    const second = await focused(page);
    assert.notEqual(second.row, first.row);
    assert.match(second.cls, /hrow/);
    assert.equal(await page.locator('.hrow.on').getAttribute('data-id'), second.row, 'Down opens the next zib');
    // Space on the row's box ticks it and leaves the focus there.
    await page.keyboard.press('Tab');
    assert.match((await focused(page)).cls, /hcheck/);
    await page.keyboard.press('Space');
    const after = await focused(page);
    assert.match(after.cls, /hcheck/);
    assert.equal(after.row, second.row);
    assert.match(await page.locator('.hcount').innerText(), /1 selected/);
    await page.keyboard.press('Space');
    // Copy and delete from the row.
    await page.keyboard.press('Shift+Tab');
    assert.match((await focused(page)).cls, /hrow/);
    await page.keyboard.press('Control+c');
    assert.equal(await page.locator('#hcopy').innerText(), 'Copied ✓');
    await page.keyboard.press('Delete');
    await page.waitForSelector('.undo');
    assert.equal((await focused(page)).id, 'hundo');
    await page.keyboard.press('Enter');
    await page.waitForFunction((z) => !!document.querySelector(`.hrow[data-id="${z}"]`), second.row);

    // A zib arrives while the user types a search: the field keeps its focus, text and caret.
    await page.click('#hsearch');
    await page.keyboard.type('landlord');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const fresh = { ...zibs(1, 1, 99)[0], id: `arrived-${at}`, app: 'Slack', raw: 'call the landlord', text: 'Call the landlord.' };
    await tovik.host.invoke('history_restore', { zibs: [fresh] });
    await tovik.host.emit('main', 'history-changed', null);
    await page.waitForSelector(`.hrow[data-id="${fresh.id}"]`);
    const search = await page.evaluate(() => ({ id: document.activeElement.id, value: document.activeElement.value, caret: document.activeElement.selectionStart }));
    assert.deepEqual(search, { id: 'hsearch', value: 'landlord', caret: 6 });
    await tovik.host.invoke('history_delete', { ids: [fresh.id] });
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });
}

test('Clear all history: Esc gives the focus back, an empty history shows the button disabled', async () => {
  const page = await openAt(tovik, SIZES[0], 'insights', 'zibs');
  await page.focus('#hclear');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal-card');
  // A destructive card focuses its safe button.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-root', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hclear');
  // Empty: the button is disabled and looks it (dimmer than when it works).
  const on = await styleOf(page, '#hclear', ['color']);
  await page.fill('#hsearch', 'no such words anywhere');
  await page.waitForSelector('.hempty');   // the search runs once the typing pauses
  const searchEmpty = await styleOf(page, '#hclear', ['color']);
  assert.equal(searchEmpty.color, on.color, 'a search with no hits keeps the button');
  const empty = await startTovik();
  try {
    await empty.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, seenFeatures: ['insights', 'dictionary', 'profile', 'getting-started'] } });
    const blank = await openAt(empty, SIZES[0], 'insights', 'zibs');
    assert.equal(await blank.locator('#hclear').isDisabled(), true);
    const off = await styleOf(blank, '#hclear', ['color']);
    assert.notEqual(off.color, on.color);
    await blank.close();
  } finally {
    await empty.close();
  }
  await page.close();
});

test('3,000 zibs: Home asks for the history once, a row click redraws only the pane', async () => {
  const big = await startTovik();
  try {
    await fill(big.host, { count: 3000 });
    const page = await big.openPage('/index.html');
    // The first load's own reads end before counting starts: the page is counted from its reload on.
    await page.waitForSelector('section.moments');
    await page.waitForTimeout(800);
    const calls = countCalls(page);
    await page.reload();
    const started = Date.now();
    await page.waitForFunction(() => /^Good (morning|afternoon|evening), Ada$/.test(document.getElementById('home-title').textContent));
    const greeted = Date.now() - started;
    await page.waitForSelector('section.moments');
    await page.waitForTimeout(800);   // every section's answer is in
    assert.equal(calls('history_all'), 1, 'one history read for the first draw of Home');
    // A to-do or a moment changing redraws Home from the history it holds.
    await big.host.emit('main', 'todos-changed', null);
    await big.host.emit('main', 'moments-changed', null);
    await page.waitForTimeout(500);
    assert.equal(calls('history_all'), 1);
    await big.host.emit('main', 'history-changed', null);
    await page.waitForTimeout(1500);
    assert.equal(calls('history_all'), 1, 'the status brings the newest zibs: no more reads');

    await page.evaluate(() => T.go('insights', 'zibs'));
    await page.waitForSelector('.hrow');
    const before = calls('history_all');
    // Mark the list: a row click must not draw it anew.
    await page.evaluate(() => { document.querySelector('.hscroll').dataset.mark = '1'; });
    // The 2,500th row: the list scrolled down to it first (it draws only the rows in view).
    const id2500 = await page.evaluate(() => T.history.now()[T.history.now().length - 1 - 2500].id);
    await page.locator('.hscroll').evaluate((el, id) => {
      // No higher than the row can stand: 2,500 rows above it, and day titles.
      el.scrollTop = 2500 * el.querySelector('.hrow').offsetHeight - el.clientHeight;
      const step = () => {
        const row = el.querySelector(`.hrow[data-id="${id}"]`);
        if (row) { row.scrollIntoView({ block: 'center' }); return Promise.resolve(); }
        el.scrollTop += el.clientHeight;
        return new Promise((r) => requestAnimationFrame(r)).then(step);
      };
      return step();
    }, id2500);
    const row = page.locator(`.hrow[data-id="${id2500}"]`);
    // The click's own work, measured in the page (from the event to the pane drawn).
    const answered = await row.evaluate((el) => { const t = performance.now(); el.click(); return Math.round(performance.now() - t); });
    assert.equal(await page.locator('.hscroll[data-mark="1"]').count(), 1, 'the list was kept');
    assert.equal(await page.locator('.hrow.on').getAttribute('data-id'), await row.getAttribute('data-id'));
    assert.equal(calls('history_all'), before, 'a click reads nothing');
    // For the record only (the machine's load decides these): never asserted.
    console.log(`# 3000 zibs: greeting after ${greeted} ms, row click answered after ${answered} ms`);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  } finally {
    await big.close();
  }
});
