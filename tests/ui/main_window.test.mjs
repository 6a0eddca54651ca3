// The main window's pages in the browser: frame, modal card, Settings, Home, Help, getting started and
// first-run setup, against the real command layer of tovik-ui-host.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { pageProblems, screenshotFolder, shoot, startTovik } from './ui_support.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

// Problems other than the 404s of the scripts of pages not built yet.
const problems = pageProblems;

const config = () => tovik.config();

const storedSetting = (key, want) => tovik.storedSetting(key, want);

// Reloads the main window with these settings saved first; waits for the first status.
async function reload(patch = {}) {
  const defaults = { onboarded: true, tourSeen: true, hotkey: 'rightAlt', lockKey: 'control', useLLM: true, mic: '',
    betaFeatures: false, betaOff: [], userName: '', role: '', checklistHidden: false, checklistFinished: false };
  await tovik.invokeFromNode('update_config', { patch: { ...defaults, ...patch } });
  const { page } = tovik;
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null);
  return page;
}


const text = (page, sel) => page.locator(sel).first().innerText();
// Waits until the element's text matches.
const waitText = (page, sel, re) => page.waitForFunction(([s, src]) => new RegExp(src).test(document.querySelector(s)?.textContent ?? ''), [sel, re.source]);

test('the frame: navigation, T helpers and the page event', async () => {
  const page = await reload();
  assert.equal(await page.evaluate(() => T.esc('<a href="x">&</a>')), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.equal(await page.evaluate(() => T.esc(undefined) + T.esc(null)), '');
  const events = await page.evaluate(() => {
    const got = [];
    document.addEventListener('tovik-page', (e) => got.push(e.detail));
    T.go('settings', 'advanced');
    const on = document.querySelector('.nav.on').dataset.page;
    const shown = [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id);
    T.go('home');
    return { got, on, shown };
  });
  assert.equal(events.on, 'settings');
  assert.deepEqual(events.shown, ['settings']);
  assert.deepEqual(events.got, [{ page: 'settings', tab: 'advanced' }, { page: 'home', tab: undefined }]);

  // A status asked for before a change was saved never takes the change back.
  for (let i = 0; i < 5; i++) {
    const name = await page.evaluate(async (n) => {
      const refreshing = T.refreshQuietly();
      await T.set({ userName: n });
      await refreshing;
      return T.config.userName;
    }, `Zed ${i}`);
    assert.equal(name, `Zed ${i}`);
  }

  await tovik.invokeFromNode('update_config', { patch: { hotkey: 'rightCtrl' } });
  await page.evaluate(() => T.refreshQuietly());
  await page.waitForFunction(() => T.talkKey === 'Right Ctrl');
  assert.equal(await text(page, '.side .talk-key'), 'Right Ctrl');
  await page.evaluate(() => T.set({ hotkey: 'somethingElse' }).catch(() => {}));
  assert.equal(await page.evaluate(() => T.talkKey), 'Right Alt');
  await tovik.invokeFromNode('update_config', { patch: { hotkey: 'rightAlt' } });
  assert.deepEqual(problems(page), []);
});

test('a page script that loads slowly still gets the first status', async () => {
  const { page } = tovik;
  // The last page script arrives a second late, with a listener of its own put in front.
  await page.route('**/getting-started.js', async (route) => {
    const original = await route.fetch();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const late = "document.addEventListener('tovik-status', () => { window.__lateGotStatus = true; });\n";
    await route.fulfill({ response: original, body: late + (await original.text()) });
  });
  try {
    await reload();
    await page.waitForFunction(() => window.__lateGotStatus === true, null, { timeout: 5000 });
    await page.evaluate(() => T.go('dictionary'));
    await page.waitForSelector('#dict-words');
  } finally {
    await page.unroute('**/getting-started.js');
  }
  assert.deepEqual(problems(page), []);
});

test('calm motion follows the system setting and chillMotion', async () => {
  const page = await reload({ chillMotion: true });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.waitForFunction(() => document.documentElement.classList.contains('reduce'));
  await page.evaluate(() => T.set({ chillMotion: false }));
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('reduce')), false);
  await page.evaluate(() => T.set({ chillMotion: true }));
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('reduce')), true);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.waitForFunction(() => !document.documentElement.classList.contains('reduce'));
});

test('the speech-model card and the ready line for each model state', async () => {
  const page = await reload();
  const cases = [
    [{ kind: 'ready' }, 'Ready to zib', true, '', '', null, false],
    [{ kind: 'missing' }, 'One step left', false, 'Get Parakeet to start zibbing',
      /^It runs on this computer and works offline\. One download, .+\.$/, 'Download', false],
    [{ kind: 'downloading', progress: 0.376 }, 'Getting ready · 38%', false, 'Downloading Parakeet · 38%',
      'Keep Tovik open. You can close this window.', null, true],
    [{ kind: 'loading' }, 'Warming up…', false, 'Warming up…', 'Loading the speech model. A few seconds.', null, false],
    [{ kind: 'failed', message: HOSTILE }, 'Needs a hand', false, "Parakeet didn't load", HOSTILE, 'Try again', false],
  ];
  for (const [payload, ready, hidden, title, sub, button, bar] of cases) {
    await tovik.host.emit('main', 'model-state', payload);
    await page.waitForFunction((r) => document.getElementById('ready-title').textContent === r, ready);
    const got = await page.evaluate(() => ({
      hidden: document.getElementById('model').hidden,
      wait: document.getElementById('dot').classList.contains('wait'),
      title: document.getElementById('model-title').textContent,
      sub: document.getElementById('model-sub').textContent,
      button: document.getElementById('get-model').hidden ? null : document.getElementById('get-model').textContent,
      bar: !document.getElementById('bar').hidden,
      width: document.getElementById('bar-fill').style.width,
    }));
    assert.equal(got.hidden, hidden, ready);
    assert.equal(got.wait, payload.kind !== 'ready', ready);
    if (!hidden) {
      assert.equal(got.title, title);
      if (sub instanceof RegExp) assert.match(got.sub, sub); else assert.equal(got.sub, sub);
      assert.equal(got.button, button);
      assert.equal(got.bar, bar);
      if (bar) assert.equal(got.width, '38%');
    }
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#model img').count(), 0);
});

test('the microphone card by problem', async () => {
  const page = await reload();
  await tovik.host.emit('main', 'mic-problem', 'blocked');
  await page.waitForFunction(() => !document.getElementById('mic-card').hidden);
  assert.equal(await text(page, '#mic-title'), 'Your system is blocking the mic');
  assert.equal(await text(page, '#mic-fix'), 'Open privacy settings');
  await tovik.host.emit('main', 'mic-problem', 'noMic');
  await page.waitForFunction(() => document.getElementById('mic-title').textContent === 'No mic found');
  assert.equal(await text(page, '#mic-sub'), "Plug one in, or check it's turned on in Sound settings.");
  await tovik.host.emit('main', 'mic-problem', 'busy');
  await page.waitForFunction(() => document.getElementById('mic-card').hidden);
  await tovik.host.emit('main', 'mic-problem', null);
});

test('the modal card: button order, focus, Esc and actions', async () => {
  const page = await reload();
  const order = await page.evaluate(() => {
    window.log = [];
    T.page('modal').modal({ title: '<b>T</b>', buttons: [{ label: 'A', kind: 'primary', action: () => log.push('A') },
      { label: 'B', action: () => log.push('B') }], close: () => log.push('close') });
    return {
      labels: [...document.querySelectorAll('.modal-buttons button')].map((b) => b.textContent),
      focus: document.activeElement.textContent,
      title: document.getElementById('modal-title').textContent,
      kinds: [...document.querySelectorAll('.modal-buttons button')].map((b) => b.className),
    };
  });
  assert.deepEqual(order.labels, ['B', 'A']);
  assert.equal(order.focus, 'A');
  assert.equal(order.title, '<b>T</b>');
  assert.deepEqual(order.kinds, ['btn secondary', 'btn primary']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => log), ['close']);
  await page.waitForFunction(() => document.querySelector('.modal-root').hidden);
  await page.evaluate(() => T.page('modal').modal({ title: 'x', buttons: [{ label: 'A' }, { label: 'B', action: () => log.push('B') }],
    close: () => log.push('close2') }));
  await page.click('.modal-buttons button:has-text("B")');
  assert.deepEqual(await page.evaluate(() => log), ['close', 'B']);
  await page.evaluate((h) => T.page('modal').modal({ title: 'Default', detail: [['sent', h], ['never', 'n'], ['kept', 'k']] }), HOSTILE);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.modal-buttons button')].map((b) => b.textContent)), ['Got it']);
  assert.deepEqual(await page.locator('.modal-detail .priv-tag').evaluateAll((els) => els.map((e) => e.className)),
    ['priv-tag sent', 'priv-tag never', 'priv-tag ok']);
  assert.equal(await page.locator('.modal-detail .modal-row span').nth(1).innerText(), HOSTILE);
  await page.keyboard.press('Escape');
});

test("What's new: reading the changelog", async () => {
  const page = await reload();
  const items = await page.evaluate(() => T.page('modal').changelogItems(
    '# Changelog\n\n## 1.2 · date\n- one\n  more\n- **two** x\r\n## 1.1\n- old\n## 1.20\n- not this', '1.2'));
  assert.deepEqual(items, ['one more', '**two** x']);
  const exact = await page.evaluate(() => T.page('modal').changelogItems('## 3\n- a\n## 3 beta\n- b', '3'));
  assert.deepEqual(exact, ['a']);

  const changelog = await tovik.invokeFromNode('changelog');
  const version = changelog.match(/^## (\S+)/m)[1];
  await tovik.host.emit('main', 'whats-new', version);
  await page.waitForSelector('.whats-new li');
  assert.equal(await text(page, '#modal-title'), `What's new in ${version}`);
  const shown = await page.locator('.whats-new li').allInnerTexts();
  const expected = await page.evaluate(([c, v]) => T.page('modal').changelogItems(c, v).map((s) => s.replace(/\*\*/g, '')), [changelog, version]);
  assert.deepEqual(shown, expected);
  assert.ok(shown.length > 1);
  assert.ok(await page.locator('.whats-new li b').count() > 0);
  await page.keyboard.press('Escape');

  await tovik.host.emit('main', 'whats-new', '9.9.9');
  await page.waitForFunction(() => document.getElementById('modal-title')?.textContent === "What's new in 9.9.9");
  assert.deepEqual(await page.locator('.whats-new li').allInnerTexts(), ['Small fixes.']);
  await page.keyboard.press('Escape');
  await tovik.host.emit('main', 'whats-new', HOSTILE);
  await page.waitForFunction(() => document.getElementById('modal-title')?.textContent.includes('<img'));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.keyboard.press('Escape');
  await page.evaluate(() => T.page('modal').whatsNew('5.0', '- **Bold** <i>x</i>'));
  assert.equal(await page.locator('.whats-new li').innerHTML(), '<b>Bold</b> &lt;i&gt;x&lt;/i&gt;');
  await page.keyboard.press('Escape');
  assert.deepEqual(problems(page), []);
});

test('Settings: tabs, rows and every setting written through update_config', async () => {
  const page = await reload({ lockKey: 'control', useLLM: true, betaFeatures: false, betaOff: [], llmTimeout: 20,
    startupNote: 'useful', restoreClipboard: true, chillMotion: true });
  await page.click('.nav[data-page="settings"]');
  await page.waitForSelector('#settings-body .tab-body');
  assert.deepEqual(await page.locator('#settings-body .panel-title').allInnerTexts(),
    ['Talking', 'Cleanup and privacy', 'Startup', 'Updates']);
  assert.equal(await page.locator('#settings-body .prow.first').count(), 4);
  assert.match(await text(page, '#settings-body .link-btn'), /^Looking for smart features or beta features\? Open Advanced/);
  assert.deepEqual(await page.locator('[data-seg="cleanup"] button').allInnerTexts(), ['Velmo Seed', 'Basic']);
  assert.equal(await text(page, '#cleanup-row .prow-detail'), 'Velmo fixes grammar and formatting in the cloud. Basic stays on this computer.');
  assert.match(await text(page, '.privacy-box'), /Only the text goes to Velmo, with the app name\. Want zero cloud\? Pick Basic\./);
  assert.equal(await page.locator('#credential-store-row').count(), 0);
  await shoot(page, 'settings-basic');
  // With no credential store on the desktop the panel says where the key stays.
  await page.evaluate(() => { T.status = { ...T.status, credentialStore: 'missing' }; T.page('settings').render(); });
  assert.equal(await text(page, '#credential-store-row .prow-title'), 'No credential store');
  assert.match(await text(page, '#credential-store-row .prow-detail'), /no credential store \(Secret Service, such as GNOME Keyring\), so the Velmo key stays in Tovik’s settings file/);
  await page.evaluate(() => { T.status = { ...T.status, credentialStore: 'answers' }; T.page('settings').render(); });
  assert.equal(await page.locator('#credential-store-row').count(), 0);

  await page.selectOption('select[data-key="hotkey"]', 'rightCtrl');
  await waitText(page, '.side .talk-key', /^Right Ctrl$/);
  assert.equal(await storedSetting('hotkey', 'rightCtrl'), 'rightCtrl');
  await page.selectOption('select[data-key="lockKey"]', 'shift');
  await page.waitForFunction(async () => T.config.lockKey === 'shift');
  assert.equal(await storedSetting('lockKey', 'shift'), 'shift');
  await page.click('input[data-action="handsfree"]');
  await page.waitForFunction(() => T.config.lockKey === 'none' && !document.querySelector('select[data-key="lockKey"]'));
  assert.equal(await storedSetting('lockKey', 'none'), 'none');
  await page.click('input[data-action="handsfree"]');
  await page.waitForFunction(() => T.config.lockKey === 'control');
  assert.equal(await page.locator('select[data-key="lockKey"] option:checked').innerText(), 'Ctrl Ctrl');

  await page.click('[data-seg="cleanup"] button[data-value="basic"]');
  await page.waitForFunction(() => T.config.useLLM === false);
  assert.equal(await storedSetting('useLLM', false), false);
  await waitText(page, '.privacy-box', /Nothing leaves/);
  assert.match(await text(page, '.privacy-box'), /Nothing leaves this computer\. Not your voice, not your words\./);
  await page.click('[data-seg="startupNote"] button[data-value="always"]');
  await page.waitForFunction(() => T.config.startupNote === 'always');
  assert.equal(await storedSetting('startupNote', 'always'), 'always');
  await waitText(page, '#settings-body', /Every time, once Tovik is ready/);
  assert.equal(await page.locator('.prow', { hasText: 'Note when it starts' }).locator('.prow-detail').innerText(),
    'Every time, once Tovik is ready. Notes that need you show too.');

  // Advanced
  await page.click('#settings-body [data-action="advanced"]');
  await page.waitForFunction(() => document.querySelector('#settings .page-tab[data-tab="advanced"]').getAttribute('aria-selected') === 'true');
  assert.deepEqual(await page.locator('#settings-body .panel-title').allInnerTexts(), ['Cleanup', 'Beta features', 'Smart features', 'Pasting and motion']);
  assert.ok(await page.locator('.prow', { hasText: 'Wait for Velmo up to' }).evaluate((e) => e.classList.contains('off')));
  assert.deepEqual(await page.locator('select[data-key="llmTimeout"] option').allInnerTexts(), ['5 seconds', '10 seconds', '20 seconds', '30 seconds']);
  await page.evaluate(() => T.set({ useLLM: true, llmTimeout: 15 }).then(() => T.page('settings').render()));
  assert.deepEqual(await page.locator('select[data-key="llmTimeout"] option').allInnerTexts(),
    ['5 seconds', '10 seconds', '15 seconds', '20 seconds', '30 seconds']);
  assert.equal(await page.locator('select[data-key="llmTimeout"]').inputValue(), '15');
  await page.selectOption('select[data-key="llmTimeout"]', '30');
  await page.waitForFunction(() => T.config.llmTimeout === 30);
  assert.equal(await storedSetting('llmTimeout', 30), 30);
  await page.click('input[data-key="restoreClipboard"]');
  await page.waitForFunction(() => T.config.restoreClipboard === false);
  assert.equal(await storedSetting('restoreClipboard', false), false);
  await page.click('input[data-key="chillMotion"]');
  await page.waitForFunction(() => T.config.chillMotion === false);
  assert.equal(await storedSetting('chillMotion', false), false);
  // Beta rows are dimmed and off while beta features are off; localModel never has a row.
  const betaRows = await page.locator('input[data-beta]').evaluateAll((els) => els.map((e) => [e.dataset.beta, e.checked, e.closest('.prow').classList.contains('off')]));
  assert.ok(betaRows.length > 0);
  assert.ok(betaRows.every(([id, on, off]) => id !== 'localModel' && !on && off));
  await page.click('input[data-key="betaFeatures"]');
  await page.waitForFunction(() => T.config.betaFeatures === true);
  assert.equal(await storedSetting('betaFeatures', true), true);
  await page.evaluate(() => T.set({ betaOff: ['localModel'] }).then(() => T.page('settings').render()));
  await page.click('input[data-beta="todos"]');
  await page.waitForFunction(() => JSON.stringify(T.config.betaOff) === '["localModel","todos"]');
  assert.deepEqual(await storedSetting('betaOff', ['localModel', 'todos']), ['localModel', 'todos']);
  await page.click('input[data-beta="todos"]');
  await page.waitForFunction(() => JSON.stringify(T.config.betaOff) === '["localModel"]');
  await shoot(page, 'settings-advanced');

  // Device names are outside text.
  await page.evaluate((h) => { T.status.mics = [h, 'Desk "mic"']; T.page('settings').render('basic'); }, HOSTILE);
  assert.deepEqual(await page.locator('select[data-key="mic"] option').allTextContents(), ['System default', HOSTILE, 'Desk "mic"']);
  assert.equal(await page.locator('select[data-key="mic"] option').nth(2).getAttribute('value'), 'Desk "mic"');
  await page.selectOption('select[data-key="mic"]', 'Desk "mic"');
  await page.waitForFunction(() => T.config.mic === 'Desk "mic"');
  assert.equal(await storedSetting('mic', 'Desk "mic"'), 'Desk "mic"');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The cleanup choice with beta features on.
  await page.evaluate(() => T.set({ betaOff: ['todos', 'localModel', 'localModel'] }));
  await page.evaluate(() => T.page('settings').render('basic'));
  assert.deepEqual(await page.locator('[data-seg="cleanup"] button').allInnerTexts(), ['Velmo Seed', 'Qwen (beta)', 'Basic']);
  await page.click('[data-seg="cleanup"] button[data-value="velmo"]');
  await page.waitForFunction(() => JSON.stringify(T.config.betaOff) === '["todos","localModel"]');
  await page.click('[data-seg="cleanup"] button[data-value="local"]');
  await page.waitForFunction(() => JSON.stringify(T.config.betaOff) === '["todos"]');
  assert.deepEqual(await storedSetting('betaOff', ['todos']), ['todos']);
  await waitText(page, '#cleanup-row .prow-detail', /Qwen3 4B/);
  // The host really starts the model: its state may already have moved on to the download.
  assert.match(await text(page, '#cleanup-row .prow-detail'),
    /^(Getting Qwen3 4B ready…|Downloading Qwen3 4B \(about 2\.5 GB\)… \d+%\. Velmo tidies until it’s ready\.)$/);
  assert.match(await text(page, '.privacy-box'), /Only if it can’t does the text go to Velmo/);

  // Local model progress changes only the detail line; a new kind redraws.
  const body = await page.evaluate(() => { window.__body = document.querySelector('#settings-body .tab-body'); return true; });
  assert.ok(body);
  await tovik.host.emit('main', 'local-model-state', { kind: 'downloading', progress: 0.1, size: '2.5 GB' });
  await page.waitForFunction(() => document.querySelector('#cleanup-row .prow-detail').textContent.includes('10%'));
  await tovik.host.emit('main', 'local-model-state', { kind: 'downloading', progress: 0.426, size: '2.5 GB' });
  await page.waitForFunction(() => document.querySelector('#cleanup-row .prow-detail').textContent.includes('43%'));
  assert.equal(await text(page, '#cleanup-row .prow-detail'), 'Downloading Qwen3 4B (2.5 GB)… 43%. Velmo tidies until it’s ready.');
  await tovik.host.emit('main', 'local-model-state', { kind: 'failed', message: HOSTILE });
  await page.waitForFunction(() => document.querySelector('#cleanup-row .prow-detail').textContent.startsWith('Qwen3 4B couldn’t load'));
  assert.equal(await text(page, '#cleanup-row .prow-detail'),
    `Qwen3 4B couldn’t load (${HOSTILE}), so Velmo tidies. Pick Velmo Seed, then Qwen again to retry.`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // A tovik-page event with a tab opens it; without one keeps the open tab.
  await page.evaluate(() => T.go('settings', 'advanced'));
  assert.equal(await page.locator('#settings .page-tab[aria-selected="true"]').getAttribute('data-tab'), 'advanced');
  await page.evaluate(() => T.go('settings'));
  assert.equal(await page.locator('#settings .page-tab[aria-selected="true"]').getAttribute('data-tab'), 'advanced');
  await page.click('#settings .page-tab[data-tab="basic"]');
  assert.ok(await page.locator('#settings-body .tab-body.from-left').count());
  await tovik.invokeFromNode('update_config', { patch: { betaFeatures: false, betaOff: [], useLLM: true, hotkey: 'rightAlt', lockKey: 'control',
    restoreClipboard: true, chillMotion: true, startupNote: 'useful', llmTimeout: 20 } });
  assert.deepEqual(problems(page), []);
});

test('Settings: the open-at-login switch answers with the new startup status', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('settings', 'basic'));
  const before = await page.locator('input[data-action="login"]').isChecked();
  await page.click('input[data-action="login"]');
  await page.waitForFunction((b) => T.status.startup.on === !b, before);
  assert.equal(await page.locator('input[data-action="login"]').isChecked(), !before);
  assert.equal((await tovik.invokeFromNode('status')).startup.on, !before);
  await page.click('input[data-action="login"]');
  await page.waitForFunction((b) => T.status.startup.on === b, before);
});

test('Settings: a change that could not be saved says why and shows the settings as they are', async () => {
  const page = await reload({ userName: 'Ada' });
  const file = tovik.host.configPath;
  const kept = fs.readFileSync(file);
  fs.rmSync(file);
  fs.mkdirSync(file);  // config.json can't be read, so nothing may replace it
  try {
    const got = await page.evaluate(() => T.set({ userName: 'Grace' }));
    assert.equal(got.userName, 'Ada');
    await page.waitForSelector('.modal-card');
    assert.equal(await text(page, '#modal-title'), "Couldn't save your settings");
    assert.match(await text(page, '.modal-body'), /^Couldn't save the settings \(it exists but can't be read: /);
    assert.deepEqual(problems(page), []);
  } finally {
    fs.rmdirSync(file);
    fs.writeFileSync(file, kept);
    await page.keyboard.press('Escape');
  }
});

// Fixes this page's clock at a local time (page.clock would fix it for the whole browser context).
async function fixClock(page, [y, mo, d, h, mi]) {
  await page.evaluate((t) => {
    const Real = window.__RealDate || Date;
    window.__RealDate = Real;
    const fixed = new Real(...t).getTime();
    window.Date = class extends Real {
      constructor(...a) { super(...(a.length ? a : [fixed])); }
      static now() { return fixed; }
    };
  }, [y, mo, d, h, mi]);
}

async function addZibs(n) {
  const zibs = Array.from({ length: n }, (_, i) => ({
    id: `z${i}-${Date.now()}`, date: '2026-12-15T10:00:00Z', app: 'Notes', bundleID: 'notes', style: 'Chat',
    raw: 'hello world', text: 'Hello world.', mic: '', tidiedBy: 'Basic cleanup', seconds: 2,
  }));
  await tovik.invokeFromNode('history_restore', { zibs });
}

test('Home: a new user gets the keys, the practice box and the checklist', async () => {
  await tovik.invokeFromNode('history_clear').catch(() => {});
  const page = await reload({ lockKey: 'shift', userName: HOSTILE, checklistHidden: false, checklistFinished: false, role: '',
    signOff: 'Best', tone: 'balanced' });
  await page.evaluate(() => T.go('home'));
  await page.waitForSelector('.shortcuts');
  assert.equal(await text(page, '#home-title'), 'Welcome to Tovik');
  assert.deepEqual(await page.locator('.sc-key').allInnerTexts(), ['Right Alt', 'Shift Shift', 'Esc']);
  assert.equal(await page.locator('#practice').getAttribute('placeholder'), 'Your words land here.');
  assert.deepEqual(await page.locator('.check-title').allTextContents(), ['Set up mic and speech', 'Say your first zib',
    'Tell Tovik what you do', 'Go hands-free with Shift Shift', 'Teach Tovik a word it gets wrong', 'Pick your email sign-off and tone']);
  // A userName counts for the sign-off row.
  assert.match(await text(page, '.checklist .panel-detail'), /^1 of 6 done$/);
  await page.click('[data-row="hands"]');
  assert.deepEqual(await page.locator('.check-tip div').allInnerTexts(),
    ['Double-tap Shift in any text box.', 'Talk as long as you like. No key to hold.', "Tap Shift once when you're done."]);
  await shoot(page, 'home-new');
  await page.evaluate(() => T.set({ lockKey: 'none' }).then(() => T.page('home').render()));
  await page.waitForFunction(() => document.querySelectorAll('.sc-key').length === 2);
  assert.match(await page.locator('.check-title').nth(3).innerText(), /Ctrl Ctrl$/);
  // First-zib party once per profile.
  await page.fill('#practice', '');
  await page.fill('#practice', 'hello');
  await page.waitForSelector('.burst.on .sticker');
  assert.equal(await text(page, '.sticker'), 'first zib!');
  assert.equal(await page.evaluate(() => localStorage.getItem('firstZibParty')), '1');
  // Dictated text in the practice box is kept as text across redraws.
  await page.fill('#practice', HOSTILE);
  await page.evaluate(() => T.page('home').render());
  await page.waitForSelector('#practice');
  assert.equal(await page.locator('#practice').inputValue(), HOSTILE);
  await page.click('[data-home="hide"]');
  await page.waitForFunction(() => !document.querySelector('.checklist'));
  assert.equal(await storedSetting('checklistHidden', true), true);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems(page), []);
});

test('Home: a returning user gets the greeting, the words ladder and one suggestion', async () => {
  await addZibs(2);
  await reload({ userName: '  Ada Lovelace ', lockKey: 'control', usedHandsFree: false, role: '' });
  // A page of its own for the fixed clock.
  const page = await tovik.openPage('/index.html');
  await page.waitForFunction(() => window.T && window.T.status !== null);
  await page.setViewportSize({ width: 1040, height: 700 });
  await fixClock(page, [2026, 11, 16, 9, 30]);
  const stats = { words: 4750, wpm: 150, fillers: [['um', 3], ['like', 4]], saved: 5400, streak: 1, zibs: 2 };
  await page.evaluate((s) => { T.page('insights').stats = () => s; return T.page('home').render(); }, stats);
  await page.waitForSelector('.words-card');
  assert.equal(await text(page, '#home-title'), 'Good morning, Ada');
  assert.equal(await text(page, '.wc-num'), `${(4750).toLocaleString()} words`);
  assert.equal(await text(page, '.wc-line'), 'That’s an essay, spoken out loud.');
  assert.equal(await text(page, '.wc-next'), `${(2750).toLocaleString()} more words and you’ve talked a whole short story. About 18 minutes at your pace.`);
  assert.equal(await page.locator('.ladder-track span').evaluate((e) => e.style.width), '12.5%');
  assert.deepEqual(await page.locator('.ladder-stops small').allInnerTexts(), ['2k', '7.5k', '20k', '50k', '100k']);
  assert.deepEqual(await page.locator('.wc-facts b').allInnerTexts(), ['1.5 h', '1 day', '7']);
  assert.equal(await text(page, '.tip-row b'), 'Tell Tovik what you do');
  await shoot(page, 'home-returning');
  await page.click('[data-tip-x="role"]');
  assert.equal(await text(page, '.tip-row b'), 'Try hands-free for long thoughts');
  assert.equal(await text(page, '.tip-row .muted'), 'Double-tap Ctrl and talk as long as you like.');

  const cases = [
    [1999, null, 'Your first essay is on its way.', '1 more words and you’ve talked a whole essay.', '0%'],
    [2000, null, 'That’s an essay, spoken out loud.', null, '0%'],
    [7500, null, 'That’s a short story, spoken out loud.', null, '25%'],
    [100000, 100, 'That’s an epic, spoken out loud.', 'You’ve talked an epic.', '100%'],
  ];
  for (const [words, wpm, line, next, fill] of cases) {
    await page.evaluate(([w, p]) => { T.page('insights').stats = () => ({ words: w, wpm: p, fillers: [], saved: 3599, streak: 3 }); return T.page('home').render(); }, [words, wpm]);
    assert.equal(await text(page, '.wc-line'), line);
    if (next) assert.equal(await text(page, '.wc-next'), next);
    assert.equal(await page.locator('.ladder-track span').evaluate((e) => e.style.width), fill);
    assert.deepEqual(await page.locator('.wc-facts b').allInnerTexts(), ['60 min', '3 days', '0']);
  }
  for (const [hour, greeting] of [[13, 'Good afternoon, Ada'], [19, 'Good evening, Ada']]) {
    await fixClock(page, [2026, 11, 16, hour, 0]);
    await page.evaluate(() => T.page('home').render());
    assert.equal(await text(page, '#home-title'), greeting);
  }
  await page.evaluate(() => T.set({ userName: '' }).then(() => T.page('home').render()));
  assert.equal(await text(page, '#home-title'), 'Good evening');
  // A section that takes the tip removes Home's own suggestion row.
  await page.evaluate(() => { T.homeCards.push({ order: 2, render: (o) => `<div id="extra">${o.tip()}</div>`, takesTip: () => true }); return T.page('home').render(); });
  assert.equal(await page.locator('#home-cards > .tip-row').count(), 0);
  assert.equal(await page.locator('#extra .tip-row').count(), 1);
  await tovik.invokeFromNode('history_clear');
  assert.deepEqual(problems(page), []);
  await page.close();
});

test('Help: keys, questions, setup check and escaping', async () => {
  const page = await reload({ lockKey: 'control', mic: HOSTILE, useLLM: true });
  await page.evaluate(() => T.go('help'));
  await page.waitForSelector('.help-key');
  assert.deepEqual(await page.locator('.help-key .kbd-s').allInnerTexts(), ['Right Alt', 'Ctrl Ctrl', 'Esc']);
  assert.equal(await page.locator('.q summary').count(), 6);
  assert.equal(await page.locator('.q summary').first().innerText(), 'Nothing happens when I hold Right Alt');
  // No mic on this host: the first problem is the missing mic; the model card says what it is.
  await page.waitForSelector('#setup-check .sc-title');
  assert.equal(await text(page, '#setup-check .sc-title'), 'No mic found');
  assert.equal(await text(page, '#sc-fix'), 'Open sound settings');
  assert.deepEqual(await page.locator('.hc-title').allInnerTexts(), ['Microphone', 'Speech model', 'Cleanup']);
  assert.equal(await page.locator('.hc-detail').first().innerText(), HOSTILE);
  assert.equal(await page.locator('.hc-state').first().innerText(), 'None found');
  assert.equal(await page.locator('.hc-state').nth(2).innerText(), 'Online');
  assert.equal(await page.locator('#sc-try').getAttribute('placeholder'), 'Click here, hold Right Alt and say anything. Your words land in this box.');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shoot(page, 'help');

  // Every check passing (a status with mics and a ready model drawn straight into the panel).
  await page.evaluate(() => {
    T.status = { ...T.status, mics: ['Desk mic'], micBlocked: false, cleanupNotAnswering: false, model: { kind: 'ready' } };
    T.page('helpCheck').render();
  });
  assert.equal(await text(page, '#setup-check .sc-title'), 'Ready to zib');
  assert.equal(await text(page, '#setup-check .sc-words .muted'), 'All three checks passed. Hold Right Alt in any app and talk.');
  assert.equal(await text(page, '#sc-again'), 'Check again');
  await page.evaluate(() => {
    T.status = { ...T.status, mics: [], micBlocked: true, model: { kind: 'missing' } };
    T.page('helpCheck').render();
  });
  assert.equal(await text(page, '#setup-check .sc-title'), 'Tovik can’t hear you');
  assert.equal(await page.locator('.hc-state').nth(1).innerText(), 'Not downloaded');
  // An X11 session has nothing to set up; a Wayland one lists its steps, the sway lines as they are pasted.
  assert.equal(await page.locator('#sc-desktop').count(), 0);
  await page.evaluate((hostile) => {
    T.status = { ...T.status, desktop: { session: 'wayland', desktop: 'sway', talkKey: 'compositor-binding',
      typing: 'virtual-keyboard', clipboard: 'data-control', appInFront: 'foreign-toplevel', overlays: 'layer-shell',
      steps: ['Add these two lines:\nbindsym --no-repeat Alt_R exec tovik --talk down\nbindsym --release Alt_R exec tovik --talk up', hostile] } };
    T.page('helpCheck').render();
  }, HOSTILE);
  assert.equal(await text(page, '#sc-desktop b'), 'Wayland (sway)');
  assert.deepEqual(await page.locator('#sc-desktop p').allInnerTexts(), ['Add these two lines:', HOSTILE]);
  assert.equal(await page.locator('#sc-desktop .sc-desktop-lines').innerText(),
    'bindsym --no-repeat Alt_R exec tovik --talk down\nbindsym --release Alt_R exec tovik --talk up');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // Typing in the try box survives a status refresh, which does not redraw while it has focus.
  await page.fill('#sc-try', 'dictated words');
  await page.evaluate(() => T.refreshQuietly());
  assert.equal(await page.locator('#sc-try').inputValue(), 'dictated words');
  // Web links go to the browser through open_link.
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/__tovik/invoke') && r.postDataJSON().name === 'open_link'),
    page.click('button:has-text("Report a problem")'),
  ]);
  assert.match(req.postDataJSON().args.url, /^https:\/\//);
  const [model] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/__tovik/invoke') && r.postDataJSON().name === 'open_link'),
    page.click('button:has-text("Model card")'),
  ]);
  assert.match(model.postDataJSON().args.url, /\/nvidia\/parakeet-tdt-0\.6b-v3$/);
  await page.click('.nav[data-page="help"]');
  await tovik.invokeFromNode('update_config', { patch: { mic: '' } });
  assert.deepEqual(problems(page), []);
});

test('Help: the licence dialog and its failure text', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('help'));
  await page.click('button[data-license="fonts/OFL-SpaceMono.txt"]');
  await page.waitForFunction(() => document.getElementById('license-text').textContent.includes('SIL Open Font License'));
  assert.equal(await text(page, '#license-title'), 'OFL 1.1 · Space Mono');
  assert.ok(await page.evaluate(() => document.getElementById('license').open));
  await shoot(page, 'help-licence');
  await page.click('#license-close');
  assert.equal(await page.evaluate(() => document.getElementById('license').open), false);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.license), 'fonts/OFL-SpaceMono.txt');
  for (const file of await page.locator('#help-grid [data-license]').evaluateAll((els) => els.map((e) => e.dataset.license))) {
    const res = await page.evaluate((f) => fetch(f).then((r) => r.status), file);
    assert.equal(res, 200, file);
  }
  await page.evaluate(() => {
    const b = document.querySelector('button[data-license="licenses/MIT-llama.cpp.txt"]');
    b.dataset.license = 'licenses/missing.txt';
    b.click();
  });
  await page.waitForFunction(() => document.getElementById('license-text').textContent === "Couldn't open this file.");
  await page.keyboard.press('Escape');
  // A missing file is an expected 404 here.
  page.problems.length = 0;
});

test('getting started: the welcome card, the tour and its keys, the dots', async () => {
  const page = await reload({ tourSeen: false, lockKey: 'shift', seenFeatures: ['insights', 'dictionary', 'profile'] });
  await page.waitForSelector('.gs-welcome');
  assert.equal(await text(page, '.gs-welcome h2'), "You're in. Want the 60-second tour?");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Show me around');
  assert.equal(await page.locator('.nav[data-page="help"] .new-dot').count(), 1);
  await shoot(page, 'welcome');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('.gs-tip').count(), 0);
  await page.click('[data-gs="start"]');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 1 of 6 · home');
  assert.equal(await text(page, '.gs-tip p'), 'Try the practice round. Shift Shift for hands-free, Esc to bail.');
  await shoot(page, 'tour-1');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 2 of 6 · your indicator');
  assert.equal(await page.locator('.gs-ring').count(), 0);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 3 of 6 · styles');
  assert.equal(await page.evaluate(() => document.querySelector('.nav.on').dataset.page), 'styles');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 2 of 6 · your indicator');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('.gs-layer').hidden), true);
  assert.equal(await page.evaluate(() => document.querySelector('.nav.on').dataset.page), 'styles');
  await page.waitForFunction(() => T.config.tourSeen === true);
  assert.equal(await storedSetting('tourSeen', true), true);

  await page.evaluate(() => T.page('gettingStarted').tour());
  for (let i = 1; i < 6; i++) await page.click('[data-gs="next"]');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 6 of 6 · settings');
  assert.equal(await page.locator('.gs-good > div').count(), 4);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('.gs-tip .label').textContent(), 'step 6 of 6 · settings');
  await shoot(page, 'tour-6');
  await page.click('[data-gs="skip"]');
  assert.equal(await page.evaluate(() => document.querySelector('.nav.on').dataset.page), 'home');

  // Opening Help for the first time adds its feature id and removes the dot.
  // (Help also refreshes the status on opening; a status read before the write may answer last, so
  // the stored settings are what counts, and the next refresh shows them.)
  await page.click('.nav[data-page="help"]');
  for (let i = 0; i < 100 && !(await config()).seenFeatures.includes('getting-started'); i++) await page.waitForTimeout(50);
  assert.ok((await config()).seenFeatures.includes('getting-started'));
  await page.evaluate(() => T.refreshQuietly());
  await page.waitForFunction(() => !document.querySelector('.nav[data-page="help"] .new-dot'));
  assert.deepEqual(problems(page), []);
});

test('getting started: the checklist pill and Show the checklist', async () => {
  const page = await reload({ checklistHidden: true, checklistFinished: false, role: '' });
  await page.evaluate(() => T.go('settings'));
  assert.equal(await page.locator('.gs-pill').count(), 0);
  await page.evaluate(() => T.go('help'));
  await page.click('#show-checklist');
  await page.waitForSelector('.gs-card');
  assert.equal(await storedSetting('checklistHidden', false), false);
  assert.match(await text(page, '.gs-pill'), /Getting started\s*\d\/6/);
  await shoot(page, 'checklist-pill');
  await page.click('[data-pill="hide"]');
  await page.waitForFunction(() => !document.querySelector('.gs-pill'));
  assert.equal(await storedSetting('checklistHidden', true), true);
  assert.deepEqual(problems(page), []);
});

test('first-run setup: steps, mic meter and verdicts, key test, the missed-key log line once', async () => {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: false, tourSeen: true } });
  const { page } = tovik;
  // The test host has no microphone: answer the mic check as a machine with one would.
  let micStops = 0;
  await page.route('**/__tovik/invoke', async (route) => {
    const { name } = route.request().postDataJSON();
    if (name === 'mic_check_start') return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: 'USB <Mic>' }) });
    if (name === 'mic_check_stop') { micStops++; return route.fulfill({ contentType: 'application/json', body: '{"ok":true,"value":null}' }); }
    return route.continue();
  });
  await page.reload();
  await page.waitForSelector('#setup:not([hidden])');
  assert.equal(await text(page, '#setup-say'), "Your keyboard's about to get jealous.");
  assert.equal(await text(page, '#setup-next'), "Let's go");
  assert.ok(await page.locator('#setup-back').isDisabled());
  assert.match(await text(page, '#setup-model-line'), /^Parakeet, the speech model, downloads in the background \(.+\)\.$/);
  await shoot(page, 'setup-0');

  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('mic-name').textContent === 'USB <Mic>');
  assert.equal(await text(page, '#setup-state'), 'listening to you');
  const level = async (l) => {
    await tovik.host.emit('main', 'mic-level', { level: l });
    await page.waitForFunction((v) => document.getElementById('mic-meter').getAttribute('aria-valuenow') === String(v),
      Math.round(Math.min(1, Math.max(0, (20 * Math.log10(Math.max(l, 1e-5)) + 60) / 48)) * 100));
  };
  await level(0.002);  // -54 dB: quiet
  assert.equal(await text(page, '#mic-verdict'), 'waiting for sound');
  await level(0.01);   // -40 dB: loudness .42
  assert.equal(await text(page, '#mic-verdict'), 'a bit quiet');
  assert.equal(await page.locator('#mic-meter span.lit').count(), 8);
  await level(0.1);    // -20 dB: loudness .83
  assert.equal(await text(page, '#mic-verdict'), 'sounds clear');
  assert.equal(await page.locator('#mic-meter span.hot').count(), 17);
  await shoot(page, 'setup-1');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, '#setup-say'), "Your keyboard's about to get jealous.");
  assert.ok(micStops >= 1);
  await page.click('#setup-next');
  await page.click('#setup-next');

  // Key test, model not ready: the hook's "key-test" alone passes.
  await page.waitForFunction(() => document.activeElement.id === 'kt-box');
  assert.equal(await text(page, '#setup-say'), 'Hold Right Alt and say “hello”.');
  assert.equal(await page.locator('#kt-box').getAttribute('placeholder'), 'Hold Right Alt and say “hello”');
  assert.equal(await page.locator('#kt-words').isHidden(), true);
  assert.equal(await text(page, '#kt-note'), 'Hold Right Alt for a second. The speech model is still downloading, so the key is all we check.');
  // The page sees a 500 ms hold the hook never reports: one log line, however often it happens.
  const logPath = path.join(tovik.host.dataDir, 'tovik.log');
  for (let i = 0; i < 2; i++) {
    await page.keyboard.down('AltRight');
    await page.waitForTimeout(500);
    await page.keyboard.up('AltRight');
      await page.waitForFunction(() => document.getElementById('kt-note').textContent.startsWith('Tovik didn’t feel'));
  }
  assert.equal(await text(page, '#kt-note'), 'Tovik didn’t feel Right Alt. Something on this PC may be keeping it. Pick Right Ctrl below.');
  assert.ok(await page.locator('#kt-pick.nudge').count());
  await page.waitForTimeout(200);
  const logs = fs.readdirSync(tovik.host.dataDir).filter((f) => /log/i.test(f));
  const logText = logs.map((f) => { try { return fs.readFileSync(path.join(tovik.host.dataDir, f), 'utf8'); } catch { return ''; } }).join('');
  const missed = logText.split('\n').filter((l) => l.includes("setup: key test: the page saw AltRight (Alt) held"));
  assert.equal(missed.length, 1, `log files ${logs} under ${logPath}`);
  assert.match(missed[0], /held \d+ ms, the key hook didn't$/);
  await tovik.host.emit('main', 'key-test', 'held');
  await page.waitForFunction(() => document.getElementById('kt-held').classList.contains('done'));
  assert.equal(await text(page, '#kt-note'), 'Your key works. The speech model is still downloading, so that’s enough for now.');
  assert.equal(await text(page, '#setup-state'), 'your key works');
  await shoot(page, 'setup-2');

  // Picking the other key saves it and starts the test again.
  await page.click('#kt-pick button[data-key="rightCtrl"]');
  await waitText(page, '#kt-held', /^Hold Right Ctrl$/);
  assert.equal(await storedSetting('hotkey', 'rightCtrl'), 'rightCtrl');

  // The model ready: words landing in a new zib pass the test.
  await tovik.host.emit('main', 'model-state', { kind: 'ready' });
  await page.waitForFunction(() => !document.getElementById('kt-words').hidden);
  await addZibs(1);
  await tovik.host.emit('main', 'history-changed', null);
  await page.waitForFunction(() => document.getElementById('kt-note').textContent === 'Nailed it. That’s the whole trick.');

  await page.click('#setup-next');
  assert.equal(await text(page, '#setup-say'), 'Your voice stays on this PC.');
  await page.click('#setup-llm');
  await page.waitForFunction(async () => true);
  await page.click('#setup-next');
  assert.equal(await text(page, '#setup-next'), 'Open Tovik');
  assert.equal(await text(page, '#sum-mic'), 'USB <Mic>');
  assert.equal(await text(page, '#sum-key'), 'Right Ctrl works');
  // The status refresh after the zib brought the host's own model state back: nothing installed.
  assert.equal(await text(page, '#sum-model'), 'Not downloaded');
  assert.equal(await text(page, '#sum-lock'), 'Double-tap Ctrl to go hands-free. Tap Ctrl to finish.');
  // The desktop's accessibility switch is off (the host's session): offered, and turned on when ticked.
  await page.waitForSelector('#setup-a11y-row:not([hidden])');
  assert.equal(await page.locator('#setup-a11y').isChecked(), false);
  await shoot(page, 'setup-4');
  await page.click('#setup-a11y');
  await page.waitForFunction(() => /^On\. Firefox and Qt apps you start from now on/.test(document.getElementById('setup-a11y-note').textContent));
  assert.deepEqual(await tovik.invokeFromNode('accessibility_status'), { on: true });
  assert.equal(await page.locator('#setup-a11y').isDisabled(), true);
  await page.click('#setup-next');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  const saved = await config();
  assert.equal(saved.onboarded, true);
  assert.equal(saved.useLLM, false);
  assert.equal(await page.evaluate(() => document.querySelector('main').inert), false);
  await page.unroute('**/__tovik/invoke');
  await tovik.invokeFromNode('update_config', { patch: { hotkey: 'rightAlt', useLLM: true } });
  await tovik.invokeFromNode('history_clear');
  assert.deepEqual(problems(page), []);
});

test('first-run setup: Skip setup on step 0 saves onboarded and open-at-login', async () => {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: false } });
  const { page } = tovik;
  await page.reload();
  await page.waitForSelector('#setup:not([hidden])');
  await page.click('#setup-skip');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  assert.equal(await storedSetting('onboarded', true), true);
  assert.equal((await tovik.invokeFromNode('status')).startup.on, true);
  assert.equal(await page.evaluate(() => document.querySelector('.nav.on').dataset.page), 'home');
});

test('the desktop record: Settings and the setup\'s talk-key step show a Wayland desktop\'s routes and steps', async () => {
  const { page } = tovik;
  // The status as the command layer gives it, with this desktop record in it.
  let desktop = null;
  await page.route('**/__tovik/invoke', async (route) => {
    if (route.request().postDataJSON().name !== 'status') return route.continue();
    const answer = await (await route.fetch()).json();
    if (answer.ok && desktop) answer.value.desktop = desktop;
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
  });
  try {
    const sway = { session: 'wayland', desktop: 'sway', talkKey: 'compositor-binding', typing: 'virtual-keyboard',
      clipboard: 'data-control', appInFront: 'sway-ipc', overlays: 'layer-shell',
      steps: ['To hold Right Alt to talk, add these two lines to ~/.config/sway/config:\nbindsym --no-repeat Alt_R exec tovik --talk down\nbindsym --release Alt_R exec tovik --talk up'] };
    const gnome = { session: 'wayland', desktop: HOSTILE, talkKey: 'xwayland', typing: 'none', clipboard: 'xwayland',
      appInFront: 'at-spi', overlays: 'plain-windows', steps: ['Log in to an X11 session.', `Press Ctrl+V ${HOSTILE}`] };
    const cases = [
      { record: { session: 'x11', desktop: 'XFCE', talkKey: 'raw-keys', typing: 'xtest', clipboard: 'x11-selections',
        appInFront: 'ewmh', overlays: 'x11-windows', steps: [] }, shown: null },
      { record: sway, shown: { rows: ['Wayland (sway)', 'Through your desktop’s key bindings', 'Tovik pastes for you'],
        notes: ['To hold Right Alt to talk, add these two lines to ~/.config/sway/config:'],
        lines: ['bindsym --no-repeat Alt_R exec tovik --talk down\nbindsym --release Alt_R exec tovik --talk up'] } },
      { record: gnome, shown: { rows: [`Wayland (${HOSTILE})`, 'Only while an X11 window is in front', 'Tovik copies, you press Ctrl+V'],
        notes: ['Log in to an X11 session.', `Press Ctrl+V ${HOSTILE}`], lines: [] } },
    ];
    for (const { record, shown } of cases) {
      desktop = record;
      // Settings: a panel of its own on the Basic tab.
      await reload();
      await page.evaluate(() => T.go('settings', 'basic'));
      await page.waitForSelector('#settings-body .panel');
      if (!shown) {
        assert.equal(await page.locator('#desktop-name-row').count(), 0, record.session);
      } else {
        const details = [];
        for (const id of ['name', 'talk', 'typing']) details.push(await text(page, `#desktop-${id}-row .prow-detail`));
        assert.deepEqual(details, shown.rows);
        assert.deepEqual(await page.locator('#desktop-steps p').allInnerTexts(), shown.notes);
        assert.deepEqual(await page.locator('#desktop-steps pre').allInnerTexts(), shown.lines);
        if (record === sway) await shoot(page, 'settings-desktop');
      }
      // First-run setup: on the talk-key step, under the practice round.
      await tovik.invokeFromNode('update_config', { patch: { onboarded: false, tourSeen: true } });
      await page.reload();
      await page.waitForSelector('#setup:not([hidden])');
      await page.click('#setup-next');
      await page.click('#setup-next');
      await page.waitForFunction(() => document.activeElement.id === 'kt-box');
      if (!shown) {
        assert.ok(await page.locator('#kt-desktop').isHidden());
      } else {
        assert.deepEqual(await page.locator('#kt-desktop .paper-row b').allInnerTexts(), shown.rows);
        assert.deepEqual(await page.locator('#kt-desktop p').allInnerTexts(), shown.notes);
        assert.deepEqual(await page.locator('#kt-desktop pre').allInnerTexts(), shown.lines);
        if (record === sway) await shoot(page, 'setup-desktop');
      }
      await page.click('#setup-skip');
      await page.waitForFunction(() => document.getElementById('setup').hidden);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    await page.unroute('**/__tovik/invoke');
  }
});

// Where Tab takes the focus, pressed `times` times (Shift+Tab when `back`): whether each stop was inside `sel`.
async function tabStops(page, sel, times, back = false) {
  const inside = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    inside.push(await page.evaluate((s) => !!document.activeElement?.closest(s), sel));
  }
  return inside;
}

test('keyboard: Tab stays inside the modal card, the welcome card and the tour tip', async () => {
  let page = await reload();
  await page.evaluate(() => T.page('modal').modal({ title: 'x', buttons: [{ label: 'A', kind: 'primary' }, { label: 'B' }] }));
  assert.deepEqual(await tabStops(page, '.modal-card', 5), Array(5).fill(true));
  assert.deepEqual(await tabStops(page, '.modal-card', 5, true), Array(5).fill(true));
  await page.keyboard.press('Escape');

  page = await reload({ tourSeen: false });
  await page.waitForSelector('.gs-welcome');
  assert.deepEqual(await tabStops(page, '.gs-welcome', 6), Array(6).fill(true));
  await page.click('[data-gs="start"]');
  await page.waitForSelector('.gs-tip');
  assert.deepEqual(await tabStops(page, '.gs-tip', 8), Array(8).fill(true));
  assert.deepEqual(await tabStops(page, '.gs-tip', 8, true), Array(8).fill(true));
  await page.keyboard.press('Escape');
  assert.deepEqual(problems(page), []);
});

test('keyboard: Settings keeps the focused control through a redraw', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('settings', 'advanced'));
  await page.focus('[data-key="restoreClipboard"]');
  const before = await page.evaluate(() => T.config.restoreClipboard);
  await page.keyboard.press('Space');
  await page.waitForFunction((b) => T.config.restoreClipboard === !b, before);
  await page.evaluate(() => T.refreshQuietly());
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.key), 'restoreClipboard');
  await page.keyboard.press('Space');
  await page.waitForFunction((b) => T.config.restoreClipboard === b, before);
  assert.deepEqual(problems(page), []);
});

test('keyboard: the getting-started pill covers no control at 820x560', async () => {
  const page = await reload({ checklistHidden: false, checklistFinished: false, role: '' });
  await page.setViewportSize({ width: 820, height: 560 });
  try {
    for (const p of ['settings', 'help', 'dictionary', 'styles']) {
      await page.evaluate((x) => T.go(x), p);
      await page.waitForSelector('.gs-pill');
      for (const end of [0, 1]) {
        const covered = await page.evaluate((bottom) => {
          const main = document.querySelector('main');
          main.scrollTop = bottom ? main.scrollHeight : 0;
          const pill = document.querySelector('.gs-pill').getBoundingClientRect();
          const area = main.getBoundingClientRect();
          const hits = [];
          for (const el of main.querySelectorAll('button, input, select, textarea, a[href]')) {
            const r = el.getBoundingClientRect();
            if (!r.width || !r.height) continue;
            const top = Math.max(r.top, area.top), low = Math.min(r.bottom, area.bottom);
            if (low <= top) continue;  // scrolled out of the page area
            if (r.right > pill.left && r.left < pill.right && low > pill.top && top < pill.bottom) hits.push(el.outerHTML.slice(0, 80));
          }
          return hits;
        }, end);
        assert.deepEqual(covered, [], `${p}, scrolled to the ${end ? 'end' : 'top'}`);
      }
    }
  } finally {
    await page.setViewportSize({ width: 1040, height: 700 });
  }
  assert.deepEqual(problems(page), []);
});

test('keyboard: the setup headline takes the focus without a ring', async () => {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: false, tourSeen: true } });
  const { page } = tovik;
  await page.reload();
  await page.waitForSelector('#setup:not([hidden])');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  await page.evaluate(() => document.getElementById('setup-say').focus());
  const ring = await page.evaluate(() => {
    const el = document.activeElement;
    return { id: el.id, outline: getComputedStyle(el).outlineStyle };
  });
  assert.deepEqual(ring, { id: 'setup-say', outline: 'none' });
  await page.click('#setup-skip');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  assert.deepEqual(problems(page), []);
});

test('every page at both window sizes', async () => {
  const page = await reload();
  for (const p of ['home', 'insights', 'styles', 'dictionary', 'profile', 'settings', 'help']) {
    await page.evaluate((x) => T.go(x), p);
    await shoot(page, `page-${p}`);
  }
  const padding = await page.evaluate(() => getComputedStyle(document.querySelector('main')).paddingLeft);
  assert.equal(padding, '48px');
  await page.setViewportSize({ width: 820, height: 560 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('main')).paddingLeft), '32px');
  await page.setViewportSize({ width: 1040, height: 700 });
  console.log(`screenshots: ${screenshotFolder()}`);
});

test('which betas are on is the status record\'s; a save that switches betas reads them anew', async () => {
  const page = await reload({ useLLM: false, betaFeatures: true, betaOff: [] });
  const betas = () => page.evaluate(() => Object.fromEntries(T.status.betas.map((b) => [b.id, b.on])));
  assert.deepEqual(await betas(), { newIndicator: true, todos: true, localModel: true });
  await page.evaluate(() => T.set({ betaOff: ['todos'] }));
  assert.deepEqual(await betas(), { newIndicator: true, todos: false, localModel: true });
  assert.deepEqual(await page.evaluate(() => [T.betaOn('todos'), T.betaOn('newIndicator')]), [false, true]);
  await page.evaluate(() => T.set({ betaFeatures: false }));
  assert.deepEqual(await betas(), { newIndicator: false, todos: false, localModel: false });
  // The pages draw from the record, not from the settings.
  await page.evaluate(() => {
    T.status.betas = T.status.betas.map((b) => ({ ...b, on: b.id === 'newIndicator' }));
    T.page('settings').render('advanced');
  });
  assert.deepEqual(await page.locator('input[data-beta]').evaluateAll((els) => els.map((e) => [e.dataset.beta, e.checked])),
    [['newIndicator', true], ['todos', false]]);
  assert.deepEqual(problems(page), []);
});
