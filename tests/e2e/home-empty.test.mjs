// A first start with no projects anywhere: the empty home screen names the
// folders where projects turn up on their own and offers Import.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot } from './lib/app.mjs';
import { ENGLISH_ENV, textOf, waitForAll, waitForTestId, waitGone } from './lib/page.mjs';

test('the empty home screen names the folders it looks in and offers Import', async () => {
  const empty = await startApp('home-empty', { env: ENGLISH_ENV });
  try {
    const { driver } = empty;
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    const box = await waitForTestId(driver, 'projects-empty');
    const folders = await waitForAll(driver, 'searched-folder', 1);
    assert.equal(await textOf(driver, folders[0]), '~/Documents/Lumora');
    assert.match(await textOf(driver, box), /Lumora looks for LaTeX projects in:/);
    const buttons = await box.findElements({ css: 'button' });
    const labels = [];
    for (const button of buttons) labels.push(await textOf(driver, button));
    assert.ok(labels.includes('Import'), labels.join());
    // Two frames after the last change, so the picture shows it.
    await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const file = saveScreenshot('home-empty-en.png', await takeScreenshot(driver));
    assert.ok(fs.statSync(file).size > 5000);
  } finally {
    await stopCleanly(empty);
  }
});
