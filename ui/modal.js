// The in-window modal card (modal, confirmDanger) and the What's new card (whatsNew), registered as
// "modal". At most one card shows; a new one replaces it.
(() => {
  const { esc, invoke, keepTabInside } = T;
  const ICONS = {
    sparkles: '<path d="M12 3.5l1.9 5.1 5.1 1.9-5.1 1.9L12 17.5l-1.9-5.1L5 10.5l5.1-1.9z"/><path d="M18.5 15.5l.8 2 2 .8-2 .8-.8 2-.8-2-2-.8 2-.8z"/>',
    lock: '<rect x="5" y="10.5" width="14" height="10" rx="2.5"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/><path d="M12 14.5v2.5"/>',
    trash: '<path d="M4.5 7h15"/><path d="M9.5 7V4.5h5V7"/><path d="M6.5 7l1 13h9l1-13"/><path d="M10.5 11v5.5M13.5 11v5.5"/>',
  };

  const root = T.layer('modal-root');

  let onClose = null;
  let shown = false;
  let leaveTimer = null;
  let opener = null;  // the element that had the focus when the card opened

  function hide(cancelled) {
    if (!shown) return;
    shown = false;
    root.classList.add('out');
    const close = onClose;
    onClose = null;
    // Focus goes back where it was, unless the card's own action moved it or the opener is gone.
    const back = opener;
    opener = null;
    if (back && back.isConnected && back.getClientRects().length && root.contains(document.activeElement)) back.focus();
    clearTimeout(leaveTimer);
    leaveTimer = setTimeout(() => {
      root.hidden = true;
      root.replaceChildren();
      root.classList.remove('out');
    }, 160);
    if (cancelled && close) close();
  }

  function modal(options = {}) {
    clearTimeout(leaveTimer);
    if (!shown) opener = root.contains(document.activeElement) ? null : document.activeElement;
    onClose = typeof options.close === 'function' ? options.close : null;
    const icon = ICONS[options.icon] || ICONS.sparkles;
    const buttons = Array.isArray(options.buttons) && options.buttons.length
      ? options.buttons.slice(0, 2)
      : [{ label: 'Got it', kind: 'primary' }];
    let detail = '';
    if (Array.isArray(options.detail) && options.detail.length) {
      detail = '<div class="modal-detail">' + options.detail.map(([tag, text]) => {
        const cls = tag === 'sent' ? 'sent' : tag === 'never' ? 'never' : 'ok';
        return `<div class="modal-row"><span class="priv-tag ${cls}">${esc(tag)}</span><span>${esc(text)}</span></div>`;
      }).join('') + '</div>';
    }
    // Drawn in reverse: the first button of the list stands right-most and takes the focus.
    const order = buttons.map((b, i) => [b, i]).reverse();
    root.innerHTML =
      '<div class="modal-scrim"></div>' +
      '<div class="modal-card" role="dialog" aria-modal="true" aria-labelledby="modal-title">' +
      `<div class="modal-icon"><svg viewBox="0 0 24 24" aria-hidden="true">${icon}</svg></div>` +
      `<h2 id="modal-title">${esc(options.title)}</h2>` +
      `<div class="modal-body">${options.body || ''}</div>` +
      detail +
      '<div class="modal-buttons">' +
      order.map(([b, i]) => {
        const kind = b.kind === 'primary' || b.kind === 'danger' ? b.kind : 'secondary';
        return `<button class="btn ${kind}" type="button" data-i="${i}">${esc(b.label)}</button>`;
      }).join('') +
      '</div></div>';
    root.querySelector('.modal-scrim').addEventListener('click', () => hide(true));
    for (const el of root.querySelectorAll('.modal-buttons button')) {
      el.addEventListener('click', () => {
        const b = buttons[Number(el.dataset.i)];
        hide(false);
        if (b && typeof b.action === 'function') b.action();
      });
    }
    root.classList.remove('out');
    root.hidden = false;
    shown = true;
    // A card with a destructive button focuses the first safe one, so that Return never destroys.
    const safe = buttons.findIndex((b) => b.kind !== 'danger');
    const first = buttons.some((b) => b.kind === 'danger') && safe >= 0 ? safe : 0;
    root.querySelector(`.modal-buttons button[data-i="${first}"]`).focus();
  }

  // The card that asks before what can't be undone: the danger button `label` runs `action`; Cancel,
  // which takes the focus, closes it.
  function confirmDanger({ title, body, label, action }) {
    modal({ icon: 'trash', title, body, buttons: [{ label, kind: 'danger', action }, { label: 'Cancel', kind: 'secondary' }] });
  }

  document.addEventListener('keydown', (e) => {
    if (shown && e.key === 'Escape') {
      e.preventDefault();
      hide(true);
    } else if (shown) {
      keepTabInside(root.querySelector('.modal-card'), e);
    }
  });

  // The items of the section "## <version>" of a changelog text.
  function changelogItems(text, version) {
    const items = [];
    let inside = false;
    for (const raw of String(text).split('\n')) {
      const line = raw.replace(/\r$/, '');
      if (line.startsWith('## ')) {
        if (inside) break;
        const heading = line.slice(3);
        inside = heading === version || heading.startsWith(version + ' ');
        continue;
      }
      if (!inside) continue;
      if (line.startsWith('- ')) items.push(line.slice(2));
      else if (line.startsWith('  ') && items.length) items[items.length - 1] += ' ' + line.trim();
    }
    return items.map((s) => s.trim());
  }

  function bold(html) {
    return html.replace(/\*\*(.+?)\*\*/g, '<b>$1</b>');
  }

  async function whatsNew(version, notes) {
    version = String(version === undefined || version === null ? '' : version);
    let items = [];
    if (notes) {
      items = changelogItems(`## ${version}\n${notes}`, version);
    } else {
      try {
        items = changelogItems(await invoke('changelog'), version);
      } catch {
        items = [];
      }
    }
    if (!items.length) items = ['Small fixes.'];
    modal({
      title: `What's new in ${version}`,
      body: '<ul class="whats-new">' + items.map((i) => `<li>${bold(esc(i))}</li>`).join('') + '</ul>',
    });
  }

  T.register('modal', { modal, confirmDanger, whatsNew, changelogItems });
})();
