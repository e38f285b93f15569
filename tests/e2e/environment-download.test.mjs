// The environment assistant on a computer without TeX: the real application
// runs with this machine's TeX programs hidden (a mount namespace of its own),
// and reaches the TeX Live mirror through a proxy (`https_proxy`, as a user
// behind one would set it) that tunnels to our HTTPS server on loopback, whose
// certificate for the mirror's name is signed by our test CA (SSL_CERT_FILE).
// The LaTeX step downloads the installer with a moving bar; a mirror that
// answers 404 fails with the host's reason and leaves nothing behind.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { startHttpsServer, startTunnelProxy } from './lib/https.mjs';
import { chooseLanguage, chooseTheme, clickTestId, ENGLISH_ENV, textOf, waitForTestId, waitGone } from './lib/page.mjs';

// The default mirror's installer address, as the host reports it.
const MIRROR = 'mirrors.tuna.tsinghua.edu.cn';
const INSTALLER_PATH = 'CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz';
const INSTALLER_URL = `https://${MIRROR}/${INSTALLER_PATH}`;
// Sent 64 KiB every 100 ms: about five seconds, many steps of the bar.
const BODY_BYTES = 3 * 1024 * 1024 + 12345;
const SLOW = { chunk: 64 * 1024, delay_ms: 100 };
const ENGINES = ['pdflatex', 'xelatex', 'lualatex', 'tectonic'];
const TEX_FOLDERS = ['/usr/local/bin', '/usr/bin', '/home/linuxbrew/.linuxbrew/bin'];

let server;
let proxy;
let app;
let installer; // the file on the server
let sidecar; // how the server sends it
let body;

// Every TeX engine this machine would show the application, and the TeX Live
// folder it looks in: hidden from it.
function texOnThisMachine() {
  const folders = new Set([...(process.env.PATH ?? '').split(':').filter((dir) => dir.startsWith('/')), ...TEX_FOLDERS]);
  const found = [];
  for (const folder of folders) {
    for (const engine of ENGINES) {
      const file = path.join(folder, engine);
      if (fs.existsSync(file)) found.push(file);
    }
  }
  if (fs.existsSync('/usr/local/texlive')) found.push('/usr/local/texlive');
  return found;
}

before(async () => {
  const work = fs.mkdtempSync(path.join(process.env.LUMORA_E2E_RUNS ?? '/tmp', 'tex-mirror-'));
  const root = path.join(work, 'mirror');
  installer = path.join(root, INSTALLER_PATH);
  sidecar = `${installer}.fake.json`;
  fs.mkdirSync(path.dirname(installer), { recursive: true });
  body = crypto.randomBytes(BODY_BYTES);
  fs.writeFileSync(installer, body);
  server = await startHttpsServer({ root, certs: path.join(work, 'certs'), log: path.join(work, 'requests.log'), names: [MIRROR] });
  proxy = await startTunnelProxy(server.port);
  app = await startApp('environment-download', {
    // Without xdg-open (and no file manager on the session bus) the file cannot be shown.
    hide: [...texOnThisMachine(), ...['/usr/bin/xdg-open'].filter((file) => fs.existsSync(file))],
    env: {
      ...ENGLISH_ENV,
      SSL_CERT_FILE: server.caFile,
      https_proxy: proxy.url,
      HTTPS_PROXY: proxy.url,
      no_proxy: '',
      NO_PROXY: '',
    },
  });
});

// The servers stop whatever the application's end: left listening, they would
// keep this file's process alive until the runner's limit cancels it.
after(async () => {
  try {
    if (app) await stopCleanly(app);
  } finally {
    proxy?.stop();
    server?.stop();
  }
});

// After two frames and the bar's width transition: a picture taken at once
// can show a frame painted before the last change.
async function shot(name) {
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));',
  );
  return saveScreenshot(name, await takeScreenshot(app.driver));
}
const text = async (id) => textOf(app.driver, await waitForTestId(app.driver, id));
const downloads = () => path.join(app.home, 'Downloads');
const downloadsList = () => (fs.existsSync(downloads()) ? fs.readdirSync(downloads()).sort() : []);

// The toasts' texts, once one matches.
async function waitToast(pattern) {
  let seen = [];
  try {
    return await waitFor(`a toast matching ${pattern}`, async () => {
      seen = await app.driver.executeScript(
        "return [...document.querySelectorAll('[data-sonner-toast]')].map((toast) => toast.textContent)",
      );
      return seen.find((toast) => pattern.test(toast)) ?? null;
    }, { timeoutMs: 30000 });
  } catch (error) {
    await shot('environment-download-failed-toast.png').catch(() => undefined);
    throw new Error(`${error.message}; toasts: ${JSON.stringify(seen)}\n${app.stderr().split('\n').slice(-30).join('\n')}`);
  }
}

async function waitText(id, expected) {
  return waitFor(`[data-testid="${id}"] to read ${expected}`, async () => {
    const shown = await app.driver.executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null', id);
    return shown === expected;
  });
}

// Starts the download and watches the bar until the downloaded path shows:
// every distinct percentage seen, in order, and the button's texts.
async function downloadWatchingBar(midShot) {
  const { driver } = app;
  await clickTestId(driver, 'envwiz-download');
  const seen = [];
  const labels = new Set();
  let shotTaken = false;
  await waitFor('the download to finish', async () => {
    const state = await driver.executeScript(`
      const bar = document.querySelector('[data-testid="envwiz-progress"]');
      return {
        percent: bar ? Number(bar.dataset.percent) : null,
        width: bar ? bar.firstElementChild.style.width : null,
        label: document.querySelector('[data-testid="envwiz-download"]')?.textContent ?? '',
        done: Boolean(document.querySelector('[data-testid="envwiz-downloaded-path"]')),
      };`);
    if (state.percent !== null) {
      assert.equal(state.width, `${state.percent}%`);
      if (seen.at(-1) !== state.percent) seen.push(state.percent);
      labels.add(state.label);
      // Once the bar has moved: taking the picture holds the watch up a while.
      if (!shotTaken && seen.length >= 3 && state.percent <= 90) {
        shotTaken = true;
        await shot(midShot);
      }
    }
    return state.done;
  }, { timeoutMs: 120000, intervalMs: 50 });
  return { seen, labels: [...labels] };
}

function assertMoving(seen) {
  assert.ok(seen.length >= 3, `the bar showed ${JSON.stringify(seen)}`);
  for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] > seen[i - 1], `the bar went back: ${JSON.stringify(seen)}`);
}

function assertDownloaded(shownPath) {
  const file = path.join(downloads(), 'install-tl-unx.tar.gz');
  assert.equal(shownPath, file);
  assert.ok(fs.readFileSync(file).equals(body), 'the downloaded installer differs from what the server sent');
  assert.deepEqual(downloadsList(), ['install-tl-unx.tar.gz']);
}

test('without TeX the LaTeX step downloads the installer with a moving bar; a 404 leaves nothing', async (t) => {
  const { driver } = app;
  // A missing TeX opens the assistant by itself.
  await waitForTestId(driver, 'environment-wizard', { timeoutMs: 30000 });
  await waitForTestId(driver, 'envwiz-issue-texMissing', { timeoutMs: 30000 });
  await clickTestId(driver, 'envwiz-next');
  await waitForTestId(driver, 'envwiz-body-tex');
  assert.equal(await text('envwiz-tex-status-label'), 'No LaTeX distribution found');
  assert.match(await text('envwiz-apt-command'), /^sudo apt install /);
  assert.equal(await text('envwiz-download'), 'Download install-tl-unx.tar.gz');
  await shot('environment-download-tex-missing-light-en.png');

  // The mirror answers 404: the host's reason, no file, no ".part".
  fs.writeFileSync(sidecar, JSON.stringify({ status: 404 }));
  await clickTestId(driver, 'envwiz-download');
  const failure = await waitToast(/Download failed/);
  assert.match(failure, new RegExp(`mirror responded 404 for ${INSTALLER_URL.replaceAll('.', '\\.')}`));
  await waitText('envwiz-download', 'Download install-tl-unx.tar.gz');
  assert.deepEqual(downloadsList(), []);
  await waitGone(driver, 'envwiz-progress');
  await shot('environment-download-404-light-en.png');

  // Sent slowly with its length declared: the bar moves, then completes.
  fs.writeFileSync(sidecar, JSON.stringify(SLOW));
  const { seen, labels } = await downloadWatchingBar('environment-download-progress-light-en.png');
  assertMoving(seen);
  t.diagnostic(`the bar showed ${seen.join(' ')}`);
  assert.ok(labels.some((label) => /^Downloading… \d+(\.\d)? [KM]B \/ 3 MB$/.test(label)), JSON.stringify(labels));
  await waitToast(/Installer downloaded/);
  assertDownloaded(await text('envwiz-downloaded-path'));
  await waitText('envwiz-download', 'Download install-tl-unx.tar.gz');
  // It went to the mirror's own name, through the proxy.
  assert.ok(proxy.targets.includes(`${MIRROR}:443`), JSON.stringify(proxy.targets));
  await shot('environment-download-done-light-en.png');
  // "Show in folder" with no file manager to show it in says why.
  await clickTestId(driver, 'envwiz-reveal');
  assert.match(await waitToast(/Could not open the file manager/), /cannot open file manager: /);
  await shot('environment-download-reveal-failed-light-en.png');
  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');
});

test('a second download in Chinese and dark replaces the installer whole', async (t) => {
  const { driver } = app;
  await clickTestId(driver, 'nav-settings');
  await clickTestId(driver, 'settings-section-environment');
  await waitForTestId(driver, 'environment-card');
  await chooseTheme(driver, 'dark');
  await chooseLanguage(driver, 'zh-CN');

  body = crypto.randomBytes(BODY_BYTES);
  fs.writeFileSync(installer, body);
  await clickTestId(driver, 'env-wizard-open');
  await waitForTestId(driver, 'envwiz-body-overview');
  await waitForTestId(driver, 'envwiz-issue-texMissing', { timeoutMs: 30000 });
  await clickTestId(driver, 'envwiz-next');
  await waitForTestId(driver, 'envwiz-body-tex');
  assert.equal(await text('envwiz-tex-status-label'), '未找到 LaTeX 发行版');
  const { seen, labels } = await downloadWatchingBar('environment-download-progress-dark-zh.png');
  assertMoving(seen);
  t.diagnostic(`the bar showed ${seen.join(' ')}`);
  assert.ok(labels.some((label) => /^正在下载… \d+(\.\d)? [KM]B \/ 3 MB$/.test(label)), JSON.stringify(labels));
  await waitToast(/安装程序已下载/);
  assertDownloaded(await text('envwiz-downloaded-path'));
  await shot('environment-download-done-dark-zh.png');
});
