// Getting started: the welcome card, the six-stop tour of the window, the checklist pill in the corner
// and the new-feature dots on the navigation. Nothing here blocks; everything works by keyboard.
(() => {
  const { $, esc, keepTabInside } = T;
  const NEW_FEATURES = { insights: 'insights', dictionary: 'dictionary', profile: 'profile', help: 'getting-started' };
  const LOCK_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="10.5" width="14" height="10" rx="2.5"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/></svg>';
  const MARK = '<svg width="30" height="30" aria-hidden="true"><use href="#tovik-mark"/></svg>';
  const GOOD_TO_KNOW = [
    ['#5EF2C5', 'Your voice stays on this PC. Only text goes to Velmo Seed.', 'Basic', 'settings'],
    ['#A78BFA', 'Qwen (beta) tidies on this PC instead. Turn on beta features to pick it.', 'Settings', 'settings'],
    ['#A78BFA', 'Your word list goes with each zib, so names come out right.', 'Dictionary', 'dictionary'],
    ['#17122B', 'History and Insights never leave this PC.', null, null],
  ];

  const lock = () => T.lockNames[T.config.lockKey] || 'Ctrl';

  function stops() {
    const l = lock();
    return [
      { page: 'home', label: 'home', title: 'Hold, talk, let go', text: `Try the practice round. ${l} ${l} for hands-free, Esc to bail.` },
      { page: 'home', ring: false, label: 'your indicator', title: 'It shows up at your cursor',
        text: 'While you talk, a small chip sits by your text cursor. Notices open there or at the top of the screen.' },
      { page: 'styles', label: 'styles', title: 'Same you, different room',
        text: 'Email, chat and code each get their own style. AI prompts shape themselves.' },
      { page: 'dictionary', label: 'dictionary', title: 'Fix a word once. Done forever.',
        text: 'Add names and jargon here, and how to write the words Tovik keeps getting wrong.',
        privacy: 'Your list stays on this PC. It goes to Velmo Seed with each zib, so names come out right.' },
      { page: 'insights', label: 'insights', title: 'Watch your numbers', text: 'Words, time saved, streaks. Counted on this PC only.' },
      { page: 'settings', label: 'settings', title: 'Good to know before you zib', good: true },
    ];
  }

  const layer = T.layer('gs-layer');
  const pillWrap = T.layer('gs-pill-wrap');

  let stop = 0;        // 0: the welcome card; 1 to 6: a tour stop
  let cardOpen = false;

  const checklist = () => T.page('home').checklist();

  let opener = null;  // the element that had the focus before the welcome card or the tour opened

  // Where focus goes when the layer closes: back to what had it, else the current page's nav button.
  function focusBack() {
    const back = opener;
    opener = null;
    if (back && back.isConnected && back.getClientRects().length && back !== document.body) { back.focus(); return; }
    const nav = document.querySelector('.side .nav.on');
    if (nav) nav.focus();
  }

  function end(page) {
    const had = layer.contains(document.activeElement);
    layer.hidden = true;
    layer.replaceChildren();
    stop = 0;
    if (page) T.go(page);
    if (had) focusBack();
    if (T.config && T.config.tourSeen === false) T.set({ tourSeen: true }).catch(() => {});
    update();
  }

  function keepOpener() {
    if (layer.hidden && !layer.contains(document.activeElement)) opener = document.activeElement;
  }

  function welcome() {
    keepOpener();
    stop = 0;
    layer.innerHTML = '<div class="gs-dim"></div><div class="gs-welcome" role="dialog" aria-modal="true" aria-labelledby="gs-welcome-title">' +
      `<div class="gs-mark">${MARK}</div><h2 id="gs-welcome-title">You're in. Want the 60-second tour?</h2>` +
      '<p>Six quick stops: where things live, and what Tovik reads and sends. Bail anytime.</p>' +
      '<div class="gs-buttons"><button class="btn secondary" type="button" data-gs="explore">I\'ll explore myself</button>' +
      '<button class="btn primary" type="button" data-gs="start">Show me around</button></div></div>';
    layer.hidden = false;
    layer.querySelector('[data-gs="start"]').focus();
  }

  function show(i) {
    keepOpener();
    const all = stops();
    stop = Math.min(Math.max(i, 1), all.length);
    const s = all[stop - 1];
    T.go(s.page);
    const nav = s.ring === false ? null : document.querySelector(`.side .nav[data-page="${s.page}"]`);
    let card = `<div class="gs-tip" role="dialog" aria-modal="true" aria-labelledby="gs-tip-title">` +
      '<div class="gs-step"><span class="label">' + esc(`step ${stop} of 6 · ${s.label}`) + '</span>' +
      '<button class="gs-x" type="button" data-gs="end" aria-label="Close the tour">×</button></div>' +
      `<h2 id="gs-tip-title">${esc(s.title)}</h2>` +
      (s.text ? `<p>${esc(T.pc(s.text))}</p>` : '') +
      (s.privacy ? `<div class="gs-privacy">${LOCK_SVG}<span>${esc(T.pc(s.privacy))}</span></div>` : '') +
      (s.good ? '<div class="gs-good">' + GOOD_TO_KNOW.map(([dot, text, link, page]) =>
        `<div><i style="background:${dot}"></i><span>${esc(T.pc(text))}` +
        (link ? ` <button class="text-link" type="button" data-gs-page="${esc(page)}">${esc(link)}</button>` : '') +
        '</span></div>').join('') + '</div>' : '') +
      '<div class="gs-foot"><div class="gs-dots">' +
      all.map((_, k) => `<span${k + 1 === stop ? ' class="on"' : ''}></span>`).join('') + '</div><div class="gs-move">' +
      (stop > 1 ? '<button class="btn secondary" type="button" data-gs="back">Back</button>' : '') +
      (stop < all.length ? '<button class="btn primary" type="button" data-gs="next">Next</button>'
        : '<button class="btn primary" type="button" data-gs="done">Done</button>') +
      '</div></div><button class="text-link" type="button" data-gs="skip">Skip the tour</button></div>';
    if (nav) {
      const r = nav.getBoundingClientRect();
      const x = r.left - 4, y = r.top - 4, w = r.width + 8, h = r.height + 8;
      layer.innerHTML = `<div class="gs-dim hole" style="--x:${x}px;--y:${y}px;--w:${w}px;--h:${h}px"></div>` +
        `<div class="gs-ring" style="left:${x - 3}px;top:${y - 3}px;width:${w + 6}px;height:${h + 6}px"></div>` + card;
      const tip = layer.querySelector('.gs-tip');
      const top = Math.max(16, Math.min(r.top - 20, window.innerHeight - 420));
      tip.style.left = `${r.right + 18}px`;
      tip.style.top = `${top}px`;
      tip.insertAdjacentHTML('afterbegin', `<span class="gs-arrow" style="top:${r.top + r.height / 2 - top}px"></span>`);
    } else {
      layer.innerHTML = '<div class="gs-dim"></div>' + card;
      const tip = layer.querySelector('.gs-tip');
      tip.style.right = '32px';
      tip.style.bottom = '32px';
    }
    layer.hidden = false;
    const focus = layer.querySelector('[data-gs="next"],[data-gs="done"]');
    if (focus) focus.focus();
  }

  function tour() {
    cardOpen = false;
    show(1);
    drawPill();
  }

  layer.addEventListener('click', (e) => {
    const el = e.target.closest('button');
    if (!el) return;
    const what = el.dataset.gs;
    if (el.dataset.gsPage) end(el.dataset.gsPage);
    else if (what === 'start') show(1);
    else if (what === 'next') show(stop + 1);
    else if (what === 'back') show(stop - 1);
    else if (what === 'end' || what === 'done' || what === 'skip' || what === 'explore') end('home');
  });

  // The checklist card closes on Esc (focus back on the pill) and as soon as the focus goes into the
  // page, so that it never covers the field being used.
  function closeCard(focusPill) {
    if (!cardOpen) return;
    cardOpen = false;
    drawPill();
    if (focusPill) { const pill = pillWrap.querySelector('.gs-pill'); if (pill) pill.focus(); }
  }
  document.addEventListener('focusin', (e) => {
    if (cardOpen && !pillWrap.contains(e.target) && layer.hidden) closeCard(false);
  });
  document.addEventListener('pointerdown', (e) => {
    if (cardOpen && !pillWrap.contains(e.target)) closeCard(false);
  });

  document.addEventListener('keydown', (e) => {
    if (cardOpen && e.key === 'Escape' && layer.hidden) {
      e.preventDefault();
      closeCard(true);
      return;
    }
    if (layer.hidden) return;
    keepTabInside(layer.querySelector('.gs-welcome, .gs-tip'), e);
    if (e.key === 'Escape') {
      e.preventDefault();
      end(null);
    } else if (e.key === 'ArrowRight' && stop >= 1 && stop < 6) {
      e.preventDefault();
      show(stop + 1);
    } else if (e.key === 'ArrowLeft' && stop > 1) {
      e.preventDefault();
      show(stop - 1);
    }
  });
  window.addEventListener('resize', () => { if (!layer.hidden && stop >= 1) show(stop); });

  function pillShown() {
    const c = T.config;
    if (!c.onboarded || !c.tourSeen || c.checklistHidden || c.checklistFinished || !layer.hidden) return false;
    const rows = checklist();
    if (!rows.length || rows.filter((r) => r.done).length >= rows.length) return false;
    const onHome = !$('home').hidden;
    const st = T.page('insights').stats();
    const zibCount = st ? Number(st.zibs || 0) : 0;
    if (onHome && zibCount === 0) return false;
    return true;
  }

  function drawPill() {
    if (!T.status || !pillShown()) {
      pillWrap.hidden = true;
      pillWrap.replaceChildren();
      document.body.classList.remove('gs-pill-on');
      return;
    }
    const rows = checklist();
    const done = rows.filter((r) => r.done).length;
    const total = rows.length;
    const dash = (50.3 * done) / total;
    let html = '';
    if (cardOpen) {
      html += '<div class="gs-card" role="dialog" aria-label="Getting started"><div class="gs-card-head"><div><b>Getting started</b>' +
        `<div class="gs-count">${done} of ${total}</div></div>` +
        '<button class="gs-x" type="button" data-pill="close" aria-label="Close">×</button></div>' +
        `<div class="gs-bar"><span style="width:${(done / total) * 100}%"></span></div>` +
        rows.map((r, i) => `<div class="gs-row${r.done ? ' done' : ''}"><span class="gs-n">${r.done ? '✓' : i + 1}</span>` +
          `<span class="gs-rt">${esc(r.title)}${r.key ? ` <span class="keycap dark">${esc(r.key)}</span>` : ''}</span>` +
          (r.done ? '' : `<button class="link-btn" type="button" data-pill-row="${esc(r.id)}">${esc(r.button)}</button>`) +
          '</div>').join('') +
        '<div class="gs-card-foot"><button class="link-btn" type="button" data-pill="hide">Hide for now</button>' +
        '<button class="link-btn" type="button" data-pill="tour">Replay the tour</button></div></div>';
    }
    html += '<button class="gs-pill" type="button" data-pill="toggle">' +
      `<svg class="gs-ring-mini" viewBox="0 0 20 20" aria-hidden="true"><circle cx="10" cy="10" r="8" stroke="rgba(255,255,255,.15)"/>` +
      `<circle cx="10" cy="10" r="8" stroke="#5EF2C5" stroke-dasharray="${dash} 50.3"/></svg>` +
      `<span>Getting started</span><span class="gs-count">${done}/${total}</span></button>`;
    // The control that had the focus keeps it through the redraw.
    const active = document.activeElement;
    const held = active && pillWrap.contains(active)
      ? (active.dataset.pillRow ? `[data-pill-row="${CSS.escape(active.dataset.pillRow)}"]` : active.dataset.pill ? `[data-pill="${CSS.escape(active.dataset.pill)}"]` : null)
      : null;
    pillWrap.innerHTML = html;
    pillWrap.hidden = false;
    document.body.classList.add('gs-pill-on');
    const again = held && pillWrap.querySelector(held);
    if (again) again.focus({ preventScroll: true });
  }

  pillWrap.addEventListener('click', (e) => {
    const el = e.target.closest('button');
    if (!el) return;
    const what = el.dataset.pill;
    if (what === 'toggle') cardOpen = !cardOpen;
    else if (what === 'close') cardOpen = false;
    else if (what === 'hide') {
      cardOpen = false;
      T.set({ checklistHidden: true }).catch(() => {});
    } else if (what === 'tour') {
      tour();
      return;
    } else if (el.dataset.pillRow) {
      cardOpen = false;
      const r = checklist().find((x) => x.id === el.dataset.pillRow);
      if (r && r.tip) T.go('home');
      else if (r) r.action();
    }
    const hadFocus = pillWrap.contains(document.activeElement);
    drawPill();
    // The card's buttons are drawn anew: the focus goes to the card when it opened, else to the pill.
    if (hadFocus && (what === 'toggle' || what === 'close')) {
      const next = pillWrap.querySelector(cardOpen ? '.gs-card button' : '.gs-pill');
      if (next) next.focus();
    }
  });

  function drawDots() {
    const seen = Array.isArray(T.config.seenFeatures) ? T.config.seenFeatures : [];
    for (const nav of document.querySelectorAll('.side .nav')) {
      const id = NEW_FEATURES[nav.dataset.page];
      const want = !!id && !seen.includes(id);
      let dot = nav.querySelector('.new-dot');
      if (want && !dot) {
        dot = document.createElement('span');
        dot.className = 'new-dot';
        dot.setAttribute('role', 'img');
        dot.setAttribute('aria-label', 'New');
        nav.appendChild(dot);
      } else if (!want && dot) {
        dot.remove();
      }
    }
  }

  function update() {
    if (!T.status) return;
    drawDots();
    const c = T.config;
    const setupHidden = $('setup') ? $('setup').hidden : true;
    const account = T.page('account');
    const loginOpen = !!document.querySelector('.login-root:not([hidden])');
    if (c.onboarded && layer.hidden && setupHidden && !c.tourSeen && !loginOpen) {
      const offered = account.offerOnce();
      if (!offered) welcome();
    }
    drawPill();
  }

  document.addEventListener('tovik-status', update);
  document.addEventListener('tovik-config', update);
  document.addEventListener('tovik-page', (e) => {
    const page = e.detail && e.detail.page;
    const id = NEW_FEATURES[page];
    if (T.status && id) {
      const seen = Array.isArray(T.config.seenFeatures) ? T.config.seenFeatures : [];
      if (!seen.includes(id)) {
        T.set({ seenFeatures: [...seen, id] }).catch(() => {});
        drawDots();
      }
    }
    cardOpen = false;
    if (T.status) drawPill();
  });

  T.register('gettingStarted', {
    // Opens the checklist card and moves the focus into it: to the first step left, else its close button.
    bringBack() {
      cardOpen = true;
      T.set({ checklistHidden: false, checklistFinished: false }).catch(() => {}).then(update);
      update();
      const first = pillWrap.querySelector('.gs-card [data-pill-row]') || pillWrap.querySelector('.gs-card button');
      if (first) first.focus();
    },
    tour,
  });

  if (T.status) update();
})();
