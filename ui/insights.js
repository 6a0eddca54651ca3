// Insights: the user's numbers worked out from the zib history on this PC (Overview), and the history
// itself with search, copy and delete with undo (History). Registers as "insights" (stats(), load(), use())
// for Home and the getting-started guide.
(() => {
  const { $, esc, invoke, listen } = T;
  const section = $('insights');
  const body = $('insights-body');
  const TYPING_WPM = 40;
  const FILLERS = ['um', 'uh', 'like', 'you know', 'no wait', 'scratch that', 'i mean', 'actually'];
  const DAY_MS = 86400000;

  let tab = 'insights';
  let zibs = [];
  let range = 14;
  let search = '';
  let checked = new Set();
  let focused = null;
  let undo = null;
  let undoTimer = 0;
  let copyTimer = 0;

  // The mic list's name for the system's default input, from the platform's words.
  const defaultMic = () => T.word('defaultMic') || 'Windows default';
  const num = (n) => Number(n || 0).toLocaleString();

  // ---- numbers ----------------------------------------------------------------------------------
  function wordCount(text) {
    if (typeof text !== 'string') return 0;
    return text.split(/\s+/).filter((w) => w.length > 0).length;
  }

  function dayOf(date) {
    const d = new Date(date);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate());
  }
  const dayKey = (d) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
  const dayBefore = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1);

  function occurrences(phrase, text) {
    if (typeof text !== 'string' || !text) return 0;
    const pattern = new RegExp(`\\b${phrase.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\b`, 'gi');
    return (text.match(pattern) || []).length;
  }

  // Shares of names, largest first (ties keep first appearance), the top `top`, and "Other" for the
  // rest when asked.
  function shares(names, top, other) {
    const counts = new Map();
    for (const n of names) counts.set(n, (counts.get(n) || 0) + 1);
    const order = [...counts.entries()].map(([name, count], i) => ({ name, count, i }));
    order.sort((a, b) => b.count - a.count || a.i - b.i);
    const total = names.length;
    const out = order.slice(0, top).map((e) => ({ name: e.name, share: e.count / total }));
    const rest = order.slice(top).reduce((sum, e) => sum + e.count, 0);
    if (other && rest > 0) out.push({ name: 'Other', share: rest / total, other: true });
    return out;
  }

  function stats() {
    const counts = zibs.map((z) => wordCount(z.raw));
    const words = counts.reduce((a, b) => a + b, 0);
    const result = {
      words, seconds: 0, zibs: zibs.length, streak: 0, wpm: null,
      averageWords: 0, averageSeconds: null, longest: 0,
    };
    if (!zibs.length) return result;
    result.longest = Math.max(...counts);
    result.averageWords = Math.floor(words / zibs.length);
    let timedWords = 0, timedSeconds = 0, timed = 0;
    zibs.forEach((z, i) => {
      const s = Number(z.seconds) || 0;
      if (s > 0.5) { timedWords += counts[i]; timedSeconds += s; timed += 1; }
    });
    result.wpm = timedSeconds > 30 ? timedWords / timedSeconds * 60 : null;
    result.seconds = result.wpm ? timedSeconds + (words - timedWords) / result.wpm * 60 : timedSeconds;
    if (timed) result.averageSeconds = timedSeconds / timed;
    result.apps = shares(zibs.map((z) => String(z.app || '')), 4, true);
    result.mics = shares(zibs.map((z) => z.mic).filter((m) => typeof m === 'string' && m !== ''), 3, false);
    result.fillers = FILLERS.map((f, i) => {
      let sum = 0;
      for (const z of zibs) sum += Math.max(0, occurrences(f, z.raw) - occurrences(f, z.text));
      return { f, sum, i };
    }).filter((e) => e.sum > 0).sort((a, b) => b.sum - a.sum || a.i - b.i).slice(0, 4).map((e) => [e.f, e.sum]);
    const days = new Set(zibs.map((z) => dayKey(dayOf(z.date))));
    let day = dayOf(Date.now());
    if (!days.has(dayKey(day))) day = dayBefore(day);
    let streak = 0;
    while (days.has(dayKey(day))) { streak += 1; day = dayBefore(day); }
    result.streak = streak;
    result.saved = Math.max(0, words / TYPING_WPM * 60 - result.seconds);
    return result;
  }

  function perDay() {
    const today = dayOf(Date.now());
    let n = range;
    if (n === null) {
      n = 1;
      if (zibs.length) {
        const oldest = zibs.reduce((min, z) => Math.min(min, dayOf(z.date).getTime()), today.getTime());
        n = Math.max(1, Math.round((today.getTime() - oldest) / DAY_MS) + 1);
      }
    }
    const totals = new Map();
    for (const z of zibs) {
      const k = dayKey(dayOf(z.date));
      totals.set(k, (totals.get(k) || 0) + wordCount(z.raw));
    }
    const out = [];
    for (let i = n - 1; i >= 0; i -= 1) {
      const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - i);
      out.push({ day: d, words: totals.get(dayKey(d)) || 0 });
    }
    return out;
  }

  const hours = (s) => (s < 3600 ? `${Math.round(s / 60)} min` : `${(s / 3600).toFixed(1)} h`);
  const percent = (x) => (x > 0 && x < 0.005 ? '<1%' : `${Math.round(x * 100)}%`);
  const daysText = (n) => `${n} ${n === 1 ? 'day' : 'days'}`;
  const short = (n) => (n >= 1000 ? `${n % 1000 === 0 ? n / 1000 : (n / 1000).toFixed(1)}k` : String(n));
  function niceCeiling(v) {
    for (let p = 1; ; p *= 10) {
      for (const m of [1, 2, 5]) if (m * p >= v) return m * p;
    }
  }
  const time = (date) => {
    const d = new Date(date);
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  };
  const shortDate = (d) => d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

  // ---- Overview ---------------------------------------------------------------------------------
  function seg(current) {
    const options = [[14, '14 days'], [30, '30 days'], [null, 'All time']];
    return '<div class="seg" role="group" aria-label="Chart range"><span class="pill"></span>' +
      options.map(([v, label]) => `<button type="button" data-range="${v === null ? 'all' : v}" aria-pressed="${v === current}">${label}</button>`).join('') +
      '</div>';
  }

  function overview() {
    const s = stats();
    const head = '<div class="ins-head">' +
      `<div><div class="big" style="color:var(--accent2)">${num(s.words)}</div><span>words spoken</span></div>` +
      `<div><div class="big" style="color:var(--accent1)">${esc(hours(s.saved || 0))}</div><span>saved vs typing</span></div>` +
      `<div><div class="big">${num(s.zibs)}</div><span>${s.zibs === 1 ? 'zib' : 'zibs'}</span></div>` +
      `<div class="streak"><div class="big" style="animation:rise-in var(--t-snappy) var(--e-snappy) both">${esc(daysText(s.streak))}</div><span>zib streak</span></div>` +
      '</div>';
    if (!zibs.length) {
      return head + '<section class="panel"><div class="panel-note">Nothing yet. Your first zib starts the count. Stats stay on this PC.</div></section>';
    }
    const days = perDay();
    const top = niceCeiling(Math.max(1, ...days.map((d) => d.words)));
    const bars = days.map((d, i) => {
      const tip = `${shortDate(d.day)} · ${num(d.words)} words`;
      return `<div class="bar-col${i === days.length - 1 ? ' today' : ''}" title="${esc(tip)}" ` +
        `style="height:${d.words / top * 100}%;animation:rise-in var(--t-page) var(--e-page) ${Math.min(i, 30) * 30}ms both"></div>`;
    }).join('');
    const chart = '<section class="panel chart"><div class="panel-head" style="display:flex;justify-content:space-between;align-items:center">' +
      `<h2 class="panel-title">Words per day</h2>${seg(range)}</div>` +
      '<div style="display:flex;gap:8px;padding:0 20px 16px"><div class="scale" style="display:flex;flex-direction:column;justify-content:space-between;height:150px;text-align:right">' +
      `<span>${esc(short(top))}</span><span>${esc(short(top / 2))}</span><span>0</span></div>` +
      `<div style="flex:1"><div class="bars">${bars}</div>` +
      `<div class="bars-foot" style="display:flex;justify-content:space-between"><span>${esc(shortDate(days[0].day))}</span><span>today</span></div></div></div></section>`;
    const wpm = s.wpm ? `${Math.round(s.wpm)} wpm` : 'Not enough yet';
    const faster = s.wpm ? `${(s.wpm / TYPING_WPM).toFixed(1)}×` : 'Not enough yet';
    const average = `${s.averageWords} words` + (s.averageSeconds ? ` · ${Math.round(s.averageSeconds)} s` : '');
    const kv = (k, v) => `<div class="kv"><span>${esc(k)}</span><b>${esc(v)}</b></div>`;
    const talk = '<section class="panel"><div class="panel-head"><h2 class="panel-title">How you talk</h2></div><div style="padding:0 20px 12px">' +
      kv('Speaking pace', wpm) + kv('Faster than typing', faster) + kv('Average zib', average) +
      kv('Longest zib', `${num(s.longest)} words`) + '</div></section>';
    const shareRow = (e) => '<div class="share" style="padding:6px 0">' +
      `<div style="display:flex;justify-content:space-between;font-size:14px"><span>${esc(e.name)}</span><span>${esc(percent(e.share))}</span></div>` +
      `<div class="track"><span style="width:${Math.max(2, e.share * 100)}%${e.other ? ';background:var(--line)' : ''}"></span></div></div>`;
    const card = (title, inner) => `<section class="panel"><div class="panel-head"><h2 class="panel-title">${esc(title)}</h2></div><div style="padding:0 20px 16px">${inner}</div></section>`;
    const apps = card('Where you zib', (s.apps || []).map(shareRow).join(''));
    const mics = card('Your mics', (s.mics && s.mics.length ? s.mics : [{ name: defaultMic(), share: 1 }]).map(shareRow).join(''));
    const fillers = card('Filler words removed', (s.fillers && s.fillers.length)
      ? s.fillers.map(([f, n]) => kv(`\u201C${f}\u201D`, `×${num(n)}`)).join('')
      : '<div class="muted" style="font-size:14px">None yet.</div>');
    return head + `<div class="ins-row">${chart}${talk}</div><div class="ins-three">${apps}${mics}${fillers}</div>`;
  }

  // ---- History ----------------------------------------------------------------------------------
  function shown() {
    const q = search.trim().toLowerCase();
    const list = zibs.slice().reverse();
    if (!q) return list;
    return list.filter((z) => ['text', 'raw', 'app', 'style'].some((k) => String(z[k] || '').toLowerCase().includes(q)));
  }

  function styleTag(style) {
    return String(style || 'General').replace(' + custom', '').replace('Social post', 'Social').toLowerCase();
  }
  function styleName(style) {
    return String(style || 'General').replace('Social post', 'Social');
  }
  function preview(text) {
    return String(text || '').split('\n').map((l) => l.trim()).filter((l) => l)
      .map((l) => (l.startsWith('- ') ? '• ' + l.slice(2) : l)).join(' ');
  }
  function dayTitle(date) {
    const d = dayOf(date);
    const today = dayOf(Date.now());
    if (dayKey(d) === dayKey(today)) return 'Today';
    if (dayKey(d) === dayKey(dayBefore(today))) return 'Yesterday';
    return d.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
  }

  // The top bar's count and buttons for the shown list.
  function barInner(list) {
    const picked = list.filter((z) => checked.has(z.id));
    const all = list.length > 0 && list.every((z) => checked.has(z.id));
    const countText = picked.length ? `${picked.length} selected` : `${list.length} ${list.length === 1 ? 'zib' : 'zibs'}`;
    return `<input type="checkbox" class="box" id="hall" aria-label="Select all"${all ? ' checked' : ''}>` +
      `<span class="hcount">${esc(countText)}</span>` +
      (picked.length ? `<button id="hdelete-picked" class="hbtn" type="button">Delete ${picked.length}</button>` : '') +
      `<button id="hclear" class="hbtn hclear" type="button"${zibs.length ? '' : ' disabled'}>Clear all history</button>`;
  }

  function rowHtml(z, on) {
    const tag = styleTag(z.style);
    return `<div class="hrow${on ? ' on' : ''}" data-id="${esc(z.id)}" tabindex="${on ? 0 : -1}"${on ? ' aria-current="true"' : ''}>` +
      `<input type="checkbox" class="box hcheck" data-id="${esc(z.id)}" tabindex="${on ? 0 : -1}" aria-label="${esc(`Select ${z.app} at ${time(z.date)}`)}"${checked.has(z.id) ? ' checked' : ''}>` +
      `<span class="htime">${esc(time(z.date))}</span>` +
      `<div class="hmain"><div class="hhead"><b>${esc(z.app)}</b> <span class="mtag">${esc(tag)}</span></div>` +
      `<div class="htext${tag === 'code' ? ' mono' : ''}">${esc(preview(z.text))}</div></div></div>`;
  }

  function detailHtml(focus) {
    if (!focus) {
      return '<section class="panel hdetail empty"><div class="panel-note">Pick a zib to see what you said and what landed.</div></section>';
    }
    const mono = styleTag(focus.style) === 'code' ? ' mono' : '';
    const fact = (k, v) => `<div class="fact"><span>${esc(k)}</span><b>${esc(v)}</b></div>`;
    return '<section class="panel hdetail" aria-label="Zib">' +
      `<h2 class="hd-title">${esc(focus.app)} · ${esc(time(focus.date))}</h2>` +
      `<div class="hd-label">What you said</div><div class="said">${esc(focus.raw)}</div>` +
      `<div class="hd-label">What landed</div><div class="landed${mono}">${esc(focus.text)}</div>` +
      '<div class="facts">' + fact('Style', styleName(focus.style)) + (focus.mic ? fact('Mic', focus.mic) : '') +
      fact('Tidied by', focus.tidiedBy) + '</div>' +
      '<div class="hd-buttons"><button id="hcopy" class="btn secondary" type="button">Copy</button>' +
      '<button id="hdelete" class="btn danger" type="button">Delete</button></div></section>';
  }

  function toastHtml() {
    if (!undo) return '';
    return `<div class="undo" role="status"><span>Deleted ${undo.length} ${undo.length === 1 ? 'zib' : 'zibs'}</span>` +
      '<button id="hundo" class="undo-btn" type="button">Undo</button><span class="undo-ring" aria-hidden="true"></span></div>';
  }

  const focusedOf = (list) => list.find((z) => z.id === focused) || list[0] || null;

  function history() {
    const list = shown();
    const focus = focusedOf(list);
    let rows = '';
    let lastDay = null;
    for (const z of list) {
      const day = dayKey(dayOf(z.date));
      if (day !== lastDay) {
        rows += `<div class="day">${esc(dayTitle(z.date))}</div>`;
        lastDay = day;
      }
      rows += rowHtml(z, focus && z.id === focus.id);
    }
    if (!list.length) {
      rows = zibs.length
        ? '<div class="hempty">No zibs match that.</div>'
        : `<div class="hempty">Nothing here yet. Hold ${esc(T.talkKey)} and say something.</div>`;
    }
    return `<div class="hsearch-row"><input id="hsearch" class="field hsearch" type="search" placeholder="Search your zibs" aria-label="Search history" value="${esc(search)}"></div>` +
      `<div class="hcols"><section class="panel hlist" aria-label="Your zibs"><div class="hbar">${barInner(list)}</div>` +
      `<div class="hscroll">${rows}</div>${toastHtml()}</section>${detailHtml(focus)}</div>`;
  }

  // Redraws the parts of History that depend on `checked`, `focused` and `undo` without drawing the
  // list anew (it can hold thousands of rows); `keep` is the element to give the focus back to.
  function patchHistory() {
    const list = shown();
    const focus = focusedOf(list);
    const bar = body.querySelector('.hbar');
    const pane = body.querySelector('.hdetail');
    if (!bar || !pane) { draw(); return; }
    const active = document.activeElement;
    const activeId = active && active.id;
    bar.innerHTML = barInner(list);
    for (const row of body.querySelectorAll('.hrow')) {
      const on = !!focus && row.dataset.id === focus.id;
      row.classList.toggle('on', on);
      row.tabIndex = on ? 0 : -1;
      if (on) row.setAttribute('aria-current', 'true'); else row.removeAttribute('aria-current');
      const box = row.querySelector('.hcheck');
      if (box) {
        box.checked = checked.has(row.dataset.id);
        box.tabIndex = on ? 0 : -1;
      }
    }
    pane.outerHTML = detailHtml(focus);
    const hlist = body.querySelector('.hlist');
    const oldToast = hlist.querySelector('.undo');
    if (oldToast) oldToast.remove();
    if (undo) hlist.insertAdjacentHTML('beforeend', toastHtml());
    if (activeId && !body.contains(active)) { const again = $(activeId); if (again) again.focus({ preventScroll: true }); }
  }

  // Shows `id` in the detail pane; with `focusRow`, the row takes the focus. On a one-column layout the
  // pane is brought into view.
  function openRow(id, focusRow) {
    focused = id;
    patchHistory();
    const row = body.querySelector(`.hrow[data-id="${CSS.escape(id)}"]`);
    if (row && focusRow) row.focus({ preventScroll: false });
    if (row) row.scrollIntoView({ block: 'nearest' });
    const pane = body.querySelector('.hdetail');
    const cols = body.querySelector('.hcols');
    if (pane && cols && getComputedStyle(cols).gridTemplateColumns.split(' ').length === 1) pane.scrollIntoView({ block: 'nearest' });
  }

  // ---- drawing and actions ----------------------------------------------------------------------
  // Draws the open tab anew, keeping the focused control (the search field with its caret, a row, a
  // row's box) and how far the list was scrolled.
  function draw(direction) {
    const cls = direction === 'left' ? 'tab-body from-left' : direction === 'right' ? 'tab-body' : '';
    const active = document.activeElement;
    const inRow = active && body.contains(active) ? active.closest('.hrow') : null;
    const rowFocus = inRow ? [inRow.dataset.id, active === inRow] : null;
    const scrolled = body.querySelector('.hscroll')?.scrollTop || 0;
    T.redrawKeeping(body, () => {
      body.innerHTML = `<div class="${cls} ins-body">${tab === 'insights' ? overview() : history()}</div>`;
    });
    const list = body.querySelector('.hscroll');
    if (list) list.scrollTop = scrolled;
    if (rowFocus) {
      const row = body.querySelector(`.hrow[data-id="${CSS.escape(rowFocus[0])}"]`);
      const target = row && (rowFocus[1] ? row : row.querySelector('.hcheck'));
      if (target) target.focus({ preventScroll: true });
    }
    T.markTabs(section, (b) => (b.dataset.tab === 'insights') === (tab === 'insights'));
    for (const g of body.querySelectorAll('.seg')) T.placePill(g);
  }

  async function load() {
    try {
      const list = await invoke('history_all');
      zibs = Array.isArray(list) ? list : [];
    } catch {
      zibs = [];
    }
    return stats();
  }

  async function render(direction) {
    await load();
    draw(direction);
  }

  const reduced = () => document.documentElement.classList.contains('reduce');
  const told = () => document.dispatchEvent(new CustomEvent('tovik-history'));

  function remove(ids) {
    if (!ids.length) return;
    for (const id of ids) {
      const row = body.querySelector(`.hrow[data-id="${CSS.escape(id)}"]`);
      if (row) row.classList.add('going');
    }
    setTimeout(async () => {
      let removed = [];
      try {
        removed = await invoke('history_delete', { ids });
      } catch {
        removed = [];
      }
      for (const id of ids) checked.delete(id);
      if (ids.includes(focused)) focused = null;
      undo = Array.isArray(removed) ? removed : [];
      clearTimeout(undoTimer);
      undoTimer = setTimeout(() => {
        undo = null;
        const toast = body.querySelector('.undo');
        if (!toast) return;
        const had = toast.contains(document.activeElement);
        toast.remove();
        if (had) focusCurrentRow();
      }, 5000);
      await render();
      const again = $('hundo');
      if (again) {
        again.focus({ preventScroll: true });
        again.closest('.undo').scrollIntoView({ block: 'nearest' });
      }
      told();
    }, reduced() ? 0 : 160);
  }

  function focusCurrentRow() {
    const row = body.querySelector('.hrow.on') || body.querySelector('.hrow');
    if (row) row.focus({ preventScroll: true });
  }

  async function restore() {
    const records = undo;
    undo = null;
    clearTimeout(undoTimer);
    try { await invoke('history_restore', { zibs: records }); } catch { /* the list shows what is kept */ }
    await render();
    focusCurrentRow();
    told();
  }

  function clearAll() {
    T.page('modal').confirmDanger({
      title: 'Clear all history?',
      body: '<p>Every saved zib on this PC goes. Your settings, words and learned fixes stay.</p>',
      label: 'Clear history',
      action: async () => {
        try { await invoke('history_clear'); } catch { /* redrawn from what is kept */ }
        checked = new Set();
        focused = null;
        await render();
        told();
      },
    });
  }

  function copyFocused(button) {
    const focus = focusedOf(shown());
    if (focus && navigator.clipboard) navigator.clipboard.writeText(String(focus.text || '')).catch(() => {});
    const b = button || $('hcopy');
    if (!b) return;
    b.textContent = 'Copied ✓';
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => { const again = $('hcopy'); if (again) again.textContent = 'Copy'; }, 1500);
  }

  function toggleChecked(id) {
    if (checked.has(id)) checked.delete(id); else checked.add(id);
    patchHistory();
  }

  body.addEventListener('click', (e) => {
    const target = e.target;
    if (!(target instanceof Element)) return;
    const rangeButton = target.closest('[data-range]');
    if (rangeButton) {
      range = rangeButton.dataset.range === 'all' ? null : Number(rangeButton.dataset.range);
      draw();
      return;
    }
    if (target.id === 'hdelete') {
      const focus = focusedOf(shown());
      if (focus) remove([focus.id]);
      return;
    }
    if (target.id === 'hdelete-picked') {
      remove(shown().filter((z) => checked.has(z.id)).map((z) => z.id));
      return;
    }
    if (target.id === 'hclear') { clearAll(); return; }
    if (target.id === 'hundo') { restore(); return; }
    if (target.id === 'hcopy') { copyFocused(target); return; }
    if (target.id === 'hall') {
      const list = shown();
      const all = list.length > 0 && list.every((z) => checked.has(z.id));
      for (const z of list) { if (all) checked.delete(z.id); else checked.add(z.id); }
      patchHistory();
      const again = $('hall');
      if (again) again.focus();
      return;
    }
    if (target.classList.contains('hcheck')) {
      toggleChecked(target.dataset.id);
      target.focus();
      return;
    }
    const row = target.closest('.hrow');
    if (row) openRow(row.dataset.id, false);
  });

  // Keyboard on the list: the current row is the one Tab reaches; Up and Down (Home, End) move through
  // the rows and open each, Space ticks the row's box, Delete deletes it, Ctrl+C copies what landed.
  body.addEventListener('keydown', (e) => {
    const row = e.target instanceof Element && e.target.classList.contains('hrow') ? e.target : null;
    if (!row) return;
    const rows = [...body.querySelectorAll('.hrow')];
    const at = rows.indexOf(row);
    let next = null;
    if (e.key === 'ArrowDown') next = rows[Math.min(rows.length - 1, at + 1)];
    else if (e.key === 'ArrowUp') next = rows[Math.max(0, at - 1)];
    else if (e.key === 'Home') next = rows[0];
    else if (e.key === 'End') next = rows[rows.length - 1];
    if (next) {
      e.preventDefault();
      openRow(next.dataset.id, true);
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      openRow(row.dataset.id, true);
    } else if (e.key === ' ') {
      e.preventDefault();
      toggleChecked(row.dataset.id);
      row.focus();
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      focused = row.dataset.id;
      remove([row.dataset.id]);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c' && !String(window.getSelection() || '')) {
      e.preventDefault();
      focused = row.dataset.id;
      patchHistory();
      copyFocused();
    }
  });

  body.addEventListener('input', (e) => {
    if (e.target.id !== 'hsearch') return;
    const field = e.target;
    const caret = field.selectionStart;
    search = field.value;
    draw();
    const again = $('hsearch');
    again.focus();
    again.setSelectionRange(caret, caret);
  });

  for (const b of section.querySelectorAll('.page-tab')) {
    b.addEventListener('click', () => {
      const next = b.dataset.tab;
      if ((next === 'insights') === (tab === 'insights')) return;
      tab = next;
      draw(tab === 'insights' ? 'left' : 'right');
    });
  }

  listen('history-changed', () => { if (!section.hidden) render(); });
  document.addEventListener('tovik-page', (e) => {
    const d = e.detail || {};
    if (d.page !== 'insights') return;
    if (d.tab) tab = d.tab;
    render();
  });

  // use(list): takes a history another page has just read (oldest first), without asking again.
  T.register('insights', { stats, load, use: (list) => { zibs = Array.isArray(list) ? list : []; } });
})();
