// The Help page: the keys, what the indicator's states mean, answers to common problems, feedback, the
// way back to the tour and the checklist, and the credits, whose licence texts open in the licence
// dialog from the embedded files (so they work offline).
(() => {
  const { $, esc, invoke } = T;
  // Supplied with the build: the feedback board and the public model host of the "Model card" links.
  const FEEDBACK_URL = 'https://feedback.tovik.app/';
  const MODEL_HOST = 'https://huggingface.co';

  const grid = $('help-grid');
  const dialog = $('license');
  let opener = null;
  let keys = null;  // the Config the key texts were last drawn from

  const CHEVRON = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 6l6 6-6 6"/></svg>';
  const SPIN = '<span class="mini-spin"></span>';
  const BARS = '<span class="talking"><i></i><i></i><i></i></span>';
  const WARN = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17h.01"/></svg>';

  const CREDITS = [
    ['Speech recognition: NVIDIA Parakeet TDT 0.6B v3',
      'Model by NVIDIA, licensed under CC BY 4.0. Tovik runs the int8 ONNX version from the sherpa-onnx project, downloaded on first run and not modified.',
      [['Model card', { url: `${MODEL_HOST}/nvidia/parakeet-tdt-0.6b-v3` }],
        ['CC BY 4.0', { license: 'licenses/CC-BY-4.0-Parakeet.txt', title: 'CC BY 4.0 · Parakeet TDT 0.6B v3' }]]],
    ['sherpa-onnx', 'By k2-fsa. Runs Parakeet on this PC. Apache 2.0.',
      [['Licence', { license: 'licenses/Apache-2.0-sherpa-onnx.txt', title: 'Apache 2.0 · sherpa-onnx' }]]],
    ['ONNX Runtime', 'By Microsoft. MIT.',
      [['Licence', { license: 'licenses/MIT-ONNXRuntime.txt', title: 'MIT · ONNX Runtime' }]]],
    ['GTK and WebKitGTK', 'The app shell. LGPL 2.1 or later, and BSD.',
      [['GTK', { license: 'licenses/LGPL-2.1-GTK.txt', title: 'LGPL 2.1 · GTK' }],
        ['WebKitGTK', { license: 'licenses/WebKitGTK.txt', title: 'LGPL and BSD · WebKitGTK' }]]],
    ['Bricolage Grotesque and Space Mono', 'Fonts, SIL Open Font License 1.1.',
      [['Bricolage', { license: 'fonts/OFL-BricolageGrotesque.txt', title: 'OFL 1.1 · Bricolage Grotesque' }],
        ['Space Mono', { license: 'fonts/OFL-SpaceMono.txt', title: 'OFL 1.1 · Space Mono' }]]],
    ['Qwen3 4B Instruct 2507',
      'By the Qwen team, Apache 2.0. Tidies your words on this PC when you pick Qwen (beta). Tovik runs Unsloth\'s 4-bit GGUF version, downloaded when you pick it and not modified.',
      [['Model card', { url: `${MODEL_HOST}/Qwen/Qwen3-4B-Instruct-2507` }],
        ['Apache 2.0', { license: 'licenses/Apache-2.0-Qwen3.txt', title: 'Apache 2.0 · Qwen3 4B Instruct 2507' }]]],
    ['llama.cpp', 'By the ggml authors. Runs Qwen on this PC. MIT.',
      [['Licence', { license: 'licenses/MIT-llama.cpp.txt', title: 'MIT · llama.cpp' }]]],
    ['Velmo Seed by Quarnel', 'Tidies your words when Tidy with Velmo is on.', []],
  ];

  function target(t) {
    if (t.url) return `data-url="${esc(t.url)}"`;
    if (t.page) return `data-page-link="${esc(t.page)}"`;
    return `data-license="${esc(t.license)}" data-title="${esc(t.title)}"`;
  }

  function questions(talk) {
    const settings = '<button class="text-link" type="button" data-page-link="settings">Settings</button>';
    return [
      [`Nothing happens when I hold ${esc(talk)}`,
        "Check the dot at the bottom left. If it says Getting ready, the speech model is still downloading. If it's ready and still nothing, quit Tovik from the tray and open it again."],
      ['The chip says “Can\'t hear you”',
        `<span data-word="silenceFrom">${esc(T.word('silenceFrom'))}</span> gave Tovik silence. Check your mic isn't muted, pick another one in ${settings}, and <span data-word="silenceFix">${esc(T.word('silenceFix'))}</span>`],
      ['The first few words get cut off',
        'Some mics, Bluetooth ones especially, take a moment to wake up. Wait for the chip to say Listening, then talk. Wired and built-in mics are quickest.'],
      ['It pasted without tidying',
        `<span data-pc>${esc(T.pc('Velmo Seed took too long, so Tovik did a basic cleanup on this PC. All your words are there. Check your internet connection.'))}</span>`],
      ['Nothing got pasted',
        T.status && T.status.isWindows
          ? "Click into a text box before you let go. Apps running as administrator don't accept pastes from Tovik, so try a regular window."
          : "Click into a text box before you let go. Tovik pastes into apps on your X11 desktop; a window that runs on Wayland alone doesn't accept its pastes, so try a regular window."],
      ['My keyboard has AltGr',
        `AltGr characters still type as usual. If you'd rather keep Right Alt to yourself, pick Right Ctrl as the talk key in ${settings}.`],
    ];
  }

  const talkName = (c) => T.keyNames[c && c.hotkey] || T.keyNames.rightAlt;

  function keysHtml(c) {
    const talk = talkName(c);
    const lock = T.lockNames[c && c.lockKey];
    let html = `<div class="help-key"><span class="kbd-s">${esc(talk)}</span><span>Hold to talk. Let go to paste.</span></div>`;
    if (lock) {
      html += `<div class="help-key"><span class="kbd-s">${esc(lock)} ${esc(lock)}</span><span>Double-tap for hands-free. Tap ${esc(lock)} when you're done.</span></div>`;
    }
    html += '<div class="help-key"><span class="kbd-s">Esc</span><span>Said too much? Bail.</span></div>';
    return html;
  }

  function drawKeys(c) {
    keys = c || keys;
    const box = grid.querySelector('.help-keys');
    if (box) box.innerHTML = keysHtml(keys);
    const q = grid.querySelector('[data-q="talk"]');
    if (q) q.textContent = `Nothing happens when I hold ${talkName(keys)}`;
  }

  function render() {
    const chip = (icon, text, warn) => `<span class="mini-chip${warn ? ' warn' : ''}">${icon}<span>${esc(text)}</span></span>`;
    grid.innerHTML =
      '<section class="help-card"><h2>How to talk</h2>' +
      `<div class="help-keys">${keysHtml(keys)}</div>` +
      '<p class="muted help-note">Click where you want the words first. Tovik pastes at your cursor, in any app.</p></section>' +
      '<section class="help-card"><h2>What the chip means</h2>' +
      `<div class="help-state">${chip(BARS, 'Listening')}<span>Bars dance to your voice.</span></div>` +
      `<div class="help-state">${chip(SPIN, 'Tidying')}<span>Velmo Seed is tidying your words.</span></div>` +
      `<div class="help-state">${chip(T.tick, 'Pasted')}<span>Done. It's in.</span></div>` +
      `<div class="help-state">${chip(WARN, "Can't hear you", true)}<span>Something's off. The chip says what.</span></div></section>` +
      '<section class="help-card wide"><h2>Something off?</h2>' +
      questions(talkName(keys)).map(([q, a], i) =>
        `<details class="q"><summary>${CHEVRON}<span${i === 0 ? ' data-q="talk"' : ''}>${i === 0 ? q : esc(q)}</span></summary><p>${a}</p></details>`).join('') +
      '</section>' +
      '<section class="help-card"><h2>Still stuck?</h2>' +
      "<p class=\"muted\">Post it on Tovik's feedback board. Bugs, ideas and feature requests all go there, and people can vote.</p>" +
      '<div class="help-actions">' +
      `<button class="btn secondary" type="button" data-url="${esc(FEEDBACK_URL)}">Report a problem</button>` +
      `<button class="btn secondary" type="button" data-url="${esc(FEEDBACK_URL)}">Request a feature</button></div>` +
      '<button id="run-setup" class="text-link" type="button">Run setup again</button></section>' +
      '<section id="getting-started-help" class="help-card"><h2>Getting started</h2>' +
      '<p class="muted">The tour of the window, and the checklist of what to set up next.</p>' +
      '<div class="help-actions"><button id="replay-tour" class="btn secondary" type="button">Replay the tour</button>' +
      '<button id="show-checklist" class="btn secondary" type="button">Show the checklist</button></div></section>' +
      '<section id="credits" class="help-card wide"><h2>Credits</h2><p class="muted">Tovik is built on these. Thank you.</p>' +
      '<div class="credits">' +
      CREDITS.map(([name, line, links]) =>
        `<div class="credit"><b>${esc(name)}</b><p class="muted" data-pc>${esc(T.pc(line))}</p>` +
        (links.length ? `<div class="credit-links">${links.map(([label, t]) =>
          `<button class="text-link" type="button" ${target(t)}>${esc(label)}</button>`).join('')}</div>` : '') +
        '</div>').join('') +
      '</div><p class="help-foot"><button class="text-link" type="button" data-license="licenses/THIRD-PARTY-NOTICES.txt" ' +
      'data-title="Third-party notices">Third-party notices: the licences of the packages the back end is built from</button></p></section>';
  }

  async function openLicense(button) {
    opener = button;
    $('license-title').textContent = button.dataset.title || button.textContent;
    const text = $('license-text');
    text.textContent = 'Loading…';
    if (!dialog.open) dialog.showModal();
    text.scrollTop = 0;
    text.focus();
    const path = button.dataset.license;
    try {
      const res = await fetch(path, { cache: 'no-store' });
      if (!res.ok) throw new Error(String(res.status));
      const body = await res.text();
      if (opener === button) text.textContent = body;
    } catch {
      if (opener === button) text.textContent = "Couldn't open this file.";
    }
  }

  function closeLicense() {
    if (dialog.open) dialog.close();
  }
  dialog.addEventListener('close', () => {
    if (opener && document.contains(opener)) opener.focus();
  });
  $('license-close').addEventListener('click', closeLicense);
  dialog.addEventListener('click', (e) => { if (e.target === dialog) closeLicense(); });

  grid.addEventListener('click', (e) => {
    const el = e.target.closest('button');
    if (!el || !grid.contains(el)) return;
    if (el.dataset.url) {
      invoke('open_link', { url: el.dataset.url }).catch(() => {});
    } else if (el.dataset.pageLink) {
      e.preventDefault();
      const nav = document.querySelector(`.side .nav[data-page="${el.dataset.pageLink}"]`);
      if (nav) nav.click();
    } else if (el.dataset.license) {
      openLicense(el);
    } else if (el.id === 'run-setup') {
      T.page('setup').open();
    } else if (el.id === 'replay-tour') {
      T.page('gettingStarted').tour();
    } else if (el.id === 'show-checklist') {
      T.page('gettingStarted').bringBack();
    }
  });

  document.addEventListener('tovik-keys', (e) => drawKeys(e.detail));
  render();
  invoke('status').then((s) => { if (s && s.config) drawKeys(T.status ? T.config : s.config); }).catch(() => {});
})();
