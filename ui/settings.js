// The Settings page: Basic and Advanced tabs of panels, every change saved at once through T.set.
// Other scripts add panels through T.settingsPanels. Registers as "settings".
(() => {
  const { $, esc, invoke, listen } = T;
  const body = $('settings-body');
  const section = $('settings');
  let tab = 'basic';

  const LOCK_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="10.5" width="14" height="10" rx="2.5" fill="none" stroke="#5EF2C5" stroke-width="1.8"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5" fill="none" stroke="#5EF2C5" stroke-width="1.8" stroke-linecap="round"/></svg>';
  const ARROW_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12h14M13 6l6 6-6 6"/></svg>';

  const PRIVACY = {
    velmo: 'Only the text goes to Velmo, with the app name. Want zero cloud? Pick Basic.',
    local: 'Qwen tidies your words on this PC. Only if it can’t does the text go to Velmo, with the app name.',
    basic: 'Nothing leaves this PC. Not your voice, not your words.',
  };

  function betaOff(c) {
    return Array.isArray(c.betaOff) ? c.betaOff : [];
  }

  function cleanupChoice(c) {
    if (!c.useLLM) return 'basic';
    if (T.betaOn('localModel')) return 'local';
    return 'velmo';
  }

  function localModelDetail(state) {
    const kind = state && state.kind;
    if (kind === 'downloading') {
      const p = Math.round((state.progress || 0) * 100);
      return `Downloading Qwen3 4B (${state.size || ''})… ${p}%. Velmo tidies until it’s ready.`;
    }
    if (kind === 'failed') {
      return `Qwen3 4B couldn’t load (${state.message || ''}), so Velmo tidies. Pick Velmo Seed, then Qwen again to retry.`;
    }
    if (kind === 'ready') {
      return T.pc('Qwen3 4B fixes grammar and formatting on this PC, using about 3.6 GB of memory. Velmo steps in if it fails.');
    }
    return 'Getting Qwen3 4B ready…';
  }

  function startupNoteDetail(value) {
    if (value === 'always') return 'Every time, once Tovik is ready. Notes that need you show too.';
    if (value === 'never') return 'Only notes that need you, like access being off. Those are never hidden.';
    return 'When useful: first week, then only when something changed or needs you.';
  }

  function cleanupDetail(c, s) {
    const choice = cleanupChoice(c);
    if (choice === 'local') return localModelDetail(s.localModel);
    if (c.betaFeatures) return T.pc('Velmo fixes grammar and formatting in the cloud. Qwen does it on this PC. Basic is a light tidy on this PC.');
    return T.pc('Velmo fixes grammar and formatting in the cloud. Basic stays on this PC.');
  }

  // One row: {title, detail, control, off, id}; the first row of a panel gets `first`. A row shown as off
  // has its controls disabled and out of reach: no focus, no click, no key.
  function row(r, first) {
    const cls = 'prow' + (first ? ' first' : '') + (r.off ? ' off' : '');
    const id = r.id ? ` id="${esc(r.id)}"` : '';
    const detail = r.detail !== undefined && r.detail !== null ? `<div class="prow-detail">${esc(r.detail)}</div>` : '';
    let control = r.control || '';
    if (r.off) control = control.replace(/<(button|input|select|textarea)\b(?![^>]*\sdisabled\b)/g, '<$1 disabled');
    return `<div class="${cls}"${id}><div class="prow-text"><div class="prow-title">${esc(r.title)}</div>${detail}</div>` +
      `<div class="prow-control"${r.off ? ' inert' : ''}>${control}</div></div>${r.after || ''}`;
  }

  function panel(title, rows) {
    return `<section class="panel"><div class="panel-head"><h2 class="panel-title">${esc(title)}</h2></div>` +
      rows.map((r, i) => row(r, i === 0)).join('') + '</section>';
  }

  // A choice list named `label` for screen readers.
  function select(key, width, options, current, label) {
    const opts = options.map(([value, label]) =>
      `<option value="${esc(value)}"${String(value) === String(current) ? ' selected' : ''}>${esc(label)}</option>`).join('');
    return `<select data-key="${esc(key)}" id="${esc(key)}" aria-label="${esc(label)}" style="width:${width}px;max-width:100%">${opts}</select>`;
  }

  function switchBox(attrs, on, label) {
    return `<input class="switch" type="checkbox" ${attrs} aria-label="${esc(label)}"${on ? ' checked' : ''}>`;
  }

  function seg(group, width, options, current) {
    const buttons = options.map(([value, label]) =>
      `<button type="button" data-value="${esc(value)}" aria-pressed="${value === current ? 'true' : 'false'}">${esc(label)}</button>`).join('');
    return `<div class="seg fill" role="group" data-seg="${esc(group)}" style="width:${width}px;max-width:100%"><span class="pill"></span>${buttons}</div>`;
  }

  // What a Wayland desktop lets Tovik do, and the exact step for each missing part.
  function desktopPanel(desk) {
    const steps = desk.steps.map((step) => `<p>${esc(step.text)}</p>` +
      (step.lines ? `<pre class="desktop-lines">${esc(step.lines)}</pre>` : '')).join('');
    return panel('Your desktop', [
      { id: 'desktop-name-row', title: 'Desktop', detail: desk.name },
      { id: 'desktop-talk-row', title: 'Talk key', detail: desk.talk },
      { id: 'desktop-typing-row', title: 'Typing', detail: desk.typing,
        after: steps ? `<div class="desktop-steps" id="desktop-steps">${steps}</div>` : '' },
    ]);
  }

  function basePanels(c, s) {
    const panels = [];
    if (tab === 'basic') {
      const lockOn = c.lockKey !== 'none' && c.lockKey !== undefined;
      const mics = Array.isArray(s.mics) ? s.mics : [];
      const choice = cleanupChoice(c);
      const segOptions = [['velmo', 'Velmo Seed']];
      if (c.betaFeatures) segOptions.push(['local', 'Qwen (beta)']);
      segOptions.push(['basic', 'Basic']);
      const startup = s.startup || {};
      panels.push({ column: 'left', order: 1, html: panel('Talking', [
        { title: 'Hold to talk', detail: 'Hold this key, talk, then let go.',
          control: select('hotkey', 220, Object.entries(T.keyNames), c.hotkey, 'Hold to talk') },
        { title: 'Hands-free', detail: 'Double-tap to start. Tap once to stop.',
          control: (lockOn ? select('lockKey', 150, [['control', 'Ctrl Ctrl'], ['shift', 'Shift Shift']], c.lockKey, 'Hands-free key') : '') +
            switchBox('data-action="handsfree"', lockOn, 'Hands-free') },
        { title: 'Microphone', detail: 'Wired and built-in mics are quickest. Bluetooth earbuds sound muffled.',
          control: select('mic', 220, [['', T.word('defaultMic')], ...mics.map((m) => [m, m])], c.mic, 'Microphone') },
      ]) });
      const cleanupRows = [
        { id: 'cleanup-row', title: 'Clean up my words with', detail: cleanupDetail(c, s),
          control: seg('cleanup', c.betaFeatures ? 320 : 220, segOptions, choice),
          after: `<div class="privacy-box">${LOCK_SVG}<div><b>${esc(T.pc('Your voice never leaves this PC.'))}</b>${esc(T.pc(PRIVACY[choice]))}</div></div>` },
      ];
      // Where the desktop keeps no secrets, the service key can't be kept safely: say so.
      if (s.credentialStore === 'missing') {
        cleanupRows.push({ id: 'credential-store-row', title: 'No credential store',
          detail: 'This desktop has no credential store (Secret Service, such as GNOME Keyring), so the Velmo key stays in Tovik’s settings file and sign-ins aren’t kept.' });
      }
      panels.push({ column: 'left', order: 2, html: panel('Cleanup and privacy', cleanupRows) });
      panels.push({ column: 'left', order: 3, html: panel('Startup', [
        { title: 'Open Tovik when you log in', detail: 'Starts in the background. Nothing opens on screen.',
          control: switchBox('data-action="login"', startup.on === true, 'Open Tovik when you log in') },
        { title: 'Note when it starts', detail: startupNoteDetail(c.startupNote),
          control: seg('startupNote', 300, [['useful', 'When useful'], ['always', 'Every time'], ['never', 'Never']], c.startupNote) },
        { title: 'Status', detail: startup.statusLine || '',
          control: '<button class="btn secondary" type="button" data-action="startupapps">Open startup apps</button>' },
      ]) });
      const desk = T.desktop(s.desktop);
      if (desk) panels.push({ column: 'right', order: 4, html: desktopPanel(desk) });
    } else {
      const waits = [...new Set([5, 10, 20, 30, Number(c.llmTimeout)].filter((n) => Number.isFinite(n)))].sort((a, b) => a - b);
      panels.push({ column: 'left', order: 1, html: panel('Cleanup', [
        { title: 'Wait for Velmo up to', detail: 'After that, Tovik does a basic cleanup instead.', off: !c.useLLM,
          control: select('llmTimeout', 220, waits.map((t) => [t, `${t} seconds`]), c.llmTimeout, 'Wait for Velmo up to') },
      ]) });
      const betas = (Array.isArray(s.betas) ? s.betas : []).filter((b) => b.id !== 'localModel');
      panels.push({ column: 'left', order: 4, html: panel('Beta features', [
        { title: 'Try beta features',
          detail: 'Early versions of new things, before everyone gets them. They may change or break. Follows your account.',
          control: switchBox('data-key="betaFeatures"', !!c.betaFeatures, 'Try beta features') },
        ...betas.map((b) => ({ title: b.name, detail: b.detail, off: !c.betaFeatures,
          control: switchBox(`data-beta="${esc(b.id)}"`, b.on === true, b.name) })),
      ]) });
      panels.push({ column: 'right', order: 3, html: panel('Pasting and motion', [
        { title: 'Put my clipboard back after pasting',
          control: switchBox('data-key="restoreClipboard"', !!c.restoreClipboard, 'Put my clipboard back after pasting') },
        { title: 'Calm the motion with Reduce Motion', detail: T.word('reduceMotion'),
          control: switchBox('data-key="chillMotion"', !!c.chillMotion, 'Calm the motion with Reduce Motion') },
        { title: 'Cancel a dictation', control: '<span class="keycap">Esc</span>' },
      ]) });
    }
    return panels;
  }

  function place() {
    for (const g of body.querySelectorAll('.seg')) T.placePill(g);
    T.markTabs(section, (b) => b.dataset.tab === tab);
  }

  function render(direction) {
    const c = T.config, s = T.status;
    if (!s || !c) return;
    const extras = T.settingsPanels.filter((p) => p.tab === tab);
    const all = basePanels(c, s).map((p, i) => ({ ...p, base: 0, i }));
    extras.forEach((p, i) => all.push({ column: p.column, order: p.order, html: String(p.render() || ''), base: 1, i }));
    const column = (name) => all.filter((p) => p.column === name)
      .sort((a, b) => (a.order - b.order) || (a.base - b.base) || (a.i - b.i))
      .map((p) => p.html).join('');
    let html = `<div class="tab-body${direction === 'left' ? ' from-left' : ''}">` +
      `<div class="columns"><div class="col">${column('left')}</div><div class="col">${column('right')}</div></div>`;
    if (tab === 'basic') {
      html += `<button class="link-btn" type="button" data-action="advanced">Looking for smart features or beta features? Open Advanced ${ARROW_SVG}</button>`;
    }
    html += '</div>';
    T.redrawKeeping(body, () => {
      body.innerHTML = html;
      for (const p of extras) if (typeof p.wire === 'function') p.wire(body);
      place();
    });
  }

  function openTab(next) {
    if (next !== 'basic' && next !== 'advanced') return;
    if (next === tab) return;
    tab = next;
    render(next === 'basic' ? 'left' : 'right');
  }

  function save(patch) {
    return T.set(patch).catch(() => {}).then(() => render());
  }

  body.addEventListener('change', (e) => {
    const el = e.target;
    if (el.dataset.key) {
      let value = el.type === 'checkbox' ? el.checked : el.value;
      if (el.dataset.key === 'vocabulary') value = String(value).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
      if (el.dataset.key === 'llmTimeout') value = Number(value);
      save({ [el.dataset.key]: value });
    } else if (el.dataset.beta) {
      const id = el.dataset.beta;
      const next = betaOff(T.config).filter((x) => x !== id);
      if (!el.checked) next.push(id);
      save({ betaOff: next });
    } else if (el.dataset.action === 'handsfree') {
      save({ lockKey: el.checked ? 'control' : 'none' });
    } else if (el.dataset.action === 'login') {
      invoke('set_open_at_login', { on: el.checked })
        .then((startup) => { if (T.status) T.status.startup = startup; })
        .catch(() => {})
        .then(() => render());
    }
  });

  body.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || !body.contains(button)) return;
    const group = button.closest('.seg');
    if (group && button.dataset.value !== undefined) {
      const key = group.dataset.seg;
      const value = button.dataset.value;
      let patch;
      if (key === 'cleanup') {
        const rest = betaOff(T.config).filter((x) => x !== 'localModel');
        if (value === 'basic') patch = { useLLM: false };
        else if (value === 'local') patch = { useLLM: true, betaOff: rest };
        else patch = { useLLM: true, betaOff: [...rest, 'localModel'] };
      } else {
        patch = { [key]: value };
      }
      save(patch);
      return;
    }
    if (button.dataset.action === 'advanced') openTab('advanced');
    else if (button.dataset.action === 'startupapps') invoke('open_settings', { page: 'startupapps' }).catch(() => {});
  });

  for (const b of section.querySelectorAll('.page-tab')) b.addEventListener('click', () => openTab(b.dataset.tab));

  listen('local-model-state', (e) => {
    if (!T.status) return;
    const before = T.status.localModel && T.status.localModel.kind;
    T.status.localModel = e.payload;
    if (section.hidden) return;
    const detail = body.querySelector('#cleanup-row .prow-detail');
    const kind = e.payload && e.payload.kind;
    if (detail && kind === before && cleanupChoice(T.config) === 'local') detail.textContent = localModelDetail(e.payload);
    else render();
  });

  document.addEventListener('tovik-status', () => render());
  document.addEventListener('tovik-page', (e) => {
    const d = e.detail || {};
    if (d.page !== 'settings') return;
    if (d.tab === 'basic' || d.tab === 'advanced') tab = d.tab;
    render();
  });
  window.addEventListener('resize', place);

  T.register('settings', {
    // Draws the page (on the tab given, when it is one of its tabs).
    render(next) {
      if (next === 'basic' || next === 'advanced') tab = next;
      render();
    },
    // The row, panel and switch markup, for the panels other scripts add.
    cleanupChoice, localModelDetail, row, panel, switchBox,
  });

  if (T.status) render();
})();
