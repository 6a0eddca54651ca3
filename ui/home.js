// Home: the keys, the practice box and the setup checklist for a new user; the words ladder and one
// suggestion for a returning one; and the sections other scripts add through T.homeCards.
(() => {
  const { $, esc, invoke } = T;
  const root = $('home-cards');
  const STOPS = [['Essay', 2000], ['Short story', 7500], ['Novella', 20000], ['Novel', 50000], ['Epic', 100000]];
  const PHRASES = ['new line', 'new paragraph', 'comma', 'question mark', 'bullet point', 'scratch that', 'at 3, no wait, 4pm'];

  let zibs = null;  // the history drawn from (oldest first); null until it is known
  let practice = '';
  let tipOpen = null;
  const dismissed = new Set();
  let generation = 0;

  const lockName = () => T.lockNames[T.config.lockKey] || null;
  const num = (n) => Number(n || 0).toLocaleString();
  const account = () => T.page('account');

  function goProfileWork() { T.go('profile', 'work'); }

  function rows() {
    const c = T.config || {};
    const s = T.status || {};
    const lock = lockName() || 'Ctrl';
    const list = [
      { id: 'setup', title: 'Set up mic and speech', done: !!c.onboarded && !!s.model && s.model.kind === 'ready', button: 'Fix',
        action: () => T.page('setup').open() },
      { id: 'zib', title: 'Say your first zib', done: !!zibs && zibs.length > 0, button: 'Try it',
        action: () => { T.go('home'); const box = $('practice'); if (box) box.focus(); } },
      { id: 'role', title: 'Tell Tovik what you do', done: !!(c.role && String(c.role).length), button: 'Go', action: goProfileWork },
      { id: 'hands', title: 'Go hands-free with', key: `${lock} ${lock}`, done: !!c.usedHandsFree, button: 'Show me', tip: true,
        action: () => { tipOpen = tipOpen === 'hands' ? null : 'hands'; draw(); } },
      { id: 'fix', title: 'Teach Tovik a word it gets wrong',
        done: Array.isArray(c.corrections) ? c.corrections.length > 0 : !!(c.corrections && Object.keys(c.corrections).length),
        button: 'Go', action: () => T.go('dictionary') },
      { id: 'style', title: 'Pick your email sign-off and tone',
        done: c.signOff !== 'Best' || c.tone !== 'balanced' || !!(c.userName && String(c.userName).length),
        button: 'Go', action: () => T.go('styles') },
    ];
    if (account().configured) {
      list.push({ id: 'login', title: T.pc('Log in to sync your PCs'), done: !!account().user, button: 'Go',
        action: () => account().openLogin() });
    }
    return list;
  }

  function greeting() {
    if (!zibs.length) return 'Welcome to Tovik';
    const h = new Date().getHours();
    const part = h < 12 ? 'Good morning' : h < 18 ? 'Good afternoon' : 'Good evening';
    const first = String(T.config.userName || '').trim().split(/\s+/)[0];
    return first ? `${part}, ${first}` : part;
  }

  function keysHtml() {
    const lock = lockName();
    const cells = [[T.talkKey, 'Hold to talk', 'Let go to paste.']];
    if (lock) cells.push([`${lock} ${lock}`, 'Hands-free', `Tap ${lock} once to stop.`]);
    cells.push(['Esc', 'Cancel', 'Nothing gets pasted.']);
    return '<div class="shortcuts">' + cells.map(([k, t, l]) =>
      `<div class="sc"><span class="sc-key">${esc(k)}</span><div><b>${esc(t)}</b><div class="muted">${esc(l)}</div></div></div>`).join('') + '</div>';
  }

  function practiceHtml() {
    return '<section class="panel try"><div class="panel-head"><h2 class="panel-title">Try your first zib</h2>' +
      `<div class="panel-detail">Click the box, hold ${esc(T.talkKey)} and read the line below out loud.</div></div>` +
      '<div class="try-in"><p class="try-line">“okay this is impressive, new line, wait does it do question marks question mark”</p>' +
      '<div class="practice-wrap"><div class="burst" aria-hidden="true"></div>' +
      `<textarea id="practice" rows="3" placeholder="Your words land here." aria-label="Try your first zib">${esc(practice)}</textarea></div>` +
      '<div class="magic"><span class="label">Say these to format as you talk</span><div class="magic-chips">' +
      PHRASES.map((p) => `<span class="magic-chip">“${esc(p)}”</span>`).join('') + '</div></div></div></section>';
  }


  function setupCardHtml(list) {
    const done = list.filter((r) => r.done).length;
    const total = list.length;
    const lock = lockName() || 'Ctrl';
    return '<section class="panel checklist"><div class="panel-head check-head"><div><h2 class="panel-title">Make Tovik yours</h2>' +
      `<div class="panel-detail">${done} of ${total} done</div></div>` +
      '<button class="text-link" type="button" data-home="hide">Hide for now</button></div>' +
      `<div class="check-progress"><div class="progress"><span style="width:${(done / total) * 100}%"></span></div></div>` +
      list.map((r, i) => {
        const key = r.key ? ` <span class="keycap">${esc(r.key)}</span>` : '';
        const end = r.done ? '<span class="done-word">Done</span>'
          : `<button class="btn secondary" type="button" data-row="${esc(r.id)}">${esc(r.button)}</button>`;
        let tip = '';
        if (r.tip && tipOpen === r.id && !r.done) {
          tip = `<div class="check-tip"><div>Double-tap ${esc(lock)} in any text box.</div><div>Talk as long as you like. No key to hold.</div>` +
            `<div>Tap ${esc(lock)} once when you're done.</div></div>`;
        }
        return `<div class="check-row${r.done ? ' done' : ''}${i === 0 ? ' first' : ''}"><span class="tick${r.done ? ' done' : ''}">${T.tick}</span>` +
          `<span class="check-title">${esc(r.title)}${key}</span>${end}</div>${tip}`;
      }).join('') + '</section>';
  }

  function shortCount(n) {
    const k = n / 1000;
    return (Number.isInteger(k) ? String(k) : k.toFixed(1)) + 'k';
  }

  function timeAtPace(words, wpm) {
    const minutes = words / wpm;
    if (minutes < 1) return 'a minute';
    if (minutes < 90) return `${Math.round(minutes)} minutes`;
    return `${(minutes / 60).toFixed(1)} hours`;
  }

  // The ladder's fill in percent for a word count.
  function ladderFill(words) {
    if (words < STOPS[0][1]) return 0;
    if (words >= STOPS[STOPS.length - 1][1]) return 100;
    let reached = 0;
    STOPS.forEach(([, n], i) => { if (n <= words) reached = i; });
    const from = STOPS[reached][1], to = STOPS[reached + 1][1];
    return 100 * (reached * 0.25 + 0.25 * (words - from) / (to - from));
  }

  function wordsCardHtml() {
    const st = T.page('insights').stats() || {};
    const words = Number(st.words) || 0;
    let reached = -1;
    STOPS.forEach(([, n], i) => { if (n <= words) reached = i; });
    const next = STOPS.find(([, n]) => n > words);
    let line1;
    if (reached >= 0) {
      const name = STOPS[reached][0].toLowerCase();
      const article = /^[aeiou]/i.test(name) ? 'an' : 'a';
      line1 = `That’s ${article} ${name}, spoken out loud.`;
    } else {
      line1 = 'Your first essay is on its way.';
    }
    let line2;
    if (next) {
      const toGo = next[1] - words;
      line2 = `${num(toGo)} more words and you’ve talked a whole ${next[0].toLowerCase()}`;
      line2 += st.wpm ? `. About ${timeAtPace(toGo, st.wpm)} at your pace.` : '.';
    } else {
      line2 = 'You’ve talked an epic.';
    }
    const saved = Number(st.saved) || 0;
    const savedText = saved < 3600 ? `${Math.round(saved / 60)} min` : `${(saved / 3600).toFixed(1)} h`;
    const streak = Number(st.streak) || 0;
    const fillers = (Array.isArray(st.fillers) ? st.fillers : []).reduce((sum, p) => sum + (Number(p[1]) || 0), 0);
    return '<section class="words-card"><div class="wc-top"><div><div class="label">Your words so far</div>' +
      `<div class="wc-num">${esc(num(words))} words</div></div>` +
      '<button class="text-link" type="button" data-home="numbers">All your numbers</button></div>' +
      `<p class="wc-line">${esc(line1)}</p><p class="wc-next">${esc(line2)}</p>` +
      `<div class="ladder"><div class="ladder-track"><span style="width:${ladderFill(words)}%"></span></div><div class="ladder-stops">` +
      STOPS.map(([name, n], i) => `<div class="${i <= reached ? 'on' : ''}"><span>${esc(name)}</span><small>${shortCount(n)}</small></div>`).join('') +
      '</div></div><div class="wc-facts">' +
      `<div><b>${esc(savedText)}</b><span>saved vs typing</span></div>` +
      `<div><b>${streak === 1 ? '1 day' : `${streak} days`}</b><span>in a row</span></div>` +
      `<div><b>${esc(num(fillers))}</b><span>filler words taken out</span></div></div></section>`;
  }

  function suggestions() {
    const c = T.config;
    const lock = lockName();
    const list = [];
    if (!c.role) {
      list.push({ id: 'role', title: 'Tell Tovik what you do', line: 'It learns the words you use at work and spells them right.',
        button: 'Add your role', action: goProfileWork });
    }
    if (account().configured && !account().user) {
      list.push({ id: 'login', title: 'Log in to back up your setup', line: T.pc('Your words and fixes are only on this PC.'),
        button: 'Log in', action: () => account().openLogin && account().openLogin() });
    }
    if (!c.usedHandsFree && lock) {
      list.push({ id: 'hands', title: 'Try hands-free for long thoughts', line: `Double-tap ${lock} and talk as long as you like.`,
        button: 'Open Settings', action: () => T.go('settings', 'basic') });
    }
    return list.filter((s) => !dismissed.has(s.id));
  }

  function tipHtml() {
    const s = suggestions()[0];
    if (!s) return '';
    return `<section class="tip-row"><div class="tip-text"><b>${esc(s.title)}</b><div class="muted">${esc(s.line)}</div></div>` +
      `<button class="tip-x" type="button" data-tip-x="${esc(s.id)}" aria-label="Not now">×</button>` +
      `<button class="btn secondary" type="button" data-tip="${esc(s.id)}">${esc(s.button)}</button></section>`;
  }

  let wired = [];

  function draw() {
    const c = T.config;
    if (!T.status || !c || zibs === null) return;
    $('home-title').textContent = greeting();
    const isNew = zibs.length === 0;
    const parts = [];
    wired = [];
    if (isNew) {
      parts.push({ order: 1, html: keysHtml() });
      parts.push({ order: 2, html: practiceHtml() });
      if (!c.checklistHidden && !c.checklistFinished) parts.push({ order: 3, html: setupCardHtml(rows()) });
    } else {
      parts.push({ order: 1, html: wordsCardHtml() });
      const taken = T.homeCards.some((h) => typeof h.takesTip === 'function' && h.takesTip());
      if (!taken) parts.push({ order: 4, html: tipHtml() });
    }
    for (const h of T.homeCards) {
      let html = '';
      try {
        html = String(h.render({ isNew, tip: tipHtml }) || '');
      } catch {
        html = '';
      }
      if (html) {
        parts.push({ order: h.order, html });
        wired.push(h);
      }
    }
    const sorted = parts.map((p, i) => ({ ...p, i })).sort((a, b) => (a.order - b.order) || (a.i - b.i));
    // What the user is in the middle of (the practice box, a moment's draft, a button) outlives the redraw.
    T.redrawKeeping(root, () => {
      root.innerHTML = sorted.map((p) => p.html).join('');
      for (const h of wired) if (typeof h.wire === 'function') h.wire(root);
    });
  }

  // Draws Home from the window's copy of the history, reading it first when there is none yet. Until
  // the history is known Home draws nothing: whether the user is new is the history's to say.
  function rebuild() {
    if (!T.status || !T.config) return Promise.resolve();
    const held = T.history.now();
    if (held) {
      zibs = held;
      draw();
      return Promise.resolve();
    }
    const mine = ++generation;
    return T.history.get().then((list) => {
      if (mine !== generation || zibs === list) return;  // drawn already, on "tovik-history"
      zibs = list;
      if (visible()) draw();
    });
  }

  function burst() {
    const layer = root.querySelector('.burst');
    if (!layer) return;
    layer.innerHTML = Array.from({ length: 7 }, (_, i) => `<i style="--i:${i}"></i>`).join('') + '<span class="sticker">first zib!</span>';
    layer.classList.remove('on');
    void layer.offsetWidth;
    layer.classList.add('on');
  }

  root.addEventListener('input', (e) => {
    if (e.target.id !== 'practice') return;
    const before = practice;
    practice = e.target.value;
    if (before === '' && practice.length >= 4 && zibs !== null && zibs.length <= 1) {
      let party = null;
      try { party = localStorage.getItem('firstZibParty'); } catch { party = null; }
      if (!party) {
        try { localStorage.setItem('firstZibParty', '1'); } catch { /* ignored */ }
        burst();
      }
    }
  });

  root.addEventListener('click', (e) => {
    const el = e.target.closest('[data-home],[data-row],[data-tip-x],[data-tip]');
    if (!el || !root.contains(el)) return;
    if (el.dataset.home === 'hide') {
      T.set({ checklistHidden: true }).catch(() => {});
      draw();
    } else if (el.dataset.home === 'numbers') {
      T.go('insights', 'insights');
    } else if (el.dataset.row) {
      const r = rows().find((x) => x.id === el.dataset.row);
      if (r) r.action();
    } else if (el.dataset.tipX) {
      dismissed.add(el.dataset.tipX);
      draw();
    } else if (el.dataset.tip) {
      const s = suggestions().find((x) => x.id === el.dataset.tip);
      if (s) s.action();
    }
  });

  const visible = () => !$('home').hidden;
  document.addEventListener('tovik-page', (e) => { if (e.detail && e.detail.page === 'home') rebuild(); });
  document.addEventListener('tovik-status', () => { if (visible()) rebuild(); });
  document.addEventListener('tovik-history', (e) => {
    zibs = e.detail;
    if (visible()) draw();
  });
  // render(): redraws from the window's history (read first when there is none yet); draw(): redraws
  // from the history held (the sections' own data changed); zibs(): that history (empty until known);
  // checklist(): the setup checklist's rows.
  T.register('home', {
    ladderFill, shortCount, render: rebuild, draw: () => { if (T.status && T.config && !$('home').hidden) draw(); },
    zibs: () => zibs || [], checklist: rows,
  });

  if (T.status) rebuild();
})();
