// A pending legacy review on the real application, written before start by
// our own review writer (build/bin/write-legacy-review): the review panel
// lists its files with their differences; keeping one records it in the
// project's history, undoing the others puts their earlier state back and
// frees the project. A review whose blob is corrupt shows as damaged and keeps
// the project locked until the user confirms moving it away; then typing and
// saving works again. One application; the tests run in order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { binary, gitIn, startApp, waitFor, keepScreenshotsOf } from './lib/app.mjs';
import { chooseTheme, clickTestId, ENGLISH_ENV, openProjectFromHome, waitForTestId, waitGone } from './lib/page.mjs';

const MAIN = '\\documentclass{article}\n\\begin{document}\n\\input{intro}\n\\end{document}\n';
const INTRO_BEFORE = 'Intro line one.\nIntro line two.\nIntro line three.\n';
const INTRO_AFTER = 'Intro line one.\nIntro line two, by the agent.\nIntro line three.\n';
const METHOD = 'Method notes the agent deleted.\n';
const RESULTS = 'Results the agent wrote.\n';
const NOTES = '\\documentclass{article}\n\\begin{document}\nNotes.\n\\end{document}\n';

let app;
let essay; // a readable review: intro.tex edited, method.tex deleted, results.tex created
let notes; // a review whose first blob is corrupt
let essayId;
let notesId;

function writeReview(folders, folder, changes, damage) {
  const tool = path.join(path.dirname(binary()), 'write-legacy-review');
  const args = ['--data', folders.data, '--home', folders.home, '--temp', folders.tmp];
  if (damage) args.push('--damage', damage);
  return execFileSync(tool, [...args, folder], { input: JSON.stringify(changes), encoding: 'utf8' }).trim();
}

before(async () => {
  app = await startApp('legacy-review', {
    env: ENGLISH_ENV,
    prepare: (folders) => {
      essay = path.join(folders.home, 'Documents', 'Lumora', 'essay');
      notes = path.join(folders.home, 'Documents', 'Lumora', 'notes');
      fs.mkdirSync(essay, { recursive: true });
      fs.mkdirSync(notes, { recursive: true });
      fs.writeFileSync(path.join(essay, 'main.tex'), MAIN);
      fs.writeFileSync(path.join(essay, 'intro.tex'), INTRO_BEFORE);
      fs.writeFileSync(path.join(essay, 'method.tex'), METHOD);
      essayId = writeReview(folders, essay, {
        prompt: 'Tidy the introduction',
        write: { 'intro.tex': INTRO_AFTER, 'results.tex': RESULTS },
        delete: ['method.tex'],
      });
      fs.writeFileSync(path.join(notes, 'main.tex'), NOTES);
      notesId = writeReview(folders, notes, { prompt: 'Add a summary', write: { 'summary.tex': 'Summary.\n' } }, 'corrupt-blob');
    },
  });
});
const shot = keepScreenshotsOf('legacy-review', () => app);
const script = (body, ...args) => app.driver.executeScript(body, ...args);
const rowPaths = () =>
  script('return [...document.querySelectorAll(\'[data-testid="legacy-review"] [data-testid="review-file"]\')].map((e) => e.dataset.path)');
const locked = () => script('return window.__lumoraStores.lock.getState().locked');
const messages = (folder) =>
  gitIn(folder)('log', '--format=%B%x00')
    .split('\0')
    .map((m) => m.trim())
    .filter(Boolean);
const reviewFile = (id) => path.join(app.data, `review-${id}.json`);

// Presses Keep or Undo in the footer of one file's row.
async function decide(file, label) {
  await waitFor(`${label} for ${file}`, () =>
    script(
      `const row = [...document.querySelectorAll('[data-testid="legacy-review"] [data-testid="review-file"]')].find((e) => e.dataset.path === arguments[0]);
       const button = row && [...row.querySelectorAll('[role="group"] button')].find((b) => b.textContent === arguments[1] && !b.disabled);
       if (!button) return false;
       button.click();
       return true;`,
      file,
      label,
    ),
  );
  await waitFor(`${file} to leave the review`, async () => !(await rowPaths()).includes(file), { timeoutMs: 30000 });
}

test('the review panel lists the stored review with its differences', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, essay);
  await waitForTestId(driver, 'legacy-review', { timeoutMs: 30000 });
  assert.deepEqual(await rowPaths(), ['intro.tex', 'method.tex', 'results.tex']);
  assert.equal(await locked(), true);
  // The first file is open and shows its one changed line, both ways.
  const rows = await waitFor('the difference of intro.tex', async () => {
    const found = await script(
      'return [...document.querySelectorAll(\'[data-testid="review-diff"] [data-kind]\')].map((e) => e.dataset.kind + " " + e.textContent)',
    );
    return found.length > 0 ? found : null;
  });
  assert.ok(rows.includes('removed 2−Intro line two.'), rows.join('\n'));
  assert.ok(rows.includes('added 2+Intro line two, by the agent.'), rows.join('\n'));
  // Keep all is offered for more than one file.
  assert.ok(await script('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Keep all changes")'));
  await shot('review-light');
  await chooseTheme(driver, 'dark');
  await shot('review-dark');
  await chooseTheme(driver, 'light');
});

test('keeping one file records it in the history; undoing the others restores them and frees the project', async () => {
  const before = messages(essay).length;
  await decide('intro.tex', 'Keep');
  await waitFor('the kept change in the history', () => messages(essay).length === before + 1, { timeoutMs: 30000 });
  const [latest] = messages(essay);
  assert.match(latest, /Lumora-Operation: [0-9a-f]{40}$/);
  assert.equal(gitIn(essay)('show', 'HEAD:intro.tex'), INTRO_AFTER);
  assert.equal(fs.readFileSync(path.join(essay, 'intro.tex'), 'utf8'), INTRO_AFTER);
  assert.equal(await locked(), true, 'two files are still pending');

  // A deleted file comes back as it was.
  await decide('method.tex', 'Undo');
  assert.equal(fs.readFileSync(path.join(essay, 'method.tex'), 'utf8'), METHOD);
  assert.equal(await locked(), true, 'one file is still pending');
  await shot('review-one-left');

  // Undoing the last one, a created file, removes it, ends the review and
  // unlocks the project.
  await decide('results.tex', 'Undo');
  assert.equal(fs.existsSync(path.join(essay, 'results.tex')), false);
  await waitGone(app.driver, 'legacy-review');
  await waitFor('the project to unlock', async () => !(await locked()));
  assert.equal(fs.existsSync(reviewFile(essayId)), false);
  assert.equal(fs.readdirSync(app.data).filter((n) => n.startsWith('history-accept-')).length, 0, 'no intent is left');
  // Undo records nothing; the keep is the one acceptance in the history.
  assert.equal(messages(essay).filter((m) => /Lumora-Operation: [0-9a-f]{40}$/.test(m)).length, 1);
  gitIn(essay)('fsck', '--strict');
});

test('a review that cannot be read is moved away after confirming, and the project unlocks', async () => {
  const { driver } = app;
  await script('window.__lumoraStores.document.getState().closeProject()');
  await waitForTestId(driver, 'home-screen');
  await openProjectFromHome(driver, notes);
  await waitForTestId(driver, 'damaged-review', { timeoutMs: 30000 });
  assert.equal(await (await waitForTestId(driver, 'damaged-review-reason')).getText(), 'Corrupt review blob');
  assert.equal(await locked(), true);
  // Saving is refused by the host while the review file exists.
  const probe = { projectId: notesId, path: 'probe.tex', bytesBase64: Buffer.from('x').toString('base64'), expectedRevision: null };
  const refused = await app.invoke('project_write', probe);
  assert.equal(refused.ok, false);
  assert.equal(fs.existsSync(path.join(notes, 'probe.tex')), false);
  await shot('damaged-light');
  await chooseTheme(driver, 'dark');
  await clickTestId(driver, 'language-switch');
  await clickTestId(driver, 'language-option-zh-CN');
  await waitFor('the page in Chinese', () => script('return document.querySelector(\'[data-testid="language-switch"]\').dataset.language === "zh-CN"'));
  await shot('damaged-dark-zh');
  await clickTestId(driver, 'damaged-review-move');
  await waitForTestId(driver, 'damaged-review-dialog');
  await shot('damaged-confirm-dark-zh');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'damaged-review-dialog');
  await clickTestId(driver, 'language-switch');
  await clickTestId(driver, 'language-option-en');
  await waitFor('the page in English', () => script('return document.querySelector(\'[data-testid="language-switch"]\').dataset.language === "en"'));
  await chooseTheme(driver, 'light');

  // Cancelling the confirmation changes nothing.
  await clickTestId(driver, 'damaged-review-move');
  await waitForTestId(driver, 'damaged-review-dialog');
  await shot('damaged-confirm');
  await driver.findElement(By.xpath('//*[@data-testid="damaged-review-dialog"]//button[text()="Cancel"]')).click();
  await waitGone(driver, 'damaged-review-dialog');
  assert.equal(fs.existsSync(reviewFile(notesId)), true);

  await clickTestId(driver, 'damaged-review-move');
  await clickTestId(driver, 'damaged-review-confirm');
  await waitGone(driver, 'damaged-review', { timeoutMs: 30000 });
  await waitFor('the project to unlock', async () => !(await locked()));
  assert.equal(fs.existsSync(reviewFile(notesId)), false);
  const moved = fs.readdirSync(path.join(app.data, 'damaged-reviews'));
  assert.equal(moved.length, 1);
  assert.deepEqual(fs.readdirSync(path.join(app.data, 'damaged-reviews', moved[0])).sort(), [
    `review-${notesId}.blobs`,
    `review-${notesId}.json`,
  ]);
  // The agent's change stays on disk, as the dialog says.
  assert.equal(fs.readFileSync(path.join(notes, 'summary.tex'), 'utf8'), 'Summary.\n');

  // Typing and saving in the editor work again.
  await waitFor('the editor on main.tex', () =>
    script('const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === "main.tex" && !!e.querySelector(".cm-content")'),
  );
  const saved = messages(notes).length;
  const content = await driver.findElement(By.css('[data-testid="code-editor"] .cm-content'));
  await content.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
  await content.sendKeys('% Unlocked.', Key.ENTER);
  await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitFor('the saved file', () => fs.readFileSync(path.join(notes, 'main.tex'), 'utf8') === `% Unlocked.\n${NOTES}`, {
    timeoutMs: 30000,
  });
  // ... and the history records the save.
  await waitFor('the save in the history', () => messages(notes).length === saved + 1, { timeoutMs: 30000 });
  assert.equal(gitIn(notes)('show', 'HEAD:main.tex'), `% Unlocked.\n${NOTES}`);
});
