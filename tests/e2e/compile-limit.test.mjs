// A document that never finishes compiling is stopped at the compile time
// limit, a setting of the page that survives a restart and is changed from
// the PDF toolbar's clock.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { saveScreenshot, startApp, stopApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { byTestId, clickTestId, ENGLISH_ENV, openProjectFromHome, textOf, waitForTestId, waitGone } from './lib/page.mjs';

// TeX expands \x into itself for ever, printing nothing.
const LOOP = ['\\documentclass{article}', '\\begin{document}', '\\def\\x{\\x}\\x', '\\end{document}', ''].join('\n');

// Typing over a selection replaces the field's text as a user's would.
async function retype(driver, input, text) {
  await driver.executeScript('arguments[0].select()', input);
  await input.sendKeys(text);
}

const limit = (driver) => driver.executeScript('return window.__lumoraStores.settings.getState().compileTimeLimitSeconds');

test('a compile that never ends stops at the limit, which persists and can be changed', async () => {
  let project;
  const first = await startApp('compile-limit', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      project = path.join(home, 'endless');
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'main.tex'), LOOP);
    },
  });
  let second;
  try {
    await waitForTestId(first.driver, 'home-screen');
    await waitGone(first.driver, 'loading-screen');
    assert.equal(await limit(first.driver), 600);
    // The dialog takes whole minutes; a few seconds keep this test short.
    await first.driver.executeScript('window.__lumoraStores.settings.getState().setCompileTimeLimitSeconds(3)');
    await first.invoke('test_queue_dialog_answers', { answers: [project] });
    await clickTestId(first.driver, 'import-project');
    await waitForTestId(first.driver, 'pdf-pane', { timeoutMs: 30000 });
    await waitForTestId(first.driver, 'compile-error-row', { timeoutMs: 60000 });
    await stopCleanly(first);

    second = await startApp('compile-limit', { again: first, env: ENGLISH_ENV });
    const { driver } = second;
    await waitForTestId(driver, 'home-screen');
    assert.equal(await limit(driver), 3);
    // Opening compiles the document, which now stops after three seconds.
    const started = Date.now();
    await openProjectFromHome(driver, project);
    await waitForTestId(driver, 'pdf-pane', { timeoutMs: 30000 });
    await waitFor(
      'the time-limit error',
      async () => {
        const rows = await driver.findElements(byTestId('compile-error-row'));
        for (const row of rows) if (/time limit of 3 seconds/.test(await textOf(driver, row))) return true;
        return false;
      },
      { timeoutMs: 60000 },
    );
    assert.ok(Date.now() - started < 45000, `stopped after ${Date.now() - started} ms`);
    saveScreenshot('compile-limit-stopped.png', await takeScreenshot(driver));

    await clickTestId(driver, 'compile-time-limit');
    const input = await waitForTestId(driver, 'compile-time-limit-input');
    assert.equal(await input.getAttribute('value'), '0.05');
    await retype(driver, input, 'ten');
    await clickTestId(driver, 'compile-time-limit-save');
    await waitForTestId(driver, 'compile-time-limit-error');
    assert.equal(await limit(driver), 3);
    await retype(driver, input, '2');
    await waitFor('the typed limit', async () => (await input.getAttribute('value')) === '2');
    saveScreenshot('compile-limit-dialog.png', await takeScreenshot(driver));
    await clickTestId(driver, 'compile-time-limit-save');
    await waitGone(driver, 'compile-time-limit-dialog');
    assert.equal(await limit(driver), 120);
    assert.equal(await driver.findElements(byTestId('compile-time-limit-error')).then((e) => e.length), 0);
  } finally {
    if (second) await stopCleanly(second);
    else await stopApp(first).catch(() => undefined);
  }
});
