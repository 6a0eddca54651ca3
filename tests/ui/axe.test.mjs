// axe-core over every page of the main window, fresh and lived-in, at both window sizes: no serious or
// critical violation. axe-core comes from setup.sh's deps folder (NODE_PATH, else the cache).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { startFakeAccountServer, startTovik } from './ui_support.mjs';
import { SIZES, fill, openAt, showPage } from './lived_in_fixture.mjs';

const require = createRequire(import.meta.url);
function axeSource() {
  let file;
  try {
    file = require.resolve('axe-core/axe.min.js');
  } catch {
    file = path.join(os.homedir(), '.cache/tovik-deps/axe-core-4.14.1/node_modules/axe-core/axe.min.js');
  }
  return fs.readFileSync(file, 'utf8');
}
const AXE = axeSource();

// The serious and critical violations on the page as it is now, one line each.
async function violations(page) {
  // Evaluated through the debugger, so the pages' content security policy does not apply to it.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 6).join(' | ')}`);
  });
  return found;
}

let lived;
let fresh;
let accounts;
before(async () => {
  accounts = await startFakeAccountServer();
  [lived, fresh] = await Promise.all([startTovik(), startTovik({ env: accounts.env })]);
  await fill(lived.host);
  await fresh.invokeFromNode('update_config', { patch: { tourSeen: false } });
});
after(async () => {
  await lived?.close();
  await fresh?.close();
  await accounts?.stop();
});

const PAGES = [['home'], ['insights', 'insights'], ['insights', 'zibs'], ['styles'], ['dictionary'], ['profile', 'basics'],
  ['profile', 'work'], ['settings', 'basic'], ['settings', 'advanced'], ['help']];

for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`axe: every page with weeks of use (${at})`, async () => {
    const page = await openAt(lived, size);
    const problems = [];
    for (const [go, tab] of PAGES) {
      await showPage(page, go, tab);
      for (const v of await violations(page)) problems.push(`${go}${tab ? `/${tab}` : ''}: ${v}`);
    }
    // The modal card and the getting-started card.
    await showPage(page, 'insights', 'zibs');
    await page.click('#hclear');
    await page.waitForSelector('.modal-card');
    await page.waitForTimeout(300);
    for (const v of await violations(page)) problems.push(`modal: ${v}`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal-root', { state: 'hidden' });
    await showPage(page, 'dictionary');
    await page.click('.gs-pill');
    await page.waitForSelector('.gs-card');
    for (const v of await violations(page)) problems.push(`checklist card: ${v}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`axe: a new user, first-run setup, the welcome card and sign-in (${at})`, async () => {
    await fresh.invokeFromNode('update_config', { patch: { onboarded: false } });
    const page = await openAt(fresh, size);
    const problems = [];
    await page.evaluate(() => window.tovikSetup.open());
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
      for (const v of await violations(page)) problems.push(`new ${go}: ${v}`);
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
