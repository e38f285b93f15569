// Document history on the real application: opening a project sets up its
// history, Ctrl+S records a checkpoint that plain `git` can read, and neither
// shows a warning nor logs an error about history.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { gitIn, saveScreenshot, startApp, takeScreenshot, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, waitForTestId } from './lib/page.mjs';

const PROJECT = 'Documents/Scrivora/thesis';
const SAVE_FAILED = 'File saved, but history could not be saved';

let app;
let folder;
before(async () => {
  app = await startApp('history', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      folder = path.join(home, PROJECT);
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(
        path.join(folder, 'main.tex'),
        '\\documentclass{article}\n\\begin{document}\nThesis.\n\\end{document}\n',
      );
    },
  });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

const git = (...args) => gitIn(folder)(...args);
const messages = () => {
  try {
    return git('log', '--format=%B%x00')
      .split('\0')
      .map((m) => m.trim())
      .filter(Boolean);
  } catch {
    return [];
  }
};
const historyErrors = () =>
  app
    .stderr()
    .split('\n')
    .filter((line) => line.includes('[ERROR]') && /history/i.test(line));

async function pressSave(driver) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
}

// Ctrl+S, then until the page has saved and asked history for its
// checkpoint (its saving mark goes up and down again), and the host has no
// recording left to do.
async function saveAndSettle(driver) {
  await driver.executeScript(`
    const docs = window.__lumoraStores.document;
    window.__e2eSaved = new Promise((resolve) => {
      let began = false;
      const stop = docs.subscribe((s) => {
        if (s.isSaving) began = true;
        else if (began) { stop(); resolve(true); }
      });
    });`);
  await pressSave(driver);
  assert.equal(await driver.executeAsyncScript('window.__e2eSaved.then(arguments[arguments.length - 1])'), true);
  const project = await app.invoke('project_register', { root: folder });
  await waitFor('the recording to settle', async () => {
    const status = await app.invoke('project_service', { projectId: project.value.id, operation: 'history_status', args: {} });
    return status.ok && status.value.pending === 0;
  });
}

async function warnings(driver) {
  const toasts = await driver.findElements({ css: '[data-sonner-toast]' });
  const texts = [];
  for (const toast of toasts) texts.push(await toast.getText());
  return texts;
}

test('opening a project records its initial version', async () => {
  const { driver } = app;
  // The list can render again while discovery settles (a card found a moment
  // ago is replaced), so the card is looked up afresh until a click lands.
  await waitFor(
    'a click on the project card',
    async () => {
      for (const card of await driver.findElements(byTestId('project-card'))) {
        try {
          if ((await card.getAttribute('data-path')) !== folder) continue;
          await (await card.findElement(byTestId('project-list-item'))).click();
          return true;
        } catch {
          return false;
        }
      }
      return false;
    },
    { timeoutMs: 30000 },
  );
  await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
  await waitFor('the initial version', () => messages().length === 1, { timeoutMs: 30000 });
  assert.equal(messages()[0], 'docs(history): initial document\n\nLumora-Operation: initial');
  assert.deepEqual(historyErrors(), []);
});

test('Ctrl+S records a checkpoint without a warning', async () => {
  const { driver } = app;
  // The user types into the open main.tex, at its start, then saves.
  await waitFor('the editor on main.tex', () =>
    driver.executeScript(
      'const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === "main.tex" && !!e.querySelector(".cm-content")',
    ),
  );
  // The editor may be laid out again as the project settles: click until it takes the click.
  let content;
  await waitFor('the editor to take a click', async () => {
    try {
      content = await driver.findElement(By.css('[data-testid="code-editor"] .cm-content'));
      await content.click();
      return true;
    } catch {
      return false;
    }
  });
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
  await content.sendKeys('% Typed text.', Key.ENTER);
  await pressSave(driver);
  await waitFor('the checkpoint', () => messages().length === 2, { timeoutMs: 30000 });
  const [latest] = messages();
  assert.match(latest, /^docs\(history\): save document\n\nLumora-Operation: [0-9a-f-]{36}$/);
  assert.equal(git('show', 'HEAD:main.tex'), '% Typed text.\n\\documentclass{article}\n\\begin{document}\nThesis.\n\\end{document}\n');
  git('fsck', '--strict');
  git('diff', '--cached', '--quiet');
  assert.equal(fs.existsSync(path.join(folder, '.git', 'index.lock')), false);

  // Saving again without a change records nothing and still warns of nothing.
  await saveAndSettle(driver);
  assert.equal(messages().length, 2);
  const shown = await warnings(driver);
  assert.ok(!shown.some((text) => text.includes(SAVE_FAILED)), shown.join('\n'));
  assert.deepEqual(historyErrors(), []);
  assert.ok(!app.stderr().includes('Unsupported project service'), app.stderr());
  saveScreenshot('history-after-save', await takeScreenshot(driver));
});
