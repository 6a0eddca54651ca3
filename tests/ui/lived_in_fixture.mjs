// A data folder as three weeks of use leave it: hundreds of zibs over 21 days in ten Linux apps, open and
// done to-dos, two moments with drafts, dictionary words, fixes and house rules. Deterministic: the
// same seed gives the same folder; times are relative to the moment it is made.
const DAY = 86400000;

// Ten apps as the Linux foreground names them, with the style each gets.
export const APPS = [
  ['Slack', 'slack', 'Chat'], ['Thunderbird', 'thunderbird', 'Email'], ['VS Code', 'code', 'Code'],
  ['GNOME Terminal', 'gnome-terminal-server', 'Code'], ['LibreOffice Writer', 'soffice.bin', 'Document'],
  ['Firefox', 'firefox-esr', 'General'], ['Obsidian', 'obsidian', 'Document'], ['Discord', 'discord', 'Chat'],
  ['Telegram', 'telegram-desktop', 'Chat'], ['Claude', 'claude', 'AI prompt'],
];

const SAID = [
  'um so I think we should ship the new onboarding on Thursday, you know, after the review',
  'hey Ines can you send me the deck before the call tomorrow question mark',
  'like the build is green again, scratch that, the build is mostly green',
  'write a function that takes a list of zib records and groups them by day new line return a map',
  'I\'ll send the quarterly numbers to Marco by Friday',
  'dear team new paragraph the offsite moves to the fourteenth, rooms are booked, actually bring a laptop',
  'git rebase dash i head tilde three',
  'thanks so much for the quick turnaround on the invoices, uh, really appreciated',
  'bullet point call the landlord bullet point renew the parking permit bullet point book flights to Lisbon',
  'explain the difference between a mutex and a semaphore like I\'m new to threads',
];
const LANDED = [
  'I think we should ship the new onboarding on Thursday, after the review.',
  'Hey Ines, can you send me the deck before the call tomorrow?',
  'The build is mostly green.',
  'Write a function that takes a list of zib records and groups them by day.\nReturn a map.',
  'I\'ll send the quarterly numbers to Marco by Friday.',
  'Dear team,\n\nThe offsite moves to the 14th; rooms are booked. Bring a laptop.',
  'git rebase -i HEAD~3',
  'Thanks so much for the quick turnaround on the invoices. Really appreciated.',
  '- Call the landlord\n- Renew the parking permit\n- Book flights to Lisbon',
  'Explain the difference between a mutex and a semaphore as if I were new to threads.',
];
const MICS = ['Blue Yeti X Professional USB Condenser Microphone Analog Stereo', 'Built-in Audio Analog Stereo', ''];

// A small deterministic generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `count` zibs over the last `days` days (today included, none in the future), oldest first.
export function zibs(count = 348, days = 21, seed = 7) {
  const rand = rng(seed);
  const now = Date.now();
  const start = new Date(now);
  start.setHours(0, 0, 0, 0);
  const out = [];
  for (let i = 0; i < count; i++) {
    const dayBack = Math.floor((i / count) * days);
    const d = new Date(start.getTime() - (days - 1 - dayBack) * DAY);
    d.setHours(8 + Math.floor(rand() * 10), Math.floor(rand() * 60), Math.floor(rand() * 60), 0);
    const when = Math.min(d.getTime(), now - (count - i) * 1000);
    const [app, bundleID, style] = APPS[Math.floor(rand() * APPS.length)];
    const k = Math.floor(rand() * SAID.length);
    out.push({
      id: `lived-${String(i).padStart(5, '0')}`, date: new Date(when).toISOString().replace(/\.\d+Z$/, 'Z'), app, bundleID,
      style, raw: SAID[k], text: LANDED[k], mic: '', tidiedBy: i % 4 ? 'Velmo Seed' : 'Basic cleanup',
      seconds: 3 + Math.round(rand() * 120) / 10,
    });
  }
  out.sort((a, b) => Date.parse(a.date) - Date.parse(b.date));
  // Mics by place from the newest, which has the long name, whatever the hour: today's times depend on
  // it (none in the future), and with them the order.
  out.forEach((z, place) => { z.mic = MICS[(out.length - 1 - place) % MICS.length]; });
  return out;
}

function todo(id, fields = {}) {
  return {
    id, zibId: `lived-${id}`, kind: 'promise', title: `Task ${id}`, said: `I'll do ${id}.`, app: 'Slack',
    bundleID: 'slack', person: null, due: null, timed: false, created: new Date(Date.now() - 2 * DAY).toISOString(),
    done: null, dismissed: false, googleTask: null, calendarLink: null, reminded: false, ...fields,
  };
}

export function todos() {
  const at = (days, hours) => { const d = new Date(); d.setHours(hours, 0, 0, 0); return new Date(d.getTime() + days * DAY).toISOString(); };
  return [
    todo('numbers', { title: 'Send the quarterly numbers to Marco', said: 'I\'ll send the quarterly numbers to Marco by Friday', person: 'Marco', due: at(2, 17) }),
    todo('deck', { kind: 'reply', title: 'Ines owes you the deck', said: 'can you send me the deck before the call tomorrow', person: 'Ines', app: 'Thunderbird', bundleID: 'thunderbird', due: at(1, 9), timed: true }),
    todo('landlord', { title: 'Call the landlord', said: 'bullet point call the landlord', due: at(0, 18) }),
    todo('permit', { title: 'Renew the parking permit', said: 'renew the parking permit', due: at(-1, 12) }),
    todo('flights', { title: 'Book flights to Lisbon', said: 'book flights to Lisbon' }),
    todo('review', { title: 'Review the onboarding copy', said: 'I\'ll look at the onboarding copy tonight' }),
    todo('invoices', { title: 'Pay the invoices', done: new Date(Date.now() - 3600000).toISOString() }),
  ];
}

export function moments() {
  const found = new Date(Date.now() - 3600000).toISOString();
  const base = { facts: 'Shipped it.', why: 'You shipped the new onboarding after three weeks of work.', sources: [], angle: 'story', found, posted: null, dismissed: false };
  return [
    { ...base, id: 'm-onboarding', title: 'Shipped the new onboarding', kind: 'shipped',
      drafts: { linkedin: 'Three weeks ago our sign-up lost half its people at step two.\n\nToday the new onboarding shipped.', x: 'Shipped the new onboarding today. Three weeks, one step fewer, twice the sign-ups.' } },
    { ...base, id: 'm-invoices', title: 'Thanked finance for the invoices', kind: 'thanks', why: 'A quick thank-you worth saying out loud.',
      drafts: { linkedin: 'Shout-out to our finance team.', x: 'Shout-out to our finance team.' } },
  ];
}

// Dictionary words, fixes and house rules (one stored the way older versions stored them, with ".exe").
export function settings() {
  const words = ['Kubernetes', 'Marco', 'Ines', 'Lisbon', 'Tovik', 'Velmo', 'PostgreSQL', 'Grafana', 'Terraform', 'Figma',
    'OKR', 'Jira', 'Obsidian', 'Zig', 'Rustacean', 'Quarnel', 'onboarding', 'offsite', 'WebKitGTK', 'PipeWire',
    'Anja', 'Sven', 'Nadia', 'Oskar', 'Priya', 'Ravi', 'Yuki', 'Zoe', 'Ezra', 'Mateo'];
  return {
    onboarded: true, tourSeen: true, seenFeatures: ['insights', 'dictionary', 'profile', 'getting-started'],
    hotkey: 'rightAlt', lockKey: 'control', userName: 'Ada Lovelace', role: 'Engineer', industry: 'Software',
    betaFeatures: true, betaOff: [], findTodos: true, findMoments: true, useLLM: true,
    vocabulary: words,
    corrections: { 'cube or nets': 'Kubernetes', 'post gress': 'PostgreSQL', 'tow vick': 'Tovik', 'in ess': 'Ines', 'graph ana': 'Grafana' },
    appOverrides: { 'slack.exe': 'Always lowercase.', thunderbird: 'Sign off with just my first name.' },
    usedHandsFree: true,
    links: { LinkedIn: 'https://www.linkedin.com/in/ada', Portfolio: 'https://ada.example', 'Book a call': 'https://cal.example/ada' },
  };
}

// Fills a started host (ui_support's startHost) with the lived-in data. `count` zibs.
export async function fill(host, { count = 348 } = {}) {
  await host.invoke('update_config', { patch: settings() });
  await host.invoke('history_clear');
  await host.invoke('history_restore', { zibs: zibs(count) });
  host.writeStore('todos.json', JSON.stringify({ items: todos(), backfilled: true }, null, 2));
  host.writeStore('moments.json', JSON.stringify({ items: moments(), lastScan: new Date().toISOString() }, null, 2));
}

// The two window sizes every lived-in check runs at: the default and the smallest the window allows.
export const SIZES = [[1040, 700], [820, 560]];

// A new main-window page at a size, once its first status is drawn, on a page (and tab) of the window.
export async function openAt(tovik, [width, height], go, tab) {
  const page = await tovik.openPage('/index.html');
  await page.setViewportSize({ width, height });
  await page.waitForFunction(() => window.T && window.T.status !== null);
  if (go) await showPage(page, go, tab);
  return page;
}

// Opens a page of the window and waits until its body is drawn.
export async function showPage(page, go, tab) {
  await page.evaluate(([p, t]) => T.go(p, t), [go, tab]);
  const drawn = { home: '#home-cards > *', insights: '#insights-body > div', dictionary: '#dictionary-body > *',
    profile: '#profile-body > *', settings: '#settings-body > *', help: '#help-grid > *', styles: '#styles-grid > *' }[go];
  if (drawn) await page.waitForSelector(drawn);
  if (go === 'insights' && tab === 'zibs') await page.waitForSelector('.hlist');
  // The page's rise-in lasts a few hundred milliseconds; boxes are measured once it is over.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => (a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity ? a.finished.catch(() => {}) : null))));
}

// The box of the first element a selector finds, in CSS pixels of the viewport.
export async function box(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
  });
}

// True when the element's box lies inside the viewport (and inside every scrolling box around it).
export async function inView(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight + 0.5 || r.right > window.innerWidth + 0.5) return false;
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (!/(auto|scroll|hidden)/.test(s.overflowY + s.overflowX)) continue;
      const q = p.getBoundingClientRect();
      if (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5 || r.left < q.left - 0.5 || r.right > q.right + 0.5) return false;
    }
    return true;
  });
}

// Computed style values of the first element a selector finds.
export async function styleOf(page, selector, names, pseudo = null) {
  return page.locator(selector).first().evaluate((el, [n, ps]) => {
    const s = getComputedStyle(el, ps);
    return Object.fromEntries(n.map((k) => [k, s.getPropertyValue(k)]));
  }, [names, pseudo]);
}

// A colour written as #rrggbb, as computed styles give it.
export const rgb = (hex) => {
  const n = parseInt(hex.replace('#', ''), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

// The value of the stylesheet token `name` (a custom property of the document).
export const token = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
