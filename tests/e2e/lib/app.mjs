// Starts the real application under WebKitWebDriver (one session per test
// file), with its own temporary home, temporary and data folders, and talks to
// it through the page's own bridge (window.__LUMORA__).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
const wrapper = path.join(here, '..', 'app-wrapper.sh');
const hidePaths = path.join(here, '..', 'hide-paths.sh');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through tests/e2e/run.sh`);
  return value;
}

export const binary = () => required('LUMORA_BINARY');
export const artifactsDir = () => required('LUMORA_E2E_ARTIFACTS');

// Plain `git` in a project folder, untouched by the machine's configuration.
export const gitIn =
  (folder) =>
  (...args) =>
    execFileSync('git', ['-C', folder, ...args], {
      encoding: 'utf8',
      env: { PATH: process.env.PATH, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', LC_ALL: 'C' },
    });

// `promise` (one driver command), its failure explained as a wait's is.
export function explained(promise, { driver, app } = {}) {
  return Promise.resolve(promise).catch(async (error) => {
    throw await explainFailure(error, { driver, app });
  });
}

// Polls `probe` until it answers something truthy. On failure (time out, or
// the probe throws) the error says what the application showed at that moment
// (see explainFailure); `driver` or `app` names the application when several run,
// `explain: false` keeps a wait that may rightly fail quiet. A probe that
// does not answer at all (a WebDriver command left hanging) fails the wait a
// minute after its deadline rather than holding the test until the file's
// limit.
export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 100, driver, app, explain = true } = {}) {
  const deadline = Date.now() + timeoutMs;
  try {
    for (;;) {
      const last = await answerWithin(probe(), deadline - Date.now() + PROBE_GRACE_MS, `a probe while waiting for ${what}`);
      if (last) return last;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  } catch (error) {
    throw explain ? await explainFailure(error, { driver, app }) : error;
  }
}

const PROBE_GRACE_MS = 60000;

// `promise`, or a rejection naming `what` when it has not settled in `ms`.
function answerWithin(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} got no answer in ${Math.round(ms / 1000)} s`)), Math.max(ms, 0));
  });
  return Promise.race([Promise.resolve(promise), limit]).finally(() => clearTimeout(timer));
}

// WebKit answers a screenshot at the page's next paint. Painted without
// compositing (as on a computer without a GPU) a page with nothing new to show
// does not paint again, and the screenshot would wait for ever; so the page is
// asked for a paint (an invisible element shown for two frames), again every
// half second, until the screenshot comes.
const ASK_FOR_PAINT = `
  const d = document.createElement('div');
  d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
  document.documentElement.appendChild(d);
  requestAnimationFrame(() => requestAnimationFrame(() => d.remove()));`;

export async function takeScreenshot(driver, limitMs = 30000) {
  const taken = driver.takeScreenshot();
  taken.catch(() => undefined); // a failure after the deadline is nobody's
  const deadline = Date.now() + limitMs;
  for (;;) {
    // A page that does not answer at all leaves the deadline to end this.
    await answerWithin(driver.executeScript(ASK_FOR_PAINT), Math.max(deadline - Date.now(), 0), 'the page').catch(() => undefined);
    const shot = await Promise.race([taken, new Promise((resolve) => setTimeout(() => resolve(null), 500))]);
    if (shot !== null) return shot;
    if (Date.now() > deadline) throw new Error(`the screenshot got no answer in ${Math.round(limitMs / 1000)} s`);
  }
}

const callScript = `
  const [kind, name, args, done] = arguments;
  const bridge = window.__LUMORA__;
  if (!bridge) { done({ ok: false, error: 'window.__LUMORA__ is missing' }); return; }
  const call = kind === 'invoke' ? bridge.invoke(name, args) : bridge.shell(name, args);
  call.then((value) => done({ ok: true, value: value === undefined ? null : value }),
            (error) => done({ ok: false, error }));
`;

// Settles with {ok, value} or {ok, error}: the host's reply, unchanged.
export function call(driver, kind, name, args = {}) {
  return driver.executeAsyncScript(callScript, kind, name, args);
}

// `again`: a previous run whose home and data folders this run reuses (a
// restart of the application). `prepare(folders)`: fills the run's folders
// (home, tmp, data, ...) before the application starts. `env`: more
// environment variables for the application. `agent`: the run's home has the
// agent installed (our fake, as ~/.local/bin/codex), as a configured machine
// has; without it the environment wizard opens by itself at start.
// `keepOnboarding`: leave the agent onboarding dialog up when it shows.
// `hide`: paths of this machine the application must not see (a program it
// would find, a folder it would look in), hidden in a mount namespace of its
// own by hide-paths.sh.
export async function startApp(name, { again, prepare, env = {}, agent = true, keepOnboarding = false, hide = [] } = {}) {
  const runs = process.env.LUMORA_E2E_RUNS ?? fs.mkdtempSync('/tmp/lumora-e2e-');
  const dir = fs.mkdtempSync(path.join(runs, `${name}-`));
  const folders = {};
  for (const sub of ['home', 'tmp', 'data', 'out', 'outside']) {
    folders[sub] = again && sub !== 'out' ? again[sub] : path.join(dir, sub);
    fs.mkdirSync(folders[sub], { recursive: true });
  }
  if (agent && !again) installFakeAgent(folders.home);
  if (prepare) await prepare(folders);
  // Fails here, with unshare's own words, where this machine allows no namespaces.
  if (hide.length) execFileSync('/bin/bash', [hidePaths, '--', 'true'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const args = [
    folders.out,
    ...(hide.length ? ['/bin/bash', hidePaths, ...hide, '--'] : []),
    '/usr/bin/env',
    `HOME=${folders.home}`,
    `TMPDIR=${folders.tmp}`,
    `XDG_DATA_HOME=${path.join(folders.home, '.local', 'share')}`,
    `XDG_CONFIG_HOME=${path.join(folders.home, '.config')}`,
    ...Object.entries(env).map(([key, value]) => `${key}=${value}`),
    binary(),
    '--automation',
    '--data-dir',
    folders.data,
  ];
  const capabilities = {
    browserName: 'lumora', // selenium insists on one; the driver ignores it
    'webkitgtk:browserOptions': { binary: wrapper, args },
  };
  const driver = await new Builder()
    .usingServer(required('LUMORA_WEBDRIVER_URL'))
    .withCapabilities(capabilities)
    .build();
  await driver.manage().setTimeouts({ script: 30000 });
  const app = {
    dir,
    ...folders,
    driver,
    invoke: (command, args) => call(driver, 'invoke', command, args),
    shell: (op, args) => call(driver, 'shell', op, args),
    stderr: () => readIfExists(path.join(folders.out, 'stderr.log')),
  };
  running.add(app);
  try {
    await waitFor('the page bridge', () => driver.executeScript('return Boolean(window.__LUMORA__)'));
    if (!keepOnboarding) await skipOnboarding(driver);
  } catch (error) {
    // The driver takes one session at a time: a start that fails here must
    // not keep it from the test files after this one.
    await stopApp(app).catch(() => undefined);
    throw error;
  }
  return app;
}

// The fake agent beside the application binary, linked where a user's npm
// would have put the agent.
export function installFakeAgent(home) {
  const bin = path.join(home, '.local', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.join(path.dirname(binary()), 'fake-agent'), path.join(bin, 'codex'));
}

// The fake agent's answer of a signed-in user, as an entry of its script's `on`.
export const SIGNED_IN = {
  method: 'account/read',
  actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }],
};

// Writes a script of the fake agent into `home` (its log beside it) and
// returns its path, for FAKE_AGENT_SCRIPT.
export function writeAgentScript(home, script) {
  const file = path.join(home, 'agent-script.json');
  fs.writeFileSync(file, JSON.stringify({ log: path.join(home, 'agent.log'), ...script }));
  return file;
}

// Without an agent on the machine the page opens its onboarding dialog once
// the agent's status is known: tests about other things skip it first.
export async function skipOnboarding(driver) {
  await waitFor('the agent status', async () => {
    const state = await driver.executeScript(`
      const skip = document.querySelector('[data-testid="onboarding-skip"]');
      if (skip) { skip.click(); return 'skipped'; }
      const status = document.documentElement.dataset.agentStatus;
      if (!status || status === 'checking') return '';
      // Skipped at an earlier start of the same home: the dialog stays away.
      if (window.__lumoraStores?.settings.getState().welcomeDismissed) return 'ready';
      return status !== 'error' && status !== 'not-authenticated' ? 'ready' : '';
    `);
    return state === 'skipped' || state === 'ready';
  });
}

function readIfExists(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The application's exit status once it has ended (the wrapper writes it).
export async function exitStatus(app, timeoutMs = 45000) {
  const file = path.join(app.out, 'status');
  await waitFor('the application to exit', () => fs.existsSync(file), { timeoutMs, app });
  return Number(fs.readFileSync(file, 'utf8').trim());
}

// Ends the session (WebDriver closes the windows, the application quits).
// An application still running `exitTimeoutMs` later is ended by its pid (so
// it does not run on beside the files after this one), and the error says so.
export async function stopApp(app, { exitTimeoutMs } = {}) {
  running.delete(app);
  let quit = 'ended';
  try {
    await answerWithin(app.driver.quit(), QUIT_LIMIT_MS, 'ending the WebDriver session');
  } catch (error) {
    // The session may already be gone with its last window.
    quit = `not ended (${firstLine(error)})`;
  }
  try {
    return await exitStatus(app, exitTimeoutMs);
  } catch (error) {
    const [head, ...account] = error.message.split('\n');
    error.message = [`${head}; the WebDriver session: ${quit}${endProcess(app)}`, ...account].join('\n');
    throw error;
  }
}

const QUIT_LIMIT_MS = 60000;

// stopApp, and the application must have exited with status 0; otherwise the
// failure says how it ended and what it wrote last.
export async function stopCleanly(app) {
  const status = await stopApp(app);
  if (status !== 0) {
    const failure = new assert.AssertionError({ actual: status, expected: 0, operator: 'strictEqual', message: `the application exited with status ${status}` });
    throw await explainFailure(failure, { app });
  }
}

// The application's process id, once its wrapper has written it.
function appPid(app) {
  const pid = Number(readIfExists(path.join(app.out, 'pid')).trim());
  return Number.isInteger(pid) && pid > 0 ? pid : null;
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function endProcess(app) {
  const pid = appPid(app);
  if (!pid || !isAlive(pid)) return '';
  process.kill(pid, 'SIGKILL');
  return `; killed the application (pid ${pid})`;
}

// The first line of an error's message, or its name where the driver gave no message.
const firstLine = (error) => (String(error?.message ?? error).split('\n')[0] || error?.name || 'no message').slice(0, 200);

// The applications started and not yet stopped, the latest last.
const running = new Set();
const EXPLAINED = Symbol('explained');
let failures = 0;

// What the page shows, in a few words: the outermost test ids, the open
// dialogs, the toasts, the focused element, and the body's pointer-events
// when a modal layer left them off.
const PAGE_ACCOUNT = `
  const cut = (text, n) => { const s = String(text ?? '').replace(/\\s+/g, ' ').trim(); return s.length > n ? s.slice(0, n - 1) + '…' : s; };
  // A tag with its test id, or else its first classes; its state and label.
  const name = (e) => {
    if (!e || !e.tagName) return 'none';
    const id = e.getAttribute('data-testid');
    const classes = id ? '' : [...e.classList].slice(0, 4).map((c) => '.' + c).join('');
    const state = e.getAttribute('data-state');
    const label = e.getAttribute('aria-label') || (e.children.length === 0 ? e.textContent : '');
    return e.tagName.toLowerCase() + (id ? '[' + id + ']' : classes) + (state ? ' (' + state + ')' : '') + (label ? ' "' + cut(label, 30) + '"' : '');
  };
  const outer = [...document.querySelectorAll('[data-testid]')].filter((e) => !e.parentElement?.closest('[data-testid]'));
  const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map((d) => {
    const title = d.querySelector('h1, h2, h3');
    return (d.getAttribute('data-testid') || d.getAttribute('role')) + (d.dataset.state ? ' (' + d.dataset.state + ')' : '') + (title ? ' "' + cut(title.textContent, 40) + '"' : '');
  });
  const point = arguments[0];
  return {
    outer: [...new Set(outer.map((e) => e.getAttribute('data-testid')))].slice(0, 10),
    dialogs,
    toasts: [...document.querySelectorAll('[data-sonner-toast]')].map((t) => cut(t.textContent, 80)),
    focus: name(document.activeElement),
    pointerEvents: document.body.style.pointerEvents || '',
    at: point ? (() => {
      const r = point.getBoundingClientRect();
      return name(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)) + ' at ' + Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2);
    })() : null,
  };`;

// Adds to `error` a short account of the application at the moment of the
// failure (what its page shows, whether it still runs, the last lines of its
// standard error) and keeps a screenshot: CI shows little more than the
// message. `element`: the element a click was meant for (what lies at its
// centre is named). Every question to the page has a time limit: a page that
// no longer answers is itself the news.
export async function explainFailure(error, { driver, app, element } = {}) {
  if (!(error instanceof Error)) error = new Error(String(error));
  if (error[EXPLAINED]) return error;
  error[EXPLAINED] = true;
  const apps = [...running];
  const target = app ?? (driver ? apps.find((a) => a.driver === driver) : apps.at(-1));
  if (!target) return error;
  const lines = [];
  if (running.has(target)) {
    try {
      const ask = (at) => answerWithin(target.driver.executeScript(PAGE_ACCOUNT, at), 5000, 'the page');
      // An element gone from the page cannot be passed back to it.
      const page = await ask(element ?? null).catch((asked) => (element ? ask(null) : Promise.reject(asked)));
      const list = (items) => (items.length ? items.join(', ') : 'none');
      lines.push(`page: ${list(page.outer)}; dialogs: ${list(page.dialogs)}; toasts: ${page.toasts.length ? JSON.stringify(page.toasts) : 'none'}`);
      lines.push(
        `focus: ${page.focus}${page.at ? `; at the element's centre: ${page.at}` : ''}` +
          `${page.pointerEvents ? `; body pointer-events: ${page.pointerEvents}` : ''}`,
      );
    } catch (asked) {
      lines.push(`page: no account (${firstLine(asked)})`);
      // WebKit ends the automation session when the page's web process or the
      // network process dies; the application itself runs on.
      if (asked?.name === 'NoSuchSessionError' || error.name === 'NoSuchSessionError') {
        lines.push('session: deleted by the driver: a WebKit process of the application died (a crash, or the OOM killer)');
      }
    }
    try {
      const file = `failure-${path.basename(process.argv[1] ?? 'e2e').replace(/\.test\.mjs$/, '')}-${++failures}.png`;
      saveScreenshot(file, await takeScreenshot(target.driver, 10000));
      lines.push(`screenshot: ${file}`);
    } catch (shot) {
      lines.push(`screenshot: none (${firstLine(shot)})`);
    }
  }
  const pid = appPid(target);
  const status = readIfExists(path.join(target.out, 'status')).trim();
  const signal = Object.entries(os.constants.signals).find(([, number]) => Number(status) === 128 + number)?.[0];
  const alive = !status && pid && isAlive(pid);
  const state = status ? `exited with status ${status}${signal ? ` (${signal})` : ''}` : alive ? `running for ${processAge(pid)} s` : 'not running';
  lines.push(`application: ${pid ? `pid ${pid}, ` : ''}${state}${alive ? `; its children: ${childrenOf(pid).join(', ') || 'none'}` : ''}`);
  const memory = memoryNote();
  if (memory) lines.push(`memory: ${memory}`);
  const stderrLines = target.stderr().split('\n').filter(Boolean);
  // A page process that died of a signal left its account there: the last one.
  const crash = stderrLines.findLastIndex((line) => line.startsWith('[web process] fatal signal'));
  if (crash >= 0) {
    const end = stderrLines.findIndex((line, at) => at > crash && line.startsWith('[web process] end of backtrace'));
    lines.push('the page process at its end:');
    lines.push(...stderrLines.slice(crash, end < 0 ? crash + 40 : Math.min(end, crash + 40)).map((line) => `  ${line.slice(0, 200)}`));
  }
  lines.push('its last standard error lines:');
  const tail = stderrLines.slice(-6);
  lines.push(...(tail.length ? tail.map((line) => `  ${line.slice(0, 200)}`) : ['  (none)']));
  // The driver leaves some messages empty: the name says what was refused.
  error.message = `${error.message || error.name}\n${lines.join('\n')}`;
  return error;
}

// Seconds since the process started (Linux's /proc; clock ticks of 1/100 s).
function processAge(pid) {
  const fields = statFields(pid);
  if (!fields) return '?';
  const uptime = Number(readIfExists('/proc/uptime').split(' ')[0]);
  return Math.round(uptime - Number(fields[19]) / 100);
}

// The fields of /proc/PID/stat after the command name (the first is the state).
function statFields(pid) {
  const stat = readIfExists(`/proc/${pid}/stat`);
  const close = stat.lastIndexOf(')');
  return close < 0 ? null : stat.slice(close + 2).split(' ');
}

// The application's child processes with their ages: WebKit's page or network
// process younger than the application was started again, its first one died
// (WebDriver then ends the session "because of page crash or hang").
function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(statFields(entry)?.[1]) !== pid) continue;
    const name = readIfExists(`/proc/${entry}/comm`).trim();
    children.push(`${name} (pid ${entry}, ${processAge(entry)} s)`);
  }
  return children.slice(0, 8);
}

// The memory cgroup's limit, use and count of processes the kernel killed for
// want of memory, where this machine shows them (cgroup v2, then v1).
function memoryNote() {
  const mb = (bytes) => `${Math.round(Number(bytes) / 2 ** 20)} MB`;
  const own = readIfExists('/proc/self/cgroup');
  const v2 = /^0::(.*)$/m.exec(own)?.[1];
  if (v2 !== undefined) {
    const dir = path.join('/sys/fs/cgroup', v2);
    const kills = /^oom_kill (\d+)/m.exec(readIfExists(path.join(dir, 'memory.events')))?.[1];
    const max = readIfExists(path.join(dir, 'memory.max')).trim();
    const current = readIfExists(path.join(dir, 'memory.current')).trim();
    if (kills !== undefined) return `${mb(current)} used of ${max === 'max' ? 'no limit' : mb(max)}, ${kills} processes killed for want of it`;
  }
  const v1 = /^\d+:memory:(.*)$/m.exec(own)?.[1];
  if (v1 !== undefined) {
    const dir = path.join('/sys/fs/cgroup/memory', v1);
    const kills = /^oom_kill (\d+)/m.exec(readIfExists(path.join(dir, 'memory.oom_control')))?.[1];
    const limit = Number(readIfExists(path.join(dir, 'memory.limit_in_bytes')));
    const used = readIfExists(path.join(dir, 'memory.usage_in_bytes')).trim();
    if (kills !== undefined) return `${mb(used)} used of ${limit >= 2 ** 60 ? 'no limit' : mb(limit)}, ${kills} processes killed for want of it`;
  }
  return '';
}

export function saveScreenshot(name, base64) {
  const dir = artifactsDir();
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  return file;
}

// For a file that shares one application across its tests: the application
// quits cleanly at the end, a screenshot is kept after every test, and the
// returned `shot(name)` keeps one more, all named after `prefix`.
export function keepScreenshotsOf(prefix, currentApp) {
  const shot = async (name) => saveScreenshot(`${prefix}-${name}.png`, await takeScreenshot(currentApp().driver));
  after(async () => {
    const app = currentApp();
    if (app) await stopCleanly(app);
  });
  afterEach(async (t) => {
    if (currentApp()) await shot(`after-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => undefined);
  });
  return shot;
}
