// Starts the real application under WebKitWebDriver (one session per test
// file), with its own temporary home, temporary and data folders, and talks to
// it through the page's own bridge (window.__LUMORA__).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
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

export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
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
  await waitFor('the application to exit', () => fs.existsSync(file), { timeoutMs });
  return Number(fs.readFileSync(file, 'utf8').trim());
}

// Ends the session (WebDriver closes the windows, the application quits).
export async function stopApp(app) {
  try {
    await app.driver.quit();
  } catch {
    // The session may already be gone with its last window.
  }
  return exitStatus(app);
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
  const shot = async (name) => saveScreenshot(`${prefix}-${name}.png`, await currentApp().driver.takeScreenshot());
  after(async () => {
    const app = currentApp();
    if (app) assert.equal(await stopApp(app), 0);
  });
  afterEach(async (t) => {
    if (currentApp()) await shot(`after-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => undefined);
  });
  return shot;
}
