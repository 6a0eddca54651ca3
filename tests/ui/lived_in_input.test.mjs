// What the user types and where the focus is, on lived-in pages: text, caret and focus outlive every
// redraw, and every card and dialog is usable by keyboard, at both window sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';
import { SIZES, box, fill, openAt, showPage } from './lived_in_fixture.mjs';

let tovik;
before(async () => {
  tovik = await startTovik();
  await fill(tovik.host);
});
after(async () => { await tovik?.close(); });

const active = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { tag: el.tagName, id: el.id, cls: String(el.className), key: el.dataset?.key || null, text: el.textContent.trim().slice(0, 40),
    value: 'value' in el ? el.value : null, caret: 'selectionStart' in el ? el.selectionStart : null };
});

// Every redraw Home can get: the window's focus coming back and the events that redraw it.
async function everyRedraw(page) {
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForTimeout(250);
  for (const event of ['todos-changed', 'moments-changed', 'history-changed']) {
    await tovik.host.emit('main', event, null);
    await page.waitForTimeout(350);
  }
  await page.evaluate(() => T.page('home').render());
  await page.waitForTimeout(250);
}

for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`a moment's draft keeps what is typed into it through every redraw (${at})`, async () => {
    const page = await openAt(tovik, size, 'home');
    const draft = page.locator('textarea.mo-draft');
    await draft.waitFor();
    await draft.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Dictated line.');
    await page.keyboard.press('ArrowLeft');
    const before = await active(page);
    await everyRedraw(page);
    const after = await active(page);
    assert.equal(after.tag, 'TEXTAREA');
    assert.match(after.value, / Dictated line\.$/);
    assert.equal(after.caret, before.caret);
    // Its focus ring shows.
    const ring = await draft.evaluate((el) => { const s = getComputedStyle(el); return [s.outlineStyle, parseFloat(s.outlineWidth)]; });
    assert.notEqual(ring[0], 'none');
    assert.ok(ring[1] >= 2);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`a house rule being written in Styles keeps its text and caret (${at})`, async () => {
    const page = await openAt(tovik, size, 'styles');
    await page.click('#add-rule');
    await page.keyboard.type('Obsid');
    await page.keyboard.press('ArrowLeft');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await tovik.host.emit('main', 'history-changed', null);
    await page.waitForTimeout(500);
    const now = await active(page);
    assert.deepEqual([now.cls, now.value, now.caret], ['pair-app', 'Obsid', 4]);
    // On to the rule field (the row still half written): it stays through a refresh; filled in, it is
    // saved under the Linux name.
    await page.keyboard.press('End');
    await page.keyboard.type('ian');
    await page.keyboard.press('Tab');
    await page.evaluate(() => T.refreshQuietly());
    await page.waitForTimeout(400);
    assert.equal(await page.locator('.pair-app').last().inputValue(), 'Obsidian');
    assert.equal((await active(page)).cls, 'pair-rule');
    await page.locator('.pair-rule').last().fill('Headings in sentence case.');
    await page.locator('.pair-rule').last().press('Tab');
    let rules = {};
    for (let i = 0; i < 100 && !rules.obsidian; i++) {
      rules = (await tovik.config()).appOverrides;
      await page.waitForTimeout(50);
    }
    assert.equal(rules.obsidian, 'Headings in sentence case.');
    assert.ok(Object.keys(rules).every((k) => !k.endsWith('.exe')), Object.keys(rules).join(' '));
    // Put the fixture back for the next size.
    await tovik.host.invoke('update_config', { patch: { appOverrides: { 'slack.exe': 'Always lowercase.', thunderbird: 'Sign off with just my first name.' } } });
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`dialogs and cards by keyboard (${at})`, async () => {
    const page = await openAt(tovik, size, 'profile', 'basics');
    // A destructive card focuses its safe button; Esc gives the focus back to what opened it.
    await page.locator('[data-action="reset"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal-card');
    assert.equal((await active(page)).text, 'Cancel');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal-root', { state: 'hidden' });
    assert.equal((await active(page)).key, null);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'reset');

    // The getting-started card: Esc closes it (focus on the pill), so does another page, and so does the
    // focus going into the page: it never covers a field being used.
    await showPage(page, 'dictionary');
    const pill = page.locator('.gs-pill');
    await pill.waitFor();
    await pill.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.gs-card');
    assert.ok(await page.evaluate(() => document.querySelector('.gs-pill-wrap').contains(document.activeElement)));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.gs-card', { state: 'detached' });
    assert.match((await active(page)).cls, /gs-pill/);
    await pill.click();
    await page.waitForSelector('.gs-card');
    await page.locator('#dictionary-body input.field').first().focus();
    await page.waitForSelector('.gs-card', { state: 'detached' });
    await pill.click();
    await page.waitForSelector('.gs-card');
    await page.evaluate(() => T.go('styles'));
    await page.waitForSelector('.gs-card', { state: 'detached' });
    // The pill itself leaves the fields above it uncovered.
    const pillBox = await box(page, '.gs-pill');
    const fields = await page.locator('#styles input, #styles select').evaluateAll((els) => els.map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0));
    await page.locator('main').evaluate((m) => { m.scrollTop = m.scrollHeight; });
    for (const r of await page.locator('#styles input, #styles select, #styles button').evaluateAll((els) => els.map((e) => e.getBoundingClientRect()).filter((q) => q.height > 0 && q.bottom > 0 && q.top < innerHeight))) {
      const overlap = !(r.right <= pillBox.x || r.left >= pillBox.right || r.bottom <= pillBox.y || r.top >= pillBox.bottom);
      assert.ok(!overlap, 'the pill covers a control');
    }
    assert.ok(fields.length > 0);

    // A to-do's quote opens by keyboard.
    await showPage(page, 'home');
    const title = page.locator('.trow .ttitle').first();
    await title.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.trow .quote');
    assert.equal(await page.locator('.trow .ttitle').first().getAttribute('aria-expanded'), 'true');
    assert.match((await active(page)).cls, /ttitle/, 'the title keeps the focus through the redraw');
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });
}

test('the welcome card gives the focus back when it closes with Esc', async () => {
  await tovik.host.invoke('update_config', { patch: { tourSeen: false } });
  try {
    const page = await openAt(tovik, SIZES[1]);
    await page.waitForSelector('.gs-welcome');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.gs), 'start');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.gs-welcome', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.matches('.side .nav.on')), true);
    await page.close();
  } finally {
    await tovik.host.invoke('update_config', { patch: { tourSeen: true } });
  }
});

test('the practice box keeps its focus and text through a redraw', async () => {
  const fresh = await startTovik();
  try {
    await fresh.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true } });
    for (const size of SIZES) {
      const page = await openAt(fresh, size, 'home');
      await page.click('#practice');
      await page.keyboard.type('okay this is');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForTimeout(300);
      await page.evaluate(() => T.page('home').render());
      await page.waitForTimeout(300);
      const now = await active(page);
      assert.deepEqual([now.id, now.value, now.caret], ['practice', 'okay this is', 12]);
      await page.close();
    }
  } finally {
    await fresh.close();
  }
});
