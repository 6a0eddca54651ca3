// axe-core over every page of the main window with weeks of use, at both window sizes, each page scrolled
// through: no serious or critical violation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startTovik } from './ui_support.mjs';
import { SIZES, fill, openAt, showPage } from './lived_in_fixture.mjs';
import { violations, violationsScrolled } from './axe_support.mjs';

let lived;
before(async () => {
  lived = await startTovik();
  await fill(lived.host);
});
after(async () => { await lived?.close(); });

const PAGES = [['home'], ['insights', 'insights'], ['insights', 'zibs'], ['styles'], ['dictionary'], ['profile', 'basics'],
  ['profile', 'work'], ['settings', 'basic'], ['settings', 'advanced'], ['help']];

for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`axe: every page with weeks of use (${at})`, async () => {
    const page = await openAt(lived, size);
    const problems = [];
    for (const [go, tab] of PAGES) {
      await showPage(page, go, tab);
      for (const v of await violationsScrolled(page)) problems.push(`${go}${tab ? `/${tab}` : ''}: ${v}`);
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
}
