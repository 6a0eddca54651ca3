// The setup check at the top of Help: the first problem that stops dictation with its fix, three check
// cards (Microphone, Speech model, Cleanup), on a Wayland desktop what it lets Tovik do and the steps for
// what is missing, and a box to try a zib in. Drawn from T.status.
(() => {
  const { $, esc, invoke } = T;
  const panel = $('setup-check');
  let tried = '';

  function isLocal(c) {
    return !!c.useLLM && T.betaOn('localModel');
  }

  function firstProblem(s, c) {
    const kind = s.model && s.model.kind;
    if (s.micBlocked) {
      return { title: 'Tovik can’t hear you', text: T.word('micPrivacy'), button: 'Open privacy settings',
        run: () => invoke('open_settings', { page: 'microphone' }).catch(() => {}) };
    }
    if (!Array.isArray(s.mics) || s.mics.length === 0) {
      return { title: 'No mic found', text: "Plug one in, or check it's turned on in Sound settings.", button: 'Open sound settings',
        run: () => invoke('open_settings', { page: 'sound' }).catch(() => {}) };
    }
    if (kind === 'missing' || kind === 'failed') {
      return { title: 'The speech model isn’t downloaded', text: 'Tovik needs it once to turn your voice into text.',
        button: 'Download it', run: () => invoke('get_model').catch(() => {}) };
    }
    if (s.cleanupNotAnswering && c.useLLM) {
      return { title: 'Velmo isn’t answering', text: 'Tovik is using basic cleanup until it’s back. Your words are all there.',
        button: 'Cleanup settings', run: () => T.go('settings', 'advanced') };
    }
    return null;
  }

  function modelState(kind) {
    if (kind === 'ready') return ['Ready', true];
    if (kind === 'downloading') return ['Downloading', true];
    if (kind === 'loading') return ['Warming up', true];
    if (kind === 'missing') return ['Not downloaded', false];
    return ['Failed', false];
  }

  let problem = null;

  function render() {
    const s = T.status;
    if (!s) return;
    const c = s.config || T.config || {};
    const updates = T.page('updates').state;
    const version = (updates && updates.version) || '';
    $('help-version').textContent = `Tovik ${version}`.trim();
    problem = firstProblem(s, c);
    const mics = Array.isArray(s.mics) ? s.mics : [];
    const micPass = !s.micBlocked && mics.length > 0;
    const [modelText, modelPass] = modelState(s.model && s.model.kind);
    const local = isLocal(c);
    const cleanupUse = !c.useLLM ? 'Basic cleanup' : local ? T.pc('Qwen3 4B on this PC') : 'Velmo Seed';
    const notAnswering = !!s.cleanupNotAnswering && !!c.useLLM;
    const cleanupState = notAnswering ? 'Not answering' : (c.useLLM && !local) ? 'Online' : T.pc('On this PC');
    const card = (title, detail, state, pass) =>
      `<div class="hc${pass ? '' : ' bad'}"><div class="hc-title">${esc(title)}</div><div class="hc-detail">${esc(detail)}</div>` +
      `<div class="hc-state">${esc(state)}</div></div>`;
    const button = problem
      ? `<button id="sc-fix" class="btn primary" type="button">${esc(problem.button)}</button>`
      : '<button id="sc-again" class="btn secondary" type="button">Check again</button>';
    panel.innerHTML =
      `<div class="sc-top"><div class="sc-icon${problem ? ' bad' : ''}">${problem ? '!' : T.tick}</div>` +
      `<div class="sc-words"><div class="sc-title">${esc(problem ? problem.title : 'Ready to zib')}</div>` +
      `<div class="muted">${esc(problem ? problem.text : `All three checks passed. Hold ${T.talkKey} in any app and talk.`)}</div></div>` +
      `${button}</div>` +
      '<div class="hc-grid">' +
      card('Microphone', c.mic || T.word('defaultMic'), s.micBlocked ? 'Off' : mics.length ? 'Allowed' : 'None found', micPass) +
      card('Speech model', T.pc('Parakeet, on this PC'), modelText, modelPass) +
      card('Cleanup', cleanupUse, cleanupState, !notAnswering) +
      '</div>' +
      desktopNote(s.desktop) +
      `<label class="sc-try"><b>Try a zib here</b><input id="sc-try" type="text" value="${esc(tried)}" ` +
      `placeholder="${esc(`Click here, hold ${T.talkKey} and say anything. Your words land in this box.`)}"></label>`;
  }

  // The desktop record's note: only a Wayland session has routes the user may need to set up.
  function desktopNote(d) {
    if (!d || d.session !== 'wayland') return '';
    const name = d.desktop ? `Wayland (${d.desktop})` : 'Wayland';
    const steps = Array.isArray(d.steps) ? d.steps : [];
    const stepHtml = steps.map((step) => {
      const [first, ...lines] = String(step).split('\n');
      return `<p>${esc(first)}</p>` + (lines.length ? `<pre class="sc-desktop-lines">${esc(lines.join('\n'))}</pre>` : '');
    }).join('');
    return `<div class="sc-desktop" id="sc-desktop"><b>${esc(name)}</b>${stepHtml}</div>`;
  }

  panel.addEventListener('input', (e) => { if (e.target.id === 'sc-try') tried = e.target.value; });
  panel.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.id === 'sc-fix' && problem) problem.run();
    else if (b.id === 'sc-again') T.refreshQuietly();
  });
  document.addEventListener('click', (e) => {
    if (e.target.closest('[data-update="check-help"]')) invoke('check_updates').catch(() => {});
  });
  document.addEventListener('tovik-status', () => {
    if (document.activeElement && document.activeElement.id === 'sc-try') return;
    render();
  });
  document.addEventListener('tovik-page', (e) => {
    if (e.detail && e.detail.page === 'help') T.refreshQuietly();
  });
  T.register('helpCheck', { render });

  if (T.status) render();
})();
