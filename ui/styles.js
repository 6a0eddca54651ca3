// Styles: the six styles Tovik writes in, their emoji levels, the e-mail sign-off, the tone and the
// house rules (one rule per app). Each change saves only the keys it changed (update_config).
(() => {
  const grid = $('styles-grid');
  const rules = $('rules');
  const knownApps = $('known-apps');

  const styleCards = [
    { title: 'Email', key: 'Email', text: 'Greeting, short paragraphs and a sign-off.', apps: 'Outlook, Thunderbird, Gmail, Outlook on the web' },
    { title: 'Chat', key: 'Chat', text: 'Short and casual. No greeting you never said.', apps: 'Slack, Teams, Discord, WhatsApp, Telegram' },
    { title: 'Code', key: 'Code', text: 'Types what you mean. \u201Ccamel case user name\u201D \u2192 ', code: 'userName', apps: 'VS Code, Cursor, Visual Studio, JetBrains, Windows Terminal' },
    { title: 'Document', key: 'Document', text: 'Tidy paragraphs, and lists when you list things.', apps: 'Word, Notepad, OneNote, Notion, Obsidian, Google Docs' },
    { title: 'AI prompt', key: 'AI prompt', text: 'Turns what you say into a clear prompt. Never answers it for you.', apps: 'Claude, ChatGPT, Gemini, Perplexity, Claude Code' },
    { title: 'Social', key: 'Social post', text: 'Reads like a person wrote it. Line breaks yes, em dashes never.', apps: 'LinkedIn, X, Reddit, Bluesky, in your browser' },
  ];
  const emojiStyles = ['Chat', 'Social post', 'Email', 'Document'];
  const LEVELS = [['off', 'Off'], ['few', 'A few'], ['lots', 'Lots']];
  const commonApps = ['outlook.exe', 'olk.exe', 'slack.exe', 'ms-teams.exe', 'discord.exe', 'whatsapp.exe', 'code.exe',
    'cursor.exe', 'windowsterminal.exe', 'winword.exe', 'notepad.exe', 'notion.exe', 'chrome.exe', 'msedge.exe'];

  const esc = (s) => T.esc(s);

  // The house-rule key of an app: lower case, after the last "\" or "/", with ".exe".
  function exeKey(app) {
    const s = String(app || '').toLowerCase();
    const base = s.slice(Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/')) + 1);
    if (!base) return '';
    return base.endsWith('.exe') ? base : base + '.exe';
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
      `<div class="st-apps">${esc(c.apps)}</div><div class="st-foot">${foot}</div></div>`;
  }

  function pairRow(app, rule) {
    return '<div class="pair">' +
      `<input class="pair-app" list="known-apps" placeholder="slack.exe" spellcheck="false" aria-label="App" value="${esc(app)}">` +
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

  function showPairs(config) {
    const overrides = config.appOverrides || {};
    const keys = Object.keys(overrides).sort((a, b) => a.localeCompare(b));
    rules.innerHTML = keys.map((k) => pairRow(k, overrides[k])).join('');
    rules.classList.toggle('pairs', keys.length > 0);
  }

  function showStyles(status) {
    const config = T.config || {};
    grid.innerHTML = styleCards.map((c) => card(c, config)).join('');
    $('signOff').value = config.signOff || 'Best';
    $('tone').value = config.tone || 'balanced';
    showPairs(config);
    const recent = (status && Array.isArray(status.recent)) ? status.recent : [];
    const apps = [];
    for (const a of recent.map((z) => exeKey(z && z.bundleID)).concat(commonApps)) {
      if (a && !apps.includes(a)) apps.push(a);
    }
    knownApps.innerHTML = apps.map((a) => `<option value="${esc(a)}"></option>`).join('');
  }
  window.showStyles = showStyles;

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
  rules.addEventListener('click', (e) => {
    const remove = e.target.closest('.remove');
    if (!remove) return;
    remove.closest('.pair').remove();
    rules.classList.toggle('pairs', rules.children.length > 0);
    save({ appOverrides: readPairs() });
  });
  $('add-rule').addEventListener('click', () => {
    rules.insertAdjacentHTML('beforeend', pairRow('', ''));
    rules.classList.add('pairs');
    rules.lastElementChild.querySelector('.pair-app').focus();
  });

  // Drawn now when the settings arrived before this script.
  if (T.status) window.__tovikRefresh();
})();
