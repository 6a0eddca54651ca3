// The Profile page in Chromium against the real command layer: name and links, the data actions
// (export, show the data folder, reset everything), and the work vocabulary.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { pageProblems, startTovik } from './ui_support.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

const config = () => tovik.config();

// Opens the page on a tab with these settings saved first.
async function open(patch = {}, tab = 'basics') {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, ...patch } });
  const { page } = tovik;
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null && T.page('profile'));
  await page.evaluate((t) => T.go('profile', t), tab);
  await page.waitForSelector(tab === 'work' ? '.work-panel' : '.profile-about');
  return page;
}

const avatar = (page) => page.textContent('.avatar');
const linkNames = (page) => page.$$eval('.link-row .prow-title', (els) => els.map((e) => e.textContent));

test('name, avatar and links are saved as the user leaves each field', async () => {
  await tovik.invokeFromNode('history_restore', { zibs: [
    { id: 'z1', date: '2026-03-05T10:00:00Z', app: 'Notes', bundleID: 'notes', style: 'Chat', raw: 'hi', text: 'Hi.',
      mic: '', tidiedBy: 'Basic cleanup', seconds: 2 },
  ] });
  const page = await open({ userName: '', links: { LinkedIn: 'linkedin.com/in/ada', zeta: 'z.example', [HOSTILE]: 'h' } });
  assert.equal(await avatar(page), 'T');
  assert.equal(await page.textContent('.profile-about .panel-detail'), 'Zibbing since 5 March 2026');
  assert.equal(await page.getAttribute('[data-key="userName"]', 'placeholder'), 'How you sign your emails');
  // The four fixed rows first, the others sorted; only the others can be removed.
  assert.deepEqual(await linkNames(page), ['LinkedIn', 'X', 'Instagram', 'Website', HOSTILE, 'zeta']);
  assert.equal(await page.locator('[data-remove-link="LinkedIn"]').count(), 0);
  assert.equal(await page.locator('[data-remove-link="zeta"]').count(), 1);
  assert.equal(await page.getAttribute('[data-link="zeta"]', 'placeholder'), 'link');

  await page.fill('[data-key="userName"]', '  ada byron king ');
  await page.press('[data-key="userName"]', 'Tab');
  await page.waitForFunction(() => document.querySelector('.avatar').textContent === 'AB');
  assert.equal((await config()).userName, 'ada byron king');

  // An emptied fixed field keeps its name with an empty address.
  await page.fill('[data-link="LinkedIn"]', '');
  await page.press('[data-link="LinkedIn"]', 'Tab');
  await page.waitForFunction(async () => (await window.__TOVIK__.invoke('status')).config.links.LinkedIn === '');

  // A link typed while another field's save is on its way stays in its fields when the page is drawn again.
  await page.evaluate(() => {
    const name = document.querySelector('[data-key="userName"]');
    name.value = 'Grace Hopper';
    name.dispatchEvent(new Event('change', { bubbles: true }));
    document.querySelector('[data-key="new-link-name"]').value = ' GitHub ';
    document.querySelector('[data-key="new-link-url"]').value = ' github.com/ada ';
  });
  await page.waitForFunction(() => document.querySelector('.avatar').textContent === 'GH');
  assert.equal(await page.inputValue('[data-key="new-link-name"]'), ' GitHub ');
  assert.equal(await page.inputValue('[data-key="new-link-url"]'), ' github.com/ada ');
  await page.click('.link-add button');
  await page.waitForSelector('[data-link="GitHub"]');
  assert.equal(await page.inputValue('[data-key="new-link-name"]'), '');
  assert.equal((await config()).links.GitHub, 'github.com/ada');
  await page.click('[data-remove-link="zeta"]');
  await page.waitForSelector('[data-link="zeta"]', { state: 'detached' });
  assert.deepEqual(Object.keys((await config()).links).sort(), ['GitHub', 'LinkedIn', HOSTILE].sort());
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(pageProblems(page), []);
});

test('export, show the data folder and the account panel', async () => {
  const page = await open({ velmoAPIKey: 'sk-secret' });
  await page.getByText('Not logged in').waitFor();
  const exportButton = page.locator('[data-action="export"]');
  assert.equal(await exportButton.textContent(), 'Export');
  await exportButton.click();
  await page.waitForFunction(() => document.querySelector('[data-action="export"]').textContent === 'Saved ✓');
  const file = path.join(tovik.host.dataDir, 'Tovik settings.json');
  assert.equal(await exportButton.getAttribute('title'), file);
  // The row says where the file went (here the data folder: the host has no Downloads folder).
  assert.equal(await page.locator('.prow', { has: exportButton }).locator('.prow-detail').textContent(), `Saved to ${file}`);
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).velmoAPIKey, '');
  await page.waitForFunction(() => document.querySelector('[data-action="export"]').textContent === 'Export', null, { timeout: 5000 });

  await page.getByRole('button', { name: 'Show in Files' }).click();
  await page.waitForFunction(() => true);
  let calls = [];
  for (let i = 0; i < 100 && !calls.includes(`open_folder ${tovik.host.dataDir}`); i++) {
    calls = await tovik.host.launcherCalls();
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(calls.includes(`show_file ${file}`), calls.join('\n'));
  assert.ok(calls.includes(`open_folder ${tovik.host.dataDir}`), calls.join('\n'));
  assert.equal(await page.textContent('.profile-data .prow:nth-child(3) .prow-detail'), 'On this computer, in your local data folder.');
  assert.deepEqual(pageProblems(page), []);
});

test('reset everything asks first, then empties the settings, history and sync state and reloads', async () => {
  const page = await open({ vocabulary: ['kubectl'], userName: 'Ada', openAtLogin: false });
  await page.click('[data-action="reset"]');
  await page.getByRole('heading', { name: 'Reset Tovik?' }).waitFor();
  assert.equal(await page.textContent('.modal-body'),
    'History, fixes, words, style notes and settings go back to new. Setup runs again. The speech model stays downloaded.');
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual((await config()).vocabulary, ['kubectl']);

  await page.click('[data-action="reset"]');
  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: 'Reset everything' }).click();
  await reloaded;
  const after = await config();
  assert.equal(after.vocabulary.includes('kubectl'), false);
  assert.equal(after.userName, '');
  assert.equal(after.onboarded, false);
  assert.equal(after.openAtLogin, false);
  assert.equal(fs.statSync(path.join(tovik.host.dataDir, 'history.jsonl')).size, 0);
  assert.equal(fs.readFileSync(path.join(tovik.host.dataDir, 'sync.json'), 'utf8'),
    '{\n  "userId": null,\n  "stamps": {},\n  "lastSync": null,\n  "cursor": null\n}');
  assert.match(fs.readFileSync(path.join(tovik.host.dataDir, 'tovik.log'), 'utf8'), / reset everything\n/);
  assert.deepEqual(pageProblems(page), []);
});

test('the work vocabulary: role, fields, own words, a failed suggestion and saving to the Dictionary', async () => {
  // The cloud service refuses at once on loopback; with no industry or names nothing is looked up on the web.
  const page = await open({ role: 'Architect', industry: '', workNames: '', vocabulary: ['KUBECTL'], useLLM: true,
    velmoURL: 'http://127.0.0.1:9/v1/chat/completions', velmoAPIKey: 'sk-test' }, 'work');
  assert.equal(await page.getAttribute('[data-role="Something else"]', 'aria-pressed'), 'true');
  assert.equal(await page.inputValue('[data-key="customRole"]'), 'Architect');
  assert.equal(await page.inputValue('[data-key="industry"]'), '');
  assert.equal(await page.textContent('[data-action="suggest"]'), 'Suggest words');
  assert.match(await page.textContent('.work-caption'), /^Pick your role, then Velmo Seed suggests/);

  // No cloud service answers: the failure shows and the page stays usable.
  await page.click('[data-action="suggest"]');
  await page.waitForSelector('.work-error');
  assert.match(await page.textContent('.work-error'), /\. Try again in a bit\.$/);

  for (const word of ['kubectl', 'Terraform', HOSTILE]) {
    await page.fill('[data-key="own-word"]', word);
    await page.press('[data-key="own-word"]', 'Enter');
    await page.waitForSelector(`.word-chip[data-word="${word.replace(/"/g, '\\"')}"]`);
  }
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'own-word');
  assert.equal(await page.textContent('.save-line'), '3 words picked');
  await page.click('.word-chip[data-word="Terraform"]');
  assert.equal(await page.getAttribute('.word-chip[data-word="Terraform"]', 'aria-pressed'), 'false');
  assert.equal(await page.textContent('.save-line'), '2 words picked');
  assert.match(await page.textContent('.work-caption'), /^Picked for Architect by Velmo Seed\. Untick anything you never say\.$/);

  // Typing only enables or disables the suggest button; clearing the role keeps it on for the industry.
  await page.click('[data-role="Something else"]');
  assert.equal(await page.locator('[data-key="customRole"]').count(), 0);
  await page.click('[data-role="Founder"]');
  await page.fill('[data-key="industry"]', '  Banking ');
  await page.fill('[data-key="names"]', 'Acme, acme.io ');
  assert.equal(await page.isDisabled('[data-action="suggest"]'), false);
  await page.click('[data-action="save-words"]');
  await page.waitForSelector('text=Saved. These words are in your Dictionary.');
  const saved = await config();
  // kubectl was known in another case; the struck-out word stays out.
  assert.deepEqual(saved.vocabulary, ['KUBECTL', HOSTILE]);
  assert.equal(saved.role, 'Founder');
  assert.equal(saved.industry, 'Banking');
  assert.equal(saved.workNames, 'Acme, acme.io');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(pageProblems(page), []);
});

test('with the cloud model off there is no suggest button', async () => {
  const page = await open({ useLLM: false, role: '', industry: '', workNames: '' }, 'work');
  assert.equal(await page.locator('[data-action="suggest"]').count(), 0);
  assert.equal(await page.textContent('.work-caption'),
    'Suggestions need Velmo Seed (Settings → Cleanup). You can still add your own words.');
  assert.equal(await page.textContent('.save-line'), '0 words picked');
  // The tabs switch and mark themselves.
  await page.click('#profile .page-tab[data-tab="basics"]');
  await page.waitForSelector('.profile-about');
  assert.equal(await page.getAttribute('#profile .page-tab[data-tab="basics"]', 'aria-selected'), 'true');
  assert.deepEqual(pageProblems(page), []);
});
