// The Dictionary page in the browser against the real command layer: words, fixes, search, removal
// and the clear-all card, with hostile texts drawn as text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

let tovik;
before(async () => { tovik = await startTovik(); });
after(async () => { await tovik?.close(); });

const problems = pageProblems;

const config = () => tovik.config();

// Rows can show before the last of several saves has answered: waits for the stored value.
const expectStored = async (key, want) => assert.deepEqual(await tovik.storedSetting(key, want), want);

// Opens the page with these lists saved first.
async function open(vocabulary = [], corrections = {}) {
  await tovik.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true, vocabulary, corrections } });
  const { page } = tovik;
  await page.reload();
  await page.waitForFunction(() => window.T && window.T.status !== null);
  await page.evaluate(() => T.go('dictionary'));
  await page.waitForSelector('#dict-words');
  return page;
}

const chips = (page) => page.$$eval('#dict-words .chip', (els) => els.map((e) => e.dataset.word));
const fixRows = (page) => page.$$eval('.fix-row', (els) => els.map((e) => [...e.children].slice(0, 2).map((c) => c.textContent)));

test('the panels, counts and the search field of the frame', async () => {
  const page = await open(['Tovik'], { acme: 'ACME', 'new line': 'newline' });
  assert.equal(await page.getAttribute('#dictionary-search', 'aria-label'), 'Search the dictionary');
  assert.equal(await page.textContent('.dict-count'), '1 word');
  assert.match(await page.textContent('#dict-fixes .panel-detail'), /^2 added\. When Tovik keeps mishearing a word/);
  assert.deepEqual(await fixRows(page), [['acme', 'ACME'], ['new line', 'newline']]);
  assert.equal(await page.getAttribute('#new-word', 'placeholder'), 'Add a word or name');
  assert.equal(await page.getAttribute('#new-word', 'spellcheck'), 'false');
  assert.equal(await page.getAttribute('.chip .x', 'aria-label'), 'Remove Tovik');
  assert.equal(await page.getAttribute('.fix-row .x', 'aria-label'), 'Remove the fix for acme');

  // "ac" is in the fix "acme" but in no word: the word panel says so, with the search in it.
  await page.fill('#dictionary-search', '  ac ');
  assert.deepEqual(await fixRows(page), [['acme', 'ACME']]);
  assert.equal(await page.textContent('#dict-words .panel-note'), 'Nothing matches “ac”.');
  assert.equal(await page.textContent('.dict-count'), '1 word');
  // A fix matches on its written text too; the counts stay those of all entries.
  await page.fill('#dictionary-search', 'NEWL');
  assert.deepEqual(await fixRows(page), [['new line', 'newline']]);
  assert.match(await page.textContent('#dict-fixes .panel-detail'), /^2 added/);
  await page.fill('#dictionary-search', 'tov');
  assert.deepEqual(await chips(page), ['Tovik']);
  assert.equal(await page.textContent('#dict-fixes .panel-note'), 'Nothing matches “tov”.');
  await page.fill('#dictionary-search', '');
  assert.deepEqual(problems(page), []);
});

test('adding and removing words', async () => {
  const page = await open([]);
  assert.equal(await page.textContent('#dict-words .panel-note'),
    'No words yet. Add names you say often, like a colleague or your product.');
  assert.equal(await page.textContent('.dict-count'), '0 words');
  await page.fill('#new-word', '  Tovik  ');
  await page.press('#new-word', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#dict-words .chip').length === 1);
  assert.equal(await page.getAttribute('#dict-words .chip', 'class'), 'chip fresh');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'new-word');
  assert.deepEqual((await config()).vocabulary, ['Tovik']);

  // The same word in other letters changes nothing; an empty field does nothing.
  await page.fill('#new-word', 'tovik');
  await page.press('#new-word', 'Enter');
  await page.fill('#new-word', '   ');
  await page.click('#word-form button');
  await page.fill('#new-word', HOSTILE);
  await page.click('#word-form button');
  await page.waitForFunction(() => document.querySelectorAll('#dict-words .chip').length === 2);
  assert.deepEqual((await config()).vocabulary, ['Tovik', HOSTILE]);
  assert.deepEqual(await chips(page), ['Tovik', HOSTILE]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.textContent('.dict-count'), '2 words');

  // Removing a word removes every entry of exactly that text, after the chip has left.
  await tovik.invokeFromNode('update_config', { patch: { vocabulary: ['Tovik', 'Velmo', 'Tovik', 'tovik'] } });
  await page.evaluate(() => T.refresh());
  await page.waitForFunction(() => document.querySelectorAll('#dict-words .chip').length === 4);
  // Clicked and read in one step: on a slow machine the chip may be gone before a second step.
  assert.equal(await page.evaluate(() => {
    const x = document.querySelector('#dict-words .chip[data-word="Tovik"] .x');
    x.click();
    return x.parentElement.className;
  }), 'chip leaving');
  await page.waitForFunction(() => document.querySelectorAll('#dict-words .chip').length === 2);
  assert.deepEqual((await config()).vocabulary, ['Velmo', 'tovik']);
  assert.deepEqual(problems(page), []);
});

test('adding, replacing, removing and clearing fixes', async () => {
  const page = await open([], {});
  assert.equal(await page.textContent('#dict-fixes .panel-note'), 'No fixes yet.');
  assert.equal(await page.$('#clear-fixes'), null);
  const add = async (heard, written) => {
    await page.fill('#heard', heard);
    await page.fill('#fixed', written);
    await page.click('#fix-form button');
  };
  await add(' tovic ', ' Tovik ');
  await page.waitForSelector('.fix-row');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'heard');
  await add('same', 'same');
  await add('', 'x');
  await add('tovic', 'TOVIK');
  await add(HOSTILE, 'ok');
  await page.waitForFunction(() => document.querySelectorAll('.fix-row').length === 2);
  await expectStored('corrections', { tovic: 'TOVIK', [HOSTILE]: 'ok' });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await page.click(`.fix-row[data-heard="tovic"] .x`);
  await page.waitForFunction(() => document.querySelectorAll('.fix-row').length === 1);
  assert.deepEqual((await config()).corrections, { [HOSTILE]: 'ok' });

  // Clear all: the card asks first; Cancel keeps the fixes.
  await page.click('#clear-fixes');
  assert.equal(await page.textContent('#modal-title'), 'Clear every fix?');
  assert.equal(await page.textContent('.modal-body'), 'Your word list stays. Only the fixes go.');
  await page.click('.modal-buttons button:has-text("Cancel")');
  assert.deepEqual((await config()).corrections, { [HOSTILE]: 'ok' });
  await page.click('#clear-fixes');
  await page.click('.modal-buttons button:has-text("Clear all fixes")');
  await page.waitForSelector('#dict-fixes .panel-note');
  assert.deepEqual((await config()).corrections, {});
  assert.deepEqual(problems(page), []);
});

test('an entry typed while a save is on its way stays, and no save puts back an older list', async () => {
  const page = await open([], {});
  // The next fix is typed before the first one's save has answered: the redraw keeps it and the caret.
  await page.evaluate(() => {
    T.$('heard').value = 'one';
    T.$('fixed').value = 'One';
    T.$('fix-form').requestSubmit();
    T.$('heard').value = 'tw';
    T.$('heard').focus();
  });
  await page.waitForSelector('.fix-row[data-heard="one"]');
  assert.equal(await page.inputValue('#heard'), 'tw');
  assert.equal(await page.inputValue('#fixed'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'heard');

  // Two saves on their way; when the first answers, a third is added from what the page holds. The
  // second save is held up on its way, as a busy host may: the third must still land after it.
  const slowSecond = async (route) => {
    const call = route.request().postDataJSON();
    const fixes = call.name === 'update_config' && call.args.patch.corrections;
    if (fixes && 'b' in fixes && !('c' in fixes)) await new Promise((resolve) => setTimeout(resolve, 1000));
    await route.continue();
  };
  await page.route('**/__tovik/invoke', slowSecond);
  await page.evaluate(() => {
    const add = (heard, written) => {
      T.$('heard').value = heard;
      T.$('fixed').value = written;
      T.$('fix-form').requestSubmit();
    };
    document.addEventListener('tovik-config', () => add('c', 'C'), { once: true });
    add('a', 'A');
    add('b', 'B');
  });
  await page.waitForFunction(() => document.querySelectorAll('.fix-row').length === 4);
  await expectStored('corrections', { one: 'One', a: 'A', b: 'B', c: 'C' });
  await page.unroute('**/__tovik/invoke', slowSecond);
  assert.deepEqual(await fixRows(page), [['a', 'A'], ['b', 'B'], ['c', 'C'], ['one', 'One']]);
  assert.deepEqual(problems(page), []);
});
