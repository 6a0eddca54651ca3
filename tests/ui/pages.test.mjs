// The embedded pages load in the browser under their content security policy, with the bridge first.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';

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
  // Only the scripts of pages not built yet may be missing; nothing else may fail.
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

test('the page scripts after main.js may load in any order', async () => {
  const page = await tovik.openPage('/index.html');
  await page.waitForFunction(() => window.T && window.T.status !== null);
  // The same index.html with the page scripts after main.js in the reverse order.
  await page.route('**/index.html', async (route) => {
    const response = await route.fetch();
    const html = await response.text();
    const scripts = html.match(/^ *<script src="[\w-]+\.js"><\/script>\n/gm).filter((s) => !s.includes('"main.js"'));
    const reversed = html.replace(scripts.join(''), [...scripts].reverse().join(''));
    assert.ok(scripts.length > 10 && reversed !== html);
    await route.fulfill({ response, body: reversed });
  });
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null);
  for (const name of ['home', 'insights', 'styles', 'dictionary', 'profile', 'settings', 'help']) {
    await page.evaluate((p) => T.go(p), name);
  }
  // A panel another script adds to Settings is there (the Updates panel, once the update state came).
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForFunction(() => { T.page('settings').render(); return !!document.querySelector('#settings-body #updates-panel'); });
  await page.evaluate(() => T.go('home'));
  await page.waitForFunction(() => document.getElementById('home-cards').childElementCount > 0);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});
