// Page-test support: starts tovik-ui-host on a fresh data folder and Debian's Chromium through
// playwright-core, and talks to the host from node.
//
// TOVIK_UI_HOST names the host binary (default: build/tovik-ui-host beside the sources). playwright-core
// is found through NODE_PATH, else in the deps folder that setup.sh fills.
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch {
    return require(path.join(os.homedir(), '.cache/tovik-deps/playwright-core-1.65.1/node_modules/playwright-core'));
  }
}
const { chromium } = loadPlaywright();

const hostBinary = process.env.TOVIK_UI_HOST || path.join(here, '../../build/tovik-ui-host');

// One HTTP request to 127.0.0.1:port with exactly these headers (node adds no browser marks).
// Resolves {status, headers, body}.
export function request(port, method, urlPath, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { data += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Starts the host on a new data folder. Resolves with
//   {port, origin, url, token, dataDir, invoke(name, args, {window}), emit(window, event, payload),
//    launcherCalls(), writeStore(name, text), configPath, stop()}
// invoke resolves with the command's result or rejects with its rejection value, as a page sees it.
// `env` adds to (or, with undefined values, takes from) the host's environment.
export async function startHost({ testHooks = true, env = {} } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-ui-data-'));
  const args = ['--data', dataDir];
  if (testHooks) args.push('--test-hooks');
  const hostEnv = { ...process.env };
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete hostEnv[name];
    else hostEnv[name] = value;
  }
  const proc = spawn(hostBinary, args, { stdio: ['ignore', 'pipe', 'pipe'], env: hostEnv });
  let stderr = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => proc.once('exit', resolve));

  const port = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^listening on http:\/\/127\.0\.0\.1:(\d+)\/$/m);
      if (m) resolve(Number(m[1]));
    });
    proc.once('error', reject);
    exited.then((code) => reject(new Error(`tovik-ui-host ended (${code}) before listening: ${stderr}`)));
  });
  const origin = `http://127.0.0.1:${port}`;

  // The token is handed out inside the bridge script; a local tool (no Origin, Referer or
  // Sec-Fetch-Site) may read it like a page of the host's own origin.
  const bridge = await request(port, 'GET', '/__tovik/bridge.js', { headers: { Host: `127.0.0.1:${port}` } });
  const token = bridge.body.match(/const token = '([0-9a-f]{64})'/)?.[1];
  if (!token) throw new Error(`no token in the bridge script (${bridge.status})`);

  const post = (urlPath, value, window = 'main') => request(port, 'POST', urlPath, {
    headers: { 'Content-Type': 'application/json', 'X-Tovik-Token': token, 'X-Tovik-Window': window },
    body: JSON.stringify(value),
  });

  return {
    port, origin, url: `${origin}/`, token, dataDir,
    configPath: path.join(dataDir, 'config.json'),
    async invoke(name, args = {}, { window = 'main' } = {}) {
      const res = await post('/__tovik/invoke', { name, args }, window);
      if (res.status !== 200) throw new Error(`invoke ${name}: HTTP ${res.status} ${res.body}`);
      const reply = JSON.parse(res.body);
      if (reply.ok) return reply.value;
      throw reply.value;
    },
    // The fake launcher's calls so far ("open_folder <path>", "show_file <path>", ...).
    async launcherCalls() {
      const res = await request(port, 'GET', '/__tovik/test/launcher', {
        headers: { Host: `127.0.0.1:${port}`, 'X-Tovik-Token': token },
      });
      if (res.status !== 200) throw new Error(`launcher: HTTP ${res.status} ${res.body}`);
      return JSON.parse(res.body);
    },
    async emit(window, event, payload) {
      const res = await post('/__tovik/test/emit', { window, event, payload });
      if (res.status !== 204) throw new Error(`emit: HTTP ${res.status} ${res.body}`);
    },
    // Replaces a store file of the data folder as another Tovik process would: under its lock file,
    // through a new file renamed over it, so that the host never reads it half written nor saves over it
    // from what it read before.
    writeStore(name, text) {
      const file = path.join(dataDir, name);
      execFileSync('flock', [`${file}.lock`, 'sh', '-c', 'cat > "$1.tmp" && mv "$1.tmp" "$1"', 'sh', file], { input: text });
    },
    // The addresses the program handed to the (fake) browser so far.
    async opened() {
      const calls = await this.launcherCalls();
      return calls.filter((c) => c.startsWith('open_url ')).map((c) => c.slice('open_url '.length));
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium, headless, on a fresh profile. Resolves {context, close()}.
export async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-ui-profile-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A host and a browser together. Resolves
//   {page, host, invokeFromNode, openPage(path, window), close()}
// where page shows /index.html of the main window, and every page opened records its console errors,
// page errors and dialogs in page.problems.
export async function startTovik({ testHooks = true, env = {} } = {}) {
  const host = await startHost({ testHooks, env });
  let browser;
  try {
    browser = await launchBrowser();
  } catch (err) {
    await host.stop();
    throw err;
  }
  const openPage = async (pagePath = '/index.html', window) => {
    const page = await browser.context.newPage();
    page.problems = [];
    page.on('console', (m) => {
      // The browser asks every origin for a favicon; the asset table has none.
      const where = m.location().url;
      if (m.type() === 'error' && !where.endsWith('/favicon.ico')) page.problems.push(`console: ${m.text()} (${where})`);
    });
    page.on('pageerror', (e) => page.problems.push(`pageerror: ${e.message}`));
    page.on('dialog', (d) => { page.problems.push(`dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
    const query = window ? `?window=${encodeURIComponent(window)}` : '';
    page.response = await page.goto(`${host.origin}${pagePath}${query}`);
    return page;
  };
  const page = await openPage('/index.html');
  const config = async () => (await host.invoke('status')).config;
  return {
    page, host, openPage,
    invokeFromNode: host.invoke,
    config,
    // The stored value of a setting once it equals `want` (or its value after about 5 s): a page shows
    // a change before its save has answered.
    async storedSetting(key, want) {
      let value;
      for (let i = 0; i < 100; i++) {
        value = (await config())[key];
        if (JSON.stringify(value) === JSON.stringify(want)) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return value;
    },
    async close() {
      await browser.close();
      await host.stop();
    },
  };
}

// The folder of this run's screenshots, made at the first use.
let shotsDir = null;
export function screenshotFolder() {
  if (!shotsDir) shotsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-ui-shots-'));
  return shotsDir;
}

// Screenshots of a page at the two window sizes, for looking at by eye.
export async function shoot(page, name) {
  for (const [w, h] of [[1040, 700], [820, 560]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(350);
    await page.screenshot({ path: path.join(screenshotFolder(), `${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1040, height: 700 });
}

// The page scripts index.html names that are not built yet: the only files allowed to answer 404.
export const UNBUILT_SCRIPTS = [];

// A page's problems less the 404s of the scripts in UNBUILT_SCRIPTS, each named.
export function pageProblems(page) {
  return page.problems.filter((p) => !(/status of 404/.test(p) && UNBUILT_SCRIPTS.some((s) => p.endsWith(`/${s})`))));
}

const fakeAccountBinary = process.env.TOVIK_FAKE_ACCOUNT_SERVER || path.join(here, '../../build/tovik-fake-account-server');
const fakeGoogleBinary = process.env.TOVIK_FAKE_GOOGLE_SERVER || path.join(here, '../../build/tovik-fake-google-server');

// Starts a loopback stand-in process that prints "listening on URL/". Resolves {url, stop()}.
async function startFakeServer(binary) {
  const proc = spawn(binary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)\/$/m);
      if (m) resolve(m[1]);
    });
    proc.once('error', reject);
    exited.then((code) => reject(new Error(`${path.basename(binary)} ended (${code}) before listening`)));
  });
  return {
    url,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
}

// Starts the loopback account server (every mailed code is 123456). Resolves {url, env, stop()}, where
// env points a host at it.
export async function startFakeAccountServer() {
  const server = await startFakeServer(fakeAccountBinary);
  return { ...server, env: { TOVIK_SUPABASE_URL: server.url, TOVIK_SUPABASE_ANON_KEY: 'anon.test-key.signature' } };
}

// Starts the loopback Google (its consent page sends the browser back with a code). Resolves
// {url, env, requests(), stop()}, where env points a host at it with a configured client and requests()
// lists what the server was sent ({method, target, body}).
export async function startFakeGoogleServer() {
  const server = await startFakeServer(fakeGoogleBinary);
  const port = Number(new URL(server.url).port);
  return {
    ...server,
    env: {
      TOVIK_UI_HOST_GOOGLE: server.url,
      TOVIK_GOOGLE_DESKTOP_CLIENT_ID: '123456789012-test0client0id.apps.example',
      TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET: 'GOCSPX-test-secret',
    },
    async requests() {
      return JSON.parse((await request(port, 'GET', '/__fake/requests')).body);
    },
  };
}

// Calls __TOVIK__.invoke in the page; resolves {ok: true, value} or {ok: false, error}.
export function pageInvoke(page, name, args = {}) {
  return page.evaluate(([n, a]) => window.__TOVIK__.invoke(n, a).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [name, args]);
}
