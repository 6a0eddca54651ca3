// The embedded pages load in the browser under their content security policy, with the bridge first.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startTovik, pageProblems } from './ui_support.mjs';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

test('index.html carries its policy and main.js loads the status', async () => {
  const { page } = tovik;
  const csp = page.response.headers()['content-security-policy'];
  assert.ok(csp, 'no Content-Security-Policy header');
  assert.match(csp, /default-src 'self'/);
  assert.match(csp, /script-src 'self'/);
  await page.waitForFunction(() => window.T && window.T.status !== null);
  assert.equal(await page.evaluate(() => document.head.firstElementChild?.getAttribute('src')), '/__tovik/bridge.js');
  // Only the scripts not built yet may be missing; nothing else may fail.
  assert.deepEqual(pageProblems(page), []);
});

test('the chip and notice pages load with their policy and the bridge', async () => {
  for (const [pagePath, window] of [['/chip.html', 'chip'], ['/notice.html', 'notice']]) {
    const page = await tovik.openPage(pagePath, window);
    assert.equal(page.response.status(), 200, pagePath);
    assert.match(page.response.headers()['content-security-policy'] ?? '', /script-src 'self'/, pagePath);
    assert.equal(await page.evaluate(() => typeof window.__TOVIK__?.invoke), 'function', pagePath);
    assert.deepEqual(page.problems.filter((p) => /Content Security Policy/.test(p)), [], pagePath);
    await page.close();
  }
});

test('a path that is not in the asset table is not found', async () => {
  for (const pagePath of ['/nothing.html', '/INDEX.HTML', '/__tovik/nothing']) {
    const page = await tovik.openPage(pagePath);
    assert.equal(page.response.status(), 404, pagePath);
    await page.close();
  }
});
