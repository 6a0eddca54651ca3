// The Dictionary page: the word list (settings key "vocabulary") and the fixes (settings key
// "corrections"), searched by the field of the page frame, saved through T.set at every change.
(() => {
  const { $, esc } = T;
  const body = $('dictionary-body');
  const search = $('dictionary-search');
  let fresh = null;   // the word just added; drawn as a fresh chip once

  const words = () => (Array.isArray(T.config.vocabulary) ? T.config.vocabulary : []);
  const fixes = () => {
    const c = T.config.corrections;
    return c && typeof c === 'object' && !Array.isArray(c) ? c : {};
  };
  const query = () => search.value.trim();
  const matches = (text, q) => !q || String(text).toLowerCase().includes(q.toLowerCase());
  const noMatch = (q) => `<div class="panel-note">Nothing matches “${esc(q)}”.</div>`;
  const visible = () => !$('dictionary').hidden;

  // Every field's text stays through a redraw: a save can land while the next entry is being typed.
  const FIELDS = ['#new-word', '#heard', '#fixed'];

  // An entry is read and its fields emptied before it is saved, so the next one can be typed at once.
  const take = (ids) => ids.map((id) => $(id).value.trim());
  function clear(ids) { for (const id of ids) $(id).value = ''; }

  function draw() {
    if (!T.status) return;
    T.redrawKeeping(body, render, FIELDS);
  }

  function render() {
    const q = query();
    const all = words();
    const shownWords = all.filter((w) => matches(w, q));
    const pairs = Object.entries(fixes()).sort(([a], [b]) => a.localeCompare(b));
    const shownFixes = pairs.filter(([heard, written]) => matches(heard, q) || matches(written, q));
    const count = all.length === 1 ? '1 word' : `${all.length} words`;

    let chips;
    if (shownWords.length) {
      chips = '<div class="chips">' + shownWords.map((w) => {
        const cls = w === fresh ? 'chip fresh' : 'chip';
        return `<span class="${cls}" data-word="${esc(w)}">${esc(w)}` +
          `<button class="x" type="button" aria-label="Remove ${esc(w)}">×</button></span>`;
      }).join('') + '</div>';
    } else if (q) {
      chips = noMatch(q);
    } else {
      chips = '<div class="panel-note">No words yet. Add names you say often, like a colleague or your product.</div>';
    }
    fresh = null;

    let rows;
    if (shownFixes.length) {
      rows = '<div class="fix-head"><span>Heard</span><span>Written as</span><span></span></div><div class="fix-list">' +
        shownFixes.map(([heard, written]) => `<div class="fix-row" data-heard="${esc(heard)}">` +
          `<span class="heard">${esc(heard)}</span><span>${esc(written)}</span>` +
          `<button class="x" type="button" aria-label="Remove the fix for ${esc(heard)}">×</button></div>`).join('') +
        '</div>';
    } else if (q) {
      rows = noMatch(q);
    } else {
      rows = '<div class="panel-note">No fixes yet.</div>';
    }
    const foot = pairs.length
      ? '<div class="panel-foot"><button class="text-link danger" type="button" id="clear-fixes">Clear all fixes</button></div>'
      : '';

    body.innerHTML =
      '<div class="dict-cols">' +
      '<section class="panel" id="dict-words"><div class="panel-head dict-head"><div>' +
      '<h2 class="panel-title">Your words</h2><div class="panel-detail">People, products and terms you say often.</div>' +
      `</div><span class="dict-count">${count}</span></div>` +
      '<form class="dict-add" id="word-form"><input id="new-word" class="field" type="text" placeholder="Add a word or name"' +
      ' aria-label="New word" spellcheck="false" autocomplete="off"><button class="btn primary" type="submit">Add</button></form>' +
      chips + '</section>' +
      '<section class="panel" id="dict-fixes"><div class="panel-head"><h2 class="panel-title">Fixes</h2>' +
      `<div class="panel-detail">${pairs.length} added. When Tovik keeps mishearing a word, tell it how to write it.</div></div>` +
      '<form class="dict-add" id="fix-form"><input id="heard" class="field" type="text" placeholder="Tovik hears" aria-label="Tovik hears">' +
      '<span class="dict-arrow">→</span><input id="fixed" class="field" type="text" placeholder="Write it as" aria-label="Write it as">' +
      '<button class="btn secondary" type="submit">Add</button></form>' +
      rows + foot + '</section></div>';

    $('word-form').addEventListener('submit', (e) => { e.preventDefault(); addWord(); });
    $('fix-form').addEventListener('submit', (e) => { e.preventDefault(); addFix(); });
    for (const b of body.querySelectorAll('.chip .x')) {
      b.addEventListener('click', () => removeWord(b.parentElement));
    }
    for (const b of body.querySelectorAll('.fix-row .x')) {
      b.addEventListener('click', () => removeFix(b.parentElement.dataset.heard));
    }
    const clear = $('clear-fixes');
    if (clear) clear.addEventListener('click', clearFixes);
  }

  async function addWord() {
    const [word] = take(['new-word']);
    if (!word) return;
    clear(['new-word']);
    $('new-word').focus();
    const list = words();
    if (!list.some((w) => w.toLowerCase() === word.toLowerCase())) {
      fresh = word;
      await T.set({ vocabulary: [...list, word] });
    }
    draw();
  }

  async function addFix() {
    const [heard, written] = take(['heard', 'fixed']);
    if (!heard || !written || heard === written) return;
    clear(['heard', 'fixed']);
    $('heard').focus();
    await T.set({ corrections: { ...fixes(), [heard]: written } });
    draw();
  }

  function removeWord(chip) {
    const word = chip.dataset.word;
    chip.classList.add('leaving');
    setTimeout(async () => {
      await T.set({ vocabulary: words().filter((w) => w !== word) });
      draw();
    }, 160);
  }

  async function removeFix(heard) {
    const next = { ...fixes() };
    delete next[heard];
    await T.set({ corrections: next });
    draw();
  }

  function clearFixes() {
    T.page('modal').confirmDanger({
      title: 'Clear every fix?',
      body: '<p>Your word list stays. Only the fixes go.</p>',
      label: 'Clear all fixes',
      action: async () => { await T.set({ corrections: {} }); draw(); },
    });
  }

  search.addEventListener('input', draw);
  document.addEventListener('tovik-page', (e) => { if (e.detail && e.detail.page === 'dictionary') draw(); });
  document.addEventListener('tovik-status', () => { if (visible()) draw(); });
})();
