// The update state in the main window: the Updates panel in Settings › Basic, the banner on Home while an
// update waits for Install, the sidebar's version line and the dot on Settings. Reads update_status,
// follows "update-state", answers "go" [page, tab]; registers as "updates" (its read-only `state`).
(() => {
  const { $, esc, invoke, listen } = T;
  let state = null;  // the last UpdateState, null until the first arrives
  const relative = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });

  // Installing by itself: on unless the settings say it is off.
  function autoInstall() {
    const c = T.config;
    return !c || c.autoInstallUpdates !== false;
  }

  function checkedLine(s) {
    if (!s.isRelease) return 'A local build. Updates come with releases.';
    if (!s.lastChecked) return 'Up to date';
    const ago = Date.now() / 1000 - s.lastChecked;
    let text;
    if (ago < 60) text = 'just now';
    else if (ago < 3600) text = relative.format(-Math.round(ago / 60), 'minute');
    else if (ago < 86400) text = relative.format(-Math.round(ago / 3600), 'hour');
    else text = relative.format(-Math.round(ago / 86400), 'day');
    return `Up to date · checked ${text}`;
  }

  // Installing asks for the administrator's password: an update waits for the user's Install.
  const PASSWORD_WAIT = "Waiting for your Install: installing asks for the administrator's password.";
  const NO_PROMPT = 'No password prompt could be shown here. Install it in a terminal:';

  // The detail line, and under it the terminal command when no password prompt could be shown.
  function detailWithCommand(text, command) {
    return esc(text) + (command ? ` <code class="hand-install">${esc(command)}</code>` : '');
  }

  function row(first, title, detail, control, detailHtml = detail ? esc(detail) : '') {
    detailHtml = detailHtml ? `<div class="prow-detail">${detailHtml}</div>` : '';
    return `<div class="prow${first ? ' first' : ''}"><div class="prow-text"><div class="prow-title">${esc(title)}</div>` +
      `${detailHtml}</div><div class="prow-control">${control}</div></div>`;
  }

  function button(kind, action, label, disabled) {
    return `<button class="btn ${kind}" type="button" data-update="${action}"${disabled ? ' disabled' : ''}>${esc(label)}</button>`;
  }

  function buildPanel() {
    const s = state;
    if (!s) return '';
    const auto = autoInstall();
    const rows = [row(true, 'Install updates by themselves', s.asksPassword
      ? "Installing asks for the administrator's password, so updates wait for your Install."
      : 'Only when you step away or at login. Never while you use Tovik.',
    `<input class="switch" type="checkbox" data-key="autoInstallUpdates" aria-label="Install updates by themselves"${auto ? ' checked' : ''}>`)];
    if (s.ready) {
      let detail = s.waitReason;
      if (!detail && s.handInstall) detail = NO_PROMPT;
      else if (!detail && s.asksPassword) detail = `${PASSWORD_WAIT} You are on ${s.version}.`;
      else if (!detail) detail = auto
        ? `Installs when you step away. You are on ${s.version}.`
        : `Takes about 3 s. Your settings stay put. You are on ${s.version}.`;
      rows.push(row(false, `Tovik ${s.ready.version} is ready`, detail, button('accent', 'install', 'Install now', !!s.waitReason),
        detailWithCommand(detail, !s.waitReason && s.handInstall)));
    } else if (s.failed) {
      rows.push(row(false, "Couldn't update", 'Tries again tomorrow.', button('secondary', 'check', 'Try now', s.checking)));
    } else {
      rows.push(row(false, `Tovik ${s.version}`, checkedLine(s),
        button('secondary', 'check', s.checking ? 'Checking…' : 'Check now', s.checking || !s.isRelease)));
    }
    rows.push(row(false, "What's new", 'Notes for every version, in plain words.', button('secondary', 'whatsnew', 'Open', false)));
    return '<section class="panel" id="updates-panel"><div class="panel-head"><h2 class="panel-title">Updates</h2></div>' +
      rows.join('') + '</section>';
  }

  // An update waits for the user's Install.
  function waiting() {
    return !!(state && state.ready) && (!autoInstall() || !!state.asksPassword);
  }

  function drawBanner() {
    const banner = $('update-banner');
    if (!banner) return;
    if (!waiting()) {
      banner.hidden = true;
      banner.innerHTML = '';
      return;
    }
    const s = state;
    let detail = s.waitReason;
    if (!detail && s.handInstall) detail = NO_PROMPT;
    else if (!detail && s.asksPassword) detail = PASSWORD_WAIT;
    else if (!detail) detail = s.ready.critical ? 'An important fix. Takes about 3 s. Your settings stay put.' : 'Takes about 3 s. Your settings stay put.';
    const whatsNew = !s.waitReason && s.ready.notes
      ? '<button class="ghost-b" type="button" data-update="whatsnew-ready">What\'s new</button>' : '';
    const tip = s.waitReason ? 'Wakes up the moment the zib ends' : 'Back in about 3 s';
    banner.innerHTML = '<span class="badge-dot" aria-hidden="true"></span>' +
      `<div class="update-words"><div class="update-title">${esc(`Tovik ${s.ready.version} is ready`)}</div>` +
      `<div class="update-detail">${detailWithCommand(detail, !s.waitReason && s.handInstall)}</div></div>` + whatsNew +
      `<button class="install" type="button" data-update="install" title="${esc(tip)}"${s.waitReason ? ' disabled' : ''}>Install</button>`;
    banner.hidden = false;
  }

  function drawSidebar() {
    const version = $('version-text');
    if (version) version.textContent = `Version ${state.version}`;
    const nav = document.querySelector('.side .nav[data-page="settings"]');
    if (!nav) return;
    const dot = nav.querySelector('.badge-dot');
    if (waiting() && !dot) {
      const d = document.createElement('span');
      d.className = 'badge-dot';
      d.setAttribute('aria-label', 'Update ready');
      nav.appendChild(d);
    } else if (!waiting() && dot) {
      dot.remove();
    }
  }

  function show(next) {
    if (!next || typeof next !== 'object') return;
    state = next;
    drawBanner();
    drawSidebar();
    const panel = $('updates-panel');
    if (panel) panel.outerHTML = buildPanel();
  }

  T.settingsPanels.push({ tab: 'basic', column: 'right', order: 1, render: buildPanel });

  listen('update-state', (e) => show(e.payload));
  listen('go', (e) => {
    const [page, tab] = Array.isArray(e.payload) ? e.payload : [];
    if (page) T.go(page, tab);
  });
  const again = () => { if (state) show(state); };
  document.addEventListener('tovik-config', again);
  document.addEventListener('tovik-status', again);

  document.addEventListener('click', (e) => {
    const el = e.target.closest('[data-update]');
    if (!el || el.disabled) return;
    const action = el.dataset.update;
    if (action === 'install') {
      invoke('install_update').catch(() => {});
    } else if (action === 'check') {
      invoke('check_updates').catch(() => {});
      if (state) show({ ...state, checking: true });
    } else if (action === 'whatsnew' && state) {
      T.page('modal').whatsNew(state.version);
    } else if (action === 'whatsnew-ready' && state && state.ready) {
      T.page('modal').whatsNew(state.ready.version, state.ready.notes);
    }
  });

  invoke('update_status').then(show).catch(() => {});

  T.register('updates', Object.freeze({ get state() { return state; } }));
})();
