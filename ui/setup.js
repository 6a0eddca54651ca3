// First-run setup: the full-window overlay with five steps (Welcome, Mic, Talk key, Privacy, Done).
// Opens by itself once per page load while onboarded is false, or through T.page('setup').open().
(() => {
  const { $, esc, invoke, listen } = T;
  const MISSED_HOLD = 400;
  const NUDGE_AFTER = 15000;
  const RECHECK = 300;
  const CLOSING = 200;
  const BARS = 20;
  const KEY_NAMES = T.keyNames;
  const KEY_CODES = { rightAlt: 'AltRight', rightCtrl: 'ControlRight' };

  const el = $('setup');
  const orb = $('setup-orb');
  const meter = $('mic-meter');
  const box = $('kt-box');
  const pick = $('kt-pick');
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)');

  let status = null;
  let step = 0;
  let opened = false;
  let model = { kind: 'missing' };
  let micOpen = false, micName = '', micPeak = 0, micHeardAt = 0, micStartedAt = 0;
  let micToken = 0;
  let keyHeld = false, keyDownAt = 0, keyMissed = false, missLogged = false, nudgeTimer = null;
  let wordsLanded = false, seenZibs = new Set(), nudged = false;

  for (let i = 0; i < BARS; i++) meter.appendChild(document.createElement('span'));

  const config = () => status.config;
  const hotkey = () => (KEY_NAMES[config().hotkey] ? config().hotkey : 'rightAlt');
  const talk = () => KEY_NAMES[hotkey()];
  const keyCode = () => KEY_CODES[hotkey()];
  const modelReady = () => model && model.kind === 'ready';
  const keyPassed = () => wordsLanded || (keyHeld && !modelReady());
  const visible = () => !el.hidden;
  const cap = (s) => `<span class="keycap dark">${esc(s)}</span>`;
  const save = () => invoke('save_config', { config: config() }).catch(() => {});

  function texts() {
    const key = talk();
    let say = '', sub = '', state = '';
    if (step === 0) {
      say = "Your keyboard's about to get jealous.";
      sub = esc('A few quick steps and you can talk into any app on your PC. Your words land right where your cursor is. No thumbs needed.');
      state = 'getting you set up';
    } else if (step === 1) {
      say = 'Say anything, like what you had for lunch.';
      sub = esc("I'm checking I can hear you clearly. When the bars move, you're good.");
      state = micOpen ? 'listening to you' : 'mic closed';
    } else if (step === 2) {
      say = `Hold ${key} and say “hello”.`;
      sub = `The box is already picked. Hold ${cap(key)}, talk, then let go. Your words land where your cursor is.`;
      state = keyPassed() ? 'your key works' : `waiting for ${key}`;
    } else if (step === 3) {
      say = 'Your voice stays on this PC.';
      sub = esc('Speech recognition runs here, even offline. Only the text goes out, to be tidied, and you can turn that off.');
      state = 'what goes where';
    } else {
      say = "You're set. Now the real trick.";
      sub = `Anywhere on your PC: hold ${cap(key)}, talk, let go. Your words land where your cursor is.`;
      state = 'all set';
    }
    $('setup-say').textContent = say;
    $('setup-sub').innerHTML = sub;
    $('setup-state').textContent = state;
    orb.classList.toggle('live', step === 1 && micOpen);
    const good = step === 4 || (step === 2 && keyPassed());
    orb.classList.toggle('mint', good);
    $('setup-state').classList.toggle('good', good);
  }

  function modelLine() {
    const kind = model && model.kind;
    let line;
    if (kind === 'ready') line = 'Parakeet, the speech model, is on this PC. It works offline.';
    else if (kind === 'downloading') line = `Parakeet, the speech model, is downloading in the background · ${Math.round((model.progress || 0) * 100)}%. Carry on.`;
    else if (kind === 'loading') line = 'Parakeet, the speech model, is warming up.';
    else if (kind === 'failed') line = "Parakeet, the speech model, didn't download. Tovik's sidebar has a Try again.";
    else line = `Parakeet, the speech model, downloads in the background (${(status && status.downloadSize) || 'about 490 MB'}).`;
    $('setup-model-line').textContent = line;
    if (step === 2) drawKeyTest();
    if (step === 4) summary();
  }

  function go(next) {
    if (step === 1 && next !== 1) stopMic();
    clearTimeout(nudgeTimer);
    step = Math.max(0, Math.min(4, next));
    const items = $('setup-steps').children;
    for (let i = 0; i < items.length; i++) {
      items[i].classList.toggle('done', i < step);
      items[i].classList.toggle('on', i === step);
      if (i === step) items[i].setAttribute('aria-current', 'step');
      else items[i].removeAttribute('aria-current');
    }
    for (const pane of el.querySelectorAll('.setup-pane')) {
      const on = Number(pane.dataset.step) === step;
      pane.hidden = !on;
      pane.classList.toggle('in', on);
    }
    $('setup-back').disabled = step === 0;
    $('setup-next').textContent = step === 0 ? "Let's go" : step === 4 ? 'Open Tovik' : 'Next';
    if (step === 1) startMic();
    if (step === 2) startKeyTest();
    if (step === 3) $('setup-llm').checked = !!config().useLLM;
    if (step === 4) summary();
    texts();
    modelLine();
    if (step === 2) box.focus();
    else $('setup-say').focus();
  }

  function open() {
    if (!status) return;
    opened = true;
    el.classList.remove('leaving');
    el.hidden = false;
    document.querySelector('.side').inert = true;
    document.querySelector('main').inert = true;
    go(0);
  }

  function close() {
    el.hidden = true;
    el.classList.remove('leaving');
    document.querySelector('.side').inert = false;
    document.querySelector('main').inert = false;
    const nav = document.querySelector('.side .nav.on');
    if (nav) nav.focus();
    document.dispatchEvent(new CustomEvent('tovik-config', { detail: config() }));
  }

  function finish() {
    stopMic();
    clearTimeout(nudgeTimer);
    config().onboarded = true;
    save();
    invoke('set_open_at_login', { on: $('setup-login').checked })
      .then((startup) => { if (T.status) T.status.startup = startup; })
      .catch(() => {});
    const home = document.querySelector('.side .nav[data-page="home"]');
    if (home) home.click();
    if (reduced.matches) {
      close();
    } else {
      el.classList.add('leaving');
      setTimeout(close, CLOSING);
    }
  }

  // Mic check
  function drawLevel(loud) {
    const lit = Math.round(loud * BARS);
    const spans = meter.children;
    for (let i = 0; i < spans.length; i++) {
      const on = i < lit;
      spans[i].classList.toggle('lit', on);
      spans[i].classList.toggle('hot', on && loud > 0.45);
      const shape = 1 - Math.abs(i - 9.5) / 20;
      spans[i].style.height = `${8 + (on ? 30 * shape * loud : 0)}px`;
    }
    meter.setAttribute('aria-valuenow', String(Math.round(loud * 100)));
    for (const b of orb.querySelectorAll('.s1')) b.style.transform = micOpen ? `scaleY(${0.35 + 0.65 * loud})` : '';
    for (const b of orb.querySelectorAll('.s2')) b.style.transform = micOpen ? `scaleY(${0.3 + 0.56 * loud})` : '';
  }

  function verdict(text, kind) {
    const v = $('mic-verdict');
    v.textContent = text;
    v.className = 'pill' + (kind ? ` ${kind}` : '');
  }

  function fillMics() {
    const sel = $('setup-mic');
    const mics = Array.isArray(status.mics) ? status.mics : [];
    const current = config().mic || '';
    sel.innerHTML = `<option value=""${current === '' ? ' selected' : ''}>${esc(T.word('defaultMic'))}</option>` +
      mics.map((m) => `<option value="${esc(m)}"${m === current ? ' selected' : ''}>${esc(m)}</option>`).join('');
  }

  function startMic() {
    fillMics();
    micOpen = false;
    micPeak = 0;
    micHeardAt = 0;
    micStartedAt = Date.now();
    drawLevel(0);
    $('mic-name').textContent = 'Opening your mic…';
    verdict('waiting for sound', '');
    const mine = ++micToken;
    invoke('mic_check_start', { mic: config().mic || '' }).then((name) => {
      if (step !== 1 || mine !== micToken || !visible()) {
        invoke('mic_check_stop').catch(() => {});
        return;
      }
      micOpen = true;
      micName = name || '';
      $('mic-name').textContent = micName || T.word('defaultMic');
      texts();
    }, (err) => {
      if (step !== 1 || mine !== micToken) return;
      $('mic-name').textContent = "Can't open the mic";
      const text = String(err === undefined || err === null ? '' : err).slice(0, 60);
      verdict(text || 'no mic found', 'warn');
      texts();
    });
  }

  function stopMic() {
    micToken++;
    if (!micOpen) return;
    micOpen = false;
    invoke('mic_check_stop').catch(() => {});
    drawLevel(0);
  }

  function onLevel(level) {
    if (step !== 1 || !micOpen || !visible()) return;
    const l = Math.max(Number(level) || 0, 1e-5);
    const loud = Math.min(1, Math.max(0, (20 * Math.log10(l) + 60) / 48));
    const now = Date.now();
    drawLevel(loud);
    if (loud > micPeak || now - micHeardAt > 1500) micPeak = loud;
    if (loud > 0.15) micHeardAt = now;
    if (micPeak > 0.45) verdict('sounds clear', 'good');
    else if (micPeak > 0.15) verdict('a bit quiet', 'warn');
    else if (now - micStartedAt >= 6000) verdict("can't hear anything", 'warn');
    else verdict('waiting for sound', '');
  }

  // Key test
  function startKeyTest() {
    keyHeld = false;
    wordsLanded = false;
    keyDownAt = 0;
    keyMissed = false;
    nudged = false;
    clearTimeout(nudgeTimer);
    nudgeTimer = setTimeout(() => {
      if (step === 2 && !keyHeld) {
        nudged = true;
        pick.classList.add('nudge');
        drawKeyTest();
      }
    }, NUDGE_AFTER);
    pick.classList.remove('nudge');
    seenZibs = new Set((Array.isArray(status.recent) ? status.recent : []).map((z) => z && z.id));
    box.value = '';
    box.placeholder = `Hold ${talk()} and say “hello”`;
    drawKeyTest();
  }

  // On a Wayland desktop: what it lets Tovik do, and the exact step for each missing part.
  function drawDesktop() {
    const pane = $('kt-desktop');
    const desk = T.desktop(status && status.desktop);
    pane.hidden = !desk;
    if (!desk) return;
    const line = (name, value) => `<div class="paper-row"><span>${esc(name)}</span><b>${esc(value)}</b></div>`;
    pane.innerHTML = '<div class="paper-title small">Your desktop</div>' +
      line('Desktop', desk.name) + line('Talk key', desk.talk) + line('Typing', desk.typing) +
      desk.steps.map((step) => `<p class="paper-note">${esc(step.text)}</p>` +
        (step.lines ? `<pre class="kt-lines">${esc(step.lines)}</pre>` : '')).join('');
  }

  function drawKeyTest() {
    drawDesktop();
    const key = talk();
    const other = KEY_NAMES[hotkey() === 'rightCtrl' ? 'rightAlt' : 'rightCtrl'];
    for (const t of document.querySelectorAll('.talk-key')) t.textContent = key;
    for (const b of pick.querySelectorAll('button')) b.setAttribute('aria-pressed', b.dataset.key === hotkey() ? 'true' : 'false');
    $('kt-held').classList.toggle('done', keyHeld);
    $('kt-words').classList.toggle('done', wordsLanded);
    $('kt-words').hidden = !modelReady() && !wordsLanded;
    $('kt-fine').hidden = keyHeld;
    let note;
    if (wordsLanded) note = 'Nailed it. That’s the whole trick.';
    else if (keyMissed && !keyHeld) note = `Tovik didn’t feel ${key}. Something on this PC may be keeping it. Pick ${other} below.`;
    else if (keyHeld && !modelReady()) note = 'Your key works. The speech model is still downloading, so that’s enough for now.';
    else if (keyHeld) note = 'Keep talking, then let go.';
    else if (!modelReady()) note = `Hold ${key} for a second. The speech model is still downloading, so the key is all we check.`;
    else if (nudged) note = `Nothing yet? Hold ${key} for a second. No ${key} on your keyboard? Pick ${other} below.`;
    else note = 'Nothing happening? Check the dot in Tovik’s sidebar says Ready to zib.';
    $('kt-note').textContent = note;
  }

  document.addEventListener('keydown', (e) => {
    if (e.repeat || step !== 2 || !visible() || !status || e.code !== keyCode()) return;
    keyDownAt = Date.now();
  }, true);
  document.addEventListener('keyup', (e) => {
    if (step !== 2 || !visible() || !status || e.code !== keyCode() || !keyDownAt) return;
    const held = Date.now() - keyDownAt;
    keyDownAt = 0;
    if (keyHeld || held < MISSED_HOLD) return;
    const code = e.code, name = e.key;
    setTimeout(() => {
      if (keyHeld || step !== 2) return;
      keyMissed = true;
      if (!missLogged) {
        missLogged = true;
        invoke('setup_log', { line: `key test: the page saw ${code} (${name}) held ${held} ms, the key hook didn't` }).catch(() => {});
      }
      nudged = true;
      pick.classList.add('nudge');
      drawKeyTest();
    }, RECHECK);
  }, true);

  pick.addEventListener('click', async (e) => {
    const b = e.target.closest('button[data-key]');
    if (!b || b.dataset.key === hotkey()) return;
    const key = b.dataset.key;
    config().hotkey = key;
    try {
      if (typeof T.set === 'function') await T.set({ hotkey: key });
      else await invoke('save_config', { config: config() });
    } catch { /* failures are not shown */ }
    invoke('setup_log', { line: `key test: switched the talk key to ${KEY_NAMES[key]}` }).catch(() => {});
    startKeyTest();
    texts();
    box.focus();
  });

  // The desktop's accessibility switch: offered while it is off; once on, it stays on.
  function offerAccessibility() {
    invoke('accessibility_status').then((s) => {
      const row = $('setup-a11y-row');
      if (!row.hidden && $('setup-a11y').checked) return;  // switched on here just now
      row.hidden = !(s && s.on === false);
    }).catch(() => {});
  }

  $('setup-a11y').addEventListener('change', (e) => {
    const box = e.target;
    if (!box.checked) return;
    box.disabled = true;
    invoke('turn_on_accessibility').then(() => {
      $('setup-a11y-note').textContent = 'On. Firefox and Qt apps you start from now on tell Tovik where you type.';
    }).catch((err) => {
      box.checked = false;
      box.disabled = false;
      $('setup-a11y-note').textContent = `Couldn't turn it on: ${T.failureText(err)}`;
    });
  });

  function summary() {
    offerAccessibility();
    const c = config();
    const kind = model && model.kind;
    $('sum-mic').textContent = micName || c.mic || T.word('defaultMic');
    $('sum-model').textContent = kind === 'downloading' ? `Downloading · ${Math.round((model.progress || 0) * 100)}%`
      : kind === 'ready' ? 'Ready, on this PC' : kind === 'loading' ? 'Warming up'
        : kind === 'failed' ? 'Needs a retry, from the sidebar' : 'Not downloaded';
    $('sum-key').textContent = keyPassed() ? `${talk()} works` : `${talk()} · not tried yet`;
    $('sum-tidy').textContent = c.useLLM ? 'Velmo Seed' : 'Basic, on this PC';
    const lock = T.lockNames[c.lockKey];
    $('sum-lock').textContent = lock ? `Double-tap ${lock} to go hands-free. Tap ${lock} to finish.` : '';
  }

  // Controls
  $('setup-next').addEventListener('click', () => { if (step === 4) finish(); else go(step + 1); });
  $('setup-back').addEventListener('click', () => { if (step > 0) go(step - 1); });
  $('setup-skip').addEventListener('click', finish);
  $('setup-mic').addEventListener('change', (e) => {
    config().mic = e.target.value;
    save();
    const s = $('mic');
    if (s) s.value = e.target.value;
    stopMic();
    startMic();
  });
  $('setup-llm').addEventListener('change', (e) => {
    config().useLLM = e.target.checked;
    save();
    const s = $('useLLM');
    if (s) s.checked = e.target.checked;
  });
  el.addEventListener('keydown', (e) => {
    if (!visible()) return;
    const tag = document.activeElement ? document.activeElement.tagName : '';
    if (e.key === 'Enter') {
      if (e.defaultPrevented || e.isComposing || ['BUTTON', 'SELECT', 'TEXTAREA', 'INPUT', 'A', 'SUMMARY'].includes(tag)) return;
      e.preventDefault();
      $('setup-next').click();
    } else if (e.key === 'Escape') {
      if (step === 0 || tag === 'SELECT') return;
      e.preventDefault();
      go(step - 1);
    }
  });

  function onStatus(s) {
    if (!s || !s.config) return;
    status = s;
    if (s.model) model = s.model;
    if (!opened && s.config.onboarded === false) open();
    if (visible() && step === 2) drawDesktop();
    if (visible() && step === 2) {
      const recent = Array.isArray(s.recent) ? s.recent : [];
      if (recent.some((z) => z && !seenZibs.has(z.id))) {
        wordsLanded = true;
        keyHeld = true;
        drawKeyTest();
        texts();
      }
    }
  }

  document.addEventListener('tovik-status', (e) => onStatus(e.detail));
  invoke('status').then((s) => { if (!status) onStatus(s); }).catch(() => {});
  listen('model-state', (e) => {
    model = e.payload || { kind: 'missing' };
    if (!visible()) return;
    modelLine();
    if (step === 2) texts();
  });
  listen('mic-level', (e) => onLevel(e.payload && e.payload.level));
  listen('key-test', () => {
    if (!visible() || step !== 2) return;
    keyHeld = true;
    drawKeyTest();
    texts();
  });

  T.register('setup', { open });
})();
