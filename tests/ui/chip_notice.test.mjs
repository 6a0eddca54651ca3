// The indicator and notice pages: states, level bars, countdown, hover, choice lists and the calls
// they make. Time runs on Playwright's clock, so nothing waits on the wall clock.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startTovik } from './ui_support.mjs';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

// Opens a page of a side window, with its command calls recorded in page.calls. With `drawn`, the page
// finds a host handler for what it draws, which records each report in window.__drawn.
async function openSide(pagePath, window, { drawn = false } = {}) {
  const page = await tovik.openPage(pagePath, window);
  if (drawn) {
    await page.addInitScript(() => {
      window.__drawn = [];
      window.webkit = { messageHandlers: { tovikShape: { postMessage: (text) => window.__drawn.push(JSON.parse(text)) } } };
    });
    await page.reload();
  }
  page.calls = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/__tovik/invoke')) return;
    const call = JSON.parse(r.postData());
    if (!call.name.startsWith('plugin:')) page.calls.push(call);
  });
  // The page has subscribed once a hide event reaches it; the probe leaves nothing behind.
  const [probeWindow, probeEvent, target] = window === 'chip' ? ['chip', 'chip-hide', 'pill'] : ['notice', 'notice-hide', 'card'];
  // Waited for by the clock: on a busy machine the page may take a while to subscribe.
  const deadline = Date.now() + 30000;
  for (;;) {
    await tovik.host.emit(probeWindow, probeEvent, null);
    if (await page.evaluate((id) => document.getElementById(id).classList.contains('leave'), target)) break;
    if (Date.now() > deadline) throw new Error(`the ${window} page never subscribed to its events`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.evaluate((id) => document.getElementById(id).classList.remove('leave'), target);
  return page;
}

async function callsNamed(page, name, n = 1) {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline) {
    const got = page.calls.filter((c) => c.name === name);
    if (got.length >= n) return got;
    await new Promise((r) => setTimeout(r, 20));
  }
  return page.calls.filter((c) => c.name === name);
}

const chipPill = (page) => page.evaluate(() => {
  const pill = document.getElementById('pill');
  return {
    label: pill.querySelector('.label')?.textContent,
    problem: pill.classList.contains('problem'),
    right: document.body.classList.contains('right'),
    bars: pill.querySelectorAll('.bar').length,
    spinner: !!pill.querySelector('.spinner'),
    html: pill.querySelector('.label')?.innerHTML,
    arrive: pill.classList.contains('arrive'),
    leave: pill.classList.contains('leave'),
    width: pill.style.width,
  };
});

async function chipShows(page, payload) {
  await tovik.host.emit('chip', 'chip', payload);
  await page.waitForFunction(() => document.querySelector('#pill .label') !== null);
}

test('the chip draws each state', async () => {
  const page = await openSide('/chip.html', 'chip');
  const cases = [
    [{ state: 'listening', text: null, align: 'left' }, { label: 'Listening', problem: false, right: false, bars: 5 }],
    [{ state: 'tidying', text: null, align: 'left' }, { label: 'Tidying', problem: false, right: false, bars: 0 }],
    [{ state: 'pasted', text: null, align: 'right' }, { label: 'Pasted', problem: false, right: true, bars: 0 }],
    [{ state: 'copied', text: null, align: 'left' }, { label: 'Copied · press Ctrl+V', problem: false, right: false, bars: 0 }],
    [{ state: 'cancelled', text: null, align: 'left' }, { label: 'Cancelled', problem: false, right: false, bars: 0 }],
    [{ state: 'problem', text: null, align: 'left' }, { label: 'Something went wrong', problem: true, right: false, bars: 0 }],
    [{ state: 'problem', text: '', align: 'left' }, { label: 'Something went wrong', problem: true, right: false, bars: 0 }],
    [{ state: 'problem', text: '<b>Mic & "you"</b>', align: 'left' }, { label: '<b>Mic & "you"</b>', problem: true, right: false, bars: 0 }],
    [{ state: 'sleeping', text: 'Odd', align: 'left' }, { label: 'Odd', problem: false, right: false, bars: 0 }],
    [{ state: 'sleeping', text: null, align: 'left' }, { label: 'Something went wrong', problem: false, right: false, bars: 0 }],
  ];
  for (const [payload, want] of cases) {
    await tovik.host.emit('chip', 'chip', payload);
    await page.waitForFunction((label) => document.querySelector('#pill .label')?.textContent === label
      && document.body.classList.contains('right') === (window.__wantRight ?? document.body.classList.contains('right')), want.label);
    await page.waitForFunction((r) => document.body.classList.contains('right') === r, want.right);
    const got = await chipPill(page);
    assert.deepEqual({ label: got.label, problem: got.problem, right: got.right, bars: got.bars }, want, payload.state);
  }
  const got = await chipPill(page);
  assert.equal(got.html, 'Something went wrong');
  assert.deepEqual(page.calls, [], 'the chip calls no command');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the problem text is shown literally', async () => {
  const page = await openSide('/chip.html', 'chip');
  await chipShows(page, { state: 'problem', text: '<b>x</b>', align: 'left' });
  const got = await chipPill(page);
  assert.equal(got.label, '<b>x</b>');
  assert.equal(got.html, '&lt;b&gt;x&lt;/b&gt;');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#pill b').length), 0);
  await page.close();
});

test('the chip arrives, leaves and arrives again', async () => {
  const page = await openSide('/chip.html', 'chip');
  await chipShows(page, { state: 'listening', text: null, align: 'left' });
  let got = await chipPill(page);
  assert.ok(got.arrive && !got.leave);
  assert.match(got.width, /^\d+(\.\d+)?px$/);
  await tovik.host.emit('chip', 'chip-hide', null);
  await page.waitForFunction(() => document.getElementById('pill').classList.contains('leave'));
  got = await chipPill(page);
  assert.ok(!got.arrive && got.leave);
  await tovik.host.emit('chip', 'chip', { state: 'tidying', text: null, align: 'left' });
  await page.waitForFunction(() => document.getElementById('pill').classList.contains('arrive'));
  got = await chipPill(page);
  assert.ok(got.arrive && !got.leave);
  await page.close();
});

test('the level moves the side bars', async () => {
  const page = await openSide('/chip.html', 'chip');
  await chipShows(page, { state: 'listening', text: null, align: 'left' });
  const scales = async (level) => {
    await tovik.host.emit('chip', 'chip-level', level);
    await page.waitForFunction(() => document.querySelector('.bar.inner').style.transform !== '');
    const got = await page.evaluate(() => [...document.querySelectorAll('.bar')].map((b) => b.style.transform));
    await page.evaluate(() => { for (const b of document.querySelectorAll('.bar')) b.style.transform = ''; });
    return got.map((t) => (t === '' ? null : Number(t.match(/scaleY\(([^)]+)\)/)[1])));
  };
  let s = await scales(0);
  assert.deepEqual(s, [0.35, 0.3, null, 0.3, 0.35]);
  s = await scales(0.12);
  assert.ok(s[1] > 0.98 && s[0] > 0.88, String(s));
  assert.equal(s[2], null, 'the middle bar does not move');
  s = await scales(null);
  assert.deepEqual(s, [0.35, 0.3, null, 0.3, 0.35]);
  // Not listening: no bars, nothing happens.
  await chipShows(page, { state: 'tidying', text: null, align: 'left' });
  await tovik.host.emit('chip', 'chip-level', 0.05);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// Waits until the element's own animations and transitions have ended.
const settled = (page, id) => page.waitForFunction(
  (el) => document.getElementById(el).getAnimations().every((a) => a.playState !== 'running'), id);

// The last box the page reported, and the element's box on the page.
const lastDrawn = (page, id) => page.evaluate((el) => {
  const r = document.getElementById(el).getBoundingClientRect();
  return { last: window.__drawn.at(-1), count: window.__drawn.length, box: { x: r.x, y: r.y, width: r.width, height: r.height } };
}, id);

function assertNear(got, want, what) {
  for (const key of Object.keys(want)) assert.ok(Math.abs(got[key] - want[key]) < 0.5, `${what}: ${key} ${got[key]}, not ${want[key]}`);
}

test('the chip tells the host where it draws the pill, and nothing from the moment it leaves', async () => {
  const page = await openSide('/chip.html', 'chip', { drawn: true });
  await page.setViewportSize({ width: 320, height: 44 });
  for (const align of ['left', 'right']) {
    await page.evaluate(() => { window.__drawn.length = 0; });
    await chipShows(page, { state: 'listening', text: null, align });
    const arriving = await page.evaluate(() => window.__drawn[0]);
    await settled(page, 'pill');
    await page.waitForFunction(() => window.__drawn.at(-1)?.width === document.getElementById('pill').getBoundingClientRect().width);
    let got = await lastDrawn(page, 'pill');
    assertNear(got.last, { ...got.box, radius: 13 }, `listening, ${align}`);
    assert.ok(arriving.width < got.box.width, `the pill arrives scaled down (${arriving.width} then ${got.box.width})`);
    if (align === 'right') assert.ok(Math.abs(got.box.x + got.box.width - 318) < 0.5, 'the right-aligned pill hugs the right side');
    // A new state's width is followed to where it settles.
    await tovik.host.emit('chip', 'chip', { state: 'copied', text: null, align });
    await page.waitForFunction(() => document.querySelector('#pill .label')?.textContent.startsWith('Copied'));
    await settled(page, 'pill');
    await page.waitForFunction(() => window.__drawn.at(-1)?.width === document.getElementById('pill').getBoundingClientRect().width);
    got = await lastDrawn(page, 'pill');
    assertNear(got.last, { ...got.box, radius: 13 }, `copied, ${align}`);
    await tovik.host.emit('chip', 'chip-hide', null);
    await page.waitForFunction(() => document.getElementById('pill').classList.contains('leave'));
    assert.equal((await lastDrawn(page, 'pill')).last, null, 'nothing is reported once the pill leaves');
    await settled(page, 'pill');
    assert.equal((await lastDrawn(page, 'pill')).last, null, 'nothing is reported after it has left');
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a label too long for the window wraps onto even lines inside it', async () => {
  const page = await openSide('/chip.html', 'chip');
  await page.setViewportSize({ width: 320, height: 44 });
  const long = "Couldn't paste or copy it. It's in your history.";
  const cases = [
    [long, 'left', 2],
    [long, 'right', 2],
    ['Pasted', 'left', 1],
    ['Copied · press Ctrl+V', 'right', 1],
  ];
  for (const [text, align, lines] of cases) {
    await tovik.host.emit('chip', 'chip', { state: 'problem', text, align });
    await page.waitForFunction((t) => document.querySelector('#pill .label')?.textContent === t, text);
    await settled(page, 'pill');
    const got = await page.evaluate(() => {
      const pill = document.getElementById('pill').getBoundingClientRect();
      const label = document.querySelector('#pill .label');
      const range = document.createRange();
      range.selectNodeContents(label);
      const rows = new Map();
      for (const r of range.getClientRects()) rows.set(Math.round(r.top), (rows.get(Math.round(r.top)) || 0) + r.width);
      const box = label.getBoundingClientRect();
      return {
        pill: { left: pill.left, right: pill.right, top: pill.top, bottom: pill.bottom, height: pill.height },
        label: { right: box.right, bottom: box.bottom },
        cut: label.scrollWidth > label.clientWidth || label.scrollHeight > label.clientHeight,
        rows: [...rows.values()],
      };
    });
    const what = `"${text}" ${align}`;
    assert.ok(got.pill.left >= 0 && got.pill.right <= 320 && got.pill.top >= 0 && got.pill.bottom <= 44,
      `${what}: the pill lies in the window (${JSON.stringify(got.pill)})`);
    assert.ok(got.label.right <= got.pill.right && got.label.bottom <= got.pill.bottom, `${what}: the label lies in the pill`);
    assert.equal(got.cut, false, `${what}: nothing of the label is cut`);
    assert.equal(got.rows.length, lines, `${what}: ${got.rows.length} lines`);
    if (lines === 1) assert.equal(got.pill.height, 26, `${what}: one line keeps the pill 26 px high`);
    if (lines > 1) {
      const [shortest, longest] = [Math.min(...got.rows), Math.max(...got.rows)];
      assert.ok(shortest > longest * 0.6, `${what}: the lines are even (${got.rows.join(', ')} px)`);
    }
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// ---- notice ------------------------------------------------------------------------------------------

function notice(fields) {
  return {
    id: 1, kind: 'info', title: 'Title', detail: '', icon: 'info', buttons: [], waits: false, guardClicks: false,
    from: 'top', width: 360, spoken: 'Title. ', ...fields,
  };
}

async function openNotice() {
  const page = await openSide('/notice.html', 'notice');
  // Page time stands still but for runFor, from a moment far enough ahead that even a slow page has not
  // reached it since the install.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(600000);
  return page;
}

async function showNotice(page, payload) {
  await tovik.host.emit('notice', 'notice', payload);
  await page.waitForFunction((t) => document.getElementById('title').textContent === t, payload.title);
}

test('a notice is drawn from its record, texts literally', async () => {
  const page = await openNotice();
  await showNotice(page, notice({
    id: 3, kind: 'asks', title: '<b>T</b>', detail: 'D <i>', icon: 'nothing-known', waits: true, from: 'cursor', width: 330,
    spoken: 'Spoken', buttons: [
      { label: '<b>Open</b>', key: '↵', listTitle: null, choices: [] },
      { label: 'Not now', key: 'esc', listTitle: null, choices: [] },
    ],
  }));
  const got = await page.evaluate(() => ({
    classes: document.getElementById('card').className,
    width: document.getElementById('card').style.width,
    title: document.getElementById('title').textContent,
    detail: document.getElementById('detail').textContent,
    buttons: [...document.querySelectorAll('#buttons .btn')].map((b) => [b.firstChild.textContent, b.querySelector('.key')?.textContent, b.classList.contains('primary')]),
    bold: document.querySelectorAll('#card b, #card i').length,
    spoken: document.getElementById('spoken').textContent,
    glyph: document.querySelector('#tile path').getAttribute('d'),
    flinch: document.getElementById('tile').classList.contains('flinch'),
  }));
  assert.deepEqual(got, {
    classes: 'asks cursor arrive', width: '330px', title: '<b>T</b>', detail: 'D <i>',
    buttons: [['<b>Open</b>', '↵', true], ['Not now', 'esc', false]], bold: 0, spoken: 'Spoken',
    glyph: 'M7 6.5 V10.5 M7 3.8 V3.9', flinch: true,
  });
  const [layout] = await callsNamed(page, 'notice_layout');
  assert.equal(layout.args.id, 3);
  assert.deepEqual([layout.args.card.x, layout.args.card.y, layout.args.card.w], [18, 18, 330]);
  assert.ok(layout.args.card.h > 30);
  assert.equal(layout.args.buttons.length, 2);
  for (const b of layout.args.buttons) assert.equal(b.h, 24);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the life of a notice', async () => {
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  const cases = [
    ['one word, no buttons', { title: 'Hi', detail: '' }, 2560],
    ['70 words', { title: words(40), detail: words(30) }, 6000],
    ['10 words and a button', { title: words(4), detail: words(6), buttons: [{ label: 'Ok', key: null, listTitle: null, choices: [] }] }, 4600],
  ];
  let id = 10;
  for (const [name, fields, lifeMs] of cases) {
    const page = await openNotice();
    id += 1;
    await showNotice(page, notice({ id, ...fields }));
    await page.clock.runFor(lifeMs - 20);
    assert.equal((await callsNamed(page, 'notice_done', 0)).length, 0, name);
    await page.clock.runFor(40);
    const done = await callsNamed(page, 'notice_done');
    assert.deepEqual(done.map((c) => c.args), [{ id }], name);
    await page.close();
  }
});

test('a waiting notice shows a full ring and never ends', async () => {
  const page = await openNotice();
  await showNotice(page, notice({ id: 20, waits: true }));
  await page.clock.runFor(60000);
  const got = await page.evaluate(() => [document.getElementById('line').style.transform,
    Number(document.querySelector('.ring .remain').style.strokeDashoffset)]);
  assert.deepEqual(got, ['scaleX(1)', 0]);
  assert.equal((await callsNamed(page, 'notice_done', 0)).length, 0);
  await page.close();
});

test('hovering pauses the countdown; it resumes 1 s after the pointer leaves', async () => {
  const page = await openNotice();
  await showNotice(page, notice({ id: 30, title: 'Hi' }));  // 2560 ms
  await page.clock.runFor(1000);
  await tovik.host.emit('notice', 'notice-hover', true);
  await page.waitForFunction(() => document.getElementById('card').classList.contains('paused'));
  await page.clock.runFor(3000);
  await tovik.host.emit('notice', 'notice-hover', false);
  await tovik.host.emit('notice', 'notice-hover', true);   // back within the second: stays paused
  await tovik.host.emit('notice', 'notice-hover', false);
  await page.waitForTimeout(100);
  await page.clock.runFor(1000);  // the resume
  await page.waitForFunction(() => !document.getElementById('card').classList.contains('paused'));
  await page.clock.runFor(1400);  // 1560 ms were left: not yet
  assert.equal((await callsNamed(page, 'notice_done', 0)).length, 0);
  await page.clock.runFor(300);
  assert.deepEqual((await callsNamed(page, 'notice_done')).map((c) => c.args), [{ id: 30 }]);
  await page.close();
});

test('choice lists: opening, rectangles, presses and disabled entries', async () => {
  const page = await openNotice();
  await showNotice(page, notice({
    id: 40, kind: 'asks', title: 'No sound from USB', waits: true, from: 'cursor', width: 330, buttons: [
      { label: 'Try again', key: '↵', listTitle: null, choices: [] },
      { label: 'Switch mic', key: null, listTitle: 'Pick a mic', choices: [
        { label: 'Built-in <mic>', note: '', enabled: true },
        { label: 'USB', note: 'silent', enabled: false },
        { label: 'Sound settings', note: '', enabled: true },
      ] },
    ],
  }));
  await callsNamed(page, 'notice_layout');
  await page.click('#buttons .btn:nth-child(2)');
  const presses = await callsNamed(page, 'notice_press');
  assert.deepEqual(presses.map((c) => c.args), [{ id: 40, button: 1, choice: null }]);
  await page.clock.runFor(20);  // the list is measured on the next frame
  const layouts = await callsNamed(page, 'notice_layout', 2);
  const second = layouts[1].args;
  assert.equal(second.buttons.length, 2, 'enabled entries only');
  const got = await page.evaluate(() => ({
    row: document.querySelectorAll('#buttons .btn').length,
    heading: document.querySelector('#list .heading')?.textContent,
    entries: [...document.querySelectorAll('#list .entry')].map((e) => [e.querySelector('.num').textContent,
      e.querySelector('.label').textContent, e.querySelector('.note').textContent, e.classList.contains('disabled')]),
  }));
  assert.deepEqual(got, {
    row: 0, heading: 'Pick a mic',
    entries: [['1', 'Built-in <mic>', '', false], ['2', 'USB', 'silent', true], ['3', 'Sound settings', '', false]],
  });
  await page.click('#list .entry.disabled');
  await page.click('#list .entry:nth-child(4)');
  const all = await callsNamed(page, 'notice_press', 2);
  assert.deepEqual(all.map((c) => c.args), [{ id: 40, button: 1, choice: null }, { id: 40, button: 1, choice: 2 }]);
  await page.close();
});

test('notice-list opens the list of the current notice only', async () => {
  const page = await openNotice();
  await tovik.host.emit('notice', 'notice-list', 0);  // nothing current: ignored
  await showNotice(page, notice({ id: 50, waits: true, buttons: [
    { label: 'Pick', key: '↵', listTitle: null, choices: [{ label: 'A', note: '', enabled: true }] },
  ] }));
  await tovik.host.emit('notice', 'notice-list', 0);
  await page.waitForFunction(() => document.querySelectorAll('#list .entry').length === 1);
  assert.equal(await page.evaluate(() => document.querySelector('#list .heading')), null);
  await tovik.host.emit('notice', 'notice-hide', null);
  await page.waitForFunction(() => document.getElementById('card').classList.contains('leave'));
  await tovik.host.emit('notice', 'notice-hover', true);
  await tovik.host.emit('notice', 'notice-list', 0);
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => document.getElementById('card').classList.contains('paused')), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a replacing notice starts afresh and the old countdown stops', async () => {
  const page = await openNotice();
  await showNotice(page, notice({ id: 60, title: 'First' }));
  await page.clock.runFor(2000);
  await showNotice(page, notice({ id: 61, title: 'Second' }));
  await page.clock.runFor(2000);
  assert.equal((await callsNamed(page, 'notice_done', 0)).length, 0);
  await page.clock.runFor(700);
  assert.deepEqual((await callsNamed(page, 'notice_done')).map((c) => c.args), [{ id: 61 }]);
  await page.close();
});

test('the notice tells the host where it draws the card, and nothing from the moment it leaves', async () => {
  const page = await openSide('/notice.html', 'notice', { drawn: true });
  const cases = [
    [{ id: 40, from: 'top', width: 360 }, 18],
    [{ id: 41, from: 'cursor', width: 330, kind: 'asks', waits: true }, 14],
  ];
  for (const [fields, radius] of cases) {
    await showNotice(page, notice({ title: `Notice ${fields.id}`, ...fields }));
    await settled(page, 'card');
    await page.waitForFunction(() => window.__drawn.at(-1)?.y === document.getElementById('card').getBoundingClientRect().y);
    const got = await lastDrawn(page, 'card');
    assertNear(got.last, { ...got.box, radius }, fields.from);
    assert.equal(got.box.width, fields.width, fields.from);
    await tovik.host.emit('notice', 'notice-hide', null);
    await page.waitForFunction(() => document.getElementById('card').classList.contains('leave'));
    assert.equal((await lastDrawn(page, 'card')).last, null, `${fields.from}: nothing is reported once the card leaves`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
