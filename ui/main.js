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

  // The desktop record's routes in people's words.
  const DESKTOP_TALK = {
    'raw-keys': 'Works in every window',
    'compositor-binding': 'Through your desktop’s key bindings',
    'xwayland': 'Only while an X11 window is in front',
  };
  const DESKTOP_TYPING = {
    'xtest': 'Tovik pastes for you',
    'virtual-keyboard': 'Tovik pastes for you',
    'none': 'Tovik copies, you press Ctrl+V',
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
    // A Wayland session's desktop record for people: {name, talk, typing, steps}, where each step is
    // {text, lines} (lines: what to paste as it is, or ''). Null for any other session, where the talk key
    // and the typing need no setting up.
    desktop(d) {
      if (!d || d.session !== 'wayland') return null;
      const route = (table, value) => table[value] || String(value || 'unknown');
      const steps = (Array.isArray(d.steps) ? d.steps : []).map((step) => {
        const [text, ...lines] = String(step).split('\n');
        return { text, lines: lines.join('\n') };
      });
      return {
        name: d.desktop ? `Wayland (${d.desktop})` : 'Wayland',
        talk: route(DESKTOP_TALK, d.talkKey),
        typing: route(DESKTOP_TYPING, d.typing),
        steps,
      };
    },
    // The platform's own words (the default mic's name, where the privacy switches are), from the status.
    word(key) { return (t.status && t.status.words && t.status.words[key]) || ''; },
    // A text written with "this PC", "your PC" and "your PCs", in the platform's words for the user's
    // machine ("this computer" on Linux). Before the first status the text stays as written.
    pc(text) {
      return String(text).replace(/\b(this|your) PC(s?)\b/gi, (m, who, many) => {
        const w = t.word(many ? 'yourPcs' : who.toLowerCase() === 'this' ? 'thisPc' : 'yourPc');
        if (!w) return m;
        return who[0] === 'T' || who[0] === 'Y' ? w[0].toUpperCase() + w.slice(1) : w;
      });
    },
    // A time of day as the pages show it ("09:05", 24-hour), from a date or its text.
    clock(date) {
      const d = new Date(date);
      return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    },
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

  // Elements that show one of the platform's words (data-word="requirement", ...), and elements whose
  // text names the user's machine (data-pc: the text as written, kept in the attribute).
  function showWords() {
    for (const el of document.querySelectorAll('[data-word]')) el.textContent = t.word(el.dataset.word);
    for (const el of document.querySelectorAll('[data-pc]')) {
      if (!el.dataset.pc) el.dataset.pc = el.textContent;
      el.textContent = t.pc(el.dataset.pc);
    }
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
      sub = t.pc(`It runs on this PC and works offline. One download, ${downloadSize}.`);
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
    history.take(status.recent);
    dispatch('tovik-status', status);
    return status;
  }

  // The zib history, one copy for every page (oldest first). It is read with `history_all` once, when a
  // page first asks; after that each status's `recent` (the 50 newest, newest first) brings the zibs
  // that arrived, and the page's own deletes and restores change it in place, so a zib arriving or a
  // visit costs no new read. Whenever the copy changes it is replaced (never changed in place) and the
  // DOM event "tovik-history" goes out. A `recent` that doesn't fit the copy (a change made elsewhere)
  // reads the history again.
  const history = (() => {
    let list = null;     // the copy, or null before the first read
    let reading = null;  // the read on its way
    let wanted = false;  // another read is owed once the one on its way answers
    const RECENT = 50;   // the most zibs a status's `recent` holds

    const changed = (next) => {
      list = Object.freeze(next);
      dispatch('tovik-history', list);
    };
    function read() {
      if (reading) {
        wanted = true;
        return reading;
      }
      reading = (async () => {
        do {
          wanted = false;
          let got;
          try {
            got = await invoke('history_all');
          } catch {
            got = null;
          }
          // A failed read counts as an empty history for now; the next ask reads again.
          if (!Array.isArray(got)) return list || [];
          changed(got);
        } while (wanted);
        return list;
      })().finally(() => { reading = null; });
      return reading;
    }
    // Takes the status's newest zibs: appends those the copy lacks, and reads again when the copy's
    // newest zibs then still differ from them.
    function take(recent) {
      if (list === null || !Array.isArray(recent)) return;
      const have = new Set(list.map((z) => z.id));
      const fresh = recent.filter((z) => z && !have.has(z.id)).reverse();
      const next = fresh.length ? list.concat(fresh) : list;
      const tail = next.slice(-recent.length).reverse();
      // Fewer than RECENT newest zibs are every zib there is.
      const same = tail.length === recent.length && (recent.length >= RECENT || next.length === recent.length) &&
        tail.every((z, i) => z.id === (recent[i] && recent[i].id));
      if (!same) { read(); return; }
      if (fresh.length) changed(next);
    }
    return {
      // The copy, read first when there is none yet (a read on its way is shared). Never rejects.
      get: () => (list !== null ? Promise.resolve(list) : read()),
      // The copy as it is now; null before it was first read.
      now: () => list,
      // Reads the history anew.
      reload: read,
      take,
      // The records of `ids` are gone (history_delete answered).
      removed(ids) {
        if (list === null) return;
        const gone = new Set(ids);
        changed(list.filter((z) => !gone.has(z.id)));
      },
      // These records are back (history_restore answered): placed by date as the store places them.
      restored(zibs) {
        if (list === null) return;
        const all = list.concat(zibs).map((z, i) => ({ z, i }));
        all.sort((a, b) => (a.z.date < b.z.date ? -1 : a.z.date > b.z.date ? 1 : a.i - b.i));
        const seen = new Set();
        changed(all.map((e) => e.z).filter((z) => !seen.has(z.id) && seen.add(z.id)));
      },
      // The history was cleared.
      cleared() { if (list !== null) changed([]); },
    };
  })();
  t.history = history;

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
    for (const b of document.querySelectorAll('.side .nav')) {
      b.classList.toggle('on', b.dataset.page === page);
      if (b.dataset.page === page) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    }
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

  // Marks the page tabs of a section selected where `selected(button)` says so (the selected tab is the
  // one Tab reaches, and labels the tab panel), and moves the underline under the selected one.
  t.markTabs = (section, selected) => {
    let chosen = null;
    for (const b of section.querySelectorAll('.page-tab')) {
      const on = selected(b);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
      if (on) chosen = b;
    }
    const panel = chosen && chosen.getAttribute('aria-controls') && $(chosen.getAttribute('aria-controls'));
    if (panel) panel.setAttribute('aria-labelledby', chosen.id);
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

  // The page tabs follow the tab pattern: each tab names the panel it shows (the element after the tab
  // list), Left and Right (Home, End) move to the next tab and choose it.
  for (const list of document.querySelectorAll('.page-tabs[role="tablist"]')) {
    const section = list.closest('section');
    const panel = list.nextElementSibling && list.nextElementSibling.id.endsWith('-signin')
      ? list.nextElementSibling.nextElementSibling : list.nextElementSibling;
    if (panel) panel.setAttribute('role', 'tabpanel');
    for (const b of list.querySelectorAll('.page-tab')) {
      b.id = `${section.id}-tab-${b.dataset.tab}`;
      if (panel) b.setAttribute('aria-controls', panel.id);
      b.tabIndex = b.getAttribute('aria-selected') === 'true' ? 0 : -1;
    }
    list.addEventListener('keydown', (e) => {
      const tabs = [...list.querySelectorAll('.page-tab')];
      const at = tabs.indexOf(document.activeElement);
      if (at < 0) return;
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = tabs[(to + tabs.length) % tabs.length];
      next.focus();
      next.click();
    });
  }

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
