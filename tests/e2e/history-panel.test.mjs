// The history panel on the real application: checkpoints and labels appear
// as versions, restoring an older version brings its text back on disk and
// records the restore in the Git history, and a recording problem is
// announced with its prefix.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { gitIn, saveScreenshot, startApp, takeScreenshot, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, clickTestId, openProjectFromHome, waitForTestId, waitGone } from './lib/page.mjs';

const FIRST = '\\documentclass{article}\n\\begin{document}\nFirst draft.\n\\end{document}\n';
const SECOND = '\\documentclass{article}\n\\begin{document}\nSecond draft.\n\\end{document}\n';

let app;
let folder;
before(async () => {
  app = await startApp('history-panel', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      folder = path.join(home, 'Documents/Lumora/essay');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), FIRST);
    },
  });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

const git = (...args) => gitIn(folder)(...args);
const subjects = () => git('log', '--format=%s').trim().split('\n');

const rows = (driver) =>
  driver.executeScript(
    'return [...document.querySelectorAll(\'[data-testid="history-row"]\')].map((r) => ({ id: r.dataset.snapshot, subject: r.querySelector(\'[data-testid="history-subject"]\').textContent, labels: r.querySelector(\'[data-testid="history-labels"]\')?.textContent ?? "" }))',
  );

async function openPanel(driver) {
  if ((await driver.findElements(byTestId('history-panel'))).length === 0) await clickTestId(driver, 'history-button');
  await waitForTestId(driver, 'history-panel');
}

async function confirmDialog(driver, text) {
  await waitForTestId(driver, 'history-dialog');
  if (text !== undefined) await (await driver.findElement(byTestId('history-dialog-input'))).sendKeys(text);
  await clickTestId(driver, 'history-dialog-confirm');
  await waitGone(driver, 'history-dialog', { timeoutMs: 30000 });
}

test('checkpoints and labels show as versions; an older version is restored', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, folder);
  await waitFor('the initial version', () => fs.existsSync(path.join(folder, '.git')) && subjects().length === 1, { timeoutMs: 30000 });
  await openPanel(driver);
  await waitFor('the initial row', async () => (await rows(driver)).length === 1);

  // A change made on disk, then a named checkpoint from the panel.
  fs.writeFileSync(path.join(folder, 'main.tex'), SECOND);
  await clickTestId(driver, 'history-checkpoint');
  await confirmDialog(driver, 'second draft');
  await waitFor('the checkpoint row', async () => (await rows(driver))[0]?.subject === 'docs(history): second draft', { timeoutMs: 30000 });
  assert.equal(subjects()[0], 'docs(history): second draft');

  // Label the first version.
  const first = (await rows(driver)).at(-1);
  await driver.findElement(By.css(`[data-snapshot="${first.id}"] button[aria-expanded]`)).click();
  await clickTestId(driver, 'history-add-label');
  await confirmDialog(driver, 'submitted');
  await waitFor('the label', async () => (await rows(driver)).at(-1).labels === 'submitted', { timeoutMs: 30000 });
  assert.ok(git('tag', '--list').split('\n').includes('submitted'));
  saveScreenshot('history-panel', await takeScreenshot(driver));

  // Restore the first version.
  await clickTestId(driver, 'history-restore');
  await confirmDialog(driver);
  await waitFor('the restored text', () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8') === FIRST, { timeoutMs: 30000 });
  await waitFor('the restore row', async () => /^docs\(history\): restore version/.test((await rows(driver))[0]?.subject ?? ''), { timeoutMs: 30000 });
  assert.match(subjects()[0], /^docs\(history\): restore version [0-9a-f]{8}$/);
  assert.ok(subjects().includes('docs(history): second draft'));
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  saveScreenshot('history-after-restore', await takeScreenshot(driver));
});

test('a recording problem is announced once, with its prefix', async () => {
  const { driver } = app;
  await openPanel(driver);
  // "submitted" names a version already: labelling another one with it fails.
  const [latest] = await rows(driver);
  await driver.findElement(By.css(`[data-snapshot="${latest.id}"] button[aria-expanded]`)).click();
  const toasts = () => driver.executeScript("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)");
  for (let attempt = 0; attempt < 2; attempt += 1) {
    await clickTestId(driver, 'history-add-label');
    await waitForTestId(driver, 'history-dialog');
    await (await driver.findElement(byTestId('history-dialog-input'))).sendKeys('submitted');
    await clickTestId(driver, 'history-dialog-confirm');
    await waitForTestId(driver, 'history-dialog-error', { timeoutMs: 30000 });
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, 'history-dialog');
  }
  const shown = await waitFor('the warning', async () => {
    const found = (await toasts()).filter((t) => t.startsWith('Git history needs attention: '));
    return found.length ? found : null;
  }, { timeoutMs: 30000 });
  // The same problem twice: one notification, replaced, not two.
  assert.equal(shown.length, 1, JSON.stringify(shown));
  saveScreenshot('history-panel-warning', await takeScreenshot(driver));
});
