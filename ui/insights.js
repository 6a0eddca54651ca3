// Insights: the user's numbers worked out from the zib history on this PC (Overview), and the history
// itself with search, copy and delete with undo (History). Registers as "insights" (stats(), load()) for
// Home and the getting-started guide. Everything comes from the window's one copy of the history (T.history).
(() => {
  const { $, esc, invoke } = T;
  const section = $('insights');
  const body = $('insights-body');
  const TYPING_WPM = 40;
  const FILLERS = ['um', 'uh', 'like', 'you know', 'no wait', 'scratch that', 'i mean', 'actually'];
  const DAY_MS = 86400000;

  let tab = 'insights';
  let zibs = [];  // the window's history (T.history), oldest first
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

  const FILLER_PATTERNS = new Map(FILLERS.map((f) => [f, new RegExp(`\\b${f.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\b`, 'gi')]));
  function occurrences(phrase, text) {
    if (typeof text !== 'string' || !text) return 0;
    return (text.match(FILLER_PATTERNS.get(phrase)) || []).length;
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

  // The numbers of the history held, worked out once per copy of it and day (the streak counts from today).
  let statsFor = null;
  let statsDay = '';
  let statsHeld = null;
  function stats() {
    const now = T.history.now();
    if (now) zibs = now;
    const today = dayKey(dayOf(Date.now()));
    if (statsFor !== zibs || statsDay !== today) {
      statsHeld = count();
      statsFor = zibs;
      statsDay = today;
    }
    return { ...statsHeld };
  }

  function count() {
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

  // The chart's bars: one per day over the range; "All time" past DAY_BARS days gives one per week
  // (from Monday), past WEEK_BARS weeks one per month. Each: {from (the first day), words, unit}.
  const DAY_BARS = 60;
  const WEEK_BARS = 52;
  function bars() {
    const today = dayOf(Date.now());
    let n = range;
    if (n === null) {
      n = 1;
      if (zibs.length) {
        const oldest = zibs.reduce((min, z) => Math.min(min, dayOf(z.date).getTime()), today.getTime());
        n = Math.max(1, Math.round((today.getTime() - oldest) / DAY_MS) + 1);
      }
    }
    const first = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (n - 1));
    const unit = n <= DAY_BARS ? 'day' : n <= WEEK_BARS * 7 ? 'week' : 'month';
    // The first day of the bar a day falls in.
    const start = (d) => {
      if (unit === 'day') return d;
      if (unit === 'week') return new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
      return new Date(d.getFullYear(), d.getMonth(), 1);
    };
    const totals = new Map();
    for (const z of zibs) {
      const k = dayKey(start(dayOf(z.date)));
      totals.set(k, (totals.get(k) || 0) + wordCount(z.raw));
    }
    const out = [];
    for (let d = start(first); d <= today;) {
      out.push({ from: d, words: totals.get(dayKey(d)) || 0, unit });
      d = unit === 'day' ? new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)
        : unit === 'week' ? new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7)
          : new Date(d.getFullYear(), d.getMonth() + 1, 1);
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
  const time = (date) => T.clock(date);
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
      return head + `<section class="panel"><div class="panel-note">Nothing yet. Your first zib starts the count. ${esc(T.pc('Stats stay on this PC.'))}</div></section>`;
    }
    const days = bars();
    const unit = days[0].unit;
    const top = niceCeiling(Math.max(1, ...days.map((d) => d.words)));
    const barName = (d) => (unit === 'day' ? shortDate(d.from)
      : unit === 'week' ? `Week of ${shortDate(d.from)}`
        : d.from.toLocaleDateString(undefined, { month: 'long', year: 'numeric' }));
    const columns = days.map((d, i) => {
      const tip = `${barName(d)} · ${num(d.words)} words`;
      return `<div class="bar-col${i === days.length - 1 ? ' today' : ''}" title="${esc(tip)}" ` +
        `style="height:${d.words / top * 100}%;animation:rise-in var(--t-page) var(--e-page) ${Math.min(i, 30) * 30}ms both"></div>`;
    }).join('');
    const chart = '<section class="panel chart"><div class="panel-head" style="display:flex;justify-content:space-between;align-items:center">' +
      `<h2 class="panel-title">Words per ${unit}</h2>${seg(range)}</div>` +
      '<div style="display:flex;gap:8px;padding:0 20px 16px"><div class="scale" style="display:flex;flex-direction:column;justify-content:space-between;height:150px;text-align:right">' +
      `<span>${esc(short(top))}</span><span>${esc(short(top / 2))}</span><span>0</span></div>` +
      `<div style="flex:1"><div class="bars">${columns}</div>` +
      `<div class="bars-foot" style="display:flex;justify-content:space-between"><span>${esc(shortDate(days[0].from))}</span><span>today</span></div></div></div></section>`;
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
  // The list draws only the rows in view and about a screen around them. Every row and every day title
  // has the fixed height the stylesheet gives it (--hrow-h, --hday-h), so where each stands is known
  // without drawing it; the list scrolls inside its panel.
  const OVERSCAN = 480;  // pixels drawn above and below the rows in view
  const SEARCH_PAUSE = 150;  // ms of no typing before a search is run
  let heights = null;
  function itemHeights() {
    if (!heights) {
      const cs = getComputedStyle(section);
      heights = { row: parseFloat(cs.getPropertyValue('--hrow-h')) || 80, day: parseFloat(cs.getPropertyValue('--hday-h')) || 32 };
    }
    return heights;
  }

  // What a search looks through, per zib, lower case: worked out once per record.
  const haystacks = new WeakMap();
  function haystack(z) {
    let h = haystacks.get(z);
    if (h === undefined) {
      h = ['text', 'raw', 'app', 'style'].map((k) => String(z[k] || '').toLowerCase()).join('\u0000');
      haystacks.set(z, h);
    }
    return h;
  }

  // The zibs the list shows, newest first: the whole history, or those the search finds. Worked out once
  // per history and search.
  let shownFor = null;
  let shownQuery = null;
  let shownList = [];
  function shown() {
    const q = search.trim().toLowerCase();
    if (shownFor !== zibs || shownQuery !== q) {
      const list = zibs.slice().reverse();
      shownList = q ? list.filter((z) => haystack(z).includes(q)) : list;
      shownFor = zibs;
      shownQuery = q;
    }
    return shownList;
  }

  // The list's items (a day title, then that day's rows) with where each stands: {items, tops, total,
  // at: zib id → item index}. Worked out once per shown list.
  let layoutFor = null;
  let layout = null;
  function listLayout(list) {
    if (layoutFor === list) return layout;
    const h = itemHeights();
    const items = [];
    const tops = [];
    const at = new Map();
    let y = 0;
    let lastDay = null;
    for (const z of list) {
      const day = dayKey(dayOf(z.date));
      if (day !== lastDay) {
        items.push({ day: z.date });
        tops.push(y);
        y += h.day;
        lastDay = day;
      }
      at.set(z.id, items.length);
      items.push({ zib: z });
      tops.push(y);
      y += h.row;
    }
    layout = { items, tops, total: y, at };
    layoutFor = list;
    return layout;
  }

  // The items [start, end) that cover the band from `top` to `top + height` widened by `margin`.
  function itemsIn(lay, top, height, margin) {
    const h = itemHeights();
    const from = Math.max(0, top - margin);
    const to = top + height + margin;
    let lo = 0;
    let hi = lay.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lay.tops[mid] + (lay.items[mid].day ? h.day : h.row) <= from) lo = mid + 1; else hi = mid;
    }
    let end = lo;
    while (end < lay.items.length && lay.tops[end] < to) end += 1;
    return [lo, end];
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
    let picked = 0;
    let all = list.length > 0;
    for (const z of list) { if (checked.has(z.id)) picked += 1; else all = false; }
    const countText = picked ? `${num(picked)} selected` : `${num(list.length)} ${list.length === 1 ? 'zib' : 'zibs'}`;
    return `<input type="checkbox" class="box" id="hall" aria-label="Select all"${all ? ' checked' : ''}>` +
      `<span class="hcount">${esc(countText)}</span>` +
      (picked ? `<button id="hdelete-picked" class="hbtn" type="button">Delete ${num(picked)}</button>` : '') +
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
      '<button id="hback" class="text-link hback" type="button">Back to the list</button>' +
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
    return `<div class="undo" role="status"><span>Deleted ${num(undo.length)} ${undo.length === 1 ? 'zib' : 'zibs'}</span>` +
      '<button id="hundo" class="undo-btn" type="button">Undo</button><span class="undo-ring" aria-hidden="true"></span></div>';
  }

  const focusedOf = (list) => list.find((z) => z.id === focused) || list[0] || null;

  // One column (the window too narrow for the list and the pane side by side): the pane opens over the
  // list, in place, once a zib is picked, and "Back to the list" closes it.
  let paneOpen = false;
  const oneColumn = () => {
    const cols = body.querySelector('.hcols');
    return !!cols && getComputedStyle(cols).gridTemplateColumns.split(' ').length === 1;
  };
  const showPane = () => {
    const cols = body.querySelector('.hcols');
    if (cols) cols.classList.toggle('open', paneOpen);
  };

  function history() {
    const list = shown();
    const focus = focusedOf(list);
    let rows = '';
    if (!list.length) {
      rows = zibs.length
        ? '<div class="hempty">No zibs match that.</div>'
        : `<div class="hempty">Nothing here yet. Hold ${esc(T.talkKey)} and say something.</div>`;
    }
    return `<div class="hsearch-row"><input id="hsearch" class="field hsearch" type="search" placeholder="Search your zibs" aria-label="Search history" value="${esc(search)}"></div>` +
      `<div class="hcols${paneOpen ? ' open' : ''}"><section class="panel hlist" aria-label="Your zibs"><div class="hbar">${barInner(list)}</div>` +
      `<div class="hscroll">${rows}</div>${toastHtml()}</section>${detailHtml(focus)}</div>`;
  }

  // Draws the rows around the list's scroll position. Unless `always`, nothing is drawn while the rows
  // in view are drawn already. The focus stays on the row (or its box) that had it, when that row is
  // still drawn; with the current row not drawn, the first row drawn is the list's stop for Tab.
  // With `scrollTo`, the list is first scrolled there (as far as it goes).
  let drawn = null;  // {lay, start, end} of the rows drawn
  function fillList(always, scrollTo) {
    const scroller = body.querySelector('.hscroll');
    const list = shown();
    if (!scroller || !list.length) { drawn = null; return; }
    const lay = listLayout(list);
    if (scrollTo !== undefined) {
      if (!scroller.querySelector('.hwin')) scroller.innerHTML = `<div class="hwin" style="height:${lay.total}px"></div>`;
      scroller.scrollTop = scrollTo;
    }
    const top = scroller.scrollTop;
    const height = scroller.clientHeight || 600;
    if (!always && drawn && drawn.lay === lay) {
      const [s, e] = itemsIn(lay, top, height, 0);
      if (s >= drawn.start && e <= drawn.end) return;
    }
    const [start, end] = itemsIn(lay, top, height, OVERSCAN);
    const focus = focusedOf(list);
    const active = document.activeElement;
    const inRow = active && scroller.contains(active) ? active.closest('.hrow') : null;
    const held = inRow ? [inRow.dataset.id, active === inRow] : null;
    let html = '';
    if (start < end && !lay.items[start].day) {
      // The first row's day title, kept at the top while its rows pass under it.
      let d = start;
      while (d > 0 && !lay.items[d].day) d -= 1;
      html += `<div class="day lead" aria-hidden="true">${esc(dayTitle(lay.items[d].day))}</div>`;
    }
    for (let i = start; i < end; i += 1) {
      const item = lay.items[i];
      html += item.day ? `<div class="day">${esc(dayTitle(item.day))}</div>` : rowHtml(item.zib, !!focus && item.zib.id === focus.id);
    }
    scroller.innerHTML = `<div class="hwin" style="height:${lay.total}px;padding-top:${start < end ? lay.tops[start] : 0}px">${html}</div>`;
    drawn = { lay, start, end };
    if (!scroller.querySelector('.hrow[tabindex="0"]')) {
      const first = scroller.querySelector('.hrow');
      if (first) first.tabIndex = 0;
    }
    if (held) {
      const row = scroller.querySelector(`.hrow[data-id="${CSS.escape(held[0])}"]`);
      const target = row && (held[1] ? row : row.querySelector('.hcheck'));
      if (target) target.focus({ preventScroll: true });
    }
  }

  // Scrolls the list just enough to show the row of `id` below the day title, and draws it.
  function reveal(id) {
    const scroller = body.querySelector('.hscroll');
    const lay = listLayout(shown());
    const i = lay.at.get(id);
    if (!scroller || i === undefined) return;
    const h = itemHeights();
    const top = lay.tops[i];
    const bottom = top + h.row;
    if (top < scroller.scrollTop + h.day) scroller.scrollTop = Math.max(0, top - h.day);
    else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
    fillList();
  }

  // Redraws the parts of History that depend on `checked`, `focused` and `undo` without drawing the
  // list anew.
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
    if (!body.querySelector('.hrow[tabindex="0"]')) {
      const first = body.querySelector('.hrow');
      if (first) first.tabIndex = 0;
    }
    pane.outerHTML = detailHtml(focus);
    showPane();
    const hlist = body.querySelector('.hlist');
    const oldToast = hlist.querySelector('.undo');
    if (oldToast) oldToast.remove();
    if (undo) hlist.insertAdjacentHTML('beforeend', toastHtml());
    if (activeId && !body.contains(active)) { const again = $(activeId); if (again) again.focus({ preventScroll: true }); }
  }

  // Shows `id` in the detail pane; with `focusRow`, the row takes the focus. In one column the pane
  // opens over the list, where the list was: the page doesn't scroll.
  function openRow(id, focusRow) {
    focused = id;
    patchHistory();
    reveal(id);
    const row = body.querySelector(`.hrow[data-id="${CSS.escape(id)}"]`);
    if (oneColumn() && !focusRow) {
      paneOpen = true;
      showPane();
      const title = body.querySelector('.hdetail .hd-title');
      const back = $('hback');
      if (back) back.focus({ preventScroll: true });
      else if (title) title.focus({ preventScroll: true });
      return;
    }
    if (row && focusRow) row.focus({ preventScroll: true });
  }

  // Closes the pane that stands over the list in one column; the focus goes back to the zib's row.
  function closePane() {
    if (!paneOpen) return;
    paneOpen = false;
    showPane();
    if (focused) reveal(focused);
    focusCurrentRow();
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
      if (body.querySelector('.hscroll')) fillList(true, scrolled);
    });
    if (rowFocus) {
      const row = body.querySelector(`.hrow[data-id="${CSS.escape(rowFocus[0])}"]`);
      const target = row && (rowFocus[1] ? row : row.querySelector('.hcheck'));
      if (target) target.focus({ preventScroll: true });
    }
    T.markTabs(section, (b) => (b.dataset.tab === 'insights') === (tab === 'insights'));
    for (const g of body.querySelectorAll('.seg')) T.placePill(g);
  }

  // Draws only the list and its bar (the history or the search changed), keeping the rest.
  function drawList() {
    const scroller = body.querySelector('.hscroll');
    const bar = body.querySelector('.hbar');
    if (tab === 'insights' || !scroller || !bar) { draw(); return; }
    const list = shown();
    if (!list.length || !scroller.querySelector('.hwin')) { draw(); return; }
    patchHistory();
    fillList(true);
  }

  // Reads the history when the window has none yet; resolves the numbers.
  async function load() {
    zibs = await T.history.get();
    return stats();
  }

  async function render(direction) {
    await load();
    draw(direction);
  }

  const reduced = () => document.documentElement.classList.contains('reduce');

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
      paneOpen = false;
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
      T.history.removed(undo.map((z) => z.id));
      if (!section.hidden) drawList();
      const again = $('hundo');
      if (again) {
        again.focus({ preventScroll: true });
        again.closest('.undo').scrollIntoView({ block: 'nearest' });
      }
    }, reduced() ? 0 : 160);
  }

  function focusCurrentRow() {
    const row = body.querySelector('.hrow.on') || body.querySelector('.hrow[tabindex="0"]') || body.querySelector('.hrow');
    if (row) row.focus({ preventScroll: true });
  }

  async function restore() {
    const records = undo;
    undo = null;
    clearTimeout(undoTimer);
    try {
      await invoke('history_restore', { zibs: records });
      T.history.restored(records);
    } catch {
      T.history.reload();  // the list shows what is kept
    }
    if (!section.hidden) drawList();
    focusCurrentRow();
  }

  function clearAll() {
    T.page('modal').confirmDanger({
      title: 'Clear all history?',
      body: `<p>${esc(T.pc('Every saved zib on this PC goes.'))} Your settings, words and learned fixes stay.</p>`,
      label: 'Clear history',
      action: async () => {
        checked = new Set();
        focused = null;
        paneOpen = false;
        try {
          await invoke('history_clear');
          T.history.cleared();
        } catch {
          await T.history.reload();  // redrawn from what is kept
        }
        if (!section.hidden) draw();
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
    if (target.id === 'hback') { closePane(); return; }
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
  // Esc in the pane that stands over the list closes it.
  body.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && paneOpen && e.target instanceof Element && e.target.closest('.hdetail')) {
      e.preventDefault();
      closePane();
      return;
    }
    const row = e.target instanceof Element && e.target.classList.contains('hrow') ? e.target : null;
    if (!row) return;
    const list = shown();
    const at = list.findIndex((z) => z.id === row.dataset.id);
    let next = null;
    if (e.key === 'ArrowDown') next = list[Math.min(list.length - 1, at + 1)];
    else if (e.key === 'ArrowUp') next = list[Math.max(0, at - 1)];
    else if (e.key === 'Home') next = list[0];
    else if (e.key === 'End') next = list[list.length - 1];
    if (next) {
      e.preventDefault();
      openRow(next.id, true);
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      openRow(row.dataset.id, !oneColumn());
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

  // The list draws the rows that come into view as it scrolls.
  body.addEventListener('scroll', (e) => {
    if (e.target instanceof Element && e.target.classList.contains('hscroll')) fillList();
  }, true);

  // A search runs once the typing pauses; the field itself is never drawn anew while it has the focus.
  let searchTimer = 0;
  body.addEventListener('input', (e) => {
    if (e.target.id !== 'hsearch') return;
    search = e.target.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      const scroller = body.querySelector('.hscroll');
      if (scroller) scroller.scrollTop = 0;
      if (!section.hidden && tab !== 'insights') drawList();
    }, SEARCH_PAUSE);
  });

  for (const b of section.querySelectorAll('.page-tab')) {
    b.addEventListener('click', () => {
      const next = b.dataset.tab;
      if ((next === 'insights') === (tab === 'insights')) return;
      tab = next;
      paneOpen = false;
      draw(tab === 'insights' ? 'left' : 'right');
    });
  }

  // The window's history changed (a zib arrived, a delete or an undo here or elsewhere): what is drawn
  // follows, without reading the history again.
  document.addEventListener('tovik-history', (e) => {
    zibs = Array.isArray(e.detail) ? e.detail : [];
    if (section.hidden) return;
    if (tab === 'insights') draw(); else drawList();
  });
  document.addEventListener('tovik-page', (e) => {
    const d = e.detail || {};
    if (d.page !== 'insights') return;
    if (d.tab) tab = d.tab;
    paneOpen = false;
    render();
  });

  // load(): the numbers, once the window's history is read; stats(): the numbers of the history held.
  T.register('insights', { stats, load });
})();
