// The indicator's page: draws the state of each "chip" message, the level bars while listening, and
// plays the arrival and leave animations. It calls no command; it tells the host where it draws the
// pill, which the window's shape follows.
(function () {
  'use strict';
  const { listen } = window.__TOVIK__;
  const { followShape } = window.__TOVIK_SHAPE__;
  const SVG = 'http://www.w3.org/2000/svg';

  const body = document.body;
  const pill = document.getElementById('pill');
  const content = document.getElementById('content');
  let showing = false;
  const LINE = 14;  // a label line's height, as chip.html sets it

  // The pill's box as drawn now, its corners scaled while it arrives.
  const followSoon = followShape(
    pill, () => showing, (r) => (pill.offsetHeight > 0 ? r.height / pill.offsetHeight : 1),
  );
  pill.addEventListener('animationend', followSoon);
  pill.addEventListener('transitionend', followSoon);

  // A label too wide for one line of the window wraps: its width is made the narrowest that keeps the
  // same number of lines, so they come out even and the pill hugs them.
  function fitLabel(label) {
    label.style.width = '';
    const lines = Math.round(label.scrollHeight / LINE);
    if (lines <= 1) return;
    let fits = label.offsetWidth;
    let short = 0;
    while (fits - short > 1) {
      const width = Math.floor((fits + short) / 2);
      label.style.width = `${width}px`;
      if (Math.round(label.scrollHeight / LINE) > lines || label.scrollWidth > width) short = width;
      else fits = width;
    }
    label.style.width = `${fits}px`;
  }

  function svgEl(name, attrs) {
    const el = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
    return el;
  }

  function icon(viewBox, children, cls) {
    const svg = svgEl('svg', { viewBox, class: cls ? `icon ${cls}` : 'icon', 'aria-hidden': 'true' });
    for (const child of children) svg.appendChild(child);
    return svg;
  }

  // The five voice bars: outer, inner, middle, inner, outer.
  function voiceBars() {
    const xs = [4, 23, 42, 65, 84];
    const hs = [24, 52, 84, 52, 24];
    const ws = [12, 12, 16, 12, 12];
    const roles = ['outer', 'inner', 'middle', 'inner', 'outer'];
    return icon('0 0 100 100', xs.map((x, i) => svgEl('rect', {
      x, y: 50 - hs[i] / 2, width: ws[i], height: hs[i], rx: ws[i] / 2,
      fill: i === 2 ? '#5EF2C5' : '#A78BFA', class: `bar ${roles[i]}`,
    })));
  }

  function spinner() {
    const el = document.createElement('span');
    el.className = 'spinner';
    el.setAttribute('aria-hidden', 'true');
    return el;
  }

  function checkMark() {
    return icon('0 0 14 14', [svgEl('path', {
      d: 'M3 7.4 L5.9 10 L11 4.2', fill: 'none', stroke: '#30D158', 'stroke-width': 2,
      'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    })], 'check');
  }

  function cross() {
    return icon('0 0 14 14', [svgEl('path', {
      d: 'M4 4 L10 10 M10 4 L4 10', fill: 'none', stroke: '#A1A1A6', 'stroke-width': 1.8, 'stroke-linecap': 'round',
    })]);
  }

  function warning() {
    return icon('0 0 14 14', [
      svgEl('path', { d: 'M7 1.2 L13.2 12.3 H0.8 Z', fill: '#1D1D1F', 'stroke-linejoin': 'round' }),
      svgEl('path', { d: 'M7 5.2 V8.4 M7 10.3 V10.4', fill: 'none', stroke: '#FF9F0A', 'stroke-width': 1.6, 'stroke-linecap': 'round' }),
    ]);
  }

  // The icon and the label of a state; outside texts go in as text, never as markup.
  function look(state, text) {
    switch (state) {
      case 'listening': return [voiceBars(), 'Listening'];
      case 'tidying': return [spinner(), 'Tidying'];
      case 'pasted': return [checkMark(), 'Pasted'];
      case 'copied': return [checkMark(), 'Copied · press Ctrl+V'];
      case 'cancelled': return [cross(), 'Cancelled'];
      default: return [warning(), typeof text === 'string' && text !== '' ? text : 'Something went wrong'];
    }
  }

  listen('chip', ({ payload }) => {
    const message = payload || {};
    body.classList.toggle('right', message.align === 'right');
    pill.classList.toggle('problem', message.state === 'problem');
    const [glyph, label] = look(message.state, message.text);
    const span = document.createElement('span');
    span.className = 'label';
    span.textContent = label;
    content.replaceChildren(glyph, span);
    fitLabel(span);
    const width = `${content.scrollWidth}px`;
    if (!showing) {
      pill.classList.add('still');
      pill.style.width = width;
      pill.classList.remove('leave', 'arrive');
      void pill.offsetWidth;  // restarts the arrival animation
      pill.classList.add('arrive');
      pill.classList.remove('still');
      showing = true;
    } else {
      pill.style.width = width;
    }
    followSoon();
  });

  listen('chip-level', ({ payload }) => {
    const level = typeof payload === 'number' ? payload : 0;
    const v = Math.min(1, Math.max(0, (Math.log10(Math.max(level, 0.001)) + 2.6) / 1.7));
    const inner = 0.3 + 0.7 * v;
    const outer = 0.35 + 0.65 * Math.max(0, v - 0.15);
    for (const bar of content.querySelectorAll('.bar.inner')) bar.style.transform = `scaleY(${inner})`;
    for (const bar of content.querySelectorAll('.bar.outer')) bar.style.transform = `scaleY(${outer})`;
  });

  listen('chip-hide', () => {
    pill.classList.remove('arrive');
    pill.classList.add('leave');
    showing = false;
    followSoon();
  });
})();
