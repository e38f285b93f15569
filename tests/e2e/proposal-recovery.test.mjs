// Proposals that did not end the ordinary way, on the real application with
// our fake agent: an agent that died while starting its thread, after writing
// into the workspace, leaves a proposal without a thread that the
// unresolved-proposals bar counts and reopens ("Recover interrupted chat"),
// while a thread the agent refused leaves no proposal, no session and no bar;
// keeping a proposal whose file the user changed meanwhile stops at its
// conflicts, which "Fix with agent" hands back to the agent, and the user's
// text is a version after Keep; and an application cut off by a crash, then
// refused by recovery because the file was edited since, is finished by
// "Retry interrupted application" once the file is put back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { gitIn, keepScreenshotsOf, startApp, stopCleanly, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, clickTestId, openProjectFromHome, textOf, waitForTestId, waitGone } from './lib/page.mjs';

const lines = (third) => ['\\documentclass{article}', '\\begin{document}', third, '\\end{document}', ''].join('\n');
const FIRST = lines('The first sentence.');
const AGENT = lines('The sentence as the agent wrote it.');
const USER = lines('The sentence as the user wrote it meanwhile.');
const RESOLVED = lines('The sentence as the agent wrote it, with the user\'s point kept.');
const NOTES = 'Notes of the agent.\n';
const REFUSED = 'the agent could not start a thread';
const SIGNED_IN = { method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] };
const turn = (scripted) => [{ default: true }, { scriptedTurn: scripted }];

let app;
let folder;
let agentLog;
const shot = keepScreenshotsOf('proposal-recovery', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const git = (...args) => gitIn(folder)(...args);
const mainText = () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
const proposalState = () => script(`return document.querySelector('[data-testid="proposal-review"]')?.dataset.state ?? null`);
const unresolved = () => script(`return document.querySelector('[data-testid="unresolved-count"]')?.textContent ?? null`);

function agentScript(home, name, on) {
  const file = path.join(home, name);
  fs.writeFileSync(file, JSON.stringify({ log: agentLog, on: [SIGNED_IN, ...on] }));
  return file;
}

async function send(prompt) {
  const input = await waitForTestId(app.driver, 'chat-input');
  await input.sendKeys(prompt);
  await waitFor('the send button', async () => (await app.driver.findElement({ css: '[data-testid="chat-send"]' })).isEnabled(), { timeoutMs: 30000 });
  await clickTestId(app.driver, 'chat-send');
}

async function openProject() {
  await openProjectFromHome(app.driver, folder);
  await waitForTestId(app.driver, 'chat-panel');
  await waitFor('the ready agent', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });
}

test('an agent that died starting its thread leaves a proposal recovered to discard it; a refused thread leaves nothing', async () => {
  const env = { ...ENGLISH_ENV };
  app = await startApp('proposal-recovery', {
    env,
    prepare({ home }) {
      agentLog = path.join(home, 'agent.log');
      // The first agent writes main.tex into the workspace, leaves the script
      // below for the agents after it and dies before its thread started. The
      // next one refuses its first thread, then works: its first turn edits
      // main.tex and the second is the repair of that turn's conflicts.
      const after = { log: agentLog, on: [
        SIGNED_IN,
        { method: 'thread/start', nth: 1, actions: [{ reply: { error: { code: -32600, message: REFUSED } } }] },
        { method: 'turn/start', nth: 1, actions: turn({ deltas: ['Reworded.'], file: { path: 'main.tex', text: AGENT }, delayMs: 50 }) },
        { method: 'turn/start', nth: 2, actions: turn({ deltas: ['Merged both.'], file: { path: 'main.tex', text: RESOLVED }, delayMs: 50 }) },
      ] };
      const file = path.join(home, 'first.json');
      env.FAKE_AGENT_SCRIPT = agentScript(home, 'first.json', [
        { method: 'thread/start', nth: 1, actions: [
          { writeFile: { path: 'main.tex', text: AGENT } },
          { writeFile: { path: file, text: JSON.stringify(after) } },
          { exit: 1 },
        ] },
      ]);
      folder = path.join(home, 'Documents/Lumora/essay');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), FIRST);
    },
  });
  await openProject();
  await send('Reword the first sentence');
  await waitForTestId(app.driver, 'chat-error', { timeoutMs: 60000 });
  await waitFor('the bar counting the proposal', async () => (await unresolved()) === '1 unresolved proposal', { timeoutMs: 30000 });
  const left = await script('return window.__lumoraStores.review.getState().proposals.map((p) => ({ state: p.state, threadId: p.threadId, changes: p.changes.map((c) => c.path) }))');
  assert.deepEqual(left, [{ state: 'interrupted', threadId: null, changes: ['main.tex'] }], 'what the agent wrote is kept, with no thread');
  assert.equal(mainText(), FIRST, 'the project is untouched');

  // The user starts another chat and closes the failed one: the bar still counts its proposal and offers its chat.
  const failed = await script('const s = window.__lumoraStores.chat.getState(); return s.tabs.find((t) => t.id === s.activeTabId).title');
  await clickTestId(app.driver, 'chat-new');
  await (await app.driver.findElement({ css: `button[aria-label=${JSON.stringify(`Close ${failed}`)}]` })).click();
  await waitFor('the failed chat closed', () => script('return window.__lumoraStores.chat.getState().tabs.length === 1'));
  assert.equal(await unresolved(), '1 unresolved proposal');
  await shot('unresolved-bar');
  const tabs = () => script('const s = window.__lumoraStores.chat.getState(); return { count: s.tabs.length, active: s.tabs.find((t) => t.id === s.activeTabId)?.title }');
  const before = await tabs();
  for (let press = 0; press < 2; press += 1) await clickTestId(app.driver, 'recover-interrupted-chat');
  const after = await waitFor('the recovered tab', async () => {
    const now = await tabs();
    return now.active === 'Recovered proposal' ? now : null;
  });
  assert.equal(after.count, before.count + 1, 'pressing twice makes one tab');
  await waitFor('its proposal in the review section', async () => (await proposalState()) === 'interrupted', { timeoutMs: 30000 });
  await shot('recovered-chat');
  await clickTestId(app.driver, 'proposal-discard');
  await waitGone(app.driver, 'proposal-review', { timeoutMs: 30000 });
  await waitGone(app.driver, 'unresolved-count', { timeoutMs: 30000 });
  assert.equal(mainText(), FIRST);

  // A fresh agent refuses the next chat's thread: the user reads why, and no
  // proposal, session or bar is left behind.
  await clickTestId(app.driver, 'chat-new');
  await waitFor('the ready agent', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });
  await send('Reword the first sentence again');
  const error = await waitFor('the refusal', async () => {
    const text = await script(`return document.querySelector('[data-testid="chat-error"]')?.innerText ?? null`);
    return text?.includes(REFUSED) ? text : null;
  }, { timeoutMs: 60000 });
  assert.ok(!error.includes('"code"'), `the refusal reads as JSON: ${error}`);
  await script('return window.__lumoraStores.review.getState().refreshReview()');
  assert.deepEqual(await script('return window.__lumoraStores.review.getState().proposals'), []);
  assert.equal(await unresolved(), null, 'no bar');
  assert.equal(await script('return window.__lumoraStores.lock.getState().locked'), false, 'the project stays editable');
  assert.ok(!fs.existsSync(path.join(app.data, 'sessions.json')) || JSON.parse(fs.readFileSync(path.join(app.data, 'sessions.json'), 'utf8')).length === 0, 'no session');
  await shot('refused-thread');
});

test('keeping a proposal over a changed file stops at its conflicts; "Fix with agent" hands them back', async () => {
  const { driver } = app;
  await clickTestId(driver, 'chat-new');
  await send('Reword the first sentence');
  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
  assert.equal(await unresolved(), '1 unresolved proposal');
  // Meanwhile the same line changes in the project, from another editor.
  fs.writeFileSync(path.join(folder, 'main.tex'), USER);
  await clickTestId(driver, 'proposal-keep');
  const alert = await waitForTestId(driver, 'proposal-conflicts', { timeoutMs: 60000 });
  assert.equal(
    await textOf(driver, alert),
    'Conflicting files: main.tex. Main document was not changed. Choose a version for each conflicting file, or fix them with the agent.',
  );
  assert.equal(await proposalState(), 'conflicts');
  assert.equal(mainText(), USER, 'the project keeps the user\'s text');
  // The user's and the agent's texts stand side by side; Keep waits for a choice.
  const sides = await waitFor('the conflicting texts', () =>
    script(`const f = document.querySelector('[data-testid="conflict-file"][data-path="main.tex"]');
      const side = (id) => f?.querySelector('[data-testid="' + id + '"]')?.innerText;
      return f && side('conflict-mine') && { mine: side('conflict-mine'), agent: side('conflict-agent') };`),
  { timeoutMs: 30000 });
  assert.match(sides.mine, /as the user wrote it meanwhile/);
  assert.match(sides.agent, /as the agent wrote it\./);
  assert.equal(await (await driver.findElement({ css: '[data-testid="proposal-keep"]' })).isEnabled(), false, 'Keep waits while the conflict stands');
  await shot('conflicts');

  await clickTestId(driver, 'proposal-repair');
  // The agent is asked to resolve them, in a turn of its own.
  await waitFor('the repair turn', () =>
    fs
      .readFileSync(agentLog, 'utf8')
      .split('\n')
      .filter((l) => l.startsWith('{'))
      .map((l) => JSON.parse(l))
      .some((m) => m.method === 'turn/start' && /Resolve these conflicts/.test(JSON.stringify(m.params.input))),
  { timeoutMs: 60000 });
  // That turn ends with a proposal of its own, merged.
  await waitFor('the repaired proposal', async () => (await proposalState()) === 'ready' && !(await script('return window.__lumoraStores.chat.getState().isStreaming')), {
    timeoutMs: 60000,
  });
  await clickTestId(driver, 'proposal-keep');
  await waitGone(driver, 'proposal-review', { timeoutMs: 60000 });
  await waitFor('the merged text', () => mainText() === RESOLVED, { timeoutMs: 30000 });
  assert.equal(git('status', '--porcelain'), '');
  // What the user wrote meanwhile is in a version of the history, not only in the past.
  assert.ok(git('log', '-p', '--format=%s').includes('+The sentence as the user wrote it meanwhile.'), 'the user\'s edit is in a version');
  await waitFor('no unresolved proposal', async () => (await unresolved()) !== '1 unresolved proposal', { timeoutMs: 30000 });
});

test('an application cut off by a crash and refused for an edit since is finished by "Retry interrupted application"', async () => {
  await stopCleanly(app);
  const first = app;
  // The next Keep kills the process after the first file was written.
  const env = { ...ENGLISH_ENV, LUMORA_CRASH_AT: 'proposal-file-1' };
  env.FAKE_AGENT_SCRIPT = agentScript(first.home, 'second.json', [
    { method: 'turn/start', nth: 1, actions: turn({ deltas: ['Added notes.'], file: { path: 'notes.tex', text: NOTES }, delayMs: 50 }) },
  ]);
  app = await startApp('proposal-recovery-crash', { again: first, env });
  await openProject();
  await send('Add a notes file');
  await waitFor('the ready proposal', async () => (await proposalState()) === 'ready', { timeoutMs: 60000 });
  await clickTestId(app.driver, 'proposal-keep', { explain: false }).catch(() => undefined);
  const crashed = app;
  const status = await waitFor('the crash', () => (fs.existsSync(path.join(crashed.out, 'status')) ? fs.readFileSync(path.join(crashed.out, 'status'), 'utf8').trim() : null), {
    timeoutMs: 60000,
  });
  assert.equal(status, '137', 'killed at the crash point');
  await crashed.driver.quit().catch(() => undefined);
  assert.equal(fs.readFileSync(path.join(folder, 'notes.tex'), 'utf8'), NOTES);
  // Someone edits the half-applied file before the next start.
  fs.writeFileSync(path.join(folder, 'notes.tex'), 'Edited after the crash.\n');

  app = await startApp('proposal-recovery-after', { again: first, env: { ...ENGLISH_ENV, FAKE_AGENT_SCRIPT: env.FAKE_AGENT_SCRIPT } });
  await openProject();
  // The chat of the crashed turn holds the stuck application.
  await waitFor('the unresolved proposal', async () => (await unresolved()) === '1 unresolved proposal', { timeoutMs: 30000 });
  await script(
    'const s = window.__lumoraStores.chat.getState(); const p = window.__lumoraStores.review.getState().proposals.find((x) => x.state === "applying"); const tab = s.tabs.find((t) => t.sessionId === p.threadId); if (tab) s.setActiveTab(tab.id); else return s.resumeSession(p.threadId, "")',
  );
  await waitFor('the stuck application', async () => (await proposalState()) === 'applying', { timeoutMs: 30000 });
  assert.match(await textOf(app.driver, await waitForTestId(app.driver, 'proposal-retained-error')), /Interrupted application has an external edit: notes\.tex/);
  assert.equal(await textOf(app.driver, await waitForTestId(app.driver, 'proposal-state')), 'Applying the changes');
  await shot('interrupted-application');
  // Put back, the application is finished on request.
  fs.writeFileSync(path.join(folder, 'notes.tex'), NOTES);
  await clickTestId(app.driver, 'proposal-recover');
  await waitGone(app.driver, 'proposal-review', { timeoutMs: 60000 });
  assert.equal(fs.readFileSync(path.join(folder, 'notes.tex'), 'utf8'), NOTES);
  assert.equal(git('log', '-1', '--format=%s').trim(), 'docs(agent): Add a notes file');
  assert.equal(git('status', '--porcelain'), '');
});
