// The real agent program (the pinned @openai/codex that the conformance tests
// install) driven through the application, its model our stand-in on
// loopback (build/bin/fake-model-api): a prompt streams its answer and
// changes main.tex, the change is reviewed and kept into history; a command
// the agent wants to run outside its sandbox is denied from its card; with
// the model out of reach the turn shows its retrying status and Stop ends it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { binary, gitIn, startApp, waitFor, keepScreenshotsOf } from './lib/app.mjs';
import {
  ENGLISH_ENV,
  chatTexts,
  chooseLanguage,
  chooseTheme,
  clickTestId,
  openProjectFromHome,
  proposalState as openProposalState,
  sendPrompt,
  textOf,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIRST = '\\documentclass{article}\n\\begin{document}\nA first draft of the introduction.\n\\end{document}\n';
const REVISED = '\\documentclass{article}\n\\begin{document}\nA tighter introduction, with the notation fixed.\n\\end{document}\n';
const PIECES = ['I tightened ', 'the introduction ', 'and fixed ', 'the notation.'];
const EDIT_PROMPT = '[e2e-edit] Tighten the introduction';
const COMMAND_PROMPT = '[e2e-command] Clean the build folder';
const OFFLINE_PROMPT = '[e2e-offline] Check the references';

const call = (name, args) => ({ name, arguments: args });
const patch = ['*** Begin Patch', '*** Update File: main.tex', '@@', '-A first draft of the introduction.', '+A tighter introduction, with the notation fixed.', '*** End Patch'].join('\n');

let app;
let folder;
let escalated;
let model;
let codexHome;
before(async () => {
  // The tested agent, from the conformance tests' cache (installed there once).
  const installed = execFileSync('bash', [path.join(here, '..', 'conformance', 'install-codex.sh')], { encoding: 'utf8', timeout: 600000 });
  const codex = installed.trim().split('\n').at(-1);
  const cache = path.dirname(path.dirname(path.dirname(path.dirname(codex))));
  // Its home lies outside the temporary folders, or it will not set up its sandbox.
  codexHome = fs.mkdtempSync(path.join(cache, 'e2e-home-'));
  escalated = path.join(os.tmpdir(), `lumora-e2e-escalated-${process.pid}.txt`);
  model = await startModel(codexHome, {
    turns: [
      {
        match: '[e2e-edit]',
        steps: [
          { reasoning: ['Reading ', 'the draft.'], deltas: PIECES, pauseMs: 400, call: call('exec_command', { cmd: `apply_patch <<'EOF'\n${patch}\nEOF\n` }) },
          { deltas: ['The introduction is tighter now.'] },
        ],
      },
      {
        match: '[e2e-command]',
        steps: [
          { call: call('exec_command', { cmd: `touch ${escalated}`, sandbox_permissions: 'require_escalated', justification: 'Remove the old build files' }) },
          { deltas: ['I left the build folder alone.'] },
        ],
      },
      { match: '[e2e-offline]', steps: [{ hangUp: true }] },
    ],
  });
  app = await startApp('agent-real', {
    env: { ...ENGLISH_ENV, CODEX_HOME: codexHome },
    prepare({ home, data }) {
      fs.writeFileSync(path.join(data, 'codex-path.txt'), codex);
      folder = path.join(home, 'Documents/Lumora/paper');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), FIRST);
    },
  });
});
after(() => {
  model?.stop();
  if (codexHome) fs.rmSync(codexHome, { recursive: true, force: true });
  if (escalated) fs.rmSync(escalated, { force: true });
});
const shot = keepScreenshotsOf('agent-real', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const git = (...args) => gitIn(folder)(...args);
const subjects = () => git('log', '--format=%s').trim().split('\n');
const mainText = () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
const agentTexts = () => chatTexts(app.driver, 'agent');
const activities = () => chatTexts(app.driver, 'activity');
const proposalState = () => openProposalState(app.driver);

// Our model stand-in, with the agent's home pointed at it: a provider of its
// own on loopback, and retries quick enough for a test.
async function startModel(home, turns) {
  const scriptFile = path.join(home, 'model-script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(turns));
  const child = spawn(path.join(path.dirname(binary()), 'fake-model-api'), ['--script', scriptFile, '--log', path.join(home, 'model-requests.jsonl')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const line = /^PORT (\d+)\n/.exec(text);
      if (line) resolve(Number(line[1]));
    });
    child.on('exit', () => reject(new Error(`the model stand-in ended: ${text}`)));
  });
  fs.writeFileSync(
    path.join(home, 'config.toml'),
    [
      'model = "gpt-5.5"',
      'model_provider = "lumora-test"',
      '',
      '[model_providers.lumora-test]',
      'name = "Lumora test model"',
      `base_url = "http://127.0.0.1:${port}/v1"`,
      'wire_api = "responses"',
      'request_max_retries = 0',
      'stream_max_retries = 10',
      '',
    ].join('\n'),
  );
  return { stop: () => child.stdin.end() };
}

const send = (prompt) => sendPrompt(app.driver, prompt);

const turnEnded = () => script(`return !document.querySelector('[data-testid="chat-working"], [data-testid="chat-retrying"]')`);

test('a prompt streams the real agent answer, its change to main.tex is reviewed and kept', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, folder);
  await waitFor('the initial version', () => fs.existsSync(path.join(folder, '.git')) && subjects().length === 1, { timeoutMs: 30000 });
  await waitFor('the ready status', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 60000 });

  await send(EDIT_PROMPT);
  const whole = PIECES.join('').trim();
  const seen = [];
  await waitFor(
    'the streamed answer',
    async () => {
      const first = (await agentTexts())[0];
      if (first && seen.at(-1) !== first) seen.push(first);
      return first === whole;
    },
    { timeoutMs: 120000, intervalMs: 50 },
  );
  assert.ok(seen.length >= 2, `the answer appeared at once: ${JSON.stringify(seen)}`);
  for (const text of seen) assert.ok(whole.startsWith(text), `"${text}" is not a beginning of the answer`);

  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 120000 });
  assert.ok((await activities()).some((a) => a.startsWith('File changes:')), JSON.stringify(await activities()));
  assert.deepEqual(await script(`return [...document.querySelectorAll('[data-testid="review-file"]')].map((f) => f.dataset.path)`), ['main.tex']);
  assert.equal(mainText(), FIRST, 'the project keeps its text until the change is kept');
  await driver.findElement(By.css('[data-testid="review-file"][data-path="main.tex"] button[aria-expanded]')).click();
  const rows = await waitFor('the difference rows', async () => {
    const found = await script(`return [...document.querySelectorAll('[data-testid="review-diff"] [data-kind]')].map((r) => r.dataset.kind + ' ' + r.lastElementChild.textContent)`);
    return found.length > 0 ? found : null;
  });
  assert.ok(rows.includes('added A tighter introduction, with the notation fixed.'), JSON.stringify(rows));
  await shot('review');

  await clickTestId(driver, 'proposal-keep');
  await waitGone(driver, 'proposal-review', { timeoutMs: 60000 });
  await waitFor('the kept text', () => mainText() === REVISED, { timeoutMs: 30000 });
  await waitFor('the new version', () => subjects().length === 2, { timeoutMs: 30000 });
  assert.equal(subjects()[0], `docs(agent): ${EDIT_PROMPT}`);
});

test('Deny on a command the agent wants to run outside its sandbox', async () => {
  const { driver } = app;
  await send(COMMAND_PROMPT);
  const card = await waitForTestId(driver, 'approval-card', { timeoutMs: 120000 });
  assert.match(await textOf(driver, card), /touch/);
  // The agent offers no plain decline: Deny stops the turn, and the card says so.
  assert.match(await textOf(driver, await waitForTestId(driver, 'approval-hints')), /stops the agent’s turn/);
  await shot('command-card-en-light');
  await chooseTheme(driver, 'dark');
  await shot('command-card-en-dark');
  await chooseLanguage(driver, 'zh-CN');
  await waitFor('the card in Chinese', async () => /停止智能体的本轮/.test(await textOf(driver, await waitForTestId(driver, 'approval-hints'))));
  await shot('command-card-zh-dark');
  await chooseTheme(driver, 'light');
  await shot('command-card-zh-light');
  await chooseLanguage(driver, 'en');

  await clickTestId(driver, 'approval-deny');
  await waitGone(driver, 'approval-card', { timeoutMs: 30000 });
  await waitFor('the turn to end', turnEnded, { timeoutMs: 60000 });
  await waitFor('the declined command', async () => (await activities()).some((a) => /^Command: .*touch.* · declined( Interrupted)?$/.test(a)), { timeoutMs: 30000 });
  assert.equal(fs.existsSync(escalated), false);
  assert.equal(await script(`return document.querySelector('[data-testid="chat-error"]')?.textContent ?? null`), null);
  await shot('command-denied');
});

test('with the model out of reach the turn shows its retrying status, and Stop ends it', async () => {
  const { driver } = app;
  await send(OFFLINE_PROMPT);
  const status = await waitForTestId(driver, 'chat-retrying', { timeoutMs: 120000 });
  assert.match(await textOf(driver, status), /^Reconnecting… \d\/\d/);
  assert.equal(await script(`return document.querySelector('[data-testid="chat-status-dot"]').dataset.state`), 'retrying');
  await shot('retrying-en-light');
  await chooseLanguage(driver, 'zh-CN');
  await chooseTheme(driver, 'dark');
  await waitFor('the status in Chinese', async () => /^正在重新连接…/.test(await textOf(driver, await waitForTestId(driver, 'chat-retrying'))));
  await shot('retrying-zh-dark');
  await chooseTheme(driver, 'light');
  await chooseLanguage(driver, 'en');

  await clickTestId(driver, 'chat-stop');
  await waitFor('the turn to end', turnEnded, { timeoutMs: 30000 });
  await waitGone(driver, 'chat-retrying');
  await shot('stopped');
});
