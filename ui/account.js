// The account's face in the main window: the sign-in card, the "Your account" panel and "Delete account"
// row that the Profile page shows, and the Profile header's "Log in". Registers as "account" for the other
// page scripts.
(() => {
  const { $, esc, invoke, listen, failureText } = T;
  const SITE = 'https://tovik.app';
  const RESEND_WAIT = 42;
  const OFF_TEXT = "Accounts aren't switched on in this build of Tovik yet. You can keep using it without one.";

  let status = { configured: false, user: null, lastSync: null, waiting: false };
  const card = { step: 'start', email: '', code: '', busy: null, error: null, wait: 0, timer: null };
  let root = null;  // the card's layer while it is on screen

  function validEmail(text) {
    const s = String(text || '').trim();
    if (/\s/.test(s)) return false;
    const parts = s.split('@');
    if (parts.length !== 2 || parts[0].length < 1) return false;
    const domain = parts[1];
    return domain.indexOf('.', 1) > 0 && !domain.endsWith('.');
  }

  function pageShown(id) {
    const el = $(id);
    return !!el && !el.hidden;
  }

  // ---- status ----

  function drawHeader() {
    const slot = $('profile-signin');
    if (!slot) return;
    slot.innerHTML = status.configured && !status.user
      ? '<div class="login-cta"><span>Log in to sync across your computers</span>' +
        '<button class="btn primary" type="button" data-account="login">Log in</button></div>'
      : '';
  }

  function show(next) {
    if (!next || typeof next !== 'object') return;
    status = {
      configured: !!next.configured,
      user: next.user && typeof next.user === 'object' ? next.user : null,
      lastSync: typeof next.lastSync === 'string' ? next.lastSync : null,
      waiting: !!next.waiting,
    };
    drawHeader();
    // The pages that show the account draw once there is a status, and so every page is registered.
    if (!T.status) return;
    if (pageShown('profile')) T.page('profile').render();
    if (pageShown('home')) T.page('home').render();
  }

  // ---- the "Your account" panel ----

  function syncAge(lastSync) {
    const when = Date.parse(lastSync);
    if (Number.isNaN(when)) return 'not synced yet';
    const s = Math.max(0, (Date.now() - when) / 1000);
    if (s < 60) return 'synced just now';
    const [size, unit] = s < 3600 ? [60, 'minute'] : s < 86400 ? [3600, 'hour'] : [86400, 'day'];
    const count = Math.floor(s / size + 0.5);
    return 'synced ' + new Intl.RelativeTimeFormat('en', { numeric: 'auto' }).format(-count, unit);
  }

  function way(provider) {
    return provider === 'google' ? 'Google' : provider === 'github' ? 'GitHub' : 'an email code';
  }

  function row(title, detail, control) {
    return `<div class="prow first"><div class="prow-text"><div class="prow-title">${esc(title)}</div>` +
      `<div class="prow-detail">${esc(detail)}</div></div><div class="prow-control">${control}</div></div>`;
  }

  function panel() {
    const user = status.user;
    const body = user
      ? row(user.email || 'Logged in',
        `Logged in with ${way(user.provider)}, ${status.lastSync ? syncAge(status.lastSync) : 'not synced yet'}. ` +
        'Syncs words, styles and settings; your voice and History stay here.',
        '<button class="btn secondary" type="button" data-account="logout">Log out</button>')
      : row('Not logged in', T.pc(status.configured ? 'Everything stays on this PC. Log in at the top to sync.' : 'Everything stays on this PC.'), '');
    return '<section class="panel account-panel"><div class="panel-head"><h2 class="panel-title">Your account</h2></div>' +
      body + '</section>';
  }

  function deleteRow() {
    if (!status.user) return '';
    return '<div class="prow account-delete"><div class="prow-text"><div class="prow-title">Delete account</div>' +
      '<div class="prow-detail">Removes what’s synced. This PC keeps everything.</div></div>' +
      '<div class="prow-control"><button class="btn danger account-delete-btn" type="button" data-account="delete">Delete</button></div></div>';
  }

  // ---- the sign-in card ----

  const MARK = '<svg class="login-mark" viewBox="0 0 40 32" aria-hidden="true">' +
    [[2, 10, 12], [10, 6, 20], [18, 2, 28], [26, 6, 20], [34, 10, 12]].map(([x, y, h], i) =>
      `<rect x="${x}" y="${y}" width="5" height="${h}" rx="2.5" class="${i === 2 ? 'mint' : 'violet'}"/>`).join('') +
    '</svg>';
  const GOOGLE_G = '<svg class="login-logo" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path fill="#4285F4" d="M22.5 12.3c0-.8-.1-1.5-.2-2.2H12v4.2h5.9a5 5 0 0 1-2.2 3.3v2.7h3.5c2.1-1.9 3.3-4.7 3.3-8z"/>' +
    '<path fill="#34A853" d="M12 23c3 0 5.5-1 7.2-2.7l-3.5-2.7c-1 .7-2.2 1.1-3.7 1.1-2.9 0-5.3-1.9-6.2-4.5H2.2v2.8A11 11 0 0 0 12 23z"/>' +
    '<path fill="#FBBC05" d="M5.8 14.2a6.6 6.6 0 0 1 0-4.3V7.1H2.2a11 11 0 0 0 0 9.9z"/>' +
    '<path fill="#EA4335" d="M12 5.4c1.6 0 3.1.6 4.2 1.7l3.1-3.1A11 11 0 0 0 2.2 7.1l3.6 2.8C6.7 7.3 9.1 5.4 12 5.4z"/></svg>';
  const GITHUB_MARK = '<svg class="login-logo" viewBox="0 0 24 24" aria-hidden="true"><path fill="#fff" d="M12 .5a11.5 ' +
    '11.5 0 0 0-3.6 22.4c.6.1.8-.3.8-.6v-2c-3.2.7-3.9-1.5-3.9-1.5-.5-1.3-1.3-1.7-1.3-1.7-1-.7.1-.7.1-.7 1.2.1 1.8 1.2 1.8 ' +
    '1.2 1 1.8 2.8 1.3 3.5 1 .1-.8.4-1.3.7-1.6-2.6-.3-5.3-1.3-5.3-5.7 0-1.3.5-2.3 1.2-3.1-.1-.3-.5-1.5.1-3.1 0 0 1-.3 3.3 ' +
    '1.2a11.4 11.4 0 0 1 6 0C17.3 4.6 18.3 5 18.3 5c.6 1.6.2 2.8.1 3.1.8.8 1.2 1.8 1.2 3.1 0 4.4-2.7 5.4-5.3 5.7.4.4.8 1.1.8 ' +
    '2.2v3.2c0 .3.2.7.8.6A11.5 11.5 0 0 0 12 .5z"/></svg>';

  const isOpen = () => root !== null;
  const browserBusy = () => card.busy === 'google' || card.busy === 'github';

  function brand() {
    const point = (dot, text) => `<li><span class="login-dot ${dot}"></span>${esc(text)}</li>`;
    return `<div class="login-left"><div class="login-brand">${MARK}<span>tovik</span></div><ul class="login-points">` +
      point('mint', T.pc('Your voice never leaves your PC')) +
      point('violet', 'Only words, styles and settings sync') +
      point('cream', 'Tovik works fully without an account') + '</ul></div>';
  }

  function message(note) {
    return card.error ? `<p class="login-error" role="alert">${esc(card.error)}</p>` : `<p class="login-note">${esc(note)}</p>`;
  }

  function resendLabel() {
    return card.wait > 0 ? `Send a new code in ${card.wait}s` : 'Send a new code';
  }

  function startStep() {
    const busy = card.busy !== null;
    const sendOff = busy || !validEmail(card.email);
    return '<h2>Hey, good to hear you.</h2>' +
      '<p class="login-lead">Log in to keep your words, styles and settings in sync across your computers.</p>' +
      '<div class="login-providers">' +
      `<button class="btn secondary wide login-google" type="button" data-do="google"${busy ? ' disabled' : ''}>${GOOGLE_G}Continue with Google</button>` +
      `<button class="btn wide login-github" type="button" data-do="github"${busy ? ' disabled' : ''}>${GITHUB_MARK}Continue with GitHub</button>` +
      '</div>' +
      (browserBusy()
        ? '<p class="login-waiting">Finish in your browser, then come back here. <button class="text-link" type="button" data-do="cancel">Cancel</button></p>'
        : '') +
      '<div class="login-or"><span>or</span></div>' +
      '<label class="login-label" for="login-email">Email</label>' +
      `<input id="login-email" class="field login-field" type="email" autocomplete="email" placeholder="you@example.com" value="${esc(card.email)}">` +
      `<button class="btn primary wide" type="button" data-do="send"${sendOff ? ' disabled' : ''}>${card.busy === 'send' ? 'Sending…' : 'Send me a magic code'}</button>` +
      message("No passwords. We'll email you a 6-digit code.") +
      '<p class="login-skip">Just want to talk? <button class="text-link" type="button" data-do="skip">Continue without an account →</button></p>';
  }

  function codeStep() {
    const verifying = card.busy === 'verify';
    return '<h2>Check your email.</h2>' +
      `<p class="login-lead">We sent a 6-digit code to ${esc(card.email.trim())}. Pop it in below. It works for an hour.</p>` +
      '<label class="login-label" for="login-code">Code</label>' +
      `<input id="login-code" class="field login-field code" inputmode="numeric" autocomplete="one-time-code" placeholder="123456" value="${esc(card.code)}">` +
      `<button class="btn primary wide" type="button" data-do="verify"${verifying || card.code.length < 6 ? ' disabled' : ''}>${verifying ? 'Logging in…' : 'Log in'}</button>` +
      message("Can't find it? Check spam, it's from Tovik.") +
      `<p class="login-links"><button class="text-link" type="button" data-do="resend"${card.wait > 0 ? ' disabled' : ''}>${resendLabel()}</button>` +
      ' · <button class="text-link" type="button" data-do="other">Use a different email</button></p>';
  }

  function draw() {
    if (!root) return;
    const right = root.querySelector('.login-right');
    right.innerHTML = (card.step === 'code' ? codeStep() : startStep()) +
      '<p class="login-terms">By continuing you agree to the <button class="text-link" type="button" data-do="terms">Terms</button>' +
      ' and <button class="text-link" type="button" data-do="privacy">Privacy Policy</button>.</p>';
    const email = $('login-email');
    if (email) {
      email.addEventListener('input', () => {
        card.email = email.value;
        const send = right.querySelector('[data-do="send"]');
        if (send) send.disabled = card.busy !== null || !validEmail(card.email);
      });
      email.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && card.busy === null && validEmail(card.email)) send();
      });
      email.focus();
    }
    const code = $('login-code');
    if (code) {
      code.addEventListener('input', () => {
        card.code = code.value.replace(/\D/g, '').slice(0, 6);
        code.value = card.code;
        const login = right.querySelector('[data-do="verify"]');
        if (login) login.disabled = card.busy === 'verify' || card.code.length < 6;
        if (card.code.length === 6 && card.busy === null) verify();
      });
      code.focus();
    }
  }

  async function run(what, work) {
    card.busy = what;
    card.error = null;
    draw();
    try {
      await work();
    } catch (err) {
      const text = failureText(err);
      if (text) card.error = text;
    } finally {
      card.busy = null;
      if (isOpen()) draw();
    }
  }

  function tick() {
    card.wait = Math.max(0, card.wait - 1);
    if (card.wait === 0) {
      clearInterval(card.timer);
      card.timer = null;
    }
    const link = root && root.querySelector('[data-do="resend"]');
    if (link) {
      link.textContent = resendLabel();
      link.disabled = card.wait > 0;
    }
  }

  function startWait() {
    clearInterval(card.timer);
    card.wait = RESEND_WAIT;
    card.timer = setInterval(tick, 1000);
  }

  function send() {
    return run('send', async () => {
      await invoke('account_send_code', { email: card.email.trim() });
      card.step = 'code';
      card.code = '';
      startWait();
    });
  }

  function verify() {
    return run('verify', async () => {
      await invoke('account_verify', { email: card.email.trim(), code: card.code });
      close();
    });
  }

  function signIn(provider) {
    return run(provider, async () => {
      await invoke('account_sign_in', { provider });
      close();
    });
  }

  function act(what) {
    switch (what) {
      case 'google': case 'github': if (card.busy === null) signIn(what); break;
      case 'cancel': invoke('account_cancel').catch(() => {}); break;
      case 'send': if (card.busy === null && validEmail(card.email)) send(); break;
      case 'resend': if (card.busy === null && card.wait === 0) send(); break;
      case 'verify': if (card.busy === null && card.code.length === 6) verify(); break;
      case 'other': card.step = 'start'; card.code = ''; card.error = null; draw(); break;
      case 'skip': close(); break;
      case 'terms': invoke('open_link', { url: `${SITE}/terms` }).catch(() => {}); break;
      case 'privacy': invoke('open_link', { url: `${SITE}/privacy` }).catch(() => {}); break;
      default: break;
    }
  }

  let opener = null;  // the element that had the focus when the sign-in card opened

  // Esc closes the card; Tab and Shift+Tab stay inside it (it is modal: the window behind is out of reach).
  function onKey(e) {
    if (!isOpen()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Tab') {
      T.keepTabInside(root.querySelector('.login-card'), e);
    }
  }

  function openLogin() {
    if (!status.configured) {
      T.page('modal').modal({ icon: 'lock', title: 'Accounts are coming', body: esc(OFF_TEXT) });
      return;
    }
    card.step = 'start';
    card.code = '';
    card.busy = null;
    card.error = null;
    if (!root) {
      opener = document.activeElement;
      root = document.createElement('div');
      root.className = 'login-root';
      root.innerHTML = '<div class="login-scrim"></div><div class="login-card" role="dialog" aria-modal="true" aria-label="Log in">' +
        brand() + '<div class="login-right"></div></div>';
      root.querySelector('.login-scrim').addEventListener('click', close);
      root.querySelector('.login-right').addEventListener('click', (e) => {
        const target = e.target.closest('[data-do]');
        if (target && !target.disabled) act(target.dataset.do);
      });
      document.body.appendChild(root);
      document.addEventListener('keydown', onKey);
    }
    draw();
  }

  function close() {
    if (!root) return;
    if (browserBusy()) invoke('account_cancel').catch(() => {});
    document.removeEventListener('keydown', onKey);
    const had = root.contains(document.activeElement) || document.activeElement === document.body;
    root.remove();
    root = null;
    // The focus goes back to what opened the card.
    const back = opener;
    opener = null;
    if (had && back && back.isConnected && back !== document.body && back.getClientRects().length) back.focus();
    if (T.config && T.config.accountPromptSeen !== true) T.set({ accountPromptSeen: true }).catch(() => {});
  }

  function offerOnce() {
    if (!status.configured || status.user || (T.config && T.config.accountPromptSeen === true) || isOpen()) return false;
    openLogin();
    return true;
  }

  // ---- account actions on the Profile page ----

  function confirmDelete() {
    T.page('modal').confirmDanger({
      title: 'Delete your Tovik account?',
      body: esc(T.pc('Everything synced to your account is deleted, for good. This PC keeps its words, styles, settings and History.')),
      label: 'Delete account',
      action: () => {
        invoke('account_delete').catch((err) => {
          T.page('modal').modal({ icon: 'lock', title: "Couldn't delete it", body: esc(failureText(err)) });
        });
      },
    });
  }

  const profile = $('profile');
  if (profile) {
    profile.addEventListener('click', (e) => {
      const target = e.target.closest('[data-account]');
      if (!target || target.disabled) return;
      const what = target.dataset.account;
      if (what === 'login') openLogin();
      else if (what === 'logout') invoke('account_sign_out').catch(() => {});
      else if (what === 'delete') confirmDelete();
    });
  }

  T.register('account', {
    get user() { return status.user; },
    get configured() { return status.configured; },
    get open() { return isOpen(); },
    openLogin,
    panel,
    deleteRow,
    offerOnce,
  });

  listen('account-changed', (e) => show(e.payload));
  listen('config-synced', () => T.refreshQuietly());
  invoke('account_status').then(show).catch(() => {});
})();
