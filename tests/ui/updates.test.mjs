// The update state in the main window: the Updates panel in Settings › Basic, the Home banner, the
// sidebar's version line and dot, "go", and the Help version line, against tovik-ui-host (whose update
// check has no feed and fails at once).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

const STATE = { version: '0.2.1', isRelease: true, checking: false, failed: false, ready: null, waitReason: null,
  lastChecked: null };
const READY = { version: '0.3.0', critical: false, notes: '- Faster tidy-up\n- Fewer hiccups' };

async function reload(patch = {}) {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, autoInstallUpdates: true,
    checklistHidden: true, ...patch } });
  const { page } = tovik;
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('updates') && T.page('updates').state);
  return page;
}

// Sends a state and waits until the page holds it.
async function show(page, state) {
  const full = { ...STATE, ...state };
  await tovik.host.emit('main', 'update-state', full);
  // Events reach the page as data with their members in any order.
  await page.waitForFunction((s) => {
    const canon = (v) => (v && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v);
    return JSON.stringify(canon(T.page('updates').state)) === JSON.stringify(canon(JSON.parse(s)));
  }, JSON.stringify(full));
}

const panelRows = (page) => page.evaluate(() => [...document.querySelectorAll('#updates-panel .prow')].map((r) => ({
  title: r.querySelector('.prow-title')?.textContent,
  detail: r.querySelector('.prow-detail')?.textContent ?? null,
  button: r.querySelector('button')?.textContent ?? null,
  disabled: r.querySelector('button')?.disabled ?? null,
})));

const banner = (page) => page.evaluate(() => {
  const b = document.getElementById('update-banner');
  return {
    hidden: b.hidden,
    title: b.querySelector('.update-title')?.textContent ?? null,
    detail: b.querySelector('.update-detail')?.textContent ?? null,
    whatsNew: !!b.querySelector('[data-update="whatsnew-ready"]'),
    installDisabled: b.querySelector('[data-update="install"]')?.disabled ?? null,
    tip: b.querySelector('[data-update="install"]')?.title ?? null,
  };
});

const settingsDot = (page) => page.evaluate(() =>
  document.querySelector('.side .nav[data-page="settings"] .badge-dot')?.getAttribute('aria-label') ?? null);

test('the status from update_status: version line, panel, no banner', async () => {
  const page = await reload();
  assert.equal(await page.locator('#version-text').innerText(), 'Version 0.2.1');
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  assert.deepEqual(await panelRows(page), [
    { title: 'Install updates by themselves', detail: 'Only when you step away or at login. Never while you use Tovik.',
      button: null, disabled: null },
    { title: 'Tovik 0.2.1', detail: 'Up to date', button: 'Check now', disabled: false },
    { title: "What's new", detail: 'Notes for every version, in plain words.', button: 'Open', disabled: false },
  ]);
  assert.equal(await page.locator('#updates-panel input.switch[data-key="autoInstallUpdates"]').isChecked(), true);
  assert.equal((await banner(page)).hidden, true);
  assert.equal(await settingsDot(page), null);
  assert.deepEqual(pageProblems(page), []);
});

test('the middle row follows the state', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  const now = Math.floor(Date.now() / 1000);
  const cases = [
    [{ lastChecked: now - 30 }, { title: 'Tovik 0.2.1', detail: 'Up to date · checked just now', button: 'Check now', disabled: false }],
    [{ lastChecked: now - 90 * 60 }, { title: 'Tovik 0.2.1', detail: 'Up to date · checked 2 hours ago', button: 'Check now', disabled: false }],
    [{ lastChecked: now - 5 * 60 }, { title: 'Tovik 0.2.1', detail: 'Up to date · checked 5 minutes ago', button: 'Check now', disabled: false }],
    [{ lastChecked: now - 86400 }, { title: 'Tovik 0.2.1', detail: 'Up to date · checked yesterday', button: 'Check now', disabled: false }],
    [{ checking: true }, { title: 'Tovik 0.2.1', detail: 'Up to date', button: 'Checking…', disabled: true }],
    [{ isRelease: false }, { title: 'Tovik 0.2.1', detail: 'A local build. Updates come with releases.', button: 'Check now', disabled: true }],
    [{ failed: true }, { title: "Couldn't update", detail: 'Tries again tomorrow.', button: 'Try now', disabled: false }],
    [{ failed: true, checking: true }, { title: "Couldn't update", detail: 'Tries again tomorrow.', button: 'Try now', disabled: true }],
    [{ failed: true, ready: READY }, { title: 'Tovik 0.3.0 is ready', detail: 'Installs when you step away. You are on 0.2.1.', button: 'Install now', disabled: false }],
    [{ ready: READY, waitReason: "Finish your zib first. You're talking." },
      { title: 'Tovik 0.3.0 is ready', detail: "Finish your zib first. You're talking.", button: 'Install now', disabled: true }],
    [{ ready: READY, asksPassword: true }, { title: 'Tovik 0.3.0 is ready',
      detail: "Waiting for your Install: installing asks for the administrator's password. You are on 0.2.1.", button: 'Install now', disabled: false }],
    [{ ready: READY, asksPassword: true, failed: true, handInstall: "sudo apt install '/home/a b/pending.deb'" },
      { title: 'Tovik 0.3.0 is ready', detail: "No password prompt could be shown here. Install it in a terminal: sudo apt install '/home/a b/pending.deb'",
        button: 'Install now', disabled: false }],
  ];
  for (const [state, row] of cases) {
    await show(page, state);
    assert.deepEqual((await panelRows(page))[1], row, JSON.stringify(state));
  }
  assert.deepEqual(pageProblems(page), []);
});

test('with installing by itself off: banner, dot and the switch redraw without a new state', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  await show(page, { ready: READY });
  assert.equal((await banner(page)).hidden, true);
  assert.equal(await settingsDot(page), null);

  await page.locator('#updates-panel input[data-key="autoInstallUpdates"]').click();
  await page.waitForFunction(() => !document.getElementById('update-banner').hidden);
  assert.equal((await tovik.invokeFromNode('status')).config.autoInstallUpdates, false);
  assert.deepEqual(await banner(page), { hidden: false, title: 'Tovik 0.3.0 is ready',
    detail: 'Takes about 3 s. Your settings stay put.', whatsNew: true, installDisabled: false, tip: 'Back in about 3 s' });
  assert.equal(await settingsDot(page), 'Update ready');
  assert.equal((await panelRows(page))[1].detail, 'Takes about 3 s. Your settings stay put. You are on 0.2.1.');

  await show(page, { ready: { ...READY, critical: true } });
  assert.equal((await banner(page)).detail, 'An important fix. Takes about 3 s. Your settings stay put.');
  await show(page, { ready: { ...READY, notes: '' } });
  assert.equal((await banner(page)).whatsNew, false);
  await show(page, { ready: READY, waitReason: 'Finish your zib first. Tovik is tidying it.' });
  assert.deepEqual(await banner(page), { hidden: false, title: 'Tovik 0.3.0 is ready',
    detail: 'Finish your zib first. Tovik is tidying it.', whatsNew: false, installDisabled: true,
    tip: 'Wakes up the moment the zib ends' });

  await show(page, {});
  assert.equal((await banner(page)).hidden, true);
  assert.equal(await settingsDot(page), null);
  assert.deepEqual(pageProblems(page), []);
});

test('installing asks for the password: banner and dot with installing by itself on, and the terminal command', async () => {
  const page = await reload();
  await show(page, { ready: READY, asksPassword: true });
  assert.deepEqual(await banner(page), { hidden: false, title: 'Tovik 0.3.0 is ready',
    detail: "Waiting for your Install: installing asks for the administrator's password.", whatsNew: true,
    installDisabled: false, tip: 'Back in about 3 s' });
  assert.equal(await settingsDot(page), 'Update ready');
  const command = "sudo apt install '/home/<b>o'\\''neil</b>/pending.deb'";
  await show(page, { ready: READY, asksPassword: true, failed: true, handInstall: command });
  assert.equal(await page.locator('#update-banner code.hand-install').innerText(), command);
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  assert.equal(await page.locator('#updates-panel code.hand-install').innerText(), command);
  assert.equal((await panelRows(page))[0].detail,
    "Installing asks for the administrator's password, so updates wait for your Install.");
  // A zib holds the install: its reason, no command.
  await show(page, { ready: READY, asksPassword: true, handInstall: command, waitReason: 'Finish your zib first. Hands-free is on.' });
  assert.equal(await page.locator('#updates-panel code.hand-install').count(), 0);
  assert.deepEqual(pageProblems(page), []);
});

test('texts from the state are shown literally', async () => {
  const page = await reload({ autoInstallUpdates: false });
  const hostile = '<img src=x onerror="window.__pwned=1">&amp;';
  await show(page, { version: hostile, ready: { version: hostile, critical: false, notes: hostile } });
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  assert.equal(await page.locator('#version-text').innerText(), `Version ${hostile}`);
  assert.equal((await banner(page)).title, `Tovik ${hostile} is ready`);
  assert.equal((await panelRows(page))[1].title, `Tovik ${hostile} is ready`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('main img[src="x"], aside img[src="x"]').length), 0);
  // Payloads that are not a state change nothing.
  for (const payload of [null, 'ready', 42]) await tovik.host.emit('main', 'update-state', payload);
  await show(page, { version: '0.2.1' });
  assert.equal(await page.locator('#version-text').innerText(), 'Version 0.2.1');
  assert.deepEqual(pageProblems(page), []);
});

test('clicks: check shows Checking… at once, then the failed check; what is new opens the card', async () => {
  const page = await reload();
  await page.evaluate(() => T.go('settings', 'basic'));
  await page.waitForSelector('#updates-panel');
  const seen = await page.evaluate(() => {
    document.querySelector('#updates-panel [data-update="check"]').click();
    return document.querySelector('#updates-panel [data-update="check"]').textContent;
  });
  assert.equal(seen, 'Checking…');
  // The host's check has no feed address and fails; its last "update-state" says so.
  await page.waitForFunction(() => document.querySelectorAll('#updates-panel .prow')[1]?.querySelector('.prow-title').textContent === "Couldn't update");

  await page.locator('#updates-panel [data-update="whatsnew"]').click();
  await page.waitForFunction(() => /What's new in 0\.2\.1/.test(document.body.innerText));
  await page.keyboard.press('Escape');

  await tovik.invokeFromNode('update_config', { patch: { autoInstallUpdates: false } });
  await page.evaluate(() => T.refreshQuietly());
  await show(page, { ready: READY });
  await page.evaluate(() => T.go('home'));
  await page.locator('#update-banner [data-update="whatsnew-ready"]').click();
  await page.waitForFunction(() => /What's new in 0\.3\.0/.test(document.body.innerText) && /Fewer hiccups/.test(document.body.innerText));
  await page.keyboard.press('Escape');
  assert.deepEqual(pageProblems(page), []);
});

test('"go" opens the page and tab it names; Help shows the version', async () => {
  const page = await reload();
  await tovik.host.emit('main', 'go', ['settings', 'basic']);
  await page.waitForFunction(() => !document.getElementById('settings').hidden && document.getElementById('updates-panel'));
  assert.equal(await page.evaluate(() => document.querySelector('.nav.on').dataset.page), 'settings');
  await page.evaluate(() => T.go('help'));
  await page.waitForFunction(() => document.getElementById('help-version').textContent === 'Tovik 0.2.1');
  assert.deepEqual(pageProblems(page), []);
});
