// Styles: the six styles Tovik writes in, their emoji levels, the e-mail sign-off, the tone and the
// house rules (one rule per app). Each change saves only the keys it changed (update_config).
(() => {
  const { $, esc } = T;
  const grid = $('styles-grid');
  const rules = $('rules');
  const knownApps = $('known-apps');

  // The apps each style is for, as the user of this build knows them (Windows apps on Windows).
  const APPS_WINDOWS = {
    Email: 'Outlook, Thunderbird, Gmail, Outlook on the web',
    Chat: 'Slack, Teams, Discord, WhatsApp, Telegram',
    Code: 'VS Code, Cursor, Visual Studio, JetBrains, Windows Terminal',
    Document: 'Word, Notepad, OneNote, Notion, Obsidian, Google Docs',
    'AI prompt': 'Claude, ChatGPT, Gemini, Perplexity, Claude Code',
    'Social post': 'LinkedIn, X, Reddit, Bluesky, in your browser',
  };
  const APPS_LINUX = {
    Email: 'Thunderbird, Evolution, Geary, Gmail in Firefox',
    Chat: 'Slack, Discord, Telegram, Signal, Element',
    Code: 'VS Code, Cursor, JetBrains, GNOME Terminal, Konsole',
    Document: 'LibreOffice Writer, gedit, Obsidian, Notion, Google Docs',
    'AI prompt': 'Claude, ChatGPT, Gemini, Perplexity, Claude Code',
    'Social post': 'LinkedIn, X, Reddit, Bluesky, in Firefox or Chromium',
  };
  const styleCards = [
    { title: 'Email', key: 'Email', text: 'Greeting, short paragraphs and a sign-off.' },
    { title: 'Chat', key: 'Chat', text: 'Short and casual. No greeting you never said.' },
    { title: 'Code', key: 'Code', text: 'Types what you mean. \u201Ccamel case user name\u201D \u2192 ', code: 'userName' },
    { title: 'Document', key: 'Document', text: 'Tidy paragraphs, and lists when you list things.' },
    { title: 'AI prompt', key: 'AI prompt', text: 'Turns what you say into a clear prompt. Never answers it for you.' },
    { title: 'Social', key: 'Social post', text: 'Reads like a person wrote it. Line breaks yes, em dashes never.' },
  ];
  const emojiStyles = ['Chat', 'Social post', 'Email', 'Document'];
  const LEVELS = [['off', 'Off'], ['few', 'A few'], ['lots', 'Lots']];
  // Apps always offered for a house rule, by the names the system gives their processes.
  const COMMON_WINDOWS = ['outlook.exe', 'olk.exe', 'slack.exe', 'ms-teams.exe', 'discord.exe', 'whatsapp.exe', 'code.exe',
    'cursor.exe', 'windowsterminal.exe', 'winword.exe', 'notepad.exe', 'notion.exe', 'chrome.exe', 'msedge.exe'];
  const COMMON_LINUX = ['thunderbird', 'evolution', 'slack', 'discord', 'telegram-desktop', 'signal-desktop', 'code',
    'cursor', 'gnome-terminal-server', 'konsole', 'soffice.bin', 'gedit', 'obsidian', 'firefox', 'chromium'];

  const windows = () => !!(T.status && T.status.isWindows);

  // The house-rule key of an app: lower case, after the last "\" or "/"; on Windows with ".exe", elsewhere
  // the process name as the system gives it (a ".exe" stored by a Windows build is dropped: the program
  // matches either form).
  function exeKey(app) {
    const s = String(app || '').toLowerCase();
    let base = s.slice(Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/')) + 1);
    if (!base) return '';
    if (windows()) return base.endsWith('.exe') ? base : base + '.exe';
    while (base.endsWith('.exe')) base = base.slice(0, -4);
    return base;
  }

  function card(c, config) {
    const emoji = (config.emoji && config.emoji[c.key]) || 'off';
    const notes = config.styleNotes && config.styleNotes[c.key];
    const tuned = Array.isArray(notes) && notes.length > 0 && c.key !== 'AI prompt';
    const foot = emojiStyles.includes(c.key)
      ? `<label class="muted" style="font-size:13px">Emoji <select class="emoji" data-style="${esc(c.key)}" aria-label="${esc(c.title)} emoji">` +
        LEVELS.map(([v, label]) => `<option value="${v}"${v === emoji ? ' selected' : ''}>${label}</option>`).join('') +
        '</select></label>'
      : '<span class="muted" style="font-size:13px">No emoji</span>';
    return '<div class="st">' +
      `<div style="display:flex;justify-content:space-between;align-items:center"><div class="st-name">${esc(c.title)}</div>` +
      (tuned ? '<span class="tuned">tuned to you</span>' : '') + '</div>' +
      `<div class="st-text">${esc(c.text)}${c.code ? `<code>${esc(c.code)}</code>` : ''}</div>` +
      `<div class="st-apps">${esc((windows() ? APPS_WINDOWS : APPS_LINUX)[c.key])}</div><div class="st-foot">${foot}</div></div>`;
  }

  function pairRow(app, rule) {
    return '<div class="pair">' +
      `<input class="pair-app" list="known-apps" placeholder="${windows() ? 'slack.exe' : 'slack'}" spellcheck="false" aria-label="App" value="${esc(app)}">` +
      `<input class="pair-rule" placeholder="Always lowercase." spellcheck="false" aria-label="Rule" value="${esc(rule)}" style="flex:1">` +
      '<button class="ghost remove" type="button" aria-label="Remove">\u2715</button></div>';
  }

  function readPairs() {
    const out = {};
    for (const row of rules.querySelectorAll('.pair')) {
      const key = exeKey(row.querySelector('.pair-app').value.trim());
      const value = row.querySelector('.pair-rule').value.trim();
      if (key && value) out[key] = value;
    }
    return out;
  }

  // The stored rules by the key this build shows (a stored "slack.exe" is "slack" on Linux).
  function shownRules(overrides) {
    const out = {};
    for (const k of Object.keys(overrides || {}).sort((a, b) => a.localeCompare(b))) {
      const key = exeKey(k);
      if (key) out[key] = overrides[k];
    }
    return out;
  }

  // Draws the rule rows from the settings. While the focus is in a row, nothing is drawn under it: the
  // row being written keeps its text and caret, and its change event saves it when it is left. A row
  // never saved (one of its fields empty) goes at the next refresh.
  function showPairs(config) {
    if (rules.contains(document.activeElement)) return;
    const wanted = shownRules(config.appOverrides);
    rules.innerHTML = Object.keys(wanted).map((k) => pairRow(k, wanted[k])).join('');
    rules.classList.toggle('pairs', rules.childElementCount > 0);
  }

  // The apps Tovik has seen, by their house-rule keys, most used first: from the window's history, else
  // from the status's newest zibs.
  function seenApps() {
    const zibs = T.history.now() || (T.status && Array.isArray(T.status.recent) ? T.status.recent : []);
    const counts = new Map();
    for (const z of zibs) {
      const key = exeKey(z && z.bundleID);
      if (key) counts.set(key, (counts.get(key) || 0) + 1);
    }
    return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([key]) => key);
  }

  // The names offered for a rule's app: those seen, then the common ones of this system.
  function showKnownApps() {
    const apps = [];
    for (const a of seenApps().concat(windows() ? COMMON_WINDOWS : COMMON_LINUX)) if (a && !apps.includes(a)) apps.push(a);
    knownApps.innerHTML = apps.map((a) => `<option value="${esc(a)}"></option>`).join('');
  }

  // Under a rule whose app matches nothing Tovik has seen: a line that says so and offers the seen names
  // that look like it (else the most used ones). Nothing under a rule for a seen app, or before any zib.
  function showHint(pair) {
    const next = pair.nextElementSibling;
    const old = next && next.classList.contains('pair-hint') ? next : null;
    const key = exeKey(pair.querySelector('.pair-app').value.trim());
    const seen = seenApps();
    if (!key || !seen.length || seen.includes(key)) {
      if (old) old.remove();
      return;
    }
    const like = seen.filter((a) => a.includes(key) || key.includes(a));
    const offered = (like.length ? like : seen).slice(0, 3);
    const html = `<span>Tovik hasn\u2019t seen an app called \u201C${esc(key)}\u201D. ${like.length ? 'Did you mean' : 'Apps it has seen:'}</span>` +
      offered.map((a) => `<button class="text-link" type="button" data-seen="${esc(a)}">${esc(a)}</button>`).join('');
    if (old) {
      old.innerHTML = html;
      return;
    }
    pair.insertAdjacentHTML('afterend', `<div class="pair-hint" role="status">${html}</div>`);
  }
  const showHints = () => { for (const pair of rules.querySelectorAll('.pair')) showHint(pair); };

  function showStyles() {
    const config = T.config || {};
    grid.innerHTML = styleCards.map((c) => card(c, config)).join('');
    $('signOff').value = config.signOff || 'Best';
    $('tone').value = config.tone || 'balanced';
    showPairs(config);
    showKnownApps();
    showHints();
  }
  document.addEventListener('tovik-status', () => showStyles());
  document.addEventListener('tovik-history', () => { showKnownApps(); showHints(); });

  // Saves only what changed, so a change made elsewhere meanwhile is not written over.
  function save(patch) {
    T.set(patch).catch(() => {});
  }

  grid.addEventListener('change', (e) => {
    const select = e.target.closest('select.emoji');
    if (!select) return;
    save({ emoji: { ...(T.config.emoji || {}), [select.dataset.style]: select.value } });
  });
  $('signOff').addEventListener('change', (e) => save({ signOff: e.target.value }));
  $('tone').addEventListener('change', (e) => save({ tone: e.target.value }));
  rules.addEventListener('change', () => save({ appOverrides: readPairs() }));
  rules.addEventListener('input', (e) => {
    if (e.target.classList.contains('pair-app')) showHint(e.target.closest('.pair'));
  });
  rules.addEventListener('click', (e) => {
    const pick = e.target.closest('[data-seen]');
    if (pick) {
      const hint = pick.closest('.pair-hint');
      const pair = hint.previousElementSibling;
      const field = pair.querySelector('.pair-app');
      field.value = pick.dataset.seen;
      hint.remove();
      field.focus();
      save({ appOverrides: readPairs() });
      return;
    }
    const remove = e.target.closest('.remove');
    if (!remove) return;
    const hint = remove.closest('.pair').nextElementSibling;
    if (hint && hint.classList.contains('pair-hint')) hint.remove();
    remove.closest('.pair').remove();
    rules.classList.toggle('pairs', rules.querySelector('.pair') !== null);
    save({ appOverrides: readPairs() });
  });
  $('add-rule').addEventListener('click', () => {
    rules.insertAdjacentHTML('beforeend', pairRow('', ''));
    rules.classList.add('pairs');
    rules.lastElementChild.querySelector('.pair-app').focus();
  });

  // Drawn now when the settings arrived before this script.
  if (T.status) T.refreshQuietly();
})();
