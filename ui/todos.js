// To-dos: Home's "On your plate" and "Today" cards, and the Smart features panel of Settings.
// Everything taken from a to-do, a meeting, a zib or the Google status is escaped before it is drawn.
(() => {
  const { $, esc, invoke, listen } = T;
  const DAY = 86400000;
  const LATE_REPLY = 5 * DAY;
  const SHOWN = 5;

  let todos = [];
  let google = { canConnect: false, connected: false, email: null, working: false, problem: null };
  let showAll = false;
  const expanded = new Set();
  let recap = null;
  let summing = false;
  let recapFailed = false;

  const cfg = () => T.config || {};
  const on = () => T.betaOn('todos');
  const shown = (id) => { const el = $(id); return !!el && !el.hidden; };
  const time = (s) => Date.parse(s);
  const dayStart = (t) => { const d = new Date(t); d.setHours(0, 0, 0, 0); return d.getTime(); };
  const dayDiff = (t) => Math.round((dayStart(t) - dayStart(Date.now())) / DAY);
  const clock = (t) => T.clock(t);  // the same form as History's times
  const num = (n) => Number(n || 0).toLocaleString();
  const quoted = (s) => `\u201C${s}\u201D`;

  const staleReply = (t) => t.kind === 'reply' && !!t.due && time(t.due) < Date.now() - LATE_REPLY;

  // Open to-dos by due (none last), then by created.
  function openTodos() {
    const key = (t) => (t.due ? time(t.due) : Number.POSITIVE_INFINITY);
    return todos
      .map((t, i) => ({ t, i }))
      .filter(({ t }) => !t.done && !t.dismissed && !staleReply(t))
      .sort((a, b) => {
        const ka = key(a.t), kb = key(b.t);
        if (ka !== kb) return ka < kb ? -1 : 1;
        return (time(a.t.created) - time(b.t.created)) || (a.i - b.i);
      })
      .map(({ t }) => t);
  }

  function dueLabel(t) {
    if (!t.due) return null;
    const when = time(t.due);
    const at = t.timed ? ` ${clock(when)}` : '';
    const n = dayDiff(when);
    if (n === 0) return `Today${at}`;
    if (n === 1) return `Tomorrow${at}`;
    if (n === -1) return `Yesterday${at}`;
    if (n >= 2 && n <= 6) return new Date(when).toLocaleDateString(undefined, { weekday: 'long' }) + at;
    return new Date(when).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) + at;
  }

  function meetingTime(start) {
    const when = time(start);
    const n = dayDiff(when);
    if (n === 0) return `today ${clock(when)}`;
    if (n === 1) return `tomorrow ${clock(when)}`;
    return `${new Date(when).toLocaleDateString(undefined, { weekday: 'short' })} ${clock(when)}`;
  }

  // "A", "A and B", "A, B and C".
  function englishList(names) {
    if (names.length <= 1) return names.join('');
    return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  }

  // Loads the to-dos and the Google status. Answers false when a later load started meanwhile: only the
  // newest load's answers are kept, whatever order they arrive in.
  let generation = 0;
  async function load() {
    const mine = ++generation;
    const [list, status] = await Promise.all([
      invoke('todos_list').catch(() => []),
      invoke('google_status').catch(() => null),
    ]);
    if (mine !== generation) return false;
    todos = Array.isArray(list) ? list : [];
    if (status && typeof status === 'object') google = status;
    return true;
  }

  // Today's zibs, from the history Home holds (Home reads it once per redraw).
  function todayZibs() {
    const zibs = T.page('home').zibs();
    return (Array.isArray(zibs) ? zibs : []).filter((z) => z && typeof z.date === 'string' && dayDiff(time(z.date)) === 0);
  }

  // The to-do cards changed, not the history: Home redraws from what it holds.
  const redrawHome = () => { if (shown('home')) T.page('home').draw(); };
  const redrawSettings = () => { if (shown('settings')) T.page('settings').render(); };

  async function refresh() {
    if (!(await load())) return;
    redrawHome();
    redrawSettings();
  }

  function rowHtml(t) {
    const to = t.person ? ` to ${t.person}` : '';
    const source = t.kind === 'reply' ? `Email${to} \u00B7 ${t.app}` : `Said${to} in ${t.app}`;
    const parts = [];
    const label = dueLabel(t);
    if (label) parts.push(`<span class="due${time(t.due) < Date.now() ? ' late' : ''}">${esc(label)}</span>`);
    let meta = esc(source);
    if (t.googleTask) meta += ' \u00B7 In Google Tasks';
    if (typeof t.calendarLink === 'string' && t.calendarLink !== '') meta += ' \u00B7 On your calendar';
    parts.push(meta);
    let html = `<div class="trow" data-id="${esc(t.id)}"${expanded.has(t.id) ? '' : ` title="${esc(quoted(t.said || ''))}"`}>` +
      `<button class="tcheck" type="button" data-todo="tick" aria-label="${esc(`Mark ${quoted(t.title)} done`)}"></button>` +
      `<div class="tmain"><b class="ttitle" role="button" tabindex="0" data-key="quote:${esc(t.id)}" aria-expanded="${expanded.has(t.id)}">${esc(t.title)}</b>` +
      `<div class="tmeta">${parts.join(' ')}</div>`;
    if (t.meeting) {
      const who = t.person || 'them';
      html += `<button class="meet text-link" type="button" data-todo="meet" title="Open the meeting in Google Calendar">` +
        `${esc(`You meet ${who} ${meetingTime(t.meeting.start)} \u00B7 ${t.meeting.title}`)}</button>`;
    }
    if (expanded.has(t.id) && t.said) {
      html += `<div class="quote">${t.kind === 'reply' ? 'You asked: ' : ''}${esc(quoted(t.said))}</div>`;
    }
    html += '</div><div class="tactions">';
    if (google.connected && !t.googleTask) {
      html += '<button class="btn secondary" type="button" data-todo="tasks">Add to Google Tasks</button>';
    }
    if (google.connected && t.due && !(typeof t.calendarLink === 'string' && t.calendarLink !== '')) {
      html += '<button class="btn secondary" type="button" data-todo="calendar">Block half an hour in Google Calendar</button>';
    }
    html += '<button class="btn secondary" type="button" data-todo="dismiss">Not a to-do</button></div></div>';
    return html;
  }

  function todoCardHtml() {
    const c = cfg();
    const list = openTodos();
    const doneToday = todos.filter((t) => t.done && dayDiff(time(t.done)) === 0).length;
    let head = '<div class="todo-head"><h2 class="panel-title">On your plate</h2>';
    if (doneToday > 0) head += `<span class="done-today">${doneToday} done today</span>`;
    if (c.findTodos && google.canConnect && !google.connected) {
      head += google.working
        ? '<button class="text-link" type="button" data-todo="connect" disabled>Waiting for Google\u2026</button>'
        : '<button class="text-link" type="button" data-todo="connect">Connect Calendar &amp; Tasks</button>';
    }
    head += '</div>';
    if (google.problem) head += `<div class="login-error">${esc(google.problem)}</div>`;
    let body;
    if (!c.findTodos) {
      body = '<div class="tempty">To-dos are off. <button class="btn secondary" type="button" data-todo="turn-on">Turn on</button></div>';
    } else if (!list.length) {
      body = '<div class="tempty">Nothing pending. Say \u201CI\'ll send it by Friday\u201D in Slack or an email and it lands here, with a reminder.</div>';
    } else {
      const rows = showAll ? list : list.slice(0, SHOWN);
      body = rows.map(rowHtml).join('');
      if (list.length > SHOWN) {
        body += `<button class="text-link" type="button" data-todo="more">${showAll ? 'Show fewer' : `Show all ${list.length}`}</button>`;
      }
    }
    return `<section class="panel todo-card">${head}${body}</section>`;
  }

  function dayCardHtml() {
    const c = cfg();
    const today = todayZibs();
    const words = today.reduce((sum, z) => sum + String(z.raw || '').split(/\s+/).filter(Boolean).length, 0);
    const emails = today.filter((z) => String(z.style || '').startsWith('Email')).length;
    const counts = new Map();
    for (const z of today) counts.set(z.app, (counts.get(z.app) || 0) + 1);
    const apps = [...counts.entries()].map(([name, n], i) => ({ name, n, i }))
      .sort((a, b) => (b.n - a.n) || (a.i - b.i)).slice(0, 3).map((a) => a.name);
    let html = '<section class="panel day-card"><h2 class="panel-title">Today</h2><div class="dstats">' +
      `<div class="dstat"><b>${esc(num(today.length))}</b> <span>zibs</span></div>` +
      `<div class="dstat"><b>${esc(num(words))}</b> <span>words</span></div>` +
      `<div class="dstat"><b>${esc(num(emails))}</b> <span>emails</span></div></div>`;
    if (today.length) html += `<div class="muted">Mostly in ${esc(englishList(apps))}</div>`;
    if (recap) html += `<div class="recap">${esc(recap)}</div>`;
    const disabled = summing || !today.length || !c.useLLM;
    html += '<div class="day-buttons">';
    if (recap) html += '<button class="btn secondary" type="button" data-todo="copy">Copy</button>';
    const label = summing ? 'Summing up\u2026' : recap ? 'Again' : 'Sum up my day';
    html += `<button class="btn ${recap ? 'secondary' : 'primary'}" type="button" data-todo="recap"${disabled ? ' disabled' : ''}>${label}</button></div>`;
    if (recapFailed) html += '<div class="muted">Velmo Seed didn\'t answer. Try again in a bit.</div>';
    else if (!today.length) html += '<div class="muted">Say something first.</div>';
    return html + '</section>';
  }

  async function sumUp() {
    summing = true;
    recapFailed = false;
    redrawHome();
    try {
      recap = String(await invoke('summarize_day'));
    } catch {
      recapFailed = true;
    }
    summing = false;
    redrawHome();
  }

  function onHomeClick(e) {
    const button = e.target.closest('button');
    const row = e.target.closest('.trow');
    const id = row ? row.dataset.id : null;
    if (!button) {
      if (!row) return;
      if (expanded.has(id)) expanded.delete(id); else expanded.add(id);
      redrawHome();
      return;
    }
    const what = button.dataset.todo;
    if (what === 'tick') {
      row.classList.add('ticked');
      setTimeout(() => { invoke('todo_done', { id, done: true }).catch(() => {}); }, 220);
    } else if (what === 'dismiss') {
      invoke('todo_dismiss', { id }).catch(() => {});
    } else if (what === 'tasks' || what === 'calendar') {
      button.disabled = true;
      invoke('todo_send', { id, target: what }).catch(() => {}).then(refresh);
    } else if (what === 'meet') {
      const t = todos.find((x) => x.id === id);
      const link = t && t.meeting && t.meeting.link;
      if (link) invoke('open_link', { url: link }).catch(() => {});
    } else if (what === 'turn-on') {
      T.set({ findTodos: true }).catch(() => {}).then(refresh);
    } else if (what === 'more') {
      showAll = !showAll;
      redrawHome();
    } else if (what === 'connect') {
      google = { ...google, working: true };
      redrawHome();
      invoke('google_connect').catch(() => {}).then(refresh);
    } else if (what === 'copy') {
      if (navigator.clipboard) navigator.clipboard.writeText(recap || '').catch(() => {});
      button.textContent = 'Copied';
      setTimeout(() => { button.textContent = 'Copy'; }, 1500);
    } else if (what === 'recap') {
      sumUp();
    }
  }

  T.homeCards.push({
    order: 3,
    takesTip: () => on() && !!cfg().findTodos,
    render({ isNew, tip }) {
      if (!on() || !(cfg().findTodos || !isNew)) return '';
      return `<div class="todo-cols">${todoCardHtml()}<div class="todo-side">${dayCardHtml()}${isNew ? '' : tip()}</div></div>`;
    },
    wire(root) {
      const cols = root.querySelector('.todo-cols');
      if (!cols) return;
      cols.addEventListener('click', onHomeClick);
      // A row's title opens and closes its quote by keyboard too.
      cols.addEventListener('keydown', (e) => {
        if ((e.key !== 'Enter' && e.key !== ' ') || !e.target.classList.contains('ttitle')) return;
        e.preventDefault();
        e.target.click();
      });
    },
  });

  function googleDetail() {
    if (google.problem) return google.problem;
    if (google.connected) {
      return `Connected as ${google.email || 'your Google account'}. To-dos show your next meeting with the person they\u2019re for.`;
    }
    if (google.canConnect) return 'Send to-dos to Google Tasks, block time for them, and see when you next meet the person.';
    return 'Google isn\u2019t set up in this build of Tovik.';
  }

  function googleButton() {
    if (google.connected) return '<button class="btn secondary" type="button" data-google="disconnect">Disconnect</button>';
    if (google.working) return '<button class="btn secondary" type="button" data-google="connect" disabled>Waiting\u2026</button>';
    return '<button class="btn secondary" type="button" data-google="connect">Connect</button>';
  }

  T.settingsPanels.push({
    tab: 'advanced',
    column: 'right',
    order: 2,
    render() {
      const c = cfg();
      const { panel, switchBox } = T.page('settings');
      const rows = [];
      if (on()) {
        rows.push({ title: 'Spot my to-dos', detail: '\u201CI\u2019ll send it by Friday\u201D shows up on Home.',
          control: switchBox('data-key="findTodos"', !!c.findTodos, 'Spot my to-dos') });
        rows.push({ title: 'Remind me when they\u2019re due', detail: 'A notice, with Done and Tomorrow buttons.',
          control: switchBox('data-key="todoReminders"', !!c.todoReminders, 'Remind me when they\'re due'), off: !c.findTodos });
        rows.push({ title: 'Google Calendar & Tasks', detail: googleDetail(), control: googleButton(),
          off: !google.connected && (!c.findTodos || !google.canConnect) });
        rows.push({ title: 'Send new to-dos to Google Tasks', detail: 'Tick one off in either place and it\u2019s ticked off in both.',
          control: switchBox('data-key="todosToGoogleTasks"', !!c.todosToGoogleTasks, 'Send new to-dos to Google Tasks'),
          off: !c.findTodos || !google.connected });
      }
      rows.push({ title: 'Spot moments worth sharing', detail: 'Once a day, Velmo drafts LinkedIn and X posts from what you said.',
        control: switchBox('data-key="findMoments"', !!c.findMoments, 'Spot moments worth sharing'), off: !c.useLLM });
      return panel('Smart features', rows);
    },
    wire(root) {
      for (const b of root.querySelectorAll('[data-google]')) {
        b.addEventListener('click', () => {
          if (b.dataset.google === 'connect') {
            google = { ...google, working: true };
            redrawSettings();
            invoke('google_connect').catch(() => {}).then(refresh);
          } else {
            invoke('google_disconnect').catch(() => {}).then(refresh);
          }
        });
      }
    },
  });

  listen('todos-changed', () => { refresh(); });
  listen('google-changed', (e) => {
    if (e.payload && typeof e.payload === 'object') google = e.payload;
    redrawSettings();
  });
  document.addEventListener('tovik-page', (e) => { if (e.detail && e.detail.page === 'home') refresh(); });

  T.register('todos', { refresh });
  refresh();
})();
