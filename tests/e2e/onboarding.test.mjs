// A machine without the agent: the onboarding dialog appears, "Skip for now"
// leads to the home screen, which offers setup, and a project still opens,
// compiles and shows its PDF. Without an agent the editor offers no prompt
// for a selection, and "Fix with Chat" and Proofread of text selected in the
// PDF open the agent's setup instead of posting. A project put into
// ~/Documents/Lumora later appears on the home screen; after a restart neither
// the welcome dialog nor the environment assistant comes back, and a project
// removed from the list stays removed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, clickTestId, clickWhenSettled, openProjectFromHome, textOf, waitForTestId, waitGone } from './lib/page.mjs';

let app;
let folder;
// Only the system's own programs: no agent anywhere on the search path.
const ENV = { ...ENGLISH_ENV, PATH: '/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin' };
const documents = () => path.join(app.home, 'Documents/Lumora');
const newProject = (name) => {
  fs.mkdirSync(path.join(documents(), name), { recursive: true });
  fs.writeFileSync(path.join(documents(), name, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nLater.\n\\end{document}\n');
  return path.join(documents(), name);
};
const cards = () => app.driver.executeScript('return [...document.querySelectorAll(\'[data-testid="project-card"]\')].map((c) => c.dataset.path)');
before(async () => {
  app = await startApp('onboarding', {
    keepOnboarding: true,
    agent: false,
    env: ENV,
    prepare: ({ home }) => {
      folder = path.join(home, 'Documents/Lumora/paper');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nNo agent needed.\n\\end{document}\n');
      fs.writeFileSync(path.join(folder, 'broken.tex'), '\\documentclass{article}\n\\begin{document}\nOne \\undefinedcommand here.\n\\end{document}\n');
    },
  });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

test('onboarding appears, can be skipped, and the home screen offers setup', async () => {
  const { driver } = app;
  if (fs.existsSync('/usr/local/bin/codex') || fs.existsSync('/usr/bin/codex')) {
    assert.fail('an agent is installed system-wide; this test needs a machine without one');
  }
  await waitForTestId(driver, 'onboarding', { timeoutMs: 30000 });
  const status = await (await driver.findElement(byTestId('agent-status'))).getText();
  assert.match(status, /error$/);
  const error = await (await driver.findElement(byTestId('agent-error'))).getText();
  // The page's status checks start together; each must give the real reason.
  assert.match(error, /^Codex was not found\./);
  // npm is on this machine: the hint is the install into the user's own prefix alone.
  const command = await waitForTestId(driver, 'agent-install-command', { timeoutMs: 30000 });
  assert.equal(await textOf(driver, command), 'npm install -g --prefix ~/.local @openai/codex@0.177.3');
  assert.equal((await driver.findElements(byTestId('agent-install-node'))).length, 0);
  assert.equal(await (await driver.findElement(byTestId('onboarding-done'))).isEnabled(), false);
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))');
  // Without the agent the environment assistant opens too, above it.
  await waitForTestId(driver, 'environment-wizard', { timeoutMs: 30000 });
  saveScreenshot('onboarding-under-environment-wizard', await takeScreenshot(driver));
  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))');
  saveScreenshot('onboarding', await takeScreenshot(driver));
  await clickTestId(driver, 'onboarding-skip');
  await waitGone(driver, 'onboarding');
  await waitForTestId(driver, 'agent-setup-card');
  saveScreenshot('home-agent-setup-card', await takeScreenshot(driver));
});

test('without the agent a project opens, compiles and shows its PDF', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, folder);
  await waitFor(
    'the first page of the PDF',
    () => driver.executeScript('const c = document.querySelector(\'[data-testid="pdf-viewer"] [data-testid="pdf-canvas"]\'); return !!c && c.width > 0'),
    { timeoutMs: 90000 },
  );
  // The chat is there and says what it needs.
  await waitForTestId(driver, 'chat-panel');
  await waitForTestId(driver, 'chat-connect');
  assert.equal(await (await driver.findElement(byTestId('chat-send'))).isEnabled(), false);
  saveScreenshot('workspace-without-agent', await takeScreenshot(driver));
});

test('without an agent a selection offers no prompt, and Fix with Chat opens the agent setup instead of posting', async () => {
  const { driver } = app;
  const content = await driver.findElement(byTestId('code-editor'));
  await clickWhenSettled(() => content.findElement({ css: '.cm-content' }));
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.END).keyUp(Key.SHIFT).perform();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal((await driver.findElements(byTestId('selection-prompt'))).length, 0);

  // Text selected in the PDF: Proofread opens the agent's setup too, and posts nothing.
  await waitFor('the PDF text selected', () =>
    driver.executeScript(`
      const text = [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] .mupdf-text-layer text')].find((t) => /agent needed/.test(t.textContent));
      if (!text) return false;
      window.getSelection().selectAllChildren(text);
      text.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      return true;`),
  { timeoutMs: 30000 });
  await clickTestId(driver, 'selection-action-proofread');
  await waitForTestId(driver, 'agent-setup');
  assert.equal(await driver.executeScript('return document.querySelectorAll(\'[data-testid="chat-message"][data-type="user"]\').length'), 0);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'agent-setup');

  await driver.executeScript("window.__lumoraStores.document.getState().setActiveFile('broken.tex')");
  await waitForTestId(driver, 'pdf-empty');
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitForTestId(driver, 'compile-failure', { timeoutMs: 120000 });
  await clickTestId(driver, 'compile-fix-with-chat');
  await waitForTestId(driver, 'agent-setup');
  saveScreenshot('fix-with-chat-opens-agent-setup', await takeScreenshot(driver));
  const posted = await driver.executeScript('return document.querySelectorAll(\'[data-testid="chat-message"][data-type="user"]\').length');
  assert.equal(posted, 0);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'agent-setup');
  await driver.executeScript("window.__lumoraStores.document.getState().setActiveFile('main.tex')");
});

test('a project put into the default folder after the start appears when the home screen shows', async () => {
  const { driver } = app;
  const later = newProject('later');
  await clickTestId(driver, 'close-project');
  await waitForTestId(driver, 'home-screen');
  await waitFor('the later project on the home screen', async () => (await cards()).includes(later));
  // Removed from the list by the user: it must stay away at the next start.
  const card = await driver.findElement({ css: `[data-testid="project-card"][data-path="${later}"]` });
  await driver.executeScript('arguments[0].querySelector(\'[data-testid="project-remove"]\').click()', card);
  await clickTestId(driver, 'remove-project-confirm');
  await waitFor('the later project gone', async () => !(await cards()).includes(later));
});

test('after a restart neither the welcome dialog nor the environment assistant comes back', async () => {
  const first = app;
  await stopCleanly(first);
  const third = newProject('third');
  app = await startApp('onboarding-again', { again: first, keepOnboarding: true, agent: false, env: ENV });
  const { driver } = app;
  await waitForTestId(driver, 'home-screen', { timeoutMs: 30000 });
  await waitFor('the agent status and the start-up check of the environment', () =>
    driver.executeScript(
      'return document.documentElement.dataset.agentStatus === "error" && window.__lumoraStores.wizard.getState().startupConsidered',
    ),
  { timeoutMs: 30000 });
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal((await driver.findElements(byTestId('onboarding'))).length, 0);
  assert.equal((await driver.findElements(byTestId('environment-wizard'))).length, 0);
  // The default folder looked at again: the new project is there, the removed one is not.
  await waitFor('the third project', async () => (await cards()).includes(third));
  assert.ok(!(await cards()).includes(path.join(documents(), 'later')));
  assert.ok((await cards()).includes(folder));
  saveScreenshot('restart-without-dialogs', await takeScreenshot(driver));
});
