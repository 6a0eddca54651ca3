// Moments: Home's "Worth sharing" card. Shows the open moments, drafts a LinkedIn or X post for the
// current one, copies it and opens the platform's composer, and marks moments posted or dismissed.
// Everything taken from a moment (and so from dictated text and model replies) is escaped before it is
// drawn.
(() => {
  const { $, esc, invoke, listen } = T;
  const X_LIMIT = 280;
  const ICONS = {
    shipped: '\u{1F680}', built: '\u{1F6E0}\uFE0F', milestone: '\u{1F3C1}', solved: '\u{1F9E9}',
    learned: '\u{1F4A1}', event: '\u{1F3A4}', thanks: '\u{1F64F}',
  };
  const OTHER_ICON = '\u2728';
  const PLATFORMS = [['LinkedIn', 'linkedin'], ['X', 'x']];
  const ANGLES = [['Story', 'story'], ['Quick win', 'win'], ['Lesson', 'lesson']];
  const COMPOSERS = {
    linkedin: 'https://www.linkedin.com/feed/?shareActive=true',
    x: 'https://x.com/compose/post',
  };

  let state = { items: [], finding: false };
  let selected = null;
  let platform = 'linkedin';
  let writing = false;
  let failed = false;
  let copied = false;

  const cfg = () => T.config || {};
  const platformName = (key) => (key === 'x' ? 'X' : 'LinkedIn');
  const icon = (kind) => (Object.prototype.hasOwnProperty.call(ICONS, kind) ? ICONS[kind] : OTHER_ICON);
  const current = () => state.items.find((m) => m.id === selected) || state.items[0] || null;
  // Drafts typed into the box and not saved yet, by moment id and platform: they win over the stored
  // draft while the moments are read again.
  const typed = new Map();
  const typedKey = (m, key) => `${m.id}\n${key}`;
  const draftOf = (m, key) => {
    if (m && typed.has(typedKey(m, key))) return typed.get(typedKey(m, key));
    const drafts = m && m.drafts;
    return drafts && Object.prototype.hasOwnProperty.call(drafts, key) && typeof drafts[key] === 'string' ? drafts[key] : null;
  };
  // The card's own state changed, not the history: Home redraws from what it holds.
  const redraw = () => T.page('home').draw();
  const homeShown = () => { const el = $('home'); return !!el && !el.hidden; };

  // The open moments; a failed call keeps the list shown.
  async function load() {
    try {
      const list = await invoke('moments');
      if (list && Array.isArray(list.items)) state = { items: list.items, finding: !!list.finding };
    } catch {
      /* the previous list stays */
    }
  }

  function segHtml(name, label, options, pressed, disabled = false) {
    const buttons = options.map(([text, key]) =>
      `<button type="button" data-mo-control="${name}" data-key="${esc(key)}" aria-pressed="${key === pressed}"${disabled ? ' disabled' : ''}>${esc(text)}</button>`).join('');
    return `<div class="seg dark" role="group" aria-label="${label}"><span class="pill"></span>${buttons}</div>`;
  }

  function counterHtml(text) {
    const n = text.length;
    return `<div class="mo-count${n > X_LIMIT ? ' over' : ''}">${n}/${X_LIMIT}</div>`;
  }

  function momentHtml(m) {
    const name = platformName(platform);
    let html = '';
    if (state.items.length >= 2) {
      html += '<div class="mo-picker">' + state.items.map((item) =>
        `<button type="button" data-mo-pick="${esc(item.id)}"${item === m ? ' class="on"' : ''}>${icon(item.kind)} ${esc(item.title)}</button>`).join('') + '</div>';
    }
    html += `<div class="mo-title"><div>${esc(m.title)}</div>${m.why ? `<div class="mo-why">${esc(m.why)}</div>` : ''}</div>`;
    html += `<div class="mo-controls">${segHtml('platform', 'Platform', PLATFORMS, platform)}${segHtml('angle', 'Angle', ANGLES, m.angle, writing)}</div>`;
    const draft = draftOf(m, platform);
    if (draft !== null) {
      html += `<div class="mo-box"><textarea class="mo-draft${platform === 'x' ? ' x' : ''}" data-key="draft:${esc(m.id)}:${platform}" aria-label="${esc(`${name} draft`)}">${esc(draft)}</textarea>` +
        `${platform === 'x' ? counterHtml(draft) : ''}</div>`;
    } else {
      const note = writing ? `Velmo Seed is writing your ${name} post\u2026`
        : failed ? "Velmo Seed didn't answer. Hit Rewrite to try again." : '';
      html += `<div class="mo-box"><div class="mo-draft waiting">${esc(note)}</div></div>`;
    }
    const copyLabel = copied ? `Copied. Paste it in ${name}` : `Copy & open ${name}`;
    html += '<div class="mo-buttons">' +
      `<button class="btn mint" type="button" data-mo="copy"${draft === null ? ' disabled' : ''}>${esc(copyLabel)}</button>` +
      `<button class="btn dark-ghost" type="button" data-mo="rewrite"${writing ? ' disabled' : ''}>${writing ? 'Writing\u2026' : 'Rewrite'}</button>` +
      '<span class="spacer"></span>' +
      '<button class="text-link mint" type="button" data-mo="posted">Posted it</button>' +
      '<button class="text-link soft" type="button" data-mo="dismiss">Not this</button></div>';
    return html;
  }

  function emptyHtml() {
    const line = cfg().useLLM
      ? "Once a day Velmo Seed reads what you dictated and picks out what's worth a post: something you shipped, learned, or someone to thank. Then it drafts it for you."
      : 'Moments need Velmo Seed. Turn on Clean up with Velmo in Settings.';
    return `<div class="mo-empty"><b>Did something cool this week? Tovik will notice.</b><div>${esc(line)}</div>` +
      `${failed ? "<div class=\"coral\">Velmo Seed didn't answer. Try again in a bit.</div>" : ''}</div>`;
  }

  function render({ isNew }) {
    const c = cfg();
    if (!c.findMoments || isNew) return '';
    let head = '<div class="mo-head"><span class="lbl soft">Worth sharing</span>';
    if (state.finding) head += '<span class="lbl mint">Reading your week\u2026</span>';
    else if (c.useLLM) head += '<button class="text-link mint under" type="button" data-mo="look">Look again</button>';
    head += '</div>';
    const m = current();
    return `<section class="moments">${head}${m ? momentHtml(m) : emptyHtml()}</section>`;
  }

  async function rewrite(id) {
    if (writing) return;
    writing = true;
    failed = false;
    redraw();
    const key = platform;
    try {
      const post = await invoke('moment_draft', { id, platform: key });
      const m = state.items.find((item) => item.id === id);
      if (m) {
        m.drafts = { ...(m.drafts || {}), [key]: String(post) };
        typed.delete(typedKey(m, key));
      }
    } catch {
      failed = true;
    }
    writing = false;
    redraw();
  }

  async function lookAgain() {
    state = { ...state, finding: true };
    failed = false;
    redraw();
    let found = false;
    try {
      found = (await invoke('moments_look')) === true;
    } catch {
      found = false;
    }
    failed = !found;
    await load();
    redraw();
  }

  function copyAndOpen(m) {
    const draft = draftOf(m, platform);
    if (draft === null) return;
    try {
      navigator.clipboard.writeText(draft).catch(() => {});
    } catch {
      /* no clipboard: the composer still opens */
    }
    invoke('open_link', { url: COMPOSERS[platform] }).catch(() => {});
    copied = true;
    redraw();
  }

  async function close(m, posted) {
    try {
      await invoke('moment_update', { id: m.id, posted, dismissed: !posted });
    } catch {
      /* not shown */
    }
    await load();
    selected = null;
    copied = false;
    redraw();
  }

  async function pickAngle(m, key) {
    copied = false;
    failed = false;
    if (key === m.angle) return;
    m.angle = key;
    m.drafts = {};
    for (const [, platformKey] of PLATFORMS) typed.delete(typedKey(m, platformKey));
    try {
      await invoke('moment_update', { id: m.id, angle: key });
    } catch {
      /* not shown */
    }
    await rewrite(m.id);
  }

  function onClick(e) {
    const el = e.target.closest('button');
    if (!el || el.disabled) return;
    const m = current();
    if (el.dataset.moPick !== undefined) {
      selected = el.dataset.moPick;
      copied = false;
      failed = false;
      redraw();
    } else if (el.dataset.moControl === 'platform') {
      copied = false;
      failed = false;
      platform = el.dataset.key;
      redraw();
    } else if (el.dataset.moControl === 'angle' && m) {
      pickAngle(m, el.dataset.key);
    } else if (el.dataset.mo === 'look') {
      lookAgain();
    } else if (el.dataset.mo === 'rewrite' && m) {
      rewrite(m.id);
    } else if (el.dataset.mo === 'copy' && m) {
      copyAndOpen(m);
    } else if ((el.dataset.mo === 'posted' || el.dataset.mo === 'dismiss') && m) {
      close(m, el.dataset.mo === 'posted');
    }
  }

  function wire(root) {
    const card = root.querySelector('.moments');
    if (!card) return;
    card.addEventListener('click', onClick);
    for (const group of card.querySelectorAll('.seg')) T.placePill(group);
    const box = card.querySelector('textarea.mo-draft');
    const m = current();
    if (box && m) {
      const key = platform;
      box.addEventListener('change', () => {
        const text = box.value;
        m.drafts = { ...(m.drafts || {}), [key]: text };
        const done = () => { if (typed.get(typedKey(m, key)) === text) typed.delete(typedKey(m, key)); };
        invoke('moment_update', { id: m.id, platform: key, draft: text }).then(done, done);
      });
      // What is typed (or dictated) into the draft is held at once, so any redraw shows it; it is saved
      // when the box is left.
      const count = card.querySelector('.mo-count');
      box.addEventListener('input', () => {
        m.drafts = { ...(m.drafts || {}), [key]: box.value };
        typed.set(typedKey(m, key), box.value);
        if (count) {
          count.textContent = `${box.value.length}/${X_LIMIT}`;
          count.classList.toggle('over', box.value.length > X_LIMIT);
        }
      });
    }
    // Drafting on demand: once per moment and platform, until a failure stops it.
    if (m && draftOf(m, platform) === null && !writing && !failed && cfg().useLLM) rewrite(m.id);
  }

  T.homeCards.push({ order: 5, render, wire });

  listen('moments-changed', async () => {
    await load();
    if (homeShown()) redraw();
  });
  document.addEventListener('tovik-page', async (e) => {
    if (!e.detail || e.detail.page !== 'home') return;
    await load();
    redraw();
  });

  load().then(redraw);
})();
