// The environment assistant on the real application and this computer: it
// opens by itself when the agent is missing and reports Linux and TeX Live;
// the settings' environment card installs uv from a release served over
// HTTPS on loopback (our test CA); the sidebar's Python row makes the
// project's .venv with that uv. Screenshots in both themes and languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { startHttpsServer } from './lib/https.mjs';
import { chooseLanguage, chooseTheme, clickTestId, ENGLISH_ENV, openProjectFromHome, textOf, waitForAttribute, waitForTestId, waitGone } from './lib/page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakes = path.join(here, '..', 'fakes');
const PROJECT = 'Documents/Scrivora/paper';

let server;
let releaseUrl;
let app;
let project;

// The release folder as uv's release page lays it out, served by our HTTPS fake.
before(async () => {
  const work = fs.mkdtempSync(path.join(process.env.LUMORA_E2E_RUNS ?? '/tmp', 'uv-release-'));
  const root = path.join(work, 'release');
  execFileSync('sh', [path.join(fakes, 'uv', 'make_release.sh'), root]);
  server = await startHttpsServer({ root, certs: path.join(work, 'certs'), log: path.join(work, 'requests.log') });
  releaseUrl = server.url;
  app = await startApp('environment', {
    agent: false,
    env: { ...ENGLISH_ENV, SSL_CERT_FILE: server.caFile },
    prepare: ({ home }) => {
      project = path.join(home, PROJECT);
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nPaper.\n\\end{document}\n');
    },
  });
});

after(async () => {
  try {
    if (app) await stopCleanly(app);
  } finally {
    server?.stop();
  }
});

const text = async (id) => textOf(app.driver, await waitForTestId(app.driver, id));
// Fails with what was shown last and the application's log, for the report.
async function waitText(id, expected) {
  let shown = null;
  try {
    return await waitFor(`[data-testid="${id}"] to read ${expected}`, async () => {
      shown = await app.driver.executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null', id);
      return (expected instanceof RegExp ? expected.test(shown ?? '') : shown === expected) ? shown : null;
    }, { timeoutMs: 30000 });
  } catch (error) {
    await shot(`environment-failed-${id}.png`).catch(() => undefined);
    throw new Error(`${error.message}; it reads ${JSON.stringify(shown)}\n${app.stderr().split('\n').slice(-30).join('\n')}`);
  }
}
const shot = async (name) => saveScreenshot(name, await takeScreenshot(app.driver));

test('without the agent the assistant opens by itself and reports this computer', async () => {
  const { driver } = app;
  await waitForTestId(driver, 'environment-wizard', { timeoutMs: 30000 });
  await waitForTestId(driver, 'envwiz-issue-codexMissing');
  assert.match(await text('envwiz-os'), /^Linux/);
  assert.match(await text('envwiz-disk'), /free of/);
  await shot('environment-wizard-overview-light-en.png');

  await clickTestId(driver, 'envwiz-next');
  await waitForTestId(driver, 'envwiz-body-tex');
  assert.equal(await text('envwiz-tex-status-label'), 'TeX Live is installed');
  assert.match(await text('envwiz-tex-status'), /pdflatex/);
  await shot('environment-wizard-tex-light-en.png');

  await clickTestId(driver, 'envwiz-next');
  await waitForTestId(driver, 'envwiz-body-codex');
  assert.equal(await text('envwiz-codex-status-label'), 'Codex CLI not found');
  // One command everywhere, naming no registry: npm uses the one the user set.
  assert.equal(await text('envwiz-npm-command'), 'npm install -g --prefix ~/.local @openai/codex@0.177.3');

  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');
});

test('the settings card installs uv from the release address, checked against its digest', async () => {
  const { driver } = app;
  await clickTestId(driver, 'nav-settings');
  await clickTestId(driver, 'settings-section-environment');
  await waitForTestId(driver, 'environment-card');
  await waitForAttribute(driver, 'env-row-latex', 'data-ready', 'true', { timeoutMs: 30000 });
  await waitText('env-row-agent-detail', 'Not found');
  await waitText('env-row-uv-detail', 'Not installed');

  const address = await waitForTestId(driver, 'env-uv-release-url');
  await address.sendKeys(releaseUrl);
  await clickTestId(driver, 'env-uv-install');
  await waitText('env-row-uv-detail', 'uv 0.0.0 (fake)');
  await waitForAttribute(driver, 'env-row-uv', 'data-ready', 'true');
  for (const name of ['uv', 'uvx']) {
    const stat = fs.statSync(path.join(app.home, '.local', 'bin', name));
    assert.equal(stat.mode & 0o777, 0o755, name);
  }
  // The address is kept for the next installation.
  assert.equal(await driver.executeScript("return localStorage.getItem('codex-lumora-uv-release-url')"), releaseUrl);
  await shot('environment-card-light-en.png');

  // "Run check" opens the assistant at its first step.
  await clickTestId(driver, 'env-wizard-open');
  await waitForAttribute(driver, 'envwiz-step-overview', 'data-current', 'true');
  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');

  await chooseTheme(driver, 'dark');
  await chooseLanguage(driver, 'zh-CN');
  await waitText('env-row-uv-detail', 'uv 0.0.0 (fake)');
  await shot('environment-card-dark-zh.png');
  await clickTestId(driver, 'env-wizard-open');
  await waitForTestId(driver, 'envwiz-body-overview');
  await waitForTestId(driver, 'envwiz-os');
  await shot('environment-wizard-overview-dark-zh.png');
  await clickTestId(driver, 'envwiz-next');
  await waitForTestId(driver, 'envwiz-body-tex');
  await shot('environment-wizard-tex-dark-zh.png');
  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');
});

test("the sidebar's Python row makes the project's .venv", async () => {
  const { driver } = app;
  await clickTestId(driver, 'nav-all-projects');
  await openProjectFromHome(driver, project);
  // Chinese and dark from the test before.
  await waitText('sidebar-python-status', '无虚拟环境');
  await clickTestId(driver, 'sidebar-python');
  await waitForTestId(driver, 'python-dialog');
  await waitText('uv-version', 'uv 0.0.0 (fake)');
  // The uv row's title reads the same in every language.
  await waitText('uv-title', 'uv installed');
  await waitText('venv-title', '没有虚拟环境');
  await shot('python-dialog-before-dark-zh.png');
  await clickTestId(driver, 'venv-setup');
  await waitText('venv-title', '虚拟环境已启用');
  await waitText('venv-python', 'Python：python');
  assert.equal(await text('venv-path'), path.join(project, '.venv'));
  assert.ok(fs.existsSync(path.join(project, '.venv', 'bin', 'python')));
  await waitText('sidebar-python-status', '已启用');
  await shot('python-dialog-dark-zh.png');

  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'python-dialog');
  await chooseTheme(driver, 'light');
  await chooseLanguage(driver, 'en');
  await waitText('sidebar-python-status', 'Active');
  await clickTestId(driver, 'sidebar-python');
  await waitText('venv-title', 'Virtual Environment Active');
  await waitForTestId(driver, 'venv-note');
  assert.match(await text('venv-note'), /Use uv pip install to add packages\./);
  await shot('python-dialog-light-en.png');
});
