// The main window by keyboard and for screen readers, with weeks of use: the sign-in card keeps the
// focus, "Show the checklist" takes the focus into the card, rows shown as off are out of reach, the
// page tabs follow the tab pattern and the sidebar marks the current page; and the notice's key hints
// are legible.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startFakeAccountServer, startTovik } from './ui_support.mjs';
import { SIZES, fill, openAt, showPage } from './lived_in_fixture.mjs';
import { violations } from './axe_support.mjs';

let server;
let lived;
before(async () => {
  server = await startFakeAccountServer();
  lived = await startTovik({ env: server.env });
  await fill(lived.host);
});
after(async () => {
  await lived?.close();
  await server?.stop();
});

const active = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { tag: el.tagName, id: el.id, text: (el.textContent || '').trim().slice(0, 40), inCard: !!el.closest('.login-card'),
    inChecklist: !!el.closest('.gs-card'), off: !!el.closest('.prow.off') };
});

test('the sign-in card keeps the focus inside it until it closes', async () => {
  const page = await openAt(lived, SIZES[0], 'profile', 'basics');
  const opener = page.locator('.side .nav[data-page="profile"]');
  await opener.focus();
  await page.evaluate(() => T.page('account').openLogin());
  await page.waitForSelector('.login-card');
  for (const key of [...Array(14).fill('Tab'), ...Array(14).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    const now = await active(page);
    assert.ok(now.inCard, `${key} took the focus to ${JSON.stringify(now)}`);
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.login-card'));
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('Help › "Show the checklist" takes the focus into the checklist, and Tab stays there', async () => {
  await lived.host.invoke('update_config', { patch: { checklistHidden: true } });
  const page = await openAt(lived, SIZES[0], 'help');
  await page.focus('#show-checklist');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.gs-card');
  await page.waitForFunction(() => !T.config.checklistHidden);
  await page.waitForTimeout(300);   // the save has answered and the card is drawn again
  assert.ok((await active(page)).inChecklist, JSON.stringify(await active(page)));
  await page.keyboard.press('Tab');
  assert.equal(await page.locator('.gs-card').count(), 1, 'the card is still open');
  assert.ok((await active(page)).inChecklist, JSON.stringify(await active(page)));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gs-card'));
  assert.match((await active(page)).text, /Getting started/);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('rows shown as off can be neither reached nor switched', async () => {
  await lived.host.invoke('update_config', { patch: { useLLM: false, betaFeatures: false, checklistHidden: true } });
  try {
    const page = await openAt(lived, SIZES[0], 'settings', 'advanced');
    const off = await page.locator('.prow.off').count();
    assert.ok(off >= 3, `${off} rows off`);
    // Every control of a row shown as off is disabled.
    const reachable = await page.locator('.prow.off').evaluateAll((rows) => rows.flatMap((r) =>
      [...r.querySelectorAll('button, input, select, textarea, [tabindex]')].filter((el) => !el.disabled).map((el) => el.outerHTML.slice(0, 80))));
    assert.deepEqual(reachable, []);
    // Tab walks the page without landing in one.
    await page.focus('.side .nav[data-page="settings"]');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      assert.equal((await active(page)).off, false, `Tab ${i + 1} landed in a row shown as off`);
    }
    // Space on a beta switch (were it focused) changes nothing.
    const beta = page.locator('.prow.off [data-beta]').first();
    const before = await beta.isChecked();
    await beta.evaluate((el) => el.focus());
    await page.keyboard.press('Space');
    assert.equal(await beta.isChecked(), before);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  } finally {
    await lived.host.invoke('update_config', { patch: { useLLM: true, betaFeatures: true } });
  }
});

test('the page tabs follow the tab pattern and the sidebar marks the current page', async () => {
  const page = await openAt(lived, SIZES[0]);
  for (const [go, tabs] of [['insights', ['insights', 'zibs']], ['profile', ['basics', 'work']], ['settings', ['basic', 'advanced']]]) {
    await showPage(page, go, tabs[0]);
    const current = await page.locator('.side .nav[aria-current="page"]').evaluateAll((els) => els.map((e) => e.dataset.page));
    assert.deepEqual(current, [go]);
    const list = page.locator(`#${go} [role="tablist"]`);
    const state = () => list.locator('[role="tab"]').evaluateAll((els) => els.map((e) => {
      const panel = document.getElementById(e.getAttribute('aria-controls'));
      return { tab: e.dataset.tab, selected: e.getAttribute('aria-selected'), tabIndex: e.tabIndex,
        panel: panel ? panel.getAttribute('role') : null, labelled: panel ? panel.getAttribute('aria-labelledby') === e.id : null };
    }));
    assert.deepEqual(await state(), [
      { tab: tabs[0], selected: 'true', tabIndex: 0, panel: 'tabpanel', labelled: true },
      { tab: tabs[1], selected: 'false', tabIndex: -1, panel: 'tabpanel', labelled: false },
    ]);
    // Right goes to the next tab and shows it; Left (and Home) come back.
    await list.locator('[aria-selected="true"]').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tabs[1]);
    assert.deepEqual((await state()).map((t) => [t.selected, t.tabIndex, t.labelled]), [['false', -1, false], ['true', 0, true]]);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tabs[0]);
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tabs[1]);
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tabs[0]);
    assert.equal(await list.locator('[aria-selected="true"]').getAttribute('data-tab'), tabs[0]);
  }
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('the notice\'s key hints are legible (axe)', async () => {
  const page = await lived.openPage('/notice.html', 'notice');
  const payload = {
    id: 7, kind: 'asks', title: 'Couldn\u2019t paste', detail: 'It\u2019s on your clipboard.', icon: 'info', waits: true,
    guardClicks: false, from: 'top', width: 360, spoken: 'Couldn\u2019t paste.',
    buttons: [{ label: 'Open', key: '\u21B5', listTitle: null, choices: [] }, { label: 'Not now', key: 'esc', listTitle: null, choices: [] }],
  };
  // Sent again until the page has subscribed and drawn it.
  const deadline = Date.now() + 30000;
  while (!(await page.evaluate(() => document.querySelectorAll('#buttons .btn .key').length === 2))) {
    if (Date.now() > deadline) throw new Error('the notice page never drew the notice');
    await lived.host.emit('notice', 'notice', payload);
    await page.waitForTimeout(100);
  }
  await page.waitForTimeout(400);   // the buttons have faded in
  assert.deepEqual(await violations(page), []);
  await page.close();
});
