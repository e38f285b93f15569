// A whole agent turn on the real application with our fake agent: a prompt
// is sent, the answer streams in piece by piece, the agent asks to change a
// file and is allowed once, the proposal's file is reviewed with its
// differences and kept; the kept change is a new version in the history panel
// and in `git log`. A second proposal is discarded and leaves the project as
// it was; the first version is restored from the history panel. Beside the
// turn: a link in the answer copies its address from its context menu, and
// files from this computer are copied into the project and pinned to the
// prompt. A third turn asks a question, answered from its card.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { gitIn, startApp, waitFor, keepScreenshotsOf } from './lib/app.mjs';
import {
  ENGLISH_ENV,
  byTestId,
  chatTexts,
  clickTestId,
  clickWhenSettled,
  openProjectFromHome,
  proposalState as openProposalState,
  sendPrompt,
  textOf,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const FIRST = '\\documentclass{article}\n\\begin{document}\nA first draft of the introduction.\n\\end{document}\n';
const REVISED = '\\documentclass{article}\n\\begin{document}\nA tighter introduction, with the notation fixed.\n\\end{document}\n';
const NOTES = 'Notes the agent wanted to add.\n';
const GUIDE = 'https://example.org/style-guide';
const PIECES = ['I have ', 'tightened ', 'the introduction ', `and kept your notation (see ${GUIDE}).`];
// A 1×1 PNG.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const FIRST_PROMPT = 'Tighten the introduction';
const SECOND_PROMPT = 'Add a notes file';

let app;
let folder;
let agentLog;
before(async () => {
  const env = { ...ENGLISH_ENV };
  app = await startApp('agent-turn', {
    env,
    prepare({ home }) {
      agentLog = path.join(home, 'agent.log');
      const script = path.join(home, 'agent-script.json');
      // The first turn streams slowly enough to be seen growing, then asks
      // before changing main.tex; the second only adds a file.
      const turn = (scripted) => [{ default: true }, { scriptedTurn: scripted }];
      fs.writeFileSync(
        script,
        JSON.stringify({
          log: agentLog,
          on: [
            { method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] },
            { method: 'turn/start', nth: 1, actions: turn({ deltas: PIECES, file: { path: 'main.tex', text: REVISED }, approval: 'fileChange', delayMs: 600 }) },
            { method: 'turn/start', nth: 2, actions: turn({ deltas: ['Added ', '$cwd/notes.tex', '.'], file: { path: 'notes.tex', text: NOTES }, delayMs: 50 }) },
            { method: 'turn/start', nth: 3, actions: turn({ deltas: ['One question first.'], approval: 'input', delayMs: 50 }) },
          ],
        }),
      );
      env.FAKE_AGENT_SCRIPT = script;
      folder = path.join(home, 'Documents/Lumora/paper');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), FIRST);
    },
  });
});
const shot = keepScreenshotsOf('agent-turn', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const git = (...args) => gitIn(folder)(...args);
const subjects = () => git('log', '--format=%s').trim().split('\n');
const mainText = () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
const agentTexts = () => chatTexts(app.driver, 'agent');
const historySubjects = () =>
  script(`return [...document.querySelectorAll('[data-testid="history-row"] [data-testid="history-subject"]')].map((s) => s.textContent)`);
const proposalState = () => openProposalState(app.driver);

const send = (prompt) => sendPrompt(app.driver, prompt);

async function openHistory() {
  if ((await app.driver.findElements(byTestId('history-panel'))).length === 0) await clickTestId(app.driver, 'history-button');
  await waitForTestId(app.driver, 'history-panel');
}

async function closeHistory() {
  await script('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
  if ((await app.driver.findElements(byTestId('history-panel'))).length > 0) await clickTestId(app.driver, 'history-button');
  await waitGone(app.driver, 'history-panel');
}

const editorText = () => script('return document.querySelector(\'[data-testid="code-editor"]\').cmView.state.doc.toString()');

/** The editor shows why it is read-only, and keys typed into it change nothing. */
async function editorRefuses(reason) {
  const bar = await waitForTestId(app.driver, 'editor-read-only');
  assert.equal(await bar.getAttribute('data-reason'), reason);
  assert.equal(await script('return document.querySelector(\'[data-testid="code-editor"] .cm-content\').getAttribute("aria-readonly")'), 'true');
  if (reason === 'agent-turn') await waitForTestId(app.driver, 'editor-stop-agent');
  const shown = await editorText();
  await clickWhenSettled(() => app.driver.findElement(By.css('[data-testid="code-editor"] .cm-content')));
  await app.driver.actions().sendKeys('typed while blocked').perform();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await editorText(), shown);
  // The composer says the same of the project.
  const hint = reason === 'agent-turn' ? 'Project editing paused during execution' : 'Project editing paused until the changes are kept or discarded';
  assert.equal(await textOf(app.driver, await waitForTestId(app.driver, 'chat-lock-hint')), hint);
}

test('a prompt streams its answer, asks before changing a file, and the kept proposal becomes a version', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, folder);
  await waitFor('the initial version', () => fs.existsSync(path.join(folder, '.git')) && subjects().length === 1, { timeoutMs: 30000 });
  await waitForTestId(driver, 'chat-panel');
  await waitFor('the ready status', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });

  await send(FIRST_PROMPT);
  await waitFor('the prompt in the chat', () =>
    script(`return [...document.querySelectorAll('[data-testid="chat-message"][data-type="user"]')].some((m) => m.innerText.includes(arguments[0]))`, FIRST_PROMPT),
  );

  // Every text the answer shows on its way; it must grow through a partial
  // text to the whole one, never jump back.
  const whole = PIECES.join('').trim();
  const seen = [];
  await waitFor(
    'the whole answer',
    async () => {
      const last = (await agentTexts()).at(-1);
      if (last && seen.at(-1) !== last) seen.push(last);
      return last === whole;
    },
    { timeoutMs: 60000, intervalMs: 50 },
  );
  assert.ok(seen.length >= 2, `the answer appeared at once: ${JSON.stringify(seen)}`);
  for (const text of seen) assert.ok(whole.startsWith(text), `"${text}" is not a beginning of the answer`);

  // The agent asks before writing main.tex; nothing is written before the answer.
  const card = await waitForTestId(driver, 'approval-card', { timeoutMs: 30000 });
  assert.match(await textOf(driver, card), /Permission requested/);
  assert.equal(await script(`return document.querySelectorAll('[data-testid="review-file"]').length`), 0);
  assert.equal(mainText(), FIRST);
  // The turn holds the project: the editor says so, with the way out, and takes no typing.
  await editorRefuses('agent-turn');
  // The card names the file the change writes, as the project names it.
  assert.equal(await textOf(driver, await waitForTestId(driver, 'approval-files')), 'Files this change writes:\nmain.tex');
  await script('arguments[0].scrollIntoView({ block: "center" })', card);
  await shot('chat-approval');
  await clickTestId(driver, 'approval-allow');
  await waitGone(driver, 'approval-card', { timeoutMs: 30000 });

  // The proposal's one file, with its differences from the project's text.
  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
  const files = await script(`return [...document.querySelectorAll('[data-testid="review-file"]')].map((f) => f.dataset.path)`);
  assert.deepEqual(files, ['main.tex']);
  await driver.findElement(By.css('[data-testid="review-file"][data-path="main.tex"] button[aria-expanded]')).click();
  const rows = await waitFor(
    'the difference rows',
    async () => {
      const found = await script(
        `return [...document.querySelectorAll('[data-testid="review-diff"] [data-kind]')].map((r) => r.dataset.kind + ' ' + r.lastElementChild.textContent)`,
      );
      return found.length > 0 ? found : null;
    },
    { timeoutMs: 30000 },
  );
  assert.ok(rows.includes('removed A first draft of the introduction.'), JSON.stringify(rows));
  assert.ok(rows.includes('added A tighter introduction, with the notation fixed.'), JSON.stringify(rows));
  assert.ok(rows.includes('context \\begin{document}'), JSON.stringify(rows));
  assert.equal(mainText(), FIRST, 'the project keeps its text until the proposal is kept');
  await editorRefuses('changes-waiting');
  await shot('review-panel');

  // Kept: the project has the new text and one more version, named after the prompt.
  await clickTestId(driver, 'proposal-keep');
  await waitGone(driver, 'proposal-review', { timeoutMs: 60000 });
  await waitFor('the kept text', () => mainText() === REVISED, { timeoutMs: 30000 });
  await waitGone(driver, 'editor-read-only');
  await waitFor('the new version in git', () => subjects().length === 2, { timeoutMs: 30000 });
  assert.equal(subjects()[0], `docs(agent): ${FIRST_PROMPT}`);
  assert.equal(git('status', '--porcelain'), '');
  await openHistory();
  await waitFor('the new version in the panel', async () => (await historySubjects())[0] === `docs(agent): ${FIRST_PROMPT}`, { timeoutMs: 30000 });
  assert.equal((await historySubjects()).length, 2);
  await shot('history-panel');
  await closeHistory();

  // The agent was told the page's answer, unchanged.
  const lines = fs.readFileSync(agentLog, 'utf8').split('\n').filter((l) => l.startsWith('{'));
  const answer = lines.map((l) => JSON.parse(l)).find((m) => m.id === 1000 && 'result' in m);
  assert.deepEqual(answer?.result, { decision: 'accept' });
});

test('the agent setup names the tested version beside the installed one, and why a sign-in failed', async () => {
  const { driver } = app;
  await clickTestId(driver, 'chat-connection');
  const notice = await waitForTestId(driver, 'agent-version-notice', { timeoutMs: 30000 });
  // The fake agent calls itself 0.0.0-fake: another version than the tested one, which still works.
  assert.match(await textOf(driver, notice), /Lumora is tested with Codex \d+\.\d+\.\d+; this computer has 0\.0\.0-fake/);
  assert.match(await textOf(driver, await waitForTestId(driver, 'agent-version-command')), /^npm install -g --prefix ~\/\.local @openai\/codex@\d+\.\d+\.\d+$/);
  await app.invoke('test_emit_event', {
    name: 'codex-event',
    payload: { method: 'account/login/completed', params: { loginId: 'l1', success: false, error: 'Sign-in was cancelled in the browser' } },
  });
  await waitFor('the sign-in failure', async () => (await textOf(driver, await waitForTestId(driver, 'agent-error'))) === 'Sign-in was cancelled in the browser');
  await shot('agent-setup-notice');
  await clickTestId(driver, 'agent-setup-done');
  await waitGone(driver, 'agent-setup');
});

test('a second proposal is discarded and leaves the project as it was', async () => {
  const { driver } = app;
  const before = subjects();
  await send(SECOND_PROMPT);
  await waitFor('the second answer', async () => (await agentTexts()).at(-1) === 'Added notes.tex.', { timeoutMs: 60000 });
  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
  assert.deepEqual(await script(`return [...document.querySelectorAll('[data-testid="review-file"]')].map((f) => f.dataset.path)`), ['notes.tex']);
  await clickTestId(driver, 'proposal-discard');
  await waitGone(driver, 'proposal-review', { timeoutMs: 60000 });
  assert.equal(fs.existsSync(path.join(folder, 'notes.tex')), false);
  assert.equal(mainText(), REVISED);
  assert.deepEqual(subjects(), before);
  assert.equal(git('status', '--porcelain'), '');
  await shot('chat-after-discard');
});

test('the first version is restored from the history panel', async () => {
  const { driver } = app;
  await openHistory();
  await waitFor('two versions', async () => (await historySubjects()).length === 2, { timeoutMs: 30000 });
  const oldest = await script(`return [...document.querySelectorAll('[data-testid="history-row"]')].at(-1).dataset.snapshot`);
  await driver.findElement(By.css(`[data-snapshot="${oldest}"] button[aria-expanded]`)).click();
  await clickTestId(driver, 'history-restore');
  await waitForTestId(driver, 'history-dialog');
  await clickTestId(driver, 'history-dialog-confirm');
  await waitGone(driver, 'history-dialog', { timeoutMs: 30000 });
  await waitFor('the restored text', () => mainText() === FIRST, { timeoutMs: 30000 });
  await waitFor('the restore version', async () => /^docs\(history\): restore version/.test((await historySubjects())[0] ?? ''), { timeoutMs: 30000 });
  assert.match(subjects()[0], /^docs\(history\): restore version [0-9a-f]{8}$/);
  assert.equal(subjects()[1], `docs(agent): ${FIRST_PROMPT}`);
  await shot('history-restored');
  await closeHistory();
});

test('a link in the answer copies its address from its context menu', async () => {
  const { driver } = app;
  const link = await waitFor('the link in the answer', async () =>
    (await driver.findElements(By.css('[data-testid="chat-message"][data-type="agent"] a[data-testid="chat-link"]')))[0],
  );
  assert.equal(await link.getAttribute('href'), GUIDE);
  await script('arguments[0].scrollIntoView({ block: "center" })', link);
  await driver.actions().contextClick(link).perform();
  const menu = await waitForTestId(driver, 'chat-link-copy', { timeoutMs: 5000, explain: false }).catch(() => null);
  if (!menu) {
    // Where the driver's right button raises no context menu event, send the one the press would.
    await script(
      'const r = arguments[0].getBoundingClientRect(); arguments[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 4, clientY: r.y + 4 }))',
      link,
    );
  }
  await shot('chat-link-menu');
  await clickTestId(driver, 'chat-link-copy');
  await waitGone(driver, 'chat-link-copy');
  // Read back by another X client, as a paste elsewhere would.
  const pasted = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 10000 });
  await waitFor('the address on the clipboard', () => pasted() === GUIDE, { timeoutMs: 10000 });
  // The menu is the links' alone: the text around the link opens none.
  await script(
    `const p = arguments[0].closest('p'); const r = p.getBoundingClientRect();
    p.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 2, clientY: r.y + 2 }))`,
    link,
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await script(`return document.querySelector('[data-testid="chat-link-copy"]')`), null);
});

test('files from this computer are copied into the project and pinned to the prompt', async () => {
  const { driver } = app;
  const table = path.join(app.outside, 'results.csv');
  const figure = path.join(app.outside, 'plot.png');
  fs.writeFileSync(table, 'run,score\n1,0.9\n');
  fs.writeFileSync(figure, Buffer.from(PIXEL_PNG, 'base64'));
  assert.equal((await app.invoke('test_queue_dialog_answers', { answers: [[table, figure]] })).ok, true);
  await clickTestId(driver, 'chat-attach');
  await clickTestId(driver, 'chat-upload');
  const chips = () => script(`return [...document.querySelectorAll('[data-testid="chat-attachment"]')].map((c) => c.getAttribute('title'))`);
  const pinned = await waitFor('two pinned files', async () => ((await chips()).length === 2 ? chips() : null), { timeoutMs: 30000 });
  assert.ok(pinned.includes('attachments/results.csv'), JSON.stringify(pinned));
  const picture = pinned.find((p) => p.endsWith('plot.png'));
  assert.ok(picture && picture !== 'attachments/plot.png', `pictures go where the project keeps them: ${JSON.stringify(pinned)}`);
  assert.equal(fs.readFileSync(path.join(folder, 'attachments/results.csv'), 'utf8'), 'run,score\n1,0.9\n');
  assert.ok(fs.existsSync(path.join(folder, picture)));
  const asked = (await app.invoke('test_dialog_requests')).value.at(-1);
  assert.equal(asked.title, 'Attach files to your prompt');
  await shot('chat-attachments');
});

test('a project file picked from the attach list is pinned to the prompt', async () => {
  const { driver } = app;
  await clickTestId(driver, 'chat-attach');
  const search = await waitFor('the search of project files', async () => (await driver.findElements(By.css('input[aria-label="Search project files"]')))[0]);
  await search.sendKeys('main');
  const listed = () => script(`return [...document.querySelectorAll('[data-testid="chat-project-file"]')].map((b) => b.dataset.path)`);
  await waitFor('only the matching files listed', async () => {
    const paths = await listed();
    return paths.length > 0 && paths.every((p) => p.toLowerCase().includes('main')) && paths.includes('main.tex');
  });
  const pinnedPaths = () => script(`return [...document.querySelectorAll('[data-testid="chat-attachment"]')].map((c) => c.getAttribute('title'))`);
  assert.ok(!(await pinnedPaths()).includes('main.tex'), 'main.tex is not pinned yet');
  await script(`document.querySelector('[data-testid="chat-project-file"][data-path="main.tex"]').click()`);
  await waitFor('main.tex pinned', async () => (await pinnedPaths()).includes('main.tex'));
  // Unpinned again: the prompts that follow carry what they carried before.
  await script(`document.querySelector('[data-testid="chat-attachment"][title="main.tex"] button').click()`);
  await waitFor('main.tex unpinned', async () => !(await pinnedPaths()).includes('main.tex'));
});

test("the agent's question is answered from its card, and the agent hears the choice", async () => {
  const { driver } = app;
  await send('Cite the sources');
  const card = await waitForTestId(driver, 'question', { timeoutMs: 60000 });
  assert.match(await textOf(driver, card), /Which citation style\?/);
  const options = await driver.findElements(byTestId('question-option'));
  assert.deepEqual(await Promise.all(options.map((o) => textOf(driver, o))), ['numeric', 'author-year']);
  await options[1].click();
  await waitFor('the chosen answer in the field', async () => (await (await driver.findElement(byTestId('question-input'))).getAttribute('value')) === 'author-year');
  await shot('chat-question');
  await clickTestId(driver, 'question-answer');
  await waitGone(driver, 'question', { timeoutMs: 30000 });
  const answered = await waitFor('the answer in the agent log', () => {
    const lines = fs.readFileSync(agentLog, 'utf8').split('\n').filter((l) => l.startsWith('{'));
    return lines.map((l) => JSON.parse(l)).find((m) => m.id === 1001 && 'result' in m) ?? null;
  });
  assert.deepEqual(answered.result, { answers: { q1: { answers: ['author-year'] } } });
});
