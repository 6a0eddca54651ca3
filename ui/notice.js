// The notice window's page: draws the card, runs its countdown, opens numbered choice lists, measures
// the card and the parts that take clicks, and reports presses. Keys are handled on the native side. It
// tells the host where it draws the card, which the window's shape follows.
(function () {
  'use strict';
  const { invoke, listen } = window.__TOVIK__;
  const { followShape } = window.__TOVIK_SHAPE__;
  const SVG = 'http://www.w3.org/2000/svg';
  const KINDS = ['done', 'info', 'headsUp', 'asks'];
  const RING = 2 * Math.PI * 16;

  // Line drawings in a 14-by-14 box: [kind, attributes].
  const MIC = [['rect', { x: 5, y: 1.8, width: 4, height: 6.8, rx: 2 }],
    ['path', { d: 'M3.2 6.8 A3.8 3.8 0 0 0 10.8 6.8 M7 10.6 V12.4' }]];
  const GLYPHS = {
    check: [['path', { d: 'M3 7.4 L5.9 10 L11 4.2' }]],
    info: [['path', { d: 'M7 6.5 V10.5 M7 3.8 V3.9' }]],
    warning: [['path', { d: 'M7 3.5 V7.8 M7 10.2 V10.3' }]],
    mic: MIC,
    'mic-off': MIC.concat([['path', { d: 'M2 2 L12 12' }]]),
    copy: [['rect', { x: 4.5, y: 4.5, width: 7, height: 7.5, rx: 1.5 }], ['path', { d: 'M2.5 9.5 V3.5 A1.5 1.5 0 0 1 4 2 H9' }]],
    'arrow-up': [['path', { d: 'M7 11.5 V3 M3.5 6.5 L7 3 L10.5 6.5' }]],
    sparkles: [['path', { d: 'M7 1.8 L8.1 5.5 L11.8 6.6 L8.1 7.7 L7 11.4 L5.9 7.7 L2.2 6.6 L5.9 5.5 Z' }]],
    hourglass: [['path', { d: 'M3.5 2 H10.5 M3.5 12 H10.5 M4.2 2 C4.2 5 9.8 5 9.8 7 C9.8 9 4.2 9 4.2 12 M9.8 2 C9.8 5 4.2 5 4.2 7' }]],
    folder: [['path', { d: 'M1.8 4 A1 1 0 0 1 2.8 3 H5.6 L6.8 4.4 H11.2 A1 1 0 0 1 12.2 5.4 V10.6 A1 1 0 0 1 11.2 11.6 H2.8 A1 1 0 0 1 1.8 10.6 Z' }]],
    checklist: [['path', { d: 'M2 3.5 L3 4.5 L4.8 2.5 M2 8.5 L3 9.5 L4.8 7.5 M6.8 3.5 H12 M6.8 8.5 H12' }]],
    calendar: [['rect', { x: 2, y: 3, width: 10, height: 9, rx: 1.5 }], ['path', { d: 'M2 6 H12 M5 1.8 V4 M9 1.8 V4' }]],
  };

  const card = document.getElementById('card');
  const tile = document.getElementById('tile');
  const title = document.getElementById('title');
  const detail = document.getElementById('detail');
  const buttonRow = document.getElementById('buttons');
  const list = document.getElementById('list');
  const spoken = document.getElementById('spoken');
  const remainRing = card.querySelector('.ring .remain');
  const line = document.getElementById('line');

  let current = null;  // the notice on the card
  let total = 0;
  let remaining = 0;
  let lastTime = 0;
  let paused = false;
  let resumeTimer = null;
  let frame = null;

  // The card's box as drawn now (moved while it arrives).
  const followSoon = followShape(card, () => Boolean(current), () => 1);
  card.addEventListener('animationend', followSoon);
  window.addEventListener('resize', followSoon);

  // The life of a counting notice in milliseconds.
  function life(notice) {
    const words = `${notice.title || ''} ${notice.detail || ''}`.split(' ').filter((w) => w !== '').length;
    const base = Math.min(6, Math.max(2.5, 2.5 + 0.06 * words));
    return (base + ((notice.buttons || []).length > 0 ? 1.5 : 0)) * 1000;
  }

  function glyph(name) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 14 14');
    svg.setAttribute('aria-hidden', 'true');
    const parts = Object.prototype.hasOwnProperty.call(GLYPHS, name) ? GLYPHS[name] : GLYPHS.info;
    for (const [kind, attrs] of parts) {
      const el = document.createElementNS(SVG, kind);
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
      svg.appendChild(el);
    }
    return svg;
  }

  function showRemaining(fraction) {
    const f = Math.min(1, Math.max(0, fraction));
    if (current && current.kind === 'asks') {
      remainRing.style.strokeDashoffset = '0';
    } else {
      remainRing.style.strokeDasharray = `${RING} ${RING}`;
      remainRing.style.strokeDashoffset = `${RING * (1 - f)}`;
    }
    line.style.transform = `scaleX(${f})`;
  }

  // An element's rectangle on the page, before any transform of the arrival animation.
  function pageRect(el) {
    let x = 0;
    let y = 0;
    for (let e = el; e; e = e.offsetParent) {
      x += e.offsetLeft;
      y += e.offsetTop;
    }
    return { x, y, w: el.offsetWidth, h: el.offsetHeight };
  }

  function layout() {
    if (!current) return;
    const box = pageRect(card);
    const clickable = [...buttonRow.querySelectorAll('.btn'), ...list.querySelectorAll('.entry:not(.disabled)')];
    invoke('notice_layout', {
      id: current.id,
      card: { x: box.x, y: box.y, w: current.width, h: box.h },
      buttons: clickable.map(pageRect),
    }).catch(() => {});
  }

  function press(button, choice) {
    if (!current) return;
    invoke('notice_press', { id: current.id, button, choice }).catch(() => {});
  }

  function openList(index) {
    if (!current) return;
    const button = (current.buttons || [])[index];
    if (!button) return;
    const items = [];
    if (typeof button.listTitle === 'string' && button.listTitle !== '') {
      const heading = document.createElement('div');
      heading.className = 'heading';
      heading.textContent = button.listTitle;
      items.push(heading);
    }
    (button.choices || []).forEach((choice, j) => {
      const entry = document.createElement('div');
      entry.className = choice.enabled ? 'entry' : 'entry disabled';
      entry.dataset.button = String(index);
      entry.dataset.choice = String(j);
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = String(j + 1);
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = choice.label;
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = choice.note || '';
      entry.append(num, label, note);
      items.push(entry);
    });
    list.replaceChildren(...items);
    list.hidden = false;
    buttonRow.replaceChildren();
    buttonRow.hidden = true;
    requestAnimationFrame(layout);
    followSoon();
  }

  function tick() {
    frame = null;
    if (!current || total === 0) return;
    const now = performance.now();
    if (!paused) remaining -= now - lastTime;
    lastTime = now;
    showRemaining(remaining / total);
    if (remaining < 1000) tile.classList.add('blink');
    if (remaining <= 0) {
      invoke('notice_done', { id: current.id }).catch(() => {});
      return;
    }
    frame = requestAnimationFrame(tick);
  }

  function stopCounting() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    clearTimeout(resumeTimer);
    resumeTimer = null;
  }

  function show(notice) {
    stopCounting();
    current = notice;
    const kind = KINDS.includes(notice.kind) ? notice.kind : 'info';
    const from = notice.from === 'cursor' ? 'cursor' : 'top';
    card.className = `${kind} ${from}`;
    card.style.width = `${Number(notice.width) || 360}px`;

    tile.classList.remove('blink', 'flinch');
    tile.replaceChildren(glyph(notice.icon));
    title.textContent = notice.title || '';
    detail.textContent = notice.detail || '';
    detail.hidden = !notice.detail;

    list.replaceChildren();
    list.hidden = true;
    const buttons = (notice.buttons || []).map((b, i) => {
      const el = document.createElement('button');
      el.type = 'button';
      el.className = i === 0 ? 'btn primary' : 'btn';
      el.dataset.index = String(i);
      el.tabIndex = -1;
      el.style.animationDelay = `${i * 40}ms`;
      el.append(document.createTextNode(b.label));
      if (typeof b.key === 'string' && b.key !== '') {
        const key = document.createElement('span');
        key.className = 'key';
        key.textContent = b.key;
        el.append(key);
      }
      return el;
    });
    buttonRow.replaceChildren(...buttons);
    buttonRow.hidden = buttons.length === 0;

    spoken.textContent = notice.spoken || '';

    void card.offsetWidth;  // restarts the arrival animation
    card.classList.add('arrive');
    if (kind === 'asks') tile.classList.add('flinch');

    total = notice.waits ? 0 : life(notice);
    remaining = total;
    paused = false;
    showRemaining(1);
    if (total !== 0) {
      lastTime = performance.now();
      frame = requestAnimationFrame(tick);
    }
    layout();
    followSoon();
  }

  card.addEventListener('click', (e) => {
    if (!current) return;
    const entry = e.target.closest('.entry');
    if (entry && list.contains(entry)) {
      if (entry.classList.contains('disabled')) return;
      press(Number(entry.dataset.button), Number(entry.dataset.choice));
      return;
    }
    const button = e.target.closest('.btn');
    if (button && buttonRow.contains(button)) {
      const index = Number(button.dataset.index);
      const b = current.buttons[index];
      if (b && (b.choices || []).length > 0) openList(index);
      press(index, null);
    }
  });

  listen('notice', ({ payload }) => {
    if (payload && typeof payload === 'object') show(payload);
  });

  listen('notice-hover', ({ payload }) => {
    if (!current || total === 0 || frame === null) return;
    clearTimeout(resumeTimer);
    resumeTimer = null;
    if (payload === true) {
      paused = true;
      card.classList.add('paused');
    } else {
      resumeTimer = setTimeout(() => {
        resumeTimer = null;
        paused = false;
        lastTime = performance.now();
        card.classList.remove('paused');
      }, 1000);
    }
  });

  listen('notice-list', ({ payload }) => {
    if (current && typeof payload === 'number') openList(payload);
  });

  listen('notice-hide', () => {
    stopCounting();
    card.classList.remove('arrive');
    tile.classList.remove('flinch');
    card.classList.add('leave');
    current = null;
    followSoon();
  });
})();
