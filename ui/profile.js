// The Profile page: who the user is (name, links), the account (drawn by account.js), the user's data
// (export, data folder, reset) and the work vocabulary (role, industry, names, and words suggested by the
// cloud model that the user saves into the Dictionary). Registers as "profile" ({render}).
(() => {
  const { $, esc, invoke, failureText } = T;
  const body = $('profile-body');
  const section = $('profile');
  if (!body || !section) return;

  const FIXED_LINKS = [
    ['LinkedIn', 'linkedin.com/in/you'],
    ['X', 'x.com/you'],
    ['Instagram', 'instagram.com/you'],
    ['Website', 'yoursite.com'],
  ];
  const ROLES = ['Developer', 'Designer', 'Product', 'Marketing', 'Sales', 'Founder', 'DevRel & community',
    'Writer & creator', 'Student', 'Healthcare', 'Legal', 'Finance', 'Something else'];
  const OTHER = 'Something else';
  const OWN_GROUP = 'Your words';
  const EXPORT_LABEL = 'Export';

  let tab = 'basics';
  let drawnTab = null;   // the tab on screen, for the slide of a switch
  let firstZib = null;   // the date of the oldest zib, when there is one
  let renders = 0;       // draws asked for; an older one that finishes late is dropped
  const exporting = { label: EXPORT_LABEL, title: '', where: '', timer: null };  // where: the last export's file

  // The work vocabulary while it is edited; nothing of it is saved before "Save to Dictionary".
  const work = {
    loaded: false, role: null, customRole: '', industry: '', names: '',
    groups: [], unticked: new Set(), own: [],
    suggesting: false, error: null, saved: false, web: null, webFor: null,
  };

  const text = (value) => (typeof value === 'string' ? value : '');
  const links = () => {
    const l = T.config && T.config.links;
    return l && typeof l === 'object' && !Array.isArray(l) ? l : {};
  };
  const vocabulary = () => (Array.isArray(T.config.vocabulary) ? T.config.vocabulary.filter((w) => typeof w === 'string') : []);
  const roleValue = () => (work.role === OTHER ? work.customRole.trim() : work.role || '');
  const suggestions = () => work.groups.flatMap((g) => g.words);
  const picked = () => suggestions().filter((w) => !work.unticked.has(w));
  const splitNames = (names) => names.split(/[,;\r\n]/).map((s) => s.trim()).filter(Boolean);
  const webKey = () => `${work.industry}|${work.names}`;

  function initials(name) {
    const words = text(name).trim().split(/\s+/).filter(Boolean).slice(0, 2);
    if (!words.length) return 'T';
    return words.map((w) => Array.from(w)[0].toUpperCase()).join('');
  }

  function longDate(value) {
    const when = new Date(value);
    if (Number.isNaN(when.getTime())) return null;
    return when.toLocaleDateString('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });
  }

  function row(title, detail, control, first) {
    return `<div class="prow${first ? ' first' : ''}"><div class="prow-text"><div class="prow-title">${esc(title)}</div>` +
      (detail ? `<div class="prow-detail">${esc(detail)}</div>` : '') + `</div><div class="prow-control">${control}</div></div>`;
  }

  // ---- Basics ----

  function linkRows() {
    const current = links();
    const fixed = FIXED_LINKS.map(([name]) => name);
    const others = Object.keys(current).filter((name) => !fixed.includes(name)).sort();
    const placeholder = (name) => (FIXED_LINKS.find(([n]) => n === name) || [name, 'link'])[1];
    return [...fixed, ...others].map((name) => {
      const remove = fixed.includes(name) ? ''
        : `<button class="x" type="button" data-remove-link="${esc(name)}" aria-label="Remove ${esc(name)}">×</button>`;
      return `<div class="prow link-row"><div class="prow-text"><div class="prow-title">${esc(name)}</div></div>` +
        `<div class="prow-control"><input class="field" type="text" data-key="link:${esc(name)}" data-link="${esc(name)}" ` +
        `aria-label="${esc(name)}" placeholder="${esc(placeholder(name))}" value="${esc(text(current[name]))}" style="width:240px;max-width:100%">` +
        `${remove}</div></div>`;
    }).join('');
  }

  function aboutPanel() {
    const c = T.config;
    const since = firstZib ? longDate(firstZib) : null;
    return '<section class="panel profile-about"><div class="panel-head profile-head">' +
      `<span class="avatar" aria-hidden="true">${esc(initials(c.userName))}</span><div>` +
      '<h2 class="panel-title">About you</h2>' +
      (since ? `<div class="panel-detail">Zibbing since ${esc(since)}</div>` : '') + '</div></div>' +
      row('Your name', 'For email sign-offs. Tovik won’t guess.',
        `<input class="field" type="text" data-key="userName" aria-label="Your name" placeholder="How you sign your emails" ` +
        `value="${esc(text(c.userName))}" style="width:240px;max-width:100%">`, true) +
      '<div class="prow links-head"><div class="prow-text"><div class="prow-title">Your links</div>' +
      '<div class="prow-detail">Say “drop my LinkedIn” and Tovik pastes it.</div></div></div>' +
      linkRows() +
      '<form class="prow link-add" data-form="link"><input class="field" type="text" data-key="new-link-name" ' +
      'aria-label="Link name" placeholder="Name" style="width:140px">' +
      '<input class="field" type="text" data-key="new-link-url" aria-label="Link address" placeholder="link" style="flex:1 1 auto;min-width:0">' +
      '<button class="btn secondary" type="submit">Add</button></form></section>';
  }

  function accountPanel() {
    return T.page('account').panel();
    return '<section class="panel account-panel"><div class="panel-head"><h2 class="panel-title">Your account</h2></div>' +
      row('Not logged in', T.pc('Everything stays on this PC.'), '', true) + '</section>';
  }

  function dataPanel() {
    const button = (action, label, kind, title) =>
      `<button class="btn ${kind}" type="button" data-action="${action}" style="width:180px"` +
      `${title ? ` title="${esc(title)}"` : ''}>${esc(label)}</button>`;
    const deleteRow = T.page('account').deleteRow();
    return '<section class="panel profile-data"><div class="panel-head"><h2 class="panel-title">Your data</h2></div>' +
      row('Back up', exporting.where || 'Settings, fixes and words, in one file.', button('export', exporting.label, 'secondary', exporting.title), true) +
      row('Where it’s kept', T.word('dataPlace') || 'On this PC, in AppData.',
        button('folder', T.word('showFolder') || 'Show in File Explorer', 'secondary')) +
      row('Reset Tovik', 'History, fixes and settings go back to new.', button('reset', 'Reset', 'danger')) +
      deleteRow + '</section>';
  }

  function basics() {
    return `<div class="columns"><div class="col">${aboutPanel()}${accountPanel()}</div>` +
      `<div class="col">${dataPanel()}</div></div>`;
  }

  // ---- Work vocabulary ----

  function loadWork() {
    if (work.loaded) return;
    work.loaded = true;
    const role = text(T.config.role);
    if (ROLES.includes(role) && role !== OTHER) {
      work.role = role;
    } else if (role) {
      work.role = OTHER;
      work.customRole = role;
    }
    work.industry = text(T.config.industry);
    work.names = text(T.config.workNames);
  }

  const suggestOff = () => work.suggesting || (!roleValue() && !work.industry.trim() && !work.names.trim());

  function suggestButton() {
    const inner = work.suggesting
      ? '<span class="bars" aria-hidden="true"><i></i><i></i><i></i></span>Looking it up…'
      : (suggestions().length ? 'Suggest more' : 'Suggest words');
    return `<button class="btn accent" type="button" data-action="suggest"${suggestOff() ? ' disabled' : ''}>${inner}</button>`;
  }

  function caption() {
    if (!T.config.useLLM) return 'Suggestions need Velmo Seed (Settings → Cleanup). You can still add your own words.';
    if (!suggestions().length) {
      return 'Pick your role, then Velmo Seed suggests the words you say every day. It looks up your industry and company on the web too.';
    }
    const about = [roleValue(), work.industry.trim()].filter(Boolean);
    const sources = work.web && Array.isArray(work.web.sources) ? work.web.sources.filter(Boolean) : [];
    return 'Picked' + (about.length ? ` for ${about.join(' · ')}` : '') + ' by Velmo Seed' +
      (sources.length ? `, with help from ${sources.join(' and ')}` : '') + '. Untick anything you never say.';
  }

  function saveBar() {
    const n = picked().length;
    const line = work.saved ? 'Saved. These words are in your Dictionary.' : `${n} ${n === 1 ? 'word' : 'words'} picked`;
    return `<div class="save-bar"><span class="save-line">${esc(line)}</span>` +
      '<button class="btn primary" type="button" data-action="save-words">Save to Dictionary</button></div>';
  }

  function step(n, title, inner, extra) {
    return `<div class="work-step"><div class="work-step-head"><span class="step-n">${n}</span><h3>${esc(title)}</h3>` +
      `${extra || ''}</div>${inner}</div>`;
  }

  function workTab() {
    loadWork();
    const roles = '<div class="role-chips">' + ROLES.map((r) =>
      `<button class="role-chip" type="button" data-role="${esc(r)}" aria-pressed="${work.role === r ? 'true' : 'false'}">${esc(r)}</button>`).join('') +
      '</div>' + (work.role === OTHER
      ? `<input class="field" type="text" data-key="customRole" aria-label="Your role" placeholder="e.g. Architect, Recruiter, Chef" ` +
        `value="${esc(work.customRole)}" style="width:100%;max-width:320px">`
      : '');
    const place = '<label class="work-label">Industry<input class="field" type="text" data-key="industry" ' +
      `placeholder="e.g. Fintech" value="${esc(work.industry)}"></label>` +
      '<label class="work-label">Company, product or team names<input class="field" type="text" data-key="names" ' +
      `placeholder="Northwind Labs, acme.io, Platform team" value="${esc(work.names)}"></label>`;
    const groups = work.groups.map((g) => `<div class="word-group"><div class="word-group-name">${esc(g.name)}</div>` +
      '<div class="word-chips">' + g.words.map((w) => {
        const off = work.unticked.has(w);
        return `<button class="word-chip${off ? ' off' : ''}" type="button" data-word="${esc(w)}" aria-pressed="${off ? 'false' : 'true'}">${esc(w)}</button>`;
      }).join('') + '</div></div>').join('');
    const words = `<p class="work-caption">${esc(caption())}</p>` +
      (work.error ? `<p class="work-error" role="alert">${esc(work.error)}</p>` : '') + groups +
      '<form class="own-word" data-form="word"><input class="field" type="text" data-key="own-word" ' +
      'aria-label="Add your own word or name" placeholder="Add your own word or name">' +
      '<button class="btn secondary" type="submit">Add</button></form>';
    const main = '<section class="panel work-panel">' +
      step(1, 'What do you do?', roles) + step(2, 'Where do you work?', place) +
      step(3, 'Pick your words', words, T.config.useLLM ? suggestButton() : '') + saveBar() + '</section>';
    const why = '<aside class="why-card"><h3>Why it helps</h3><div class="why-label">Without</div>' +
      '<p class="why-without">merge the pee are after sea eye passes, then bump cube cuttle</p>' +
      '<div class="why-label">With your words</div><p class="why-with">Merge the PR after CI passes, then bump kubectl.</p></aside>' +
      '<p class="panel-note">Velmo Seed suggests words from your role. Tovik looks up your industry and company on the web. Your voice isn’t used.</p>';
    return `<div class="columns"><div class="col">${main}</div><div class="col narrow" style="flex:0 0 300px">${why}</div></div>`;
  }

  // ---- drawing ----

  // Fields that hold an entry not saved yet: a redraw (a save landing, a synced change) keeps their text.
  const DRAFTS = ['[data-key="new-link-name"]', '[data-key="new-link-url"]', '[data-key="own-word"]'];

  function draw() {
    if (!T.status || !T.config) return;
    const slide = drawnTab === tab ? ' still' : tab === 'basics' ? ' from-left' : '';
    drawnTab = tab;
    T.redrawKeeping(body, () => {
      body.innerHTML = `<div class="tab-body${slide}">${tab === 'work' ? workTab() : basics()}</div>`;
    }, DRAFTS);
    T.markTabs(section, (b) => b.dataset.tab === tab);
  }

  async function render() {
    if (!T.status || !T.config) return;
    const mine = ++renders;
    const zibs = await T.history.get();
    if (mine !== renders) return;
    firstZib = Array.isArray(zibs) && zibs.length && zibs[0] && zibs[0].date ? zibs[0].date : null;
    draw();
  }

  const shown = () => !section.hidden;

  function save(patch) {
    return T.set(patch).then(() => render());
  }

  // ---- actions ----

  function exportSettings(button) {
    invoke('export_settings').then((path) => {
      exporting.label = 'Saved ✓';
      exporting.title = String(path);
      exporting.where = `Saved to ${path}`;
    }, (err) => {
      exporting.label = 'Couldn’t export';
      exporting.title = `Couldn't export: ${failureText(err)}`;
    }).then(() => {
      if (button && body.contains(button)) {
        button.textContent = exporting.label;
        button.title = exporting.title;
        const detail = button.closest('.prow')?.querySelector('.prow-detail');
        if (detail && exporting.where) detail.textContent = exporting.where;
      }
      clearTimeout(exporting.timer);
      exporting.timer = setTimeout(() => {
        exporting.label = EXPORT_LABEL;
        const now = body.querySelector('[data-action="export"]');
        if (now) now.textContent = EXPORT_LABEL;
      }, 2000);
    });
  }

  function confirmReset() {
    T.page('modal').confirmDanger({
      title: 'Reset Tovik?',
      body: 'History, fixes, words, style notes and settings go back to new. Setup runs again. The speech model stays downloaded.',
      label: 'Reset everything',
      action: async () => {
        try {
          await invoke('reset_everything');
        } catch (err) {
          T.page('modal').modal({ icon: 'trash', title: 'Couldn’t reset everything', body: esc(failureText(err)) });
          return;
        }
        window.location.reload();
      },
    });
  }

  async function suggest() {
    work.suggesting = true;
    work.error = null;
    draw();
    const madeFor = webKey();
    const args = {
      role: roleValue(),
      industry: work.industry,
      names: splitNames(work.names),
      known: [...vocabulary(), ...work.own],
      avoid: suggestions(),
      web: work.web && work.webFor === madeFor ? work.web : null,
    };
    try {
      const answer = await invoke('tailor_suggest', args);
      work.web = answer && answer.web ? answer.web : null;
      work.webFor = madeFor;
      for (const g of (answer && Array.isArray(answer.groups) ? answer.groups : [])) {
        const words = Array.isArray(g.words) ? g.words.filter((w) => typeof w === 'string') : [];
        const there = work.groups.find((x) => x.name === g.name);
        if (there) there.words.push(...words);
        else work.groups.push({ name: String(g.name), words });
      }
    } catch (err) {
      work.error = `${failureText(err)}. Try again in a bit.`;
    }
    work.suggesting = false;
    work.saved = false;
    draw();
  }

  function addOwnWord(input) {
    const word = input.value.trim();
    if (!word) return;
    let group = work.groups.find((g) => g.name === OWN_GROUP);
    if (!group) {
      group = { name: OWN_GROUP, words: [] };
      work.groups.push(group);
    }
    if (!group.words.includes(word)) group.words.push(word);
    if (!work.own.includes(word)) work.own.push(word);
    work.saved = false;
    input.value = '';
    draw();
    const again = body.querySelector('[data-key="own-word"]');
    if (again) again.focus({ preventScroll: true });
  }

  async function saveWords() {
    const words = vocabulary();
    const known = new Set(words.map((w) => w.toLowerCase()));
    const added = [];
    for (const w of picked()) {
      if (known.has(w.toLowerCase())) continue;
      known.add(w.toLowerCase());
      added.push(w);
    }
    await T.set({ role: roleValue(), industry: work.industry.trim(), workNames: work.names.trim(), vocabulary: [...words, ...added] });
    work.saved = true;
    draw();
  }

  function addLink(form) {
    const nameField = form.querySelector('[data-key="new-link-name"]');
    const urlField = form.querySelector('[data-key="new-link-url"]');
    const name = nameField.value.trim();
    const url = urlField.value.trim();
    if (!name || !url) return;
    nameField.value = '';
    urlField.value = '';
    save({ links: { ...links(), [name]: url } });
  }

  body.addEventListener('submit', (e) => {
    const form = e.target.closest('form');
    if (!form) return;
    e.preventDefault();
    if (form.dataset.form === 'link') addLink(form);
    else if (form.dataset.form === 'word') addOwnWord(form.querySelector('[data-key="own-word"]'));
  });

  body.addEventListener('change', (e) => {
    const el = e.target;
    if (el.dataset.key === 'userName') {
      save({ userName: el.value.trim() });
    } else if (el.dataset.link !== undefined) {
      save({ links: { ...links(), [el.dataset.link]: el.value.trim() } });
    }
  });

  body.addEventListener('input', (e) => {
    const el = e.target;
    const key = el.dataset.key;
    if (key !== 'customRole' && key !== 'industry' && key !== 'names') return;
    work[key] = el.value;
    if (work.suggesting) return;
    const button = body.querySelector('[data-action="suggest"]');
    if (button) button.disabled = suggestOff();
  });

  body.addEventListener('click', (e) => {
    const el = e.target.closest('button');
    if (!el || !body.contains(el) || el.disabled || el.type === 'submit') return;
    if (el.dataset.removeLink !== undefined) {
      const next = { ...links() };
      delete next[el.dataset.removeLink];
      save({ links: next });
    } else if (el.dataset.role !== undefined) {
      work.role = work.role === el.dataset.role ? null : el.dataset.role;
      draw();
    } else if (el.dataset.word !== undefined) {
      const w = el.dataset.word;
      if (work.unticked.has(w)) work.unticked.delete(w);
      else work.unticked.add(w);
      work.saved = false;
      draw();
    } else {
      switch (el.dataset.action) {
        case 'export': exportSettings(el); break;
        case 'folder': invoke('show_data_folder').catch(() => {}); break;
        case 'reset': confirmReset(); break;
        case 'suggest': suggest(); break;
        case 'save-words': saveWords(); break;
        default: break;
      }
    }
  });

  function openTab(next) {
    if (next !== 'basics' && next !== 'work') return;
    tab = next;
    render();
  }

  for (const b of section.querySelectorAll('.page-tab')) b.addEventListener('click', () => openTab(b.dataset.tab));
  document.addEventListener('tovik-page', (e) => {
    const d = e.detail || {};
    if (d.page !== 'profile') return;
    if (d.tab === 'basics' || d.tab === 'work') tab = d.tab;
    render();
  });
  // Settings read afresh (a sync, another window) show at once while the page is on screen.
  document.addEventListener('tovik-status', () => { if (shown()) render(); });
  window.addEventListener('resize', () => { if (shown()) T.markTabs(section, (b) => b.dataset.tab === tab); });

  T.register('profile', { render });
  if (T.status && shown()) render();
})();
