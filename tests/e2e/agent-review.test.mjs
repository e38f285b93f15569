// The agent and its review as a new user meets them, on the real application
// with our fake agent answering as the real program does: an answer with no
// changes leaves the editor editable and shows its Markdown with structure and
// copy buttons; a file-change approval names the file and shows its diff; the
// user's own edit made during the turn conflicts, the three texts are shown,
// Keep waits for a choice, "Fix with agent" reads as one line in the chat, and
// after Keep the user's edit is in a version of the history.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { gitIn, startApp, waitFor, keepScreenshotsOf } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, chooseLanguage, chooseTheme, clickTestId, openProjectFromHome, waitForTestId, waitGone } from './lib/page.mjs';

const FIRST = '\\documentclass{article}\n\\begin{document}\nA first draft of the introduction.\n\\end{document}\n';
const REVISED = '\\documentclass{article}\n\\begin{document}\nA tighter introduction, with the notation fixed.\n\\end{document}\n';
const USERS = '\\documentclass{article}\n\\begin{document}\nThe user wrote this introduction while the agent worked.\n\\end{document}\n';
const CODE = '\\section{Introduction}';
const ANSWER = [
  '## Nothing to change\n\n',
  'The draft already reads well:\n\n- the notation is consistent\n- the claims are cited\n\n',
  `Use \`\\input\` for sections, as in\n\n\`\`\`tex\n${CODE}\n\`\`\`\n\n`,
  '| part | state |\n|---|---|\n| intro | fine |\n\n',
  'The bound $a^2+b^2$ holds.',
];

let app;
let folder;
before(async () => {
  const env = { ...ENGLISH_ENV };
  app = await startApp('agent-review', {
    env,
    prepare({ home }) {
      const script = path.join(home, 'agent-script.json');
      const turn = (scripted) => [{ default: true }, { scriptedTurn: scripted }];
      fs.writeFileSync(
        script,
        JSON.stringify({
          log: path.join(home, 'agent.log'),
          on: [
            { method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] },
            { method: 'turn/start', nth: 1, actions: turn({ deltas: ANSWER, delayMs: 50 }) },
            { method: 'turn/start', nth: 2, actions: turn({ deltas: ['Tightened.'], file: { path: 'main.tex', text: REVISED }, approval: 'fileChange', delayMs: 100 }) },
            { method: 'turn/start', nth: 3, actions: turn({ deltas: ['Resolved.'], file: { path: 'main.tex', text: REVISED }, delayMs: 50 }) },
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
const shot = keepScreenshotsOf('agent-review', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const git = (...args) => gitIn(folder)(...args);
const mainText = () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
const proposalState = () => script(`return document.querySelector('[data-testid="proposal-review"]')?.dataset.state ?? null`);
const pasted = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 10000 });

async function send(prompt) {
  const input = await waitForTestId(app.driver, 'chat-input');
  await input.sendKeys(prompt);
  await waitFor('the send button', async () => (await app.driver.findElement(byTestId('chat-send'))).isEnabled(), { timeoutMs: 30000 });
  await clickTestId(app.driver, 'chat-send');
}

// Screenshots of the current state in both themes and both languages.
async function shotsEverywhere(name, settle = async () => {}) {
  for (const language of ['en', 'zh-CN']) {
    await chooseLanguage(app.driver, language);
    for (const theme of ['light', 'dark']) {
      await chooseTheme(app.driver, theme);
      await settle();
      await shot(`${name}-${theme}-${language}`);
    }
  }
  await chooseLanguage(app.driver, 'en');
  await chooseTheme(app.driver, 'light');
}

test('an answer without changes leaves the editor editable, its Markdown styled and copyable', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, folder);
  await waitFor('the initial version', () => fs.existsSync(path.join(folder, '.git')), { timeoutMs: 30000 });
  await waitFor('the ready status', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });

  await send('Check the draft');
  await waitFor('the whole answer', () => script(`return !!document.querySelector('[data-testid="chat-message"][data-type="agent"] .chat-markdown[data-parsed="true"] table')`), {
    timeoutMs: 60000,
  });
  // Nothing changed: no proposal stays behind to lock the project.
  await waitFor('the turn to end', () => script(`return !document.querySelector('[data-testid="chat-stop"]') && !document.querySelector('[data-testid="proposal-review"]')`), {
    timeoutMs: 30000,
  });
  await waitFor('no unresolved proposal', () => script(`return !document.querySelector('[data-testid="unresolved-proposals"]')`), { timeoutMs: 30000 });
  const content = await driver.findElement(By.css('[data-testid="code-editor"] .cm-content'));
  await content.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys('% typed after the answer').perform();
  await waitFor('the typed text', () => script(`return document.querySelector('[data-testid="code-editor"] .cm-content').innerText.includes('% typed after the answer')`), {
    timeoutMs: 10000,
  });
  await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitFor('the typed text on disk', () => mainText().includes('% typed after the answer'), { timeoutMs: 10000 });

  // The rendered Markdown shows its structure.
  const styles = await script(`
    const m = [...document.querySelectorAll('[data-testid="chat-message"][data-type="agent"] .chat-markdown')].at(-1);
    const s = (sel, prop) => getComputedStyle(m.querySelector(sel))[prop];
    return {
      h2Weight: Number(s('h2', 'fontWeight')), h2Size: parseFloat(s('h2', 'fontSize')), body: parseFloat(s('p', 'fontSize')),
      list: s('ul', 'listStyleType'), pre: s('pre', 'backgroundColor'), inline: s('p code', 'backgroundColor'),
      cell: s('td', 'borderTopWidth'), cellStyle: s('td', 'borderTopStyle'),
    };`);
  assert.ok(styles.h2Weight >= 600 && styles.h2Size > styles.body, JSON.stringify(styles));
  assert.equal(styles.list, 'disc');
  for (const color of [styles.pre, styles.inline]) assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(color), JSON.stringify(styles));
  assert.equal(styles.cell, '1px');
  assert.equal(styles.cellStyle, 'solid');

  // The code block's button copies the code, the message's the Markdown.
  await script(`document.querySelector('[data-testid="chat-copy-code"]').click()`);
  await waitFor('the code on the clipboard', () => pasted() === CODE, { timeoutMs: 10000 });
  await script(`[...document.querySelectorAll('[data-testid="chat-message"][data-type="agent"] [data-testid="chat-copy-message"]')].at(-1).click()`);
  await waitFor('the message on the clipboard', () => pasted() === ANSWER.join(''), { timeoutMs: 10000 });
  // A formula copies as its TeX source.
  await script(`
    const k = [...document.querySelectorAll('[data-testid="chat-message"][data-type="agent"] .katex')].at(-1);
    const r = document.createRange(); r.selectNodeContents(k.closest('p'));
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
  await waitFor('the formula as TeX', () => pasted() === 'The bound $a^2+b^2$ holds.', { timeoutMs: 10000 });
  await shotsEverywhere('markdown');
});

test('a file-change approval names the file and shows its diff', async () => {
  const { driver } = app;
  await send('Tighten the introduction');
  const card = await waitForTestId(driver, 'approval-card', { timeoutMs: 60000 });
  const change = await waitFor('the change on the card', () =>
    script(`const c = document.querySelector('[data-testid="approval-change"]');
      return c && { path: c.dataset.path, lines: [...c.querySelectorAll('[data-kind]')].map((l) => l.dataset.kind + ' ' + l.textContent), text: c.closest('[data-testid="approval-card"]').innerText }`),
  );
  assert.equal(change.path, 'main.tex');
  assert.ok(change.lines.includes('added +A tighter introduction, with the notation fixed.'), JSON.stringify(change.lines));
  assert.ok(!/proposals\/|\/files\//.test(change.text), `the card shows an internal path: ${change.text}`);
  const activity = await script(`return [...document.querySelectorAll('[data-testid="chat-message"][data-type="activity"]')].map((m) => m.innerText).join('\\n')`);
  assert.ok(!/proposals\//.test(activity), `an activity line shows an internal path: ${activity}`);
  await script('arguments[0].scrollIntoView({ block: "center" })', card);
  await shotsEverywhere('approval');

  // The user edits the same line from another program while the agent waits.
  fs.writeFileSync(path.join(folder, 'main.tex'), USERS);
  await clickTestId(driver, 'approval-allow');
  await waitGone(driver, 'approval-card', { timeoutMs: 30000 });
  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
});

test('a conflict shows the three texts, waits for a choice, and the user edit is a version after Keep', async () => {
  const { driver } = app;
  await clickTestId(driver, 'proposal-keep');
  await waitFor('the conflict', async () => (await proposalState()) === 'conflicts', { timeoutMs: 60000 });
  const texts = await waitFor('the three texts', () =>
    script(`const f = document.querySelector('[data-testid="conflict-file"][data-path="main.tex"]');
      const side = (id) => f?.querySelector('[data-testid="' + id + '"]');
      return f && side('conflict-base') && f.querySelector('[data-marked]') && {
        base: side('conflict-base').innerText, mine: side('conflict-mine').innerText, agent: side('conflict-agent').innerText,
        marked: f.querySelectorAll('[data-marked]').length };`),
    { timeoutMs: 30000 },
  );
  assert.match(texts.base, /A first draft of the introduction\./);
  assert.match(texts.mine, /The user wrote this introduction/);
  assert.match(texts.agent, /A tighter introduction/);
  assert.ok(texts.marked >= 3, JSON.stringify(texts));
  assert.equal(mainText(), USERS, 'a conflict leaves the project alone');
  assert.equal(await driver.findElement(byTestId('proposal-keep')).isEnabled(), false, 'Keep waits while a conflict stands');
  await shotsEverywhere('conflict', () =>
    waitFor('the texts again', () => script(`return !!document.querySelector('[data-testid="conflict-base"]')`), { timeoutMs: 20000 }),
  );

  await clickTestId(driver, 'conflict-keep-mine');
  await waitFor('Keep enabled by the choice', async () => (await driver.findElement(byTestId('proposal-keep'))).isEnabled());

  // Fix with agent: one line in the chat; the details go to the agent alone.
  await clickTestId(driver, "proposal-repair");
  const request = await waitFor('the repair request', () => script(`return [...document.querySelectorAll('[data-testid="repair-request"]')].map((r) => r.innerText).at(-1) ?? null`), {
    timeoutMs: 30000,
  });
  assert.equal(request, 'Resolve the conflicts in main.tex');
  const users = await script(`return [...document.querySelectorAll('[data-testid="chat-message"][data-type="user"]')].map((m) => m.innerText).join('\\n')`);
  assert.ok(!/Diagnostics|repair-intent|intendedChanges/.test(users), users);
  await waitFor('the repair turn', () =>
    script(`return [...document.querySelectorAll('[data-testid="chat-message"][data-type="agent"]')].some((m) => m.innerText.includes('Resolved.'))`), { timeoutMs: 60000 });
  await waitFor('the repaired proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
  await waitFor('Keep enabled', async () => (await driver.findElement(byTestId('proposal-keep'))).isEnabled(), { timeoutMs: 30000 });
  assert.ok(await script(`return !!document.querySelector('[data-testid="pdf-agent-result"]')`), 'the PDF pane says it shows the agent\'s result');
  await shot('repair-ready');

  await clickTestId(driver, 'proposal-keep');
  await waitGone(driver, 'proposal-review', { timeoutMs: 60000 });
  await waitFor('the kept text', () => mainText() === REVISED, { timeoutMs: 30000 });
  // The version below the agent's holds what the user wrote.
  const log = git('log', '--format=%H %s').trim().split('\n');
  const checkpoint = log.find((l) => l.includes("checkpoint before applying the agent's changes"));
  assert.ok(checkpoint, log.join('\n'));
  assert.equal(git('show', `${checkpoint.split(' ')[0]}:main.tex`), USERS);
  assert.equal(git('status', '--porcelain'), '');
});
