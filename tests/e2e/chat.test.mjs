// The chat with a signed-in agent (our fake agent, found where a user's npm
// puts it): no onboarding, the connection dot is green, the composer takes a
// prompt, and the setup dialog reports the agent's version and status; the
// home settings read the same answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, takeScreenshot, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, clickTestId, openProjectFromHome, textOf, waitForAttribute, waitForTestId, waitGone } from './lib/page.mjs';

// Built beside the application.
const fakeAgent = path.join(path.dirname(process.env.LUMORA_BINARY ?? ''), 'fake-agent');

let app;
let folder;
before(async () => {
  // The agent's script lives in the run's home, known once the folders exist.
  const env = { ...ENGLISH_ENV, PATH: '/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin' };
  app = await startApp('chat', {
    keepOnboarding: true,
    agent: false, // its own, signed in
    env,
    prepare: ({ home }) => {
      const bin = path.join(home, '.local/bin');
      fs.mkdirSync(bin, { recursive: true });
      fs.symlinkSync(fakeAgent, path.join(bin, 'codex'));
      const script = path.join(home, 'agent-script.json');
      fs.writeFileSync(
        script,
        JSON.stringify({
          on: [{ method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] }],
        }),
      );
      env.FAKE_AGENT_SCRIPT = script;
      folder = path.join(home, 'Documents/Lumora/notes');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nNotes.\n\\end{document}\n');
    },
  });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

test('a signed-in agent: no onboarding, a green dot, and a composer that takes a prompt', async (t) => {
  if (!fs.existsSync(fakeAgent)) return t.skip(`no fake agent at ${fakeAgent}`);
  const { driver } = app;
  await waitFor('the agent status', () => driver.executeScript('return document.documentElement.dataset.agentStatus'), { timeoutMs: 30000 });
  await openProjectFromHome(driver, folder);
  await waitForTestId(driver, 'chat-panel');
  await waitFor('the ready status', () => driver.executeScript('return document.documentElement.dataset.agentStatus === "ready"'), {
    timeoutMs: 30000,
  });
  assert.equal((await driver.findElements(byTestId('onboarding'))).length, 0);
  assert.equal((await driver.findElements(byTestId('chat-connect'))).length, 0);
  const input = await waitForTestId(driver, 'chat-input');
  await input.sendKeys('Summarise the introduction');
  await waitFor('the send button', async () => (await driver.findElement(byTestId('chat-send'))).isEnabled());
  saveScreenshot('chat-ready', await takeScreenshot(driver));
  await clickTestId(driver, 'chat-connection');
  await waitForTestId(driver, 'agent-setup');
  const status = await (await driver.findElement(byTestId('agent-status'))).getText();
  assert.match(status, /ready$/);
  saveScreenshot('chat-agent-setup', await takeScreenshot(driver));
});

test('the home settings read the same signed-in agent: Provider "Ready", the agent row its version', async () => {
  const { driver } = app;
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'agent-setup');
  await clickTestId(driver, 'close-project');
  await clickTestId(driver, 'nav-settings');
  // This home has no ~/.codex/auth.json: what the agent answers decides.
  assert.equal(fs.existsSync(path.join(app.home, '.codex', 'auth.json')), false);
  await waitFor('"Ready" under Provider', async () => (await textOf(driver, await waitForTestId(driver, 'settings-section-provider'))).split('\n')[1] === 'Ready');
  await clickTestId(driver, 'settings-section-environment');
  await waitForAttribute(driver, 'env-row-agent', 'data-ready', 'true', { timeoutMs: 30000 });
  await waitFor('the version in the agent row', async () => (await textOf(driver, await waitForTestId(driver, 'env-row-agent-detail'))) === 'codex-cli 0.0.0-fake');
  assert.equal((await driver.findElements(byTestId('env-agent-sign-in'))).length, 0);
  assert.equal((await driver.findElements(byTestId('env-agent-setup'))).length, 0);
  saveScreenshot('chat-settings-environment', await takeScreenshot(driver));
});
