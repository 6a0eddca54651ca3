// axe-core for the page tests: its source from setup.sh's deps folder (NODE_PATH, else the cache), and
// the serious and critical violations on a page.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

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
export async function violations(page) {
  // Evaluated through the debugger, so the pages' content security policy does not apply to it.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 6).join(' | ')}`);
  });
}

// The serious and critical violations over the whole page, not only its first screen (axe judges the
// contrast of what is on screen only): run at each screenful of the page area, and at the top and the
// foot of each list that scrolls inside it. Each violation once; the page is scrolled back to its top.
export async function violationsScrolled(page) {
  const found = new Set();
  const scrollers = await page.evaluate(() => {
    const all = [document.querySelector('main'), ...document.querySelectorAll('main *')].filter((el) => {
      if (!el || el.getClientRects().length === 0) return false;
      const s = getComputedStyle(el);
      return /(auto|scroll)/.test(s.overflowY) && el.scrollHeight > el.clientHeight + 1;
    });
    all.forEach((el, i) => { el.dataset.axeScroller = String(i); });
    return all.map((el, i) => {
      const end = el.scrollHeight - el.clientHeight;
      const stops = el.tagName === 'MAIN'
        ? Array.from({ length: Math.ceil(end / el.clientHeight) + 1 }, (_, k) => Math.min(end, k * el.clientHeight))
        : [0, end];
      return { i, stops, main: el.tagName === 'MAIN' };
    });
  });
  const scrollTo = (i, top) => page.evaluate(([n, t]) => {
    document.querySelector(`[data-axe-scroller="${n}"]`).scrollTop = t;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, [i, top]);
  for (const s of scrollers) {
    for (const top of s.stops) {
      // An inner list is checked with the page area scrolled to show it.
      if (!s.main) await page.evaluate((n) => document.querySelector(`[data-axe-scroller="${n}"]`).scrollIntoView({ block: 'nearest' }), s.i);
      await scrollTo(s.i, top);
      for (const v of await violations(page)) found.add(v);
    }
    await scrollTo(s.i, 0);
  }
  if (!scrollers.length) for (const v of await violations(page)) found.add(v);
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('[data-axe-scroller]')) { el.scrollTop = 0; delete el.dataset.axeScroller; }
  });
  return [...found];
}
