// The main window's pages with a long history, in headless Chromium through tovik-ui-host: how long each
// interaction with the history takes with COUNT zibs (default 3,000), over RUNS repeats (default 5).
// For each interaction it prints the median and the worst of two figures, in milliseconds:
//   answer   from the interaction to the frame after the page has drawn its answer; for a search
//            keystroke, less the page's designed pause before it searches (PAUSE_MS, 150; 0 for a page
//            that searches at every keystroke);
//   blocked  the longest single task the page ran meanwhile (the time it could not answer the user);
// and the history reads (`history_all`) each interaction made. Also prints the load average.
// Not a test; run by hand after a build:
//   node bench/history_pages_bench.mjs [COUNT] [RUNS]
// TOVIK_UI_HOST names another host binary (one built from other pages, to compare).
import os from 'node:os';

import { startTovik } from '../tests/ui/ui_support.mjs';
import { fill } from '../tests/ui/lived_in_fixture.mjs';

const COUNT = Number(process.argv[2] || 3000);
const RUNS = Number(process.argv[3] || 5);
const PAUSE_MS = Number(process.env.PAUSE_MS ?? 150);

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Installs the page's probes: the longest task since the last reset (a probe task every frame measures
// the gaps between frames, which a long task stretches), and history reads.
async function probe(page) {
  await page.evaluate(() => {
    window.__bench = { longest: 0, last: performance.now(), reads: 0 };
    const tick = () => {
      const now = performance.now();
      window.__bench.longest = Math.max(window.__bench.longest, now - window.__bench.last);
      window.__bench.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  page.on('request', (r) => {
    if (r.url().endsWith('/__tovik/invoke') && r.method() === 'POST' && r.postDataJSON().name === 'history_all') page.reads += 1;
  });
  page.reads = 0;
}
const reset = (page) => page.evaluate(() => { window.__bench.longest = 0; window.__bench.last = performance.now(); });
const longest = (page) => page.evaluate(() => window.__bench.longest);
// Resolves in the page once `cond` holds, at the frame after: the time it held, by the page's clock.
const until = (page, cond, arg) => page.evaluate(async ([src, a]) => {
  const f = new Function('a', `return (${src})(a);`);
  for (;;) {
    if (f(a)) { await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return performance.now(); }
    await new Promise((r) => requestAnimationFrame(r));
  }
}, [cond.toString(), arg]);
const now = (page) => page.evaluate(() => performance.now());

const figures = {};
function note(name, answer, blocked, reads) {
  (figures[name] ||= { answer: [], blocked: [], reads: [] });
  figures[name].answer.push(answer);
  figures[name].blocked.push(blocked);
  figures[name].reads.push(reads);
}

const tovik = await startTovik();
try {
  await fill(tovik.host, { count: COUNT });
  await tovik.host.invoke('update_config', { patch: { checklistHidden: true } });
  // How many zibs each search finds.
  const all = await tovik.host.invoke('history_all');
  const found = Object.fromEntries(['g', 'gi'].map((q) => [q, all.filter((z) => ['text', 'raw', 'app', 'style']
    .some((k) => String(z[k] || '').toLowerCase().includes(q))).length]));
  for (let run = 0; run < RUNS; run++) {
    const page = await tovik.openPage('/index.html');
    await page.setViewportSize({ width: 1040, height: 700 });
    await page.waitForFunction(() => window.T && T.status !== null && document.querySelector('#home-cards > *'));
    await page.waitForTimeout(800);
    await probe(page);

    // Open History.
    await reset(page);
    let t0 = await now(page);
    await page.evaluate(() => T.go('insights', 'zibs'));
    let t1 = await until(page, () => !!document.querySelector('.hrow'));
    note('open History', t1 - t0, await longest(page), page.reads);

    // A search keystroke: the first letter of a word, then a second (each finds a different count).
    for (const text of ['g', 'gi']) {
      page.reads = 0;
      await reset(page);
      t0 = await now(page);
      await page.evaluate((v) => {
        const f = document.getElementById('hsearch');
        f.value = v;
        f.dispatchEvent(new Event('input', { bubbles: true }));
      }, text);
      const want = found[text];
      t1 = await until(page, (n) => /^([\d,.\s]+) zibs?$/.test(document.querySelector('.hcount')?.textContent || '') &&
        Number(document.querySelector('.hcount').textContent.replace(/\D/g, '')) === n, want);
      note(`search keystroke (${text})`, t1 - t0 - PAUSE_MS, await longest(page), page.reads);
    }
    await page.evaluate(() => {
      const f = document.getElementById('hsearch');
      f.value = '';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForTimeout(PAUSE_MS + 500);

    // A zib arrives while History is open.
    const id = `bench-${run}-${Date.now()}`;
    await tovik.host.invoke('history_restore', { zibs: [{ id, date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), app: 'Slack',
      bundleID: 'slack', style: 'Chat', raw: 'a new one', text: 'A new one.', mic: '', tidiedBy: 'Basic cleanup', seconds: 2 }] });
    page.reads = 0;
    await reset(page);
    t0 = await now(page);
    await tovik.host.emit('main', 'history-changed', null);
    t1 = await until(page, (z) => !!document.querySelector(`.hrow[data-id="${z}"]`), id);
    note('a zib arrives (History open)', t1 - t0, await longest(page), page.reads);
    // Taken out again, as another program would: the page reads the history anew (not measured).
    await tovik.host.invoke('history_delete', { ids: [id] });
    await tovik.host.emit('main', 'history-changed', null);
    await page.waitForFunction((z) => !document.querySelector(`.hrow[data-id="${z}"]`), id);
    await page.waitForTimeout(500);

    // Visits: Home, Insights, Profile; the window getting the focus back.
    for (const [name, go, tab, drawn] of [['visit Home', 'home', null, '#home-cards > *'], ['visit Insights', 'insights', 'insights', '.ins-head'],
      ['visit Profile', 'profile', 'basics', '#profile-body > *']]) {
      await page.evaluate(() => T.go('dictionary'));
      await page.waitForTimeout(300);
      page.reads = 0;
      await reset(page);
      t0 = await now(page);
      await page.evaluate(([g, t]) => T.go(g, t), [go, tab]);
      t1 = await until(page, (sel) => !!document.querySelector(sel) && document.querySelector(sel).offsetParent !== null, drawn);
      await page.waitForTimeout(500);
      note(name, t1 - t0, await longest(page), page.reads);
    }
    page.reads = 0;
    await reset(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForTimeout(1000);
    note('window focus (Profile open)', NaN, await longest(page), page.reads);
    await page.close();
  }
} finally {
  await tovik.close();
}

const load = os.loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`# ${COUNT} zibs, ${RUNS} runs, load average ${load}`);
console.log(`${'interaction'.padEnd(32)} ${'answer med/max'.padStart(16)} ${'blocked med/max'.padStart(16)} ${'reads'.padStart(6)}`);
for (const [name, f] of Object.entries(figures)) {
  const a = f.answer.every(Number.isNaN) ? '-' : `${median(f.answer).toFixed(0)}/${Math.max(...f.answer).toFixed(0)}`;
  const b = `${median(f.blocked).toFixed(0)}/${Math.max(...f.blocked).toFixed(0)}`;
  console.log(`${name.padEnd(32)} ${a.padStart(16)} ${b.padStart(16)} ${String(median(f.reads)).padStart(6)}`);
}
