// The Insights and Styles pages, and Home for a returning user, in the browser against the real command
// layer of tovik-ui-host, with generated histories.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, shoot, startTovik } from './ui_support.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

let tovik;
before(async () => {
  tovik = await startTovik();
  // A user past first-run setup and the tour, so that no overlay covers the pages.
  await tovik.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, hotkey: 'rightAlt', lockKey: 'control',
    seenFeatures: ['insights', 'dictionary', 'profile', 'getting-started'] } });
});
after(async () => { await tovik?.close(); });

let serial = 0;
function zib(fields) {
  serial += 1;
  return { id: `z${serial}`, date: '2026-12-15T10:00:00Z', app: 'Notes', bundleID: 'notes', style: 'Chat',
    raw: 'hello world', text: 'Hello world.', mic: '', tidiedBy: 'Basic cleanup', seconds: 2, ...fields };
}

async function setHistory(zibs) {
  await tovik.invokeFromNode('history_clear');
  if (zibs.length) await tovik.invokeFromNode('history_restore', { zibs });
}

// A fresh main-window page in a time zone, its clock fixed at a UTC moment, on a page of the window.
async function open({ now = '2026-12-16T12:00:00Z', zone = 'Europe/Berlin', go = 'insights', tab } = {}) {
  const page = await tovik.openPage('/index.html');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: zone });
  await page.evaluate((t) => {
    const Real = Date;
    const fixed = Real.parse(t);
    window.Date = class extends Real {
      constructor(...a) { super(...(a.length ? a : [fixed])); }
      static now() { return fixed; }
    };
  }, now);
  await page.waitForFunction(() => window.T && window.T.status !== null);
  await page.setViewportSize({ width: 1040, height: 700 });
  if (go) {
    await page.evaluate(([p, t]) => T.go(p, t), [go, tab]);
    if (go === 'insights') await page.waitForSelector('#insights-body > div');
  }
  return page;
}


const texts = (page, sel) => page.locator(sel).allInnerTexts();

test('Insights overview: the numbers, the shares and the edge rules', async () => {
  // Ten zibs in six apps; timed seconds add up to 30 (not enough for a pace); one zib of 0.5 s is untimed.
  const apps = ['Slack', 'Mail', 'Slack', 'Code', 'Mail', 'Slack', 'Docs', 'Code', 'Notes', 'Term'];
  await setHistory(apps.map((app, i) => zib({
    app, date: `2026-12-${String(5 + i).padStart(2, '0')}T10:00:00Z`, seconds: i === 9 ? 0.5 : 30 / 9,
    raw: i === 0 ? 'um um um so like this' : 'one two three', text: i === 0 ? 'um so this' : 'One two three.',
  })));
  const page = await open();
  const stats = await page.evaluate(() => T.page('insights').stats());
  assert.equal(stats.zibs, 10);
  assert.equal(stats.words, 6 + 9 * 3);
  assert.equal(stats.wpm, null);
  assert.equal(stats.longest, 6);
  assert.equal(stats.averageWords, 3);
  assert.ok(Math.abs(stats.seconds - 30) < 1e-9);
  assert.ok(Math.abs(stats.saved - (33 * 1.5 - 30)) < 1e-9);
  assert.deepEqual(stats.fillers, [['um', 2], ['like', 1]]);
  assert.deepEqual(stats.apps.map((a) => [a.name, a.share]), [['Slack', 0.3], ['Mail', 0.2], ['Code', 0.2], ['Docs', 0.1], ['Other', 0.2]]);
  assert.equal(stats.streak, 0);  // the last zib was on the 14th, "today" is the 16th
  assert.deepEqual(await texts(page, '.kv b'), ['Not enough yet', 'Not enough yet', '3 words · 3 s', '6 words', '×2', '×1']);
  const defaultMic = await page.evaluate(() => T.word('defaultMic') || 'Windows default');
  assert.match(await page.locator('.share', { hasText: defaultMic }).innerText(), /100%/);
  assert.equal(await page.locator('.bar-col').count(), 14);
  await page.click('[data-range="all"]');
  assert.equal(await page.locator('.bar-col').count(), 12);  // the 5th to the 16th
  assert.equal(await page.locator('[data-range="all"]').getAttribute('aria-pressed'), 'true');
  await shoot(page, 'insights-overview');
  assert.deepEqual(pageProblems(page), []);
  await page.close();

  // One app in 300 zibs: "<1%", and its track is still 2 % wide; a paced history shows wpm.
  await setHistory(Array.from({ length: 300 }, (_, i) => zib({ app: i === 299 ? 'Rare' : 'Main', seconds: 10, raw: 'a b c d e f g h i j' })));
  const many = await open();
  const rare = many.locator('.share', { hasText: 'Rare' });
  assert.ok((await rare.innerText()).includes('<1%'));
  assert.equal(await rare.locator('.track span').evaluate((e) => e.style.width), '2%');
  assert.equal((await texts(many, '.kv b'))[0], '60 wpm');
  await many.close();

  // No zib: the headline and one card.
  await setHistory([]);
  const empty = await open();
  assert.ok((await empty.locator('#insights-body').innerText()).includes('Nothing yet. Your first zib starts the count. Stats stay on this computer.'));
  assert.equal(await empty.locator('.bar-col').count(), 0);
  await empty.close();
});

test('Insights: the streak counts calendar days across a daylight-saving change', async () => {
  const cases = [
    // zone, now (UTC), zib moments (UTC), streak
    ['America/New_York', '2026-03-09T15:00:00Z', ['2026-03-09T14:00:00Z', '2026-03-08T15:00:00Z', '2026-03-07T15:00:00Z'], 3],
    ['America/New_York', '2026-11-02T15:00:00Z', ['2026-11-01T15:00:00Z', '2026-10-31T15:00:00Z'], 2],
    ['Europe/Berlin', '2026-03-30T10:00:00Z', ['2026-03-30T08:00:00Z', '2026-03-29T10:00:00Z', '2026-03-28T10:00:00Z'], 3],
    ['Europe/Berlin', '2026-03-30T10:00:00Z', ['2026-03-28T10:00:00Z'], 0],
  ];
  for (const [zone, now, dates, streak] of cases) {
    await setHistory(dates.map((date) => zib({ date })));
    const page = await open({ now, zone });
    assert.equal(await page.evaluate(() => T.page('insights').stats().streak), streak, `${zone} ${now}`);
    await page.close();
  }
});

test('Insights history: search, filtered delete with undo, clear, copy and escaping', async () => {
  await setHistory([
    zib({ id: 'a', date: '2026-12-16T08:00:00Z', app: 'Mail', raw: 'alpha', text: 'Alpha report' }),
    zib({ id: 'b', date: '2026-12-16T09:00:00Z', app: 'Chat', raw: 'beta', text: 'Beta note' }),
    zib({ id: 'c', date: '2026-12-15T09:00:00Z', app: 'Mail', raw: 'gamma', text: '- one\n- two', style: 'Code + custom' }),
    zib({ id: 'd', date: '2026-12-14T09:00:00Z', app: HOSTILE, raw: HOSTILE, text: HOSTILE, mic: HOSTILE, style: HOSTILE, tidiedBy: HOSTILE }),
  ]);
  const page = await open({ tab: 'zibs' });
  assert.equal(await page.locator('.page-tab[data-tab="zibs"]').getAttribute('aria-selected'), 'true');
  assert.deepEqual(await page.locator('.day').allTextContents(), ['Today', 'Yesterday', await page.evaluate(() =>
    new Date(Date.parse('2026-12-14T09:00:00Z')).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' }))]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#insights-body img').count(), 0);
  assert.equal(await page.locator('.hrow[data-id="c"] .htext').innerText(), '• one • two');
  assert.equal(await page.locator('.hrow[data-id="c"] .mtag').innerText(), 'code');
  assert.equal(await page.locator('.hdetail .hd-title').innerText(), `Chat · ${await page.evaluate(() => {
    const d = new Date(Date.parse('2026-12-16T09:00:00Z'));
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  })}`);

  // Three checked rows, one of them hidden by the search: only the two shown go.
  for (const id of ['a', 'b', 'c']) await page.click(`.hcheck[data-id="${id}"]`);
  await page.fill('#hsearch', 'mail');
  // The search runs once the typing pauses.
  await page.waitForFunction(() => document.querySelectorAll('.hrow').length === 2);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hsearch');
  assert.deepEqual(await page.locator('.hrow').evaluateAll((rows) => rows.map((r) => r.dataset.id)), ['a', 'c']);
  await page.click('#hdelete-picked');
  await page.waitForSelector('.undo');
  assert.match(await page.locator('.undo').innerText(), /Deleted 2 zibs/);
  assert.deepEqual((await tovik.invokeFromNode('history_all')).map((z) => z.id), ['d', 'b']);
  await page.click('#hundo');
  await page.waitForFunction(() => !document.querySelector('.undo'));
  assert.deepEqual((await tovik.invokeFromNode('history_all')).map((z) => z.id), ['d', 'c', 'a', 'b']);

  // A delete whose undo is left alone: the toast goes after 5 s and the record stays gone.
  await page.fill('#hsearch', '   ');
  await page.waitForFunction(() => document.querySelectorAll('.hrow').length === 4);
  await page.click('.hrow[data-id="b"]');
  await page.click('#hdelete');
  await page.waitForSelector('.undo');
  await page.waitForFunction(() => !document.querySelector('.undo'), null, { timeout: 8000 });
  assert.deepEqual((await tovik.invokeFromNode('history_all')).map((z) => z.id), ['d', 'c', 'a']);
  // The focused zib went: the detail shows the newest shown one.
  assert.match(await page.locator('.hdetail .hd-title').innerText(), /^Mail/);

  await page.click('#hcopy');
  assert.equal(await page.locator('#hcopy').innerText(), 'Copied ✓');
  await shoot(page, 'insights-history');

  await page.click('#hclear');
  await page.click('.modal-buttons button:has-text("Clear history")');
  await page.waitForSelector('.hempty');
  assert.equal(await page.locator('.hempty').innerText(), `Nothing here yet. Hold ${await page.evaluate(() => T.talkKey)} and say something.`);
  assert.deepEqual(await tovik.invokeFromNode('history_all'), []);
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('Styles: cards, sign-off, tone and house rules save only what changed', async () => {
  await setHistory([zib({ bundleID: 'C:\\Apps\\Slack.EXE' }), zib({ bundleID: '' })]);
  await tovik.invokeFromNode('update_config', { patch: {
    emoji: { Chat: 'lots' }, signOff: '', tone: '', appOverrides: {}, styleNotes: { Chat: ['short'], 'AI prompt': ['x'] },
  } });
  const page = await open({ go: 'styles' });
  await page.waitForSelector('.st');
  assert.deepEqual(await texts(page, '.st-name'), ['Email', 'Chat', 'Code', 'Document', 'AI prompt', 'Social']);
  assert.equal(await page.locator('.tuned').count(), 1);
  assert.equal(await page.locator('select.emoji[data-style="Email"]').inputValue(), 'off');
  assert.equal(await page.locator('select.emoji[data-style="Chat"]').inputValue(), 'lots');
  assert.equal(await page.locator('select.emoji').count(), 4);
  assert.equal(await page.locator('#signOff').inputValue(), 'Best');
  assert.equal(await page.locator('#tone').inputValue(), 'balanced');
  const known = await page.locator('#known-apps option').evaluateAll((o) => o.map((e) => e.value));
  // The Linux build names apps by their process names, without ".exe".
  assert.equal(known[0], 'slack');
  assert.equal(known.filter((k) => k === 'slack').length, 1);

  // A change made elsewhere after the page drew is kept: the page saves only its own key.
  await tovik.invokeFromNode('update_config', { patch: { userName: 'Grace' } });
  await page.selectOption('#signOff', 'none');
  assert.equal(await tovik.storedSetting('signOff', 'none'), 'none');
  assert.equal((await tovik.config()).userName, 'Grace');
  await page.selectOption('#tone', 'formal');
  await page.selectOption('select.emoji[data-style="Email"]', 'few');
  assert.deepEqual(await tovik.storedSetting('emoji', { Chat: 'lots', Email: 'few' }), { Chat: 'lots', Email: 'few' });
  assert.equal((await tovik.config()).tone, 'formal');

  // House rules: rows without a rule or with only a separator are left out; a later row wins.
  const rules = [['Slack', 'Always lowercase.'], ['Zoom', ''], ['\\', 'Nope'], ['Slack.exe', 'Later wins'], ['slack', 'Latest wins']];
  for (const [app, rule] of rules) {
    await page.click('#add-rule');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'pair-app');
    await page.keyboard.type(app);
    await page.locator('.pair-rule').last().fill(rule);
    await page.locator('.pair-rule').last().dispatchEvent('change');
  }
  // The page shows a rule before its save has answered.
  assert.deepEqual(await tovik.storedSetting('appOverrides', { slack: 'Latest wins' }), { slack: 'Latest wins' });
  await page.locator('.pair-rule').first().fill(HOSTILE);
  await page.locator('.pair-rule').first().dispatchEvent('change');
  // A refresh draws no row anew while one is being written (focused); once left, the rows are the saved ones.
  await page.locator('.pair-rule').first().blur();
  await page.evaluate(() => T.refreshQuietly());
  await page.waitForFunction(() => document.querySelectorAll('.pair').length === 1);
  assert.equal(await page.locator('.pair-rule').inputValue(), 'Latest wins');
  await page.click('.pair .remove');
  await page.waitForFunction(() => Object.keys(T.config.appOverrides).length === 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await tovik.invokeFromNode('update_config', { patch: { appOverrides: { 'code.exe': HOSTILE } } });
  await page.evaluate(() => T.refreshQuietly());
  await page.waitForFunction(() => document.querySelectorAll('.pair').length === 1);
  assert.equal(await page.locator('.pair-rule').inputValue(), HOSTILE);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shoot(page, 'styles');
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});

test('Home for a returning user reads the real numbers', async () => {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, userName: 'Ada' } });
  await setHistory([
    zib({ date: '2026-12-16T08:00:00Z', raw: Array(4000).fill('word').join(' '), seconds: 1600 }),
    zib({ date: '2026-12-15T08:00:00Z', raw: Array(750).fill('um').join(' '), text: 'so', seconds: 300 }),
  ]);
  const page = await open({ go: 'home' });
  await page.evaluate(() => T.page('home').render());
  await page.waitForSelector('.words-card');
  assert.equal(await page.locator('.wc-num').innerText(), `${(4750).toLocaleString()} words`);
  assert.equal(await page.locator('.ladder-track span').evaluate((e) => e.style.width), '12.5%');
  // 4,750 words in 1,900 s (150 wpm): 7,125 s typing − 1,900 s = 1.5 h; two days in a row; 750 "um" taken out.
  assert.deepEqual(await texts(page, '.wc-facts b'), ['1.5 h', '2 days', (750).toLocaleString()]);
  await shoot(page, 'home-returning-real');
  assert.deepEqual(pageProblems(page), []);
  await page.close();
});
