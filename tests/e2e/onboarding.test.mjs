// A machine without the agent: the onboarding dialog appears, "Skip for now"
// leads to the home screen, which offers setup, and a project still opens,
// compiles and shows its PDF.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { saveScreenshot, startApp, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, clickTestId, openProjectFromHome, textOf, waitForTestId, waitGone } from './lib/page.mjs';

let app;
let folder;
before(async () => {
  app = await startApp('onboarding', {
    keepOnboarding: true,
    agent: false,
    // Only the system's own programs: no agent anywhere on the search path.
    env: { ...ENGLISH_ENV, PATH: '/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin' },
    prepare: ({ home }) => {
      folder = path.join(home, 'Documents/Lumora/paper');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nNo agent needed.\n\\end{document}\n');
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
  saveScreenshot('onboarding-under-environment-wizard', await driver.takeScreenshot());
  await clickTestId(driver, 'envwiz-close');
  await waitGone(driver, 'environment-wizard');
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))');
  saveScreenshot('onboarding', await driver.takeScreenshot());
  await clickTestId(driver, 'onboarding-skip');
  await waitGone(driver, 'onboarding');
  await waitForTestId(driver, 'agent-setup-card');
  saveScreenshot('home-agent-setup-card', await driver.takeScreenshot());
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
  saveScreenshot('workspace-without-agent', await driver.takeScreenshot());
});
