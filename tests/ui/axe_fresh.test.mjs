// axe-core over what a new user meets, at both window sizes: first-run setup, the welcome card, the
// fresh pages, sign-in and the licence dialog. No serious or critical violation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startFakeAccountServer, startTovik } from './ui_support.mjs';
import { SIZES, openAt, showPage } from './lived_in_fixture.mjs';
import { violations, violationsScrolled } from './axe_support.mjs';

let fresh;
let accounts;
before(async () => {
  accounts = await startFakeAccountServer();
  fresh = await startTovik({ env: accounts.env });
  await fresh.invokeFromNode('update_config', { patch: { tourSeen: false } });
});
after(async () => {
  await fresh?.close();
  await accounts?.stop();
});

for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`axe: a new user, first-run setup, the welcome card and sign-in (${at})`, async () => {
    await fresh.invokeFromNode('update_config', { patch: { onboarded: false } });
    const page = await openAt(fresh, size);
    const problems = [];
    await page.evaluate(() => T.page('setup').open());
    await page.waitForSelector('#setup:not([hidden])');
    for (let step = 0; step <= 4; step++) {
      await page.evaluate((s) => {
        for (const p of document.querySelectorAll('.setup-pane')) p.hidden = Number(p.dataset.step) !== s;
      }, step);
      await page.waitForTimeout(350);
      for (const v of await violations(page)) problems.push(`setup step ${step}: ${v}`);
    }
    await fresh.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: false } });
    await page.reload();
    await page.waitForSelector('.gs-welcome, .login-card');
    await page.waitForTimeout(350);
    for (const v of await violations(page)) problems.push(`welcome or sign-in: ${v}`);
    await fresh.invokeFromNode('update_config', { patch: { tourSeen: true, accountPromptSeen: true } });
    await page.reload();
    await page.waitForFunction(() => window.T && window.T.status !== null);
    for (const [go, tab] of [['home'], ['profile', 'basics'], ['settings', 'basic'], ['settings', 'advanced'], ['help']]) {
      await showPage(page, go, tab);
      for (const v of await violationsScrolled(page)) problems.push(`new ${go}: ${v}`);
    }
    await showPage(page, 'profile', 'basics');
    await page.locator('#profile-signin [data-account="login"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.login-card');
    await page.waitForTimeout(350);
    for (const v of await violations(page)) problems.push(`sign-in: ${v}`);
    // Esc closes the card and gives the focus back to the button that opened it.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.login-card', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.account), 'login');
    // The licence dialog.
    await showPage(page, 'help');
    await page.locator('[data-license]').first().click();
    await page.waitForSelector('dialog.license[open]');
    await page.waitForTimeout(350);
    for (const v of await violations(page)) problems.push(`licence: ${v}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
