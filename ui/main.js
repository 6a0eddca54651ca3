// The main window's shared script, run before every other page script. It makes the one global, T:
// - the page registry: each page script registers what it offers the others (T.register), and finds
//   another's at call time (T.page), so the scripts after this one may load in any order;
// - the helpers every page uses ($, esc, invoke, listen, failureText, keepTabInside, layer, the key
//   names and the tick mark), taken by each page script from T;
// - the status and settings (T.status, T.config, T.set, T.refresh), navigation (T.go), the lists other
//   pages add to (T.homeCards, T.settingsPanels), the speech-model and microphone cards, the ready line
//   and calm motion.
window.T = (() => {
  const { invoke, listen } = window.__TOVIK__;

  // The element with this id, or null.
  const $ = (id) => document.getElementById(id);

  // HTML-escapes &, <, > and " of a text; null and undefined give "".
  function escape(s) {
    if (s === null || s === undefined) return '';
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // The failure text of a rejected command ('' for a cancelled or declined one).
  function failureText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return err === undefined || err === null ? '' : String(err);
  }

  // A hidden <div> of class `className`, added at the end of the body: a layer over the window.
  function layer(className) {
    const el = document.createElement('div');
    el.className = className;
    el.hidden = true;
    document.body.appendChild(el);
    return el;
  }

  // Keeps Tab and Shift+Tab inside `box` (a modal card): from the last control Tab goes to the first,
  // from the first Shift+Tab to the last, and from outside the box into it. Call from a keydown handler.
  function keepTabInside(box, e) {
    if (e.key !== 'Tab' || !box) return;
    const items = [...box.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.getClientRects().length > 0);
    e.preventDefault();
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
    items[next].focus();
  }

  // Settles once every page script has run, and so has registered.
  const scriptsRan = document.readyState === 'loading'
    ? new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }))
    : Promise.resolve();

  // The page's copy of the settings; the same object as T.status.config once a status arrived.
  let config = {};

  const KEY_NAMES = { rightAlt: 'Right Alt', rightCtrl: 'Right Ctrl' };
  const MIC_CARD = {
    blocked: {
      get title() { return t.word('micBlocked'); },
      get sub() { return t.word('micBlockedFix'); },
      fix: 'Open privacy settings',
      page: 'microphone',
    },
    noMic: {
      title: 'No mic found',
      sub: "Plug one in, or check it's turned on in Sound settings.",
      fix: 'Open sound settings',
      page: 'sound',
    },
  };

  let downloadSize = 'about 490 MB';
  let saves = 0;  // settings changes answered so far; a status read before one of them is stale
  let micPage = 'microphone';
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  // The page registry: page name → what that page offers the others.
  const pages = new Map();

  const t = {
    status: null,
    get config() { return config; },
    $,
    esc: escape,
    invoke,
    listen,
    failureText,
    keepTabInside,
    layer,
    // Records what page `name` offers the other pages; a later call for the same name replaces it.
    register(name, offer) { pages.set(name, offer); return offer; },
    // What page `name` registered. Throws for a name nobody registered: T.status is set only once
    // every page script has run, and the pages ask for each other only once there is a status.
    page(name) {
      if (!pages.has(name)) throw new Error(`No page registered as "${name}"`);
      return pages.get(name);
    },
    // Sections other page scripts add to Home ({order, render, wire, takesTip}) and panels they add to
    // Settings ({tab, column, order, render, wire}), in the order added.
    homeCards: [],
    settingsPanels: [],
    // The talk keys' names for people, by setting value: the one table the pages use.
    keyNames: KEY_NAMES,
    // The hands-free keys' names, by setting value.
    lockNames: { control: 'Ctrl', shift: 'Shift' },
    // A tick mark in a 24-by-24 box, drawn with the stroke of its container.
    tick: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 12.5 L10.2 16.5 L18 8"/></svg>',
    get talkKey() { return KEY_NAMES[config && config.hotkey] || KEY_NAMES.rightAlt; },
    // The platform's own words (the default mic's name, where the privacy switches are), from the status.
    word(key) { return (t.status && t.status.words && t.status.words[key]) || ''; },
  };

  function dispatch(name, detail) {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  }

  // Calm motion: the system asks for reduced motion and chillMotion is on (on while unknown).
  function applyMotion() {
    const chill = !t.status || config.chillMotion !== false;
    document.documentElement.classList.toggle('reduce', reducedMotion.matches && chill);
  }

  // Still motion: while nobody looks at the window (hidden, or another window has the focus) the
  // ambient loops (dots that breathe, the listening orb, spinners) hold still: the frame sets .still.
  function applyStill() {
    document.documentElement.classList.toggle('still', document.hidden || !document.hasFocus());
  }

  // Elements that show one of the platform's words (data-word="requirement", ...).
  function showWords() {
    for (const el of document.querySelectorAll('[data-word]')) el.textContent = t.word(el.dataset.word);
  }

  function showTalkKey() {
    const name = t.talkKey;
    for (const el of document.querySelectorAll('.talk-key')) el.textContent = name;
    dispatch('tovik-keys', config);
  }

  function drawModel(model) {
    const kind = model && model.kind;
    const pct = Math.round(((model && model.progress) || 0) * 100);
    let ready = 'Ready to zib', title = '', sub = '', button = null;
    if (kind === 'missing') {
      ready = 'One step left';
      title = 'Get Parakeet to start zibbing';
      sub = `It runs on this PC and works offline. One download, ${downloadSize}.`;
      button = 'Download';
    } else if (kind === 'downloading') {
      ready = `Getting ready · ${pct}%`;
      title = `Downloading Parakeet · ${pct}%`;
      sub = 'Keep Tovik open. You can close this window.';
    } else if (kind === 'loading') {
      ready = 'Warming up…';
      title = 'Warming up…';
      sub = 'Loading the speech model. A few seconds.';
    } else if (kind === 'failed') {
      ready = 'Needs a hand';
      title = "Parakeet didn't load";
      sub = (model && model.message) || '';
      button = 'Try again';
    }
    $('ready-title').textContent = ready;
    $('dot').classList.toggle('wait', kind !== 'ready');
    $('model').hidden = kind === 'ready';
    $('model-title').textContent = title;
    $('model-sub').textContent = sub;
    const get = $('get-model');
    get.hidden = button === null;
    if (button !== null) get.textContent = button;
    $('bar').hidden = kind !== 'downloading';
    $('bar-fill').style.width = kind === 'downloading' ? `${pct}%` : '0%';
  }

  function drawMic(problem) {
    const card = MIC_CARD[problem];
    $('mic-card').hidden = !card;
    if (!card) return;
    micPage = card.page;
    $('mic-title').textContent = card.title;
    $('mic-sub').textContent = card.sub;
    $('mic-fix').textContent = card.fix;
  }

  // Keys with a save still on its way, with the newest value sent: an answer read before that save
  // landed (an earlier save's, a status) must not put back their older value.
  const unsaved = new Map();  // key → { count, value }
  const settle = (patch) => {
    for (const key of Object.keys(patch)) {
      const held = unsaved.get(key);
      if (--held.count === 0) unsaved.delete(key);
    }
  };
  const overlayUnsaved = () => { for (const [key, held] of unsaved) config[key] = held.value; };

  async function refresh() {
    const asked = saves;
    const status = await invoke('status');
    await scriptsRan;
    // A change saved while this status was on its way is not in it: ask again rather than draw it.
    if (saves !== asked) return refresh();
    t.status = status;
    config = status.config;
    overlayUnsaved();
    applyMotion();
    if (status.downloadSize) downloadSize = status.downloadSize;
    drawModel(status.model);
    showTalkKey();
    showWords();
    dispatch('tovik-status', status);
    return status;
  }

  // Which betas are on is the status record's to say (its `betas`); a save that switches betas reads
  // them anew, after every save sent so far, before it answers. Only the newest read is kept; a failed
  // read keeps the last ones.
  let betaReads = 0;
  async function readBetas() {
    const mine = ++betaReads;
    let status;
    try {
      status = await lastSave.then(() => invoke('status'));
    } catch {
      return;
    }
    if (mine === betaReads && t.status) t.status.betas = status.betas;
  }

  // Whether the beta `id` is on, as the last status record says; off before the first.
  t.betaOn = (id) => !!t.status && Array.isArray(t.status.betas) &&
    t.status.betas.some((b) => b.id === id && b.on === true);

  // Saves go out one at a time, in the order made: two on their way at once could land in either order,
  // and the older value of a setting would win.
  let lastSave = Promise.resolve();

  t.set = async (patch) => {
    Object.assign(config, patch);
    for (const [key, value] of Object.entries(patch)) {
      unsaved.set(key, { count: (unsaved.has(key) ? unsaved.get(key).count : 0) + 1, value });
    }
    const sent = lastSave.then(() => invoke('update_config', { patch }));
    lastSave = sent.catch(() => {});
    let saved;
    try {
      saved = await sent;
    } catch (why) {
      // Not saved: say why and draw the settings as they are.
      saves++;
      settle(patch);
      t.page('modal').modal({ title: "Couldn't save your settings", body: escape(String(why)) });
      await refresh();
      return config;
    }
    saves++;
    settle(patch);
    for (const [key, value] of Object.entries(saved)) if (!unsaved.has(key)) config[key] = value;
    if ('betaFeatures' in patch || 'betaOff' in patch) await readBetas();
    if ('hotkey' in patch || 'lockKey' in patch) showTalkKey();
    dispatch('tovik-config', config);
    applyMotion();
    return saved;
  };

  t.go = (page, tab) => {
    for (const b of document.querySelectorAll('.side .nav')) b.classList.toggle('on', b.dataset.page === page);
    for (const s of document.querySelectorAll('main > section')) s.hidden = s.id !== page;
    document.querySelector('main').scrollTop = 0;
    dispatch('tovik-page', { page, tab });
  };

  // Moves a segmented control's pill under its pressed button (hidden when none is pressed).
  t.placePill = (group) => {
    const pill = group.querySelector('.pill');
    const on = group.querySelector('button[aria-pressed="true"]');
    if (!pill) return;
    pill.hidden = !on;
    if (on) {
      pill.style.left = `${on.offsetLeft}px`;
      pill.style.width = `${on.offsetWidth}px`;
    }
  };

  // Marks the page tabs of a section selected where `selected(button)` says so, and moves the underline
  // under the selected one.
  t.markTabs = (section, selected) => {
    let chosen = null;
    for (const b of section.querySelectorAll('.page-tab')) {
      const on = selected(b);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on) chosen = b;
    }
    const line = section.querySelector('.page-tabs .underline');
    if (line && chosen) {
      line.style.left = `${chosen.offsetLeft}px`;
      line.style.width = `${chosen.offsetWidth}px`;
    }
  };

  // A selector that finds the control `el` inside `root` again once `root` is drawn anew; none for an
  // element that is not one of its controls.
  function controlSelector(root, el) {
    if (!el || !root.contains(el) || el === root) return null;
    for (const name of ['data-key', 'data-beta', 'data-action', 'id']) {
      if (el.hasAttribute(name)) return `[${name}="${CSS.escape(el.getAttribute(name))}"]`;
    }
    const group = el.closest('.seg');
    if (group && el.dataset.value !== undefined) {
      return `.seg[data-seg="${CSS.escape(group.dataset.seg)}"] [data-value="${CSS.escape(el.dataset.value)}"]`;
    }
    return null;
  }
  const typedIn = (el) => !!el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && ['text', 'search', 'url'].includes(el.type)));

  // Runs `redraw`, which draws `root` anew, and carries over what the user was in the middle of: the
  // focused control (a text field with its text and caret) and the text of the fields the `drafts`
  // selectors find (entries not saved yet). A save can land, and redraw a page, while the user types.
  t.redrawKeeping = (root, redraw, drafts = []) => {
    const held = drafts.map((sel) => [sel, root.querySelector(sel)?.value ?? '']);
    const active = document.activeElement;
    const focus = controlSelector(root, active);
    const typed = focus && typedIn(active) ? [active.value, active.selectionStart, active.selectionEnd] : null;
    redraw();
    for (const [sel, value] of held) {
      const field = root.querySelector(sel);
      if (field) field.value = value;
    }
    const again = focus && root.querySelector(focus);
    if (!again) return;
    again.focus({ preventScroll: true });
    if (typed && typedIn(again)) {
      again.value = typed[0];
      again.setSelectionRange(typed[1], typed[2]);
    }
  };

  t.refresh = refresh;
  // A refresh whose failure leaves the page as it is.
  t.refreshQuietly = () => refresh().catch(() => {});
  t.drawModel = drawModel;
  t.drawMic = drawMic;
  t.applyMotion = applyMotion;
  t.micPage = () => micPage;

  for (const b of document.querySelectorAll('.side .nav')) b.addEventListener('click', () => t.go(b.dataset.page));

  $('get-model').addEventListener('click', () => {
    const b = $('get-model');
    b.disabled = true;
    invoke('get_model').catch(() => {}).finally(() => { b.disabled = false; });
  });
  $('mic-fix').addEventListener('click', () => { invoke('open_settings', { page: t.micPage() }).catch(() => {}); });

  listen('model-state', (e) => t.drawModel(e.payload));
  listen('mic-problem', (e) => t.drawMic(e.payload));
  listen('history-changed', () => t.refreshQuietly());
  listen('mics-changed', () => t.refreshQuietly());
  listen('whats-new', (e) => scriptsRan.then(() => t.page('modal').whatsNew(String(e.payload))));
  window.addEventListener('focus', () => t.refreshQuietly());
  document.addEventListener('visibilitychange', applyStill);
  window.addEventListener('focus', applyStill);
  window.addEventListener('blur', applyStill);
  applyStill();
  window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', () => t.applyMotion());
  t.applyMotion();
  // The first status goes out once every page script has run: a script still loading would miss it.
  scriptsRan.then(() => t.refreshQuietly());
  return t;
})();
