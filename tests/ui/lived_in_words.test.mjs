// The pages' words with weeks of use on Linux: a house rule for an app Tovik has never seen is offered
// the names it has seen, and the pages name the user's machine in the platform's words.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';
import { APPS, SIZES, fill, openAt, showPage } from './lived_in_fixture.mjs';

let lived;
before(async () => {
  lived = await startTovik();
  await fill(lived.host);
});
after(async () => { await lived?.close(); });

test('a house rule for an app Tovik has not seen offers the names it has seen', async () => {
  const page = await openAt(lived, SIZES[0], 'styles');
  // Every app of the history is offered, before the common ones.
  const offered = await page.locator('#known-apps option').evaluateAll((els) => els.map((e) => e.value));
  const seen = [...new Set(APPS.map(([, bundleID]) => bundleID))];
  assert.deepEqual([...offered.slice(0, seen.length)].sort(), [...seen].sort());
  // The stored rules name seen apps: nothing under them.
  assert.equal(await page.locator('.pair-hint').count(), 0);

  await page.click('#add-rule');
  await page.keyboard.type('firefox');
  const hint = page.locator('.pair-hint');
  await hint.waitFor();
  assert.match(await hint.innerText(), /^Tovik hasn’t seen an app called “firefox”\. Did you mean/);
  assert.deepEqual(await hint.locator('[data-seen]').allInnerTexts(), ['firefox-esr']);
  await hint.locator('[data-seen="firefox-esr"]').click();
  assert.equal(await page.locator('.pair-app').last().inputValue(), 'firefox-esr');
  assert.equal(await page.locator('.pair-hint').count(), 0);
  await page.locator('.pair-rule').last().fill('Keep it short.');
  await page.locator('.pair-rule').last().press('Tab');
  let stored;
  for (let i = 0; i < 100 && stored !== 'Keep it short.'; i++) {
    stored = (await lived.config()).appOverrides['firefox-esr'];
    if (stored !== 'Keep it short.') await page.waitForTimeout(50);
  }
  assert.equal(stored, 'Keep it short.');

  // A name like none of them: the most used ones are offered.
  await page.click('#add-rule');
  await page.keyboard.type('signal');
  await hint.waitFor();
  assert.match(await page.locator('.pair-hint').innerText(), /^Tovik hasn’t seen an app called “signal”\. Apps it has seen:/);
  assert.equal(await page.locator('.pair-hint [data-seen]').count(), 3);
  // Typed to a seen name, the line goes.
  await page.locator('.pair-app').last().fill('slack');
  assert.equal(await page.locator('.pair-hint').count(), 0);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('on Linux the pages say "this computer", never "PC"', async () => {
  const page = await openAt(lived, SIZES[0]);
  const pages = [['home'], ['insights', 'insights'], ['insights', 'zibs'], ['styles'], ['dictionary'], ['profile', 'basics'],
    ['profile', 'work'], ['settings', 'basic'], ['settings', 'advanced'], ['help']];
  const found = [];
  for (const [go, tab] of pages) {
    await showPage(page, go, tab);
    const text = await page.locator('main').innerText();
    for (const m of text.match(/[^.\n]*\bPCs?\b[^.\n]*/g) || []) found.push(`${go}${tab ? `/${tab}` : ''}: ${m.trim()}`);
  }
  assert.deepEqual(found, []);
  await showPage(page, 'insights', 'insights');
  assert.equal(await page.locator('#insights .page-header p').innerText(), 'How you talk and how much Tovik saves you. Counted on this computer only.');
  await showPage(page, 'settings', 'basic');
  assert.match(await page.locator('.privacy-box b').innerText(), /^Your voice never leaves this computer\.$/);
  await showPage(page, 'profile', 'basics');
  assert.match(await page.locator('main').innerText(), /On this computer, in your local data folder\./);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});
