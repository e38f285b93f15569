// The language and the theme chosen on the home screen live in the page's
// browser storage, which the application keeps under its data folder: both
// survive a restart over the same data folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp, stopCleanly, waitFor } from './lib/app.mjs';
import { chooseTheme, clickTestId, ENGLISH_ENV, textOf, waitForAttribute, waitForTestId, waitGone } from './lib/page.mjs';

async function homeShown(driver) {
  await waitForTestId(driver, 'home-screen');
  await waitGone(driver, 'loading-screen');
}

const rootState = (driver) =>
  driver.executeScript(`return {
    dark: document.documentElement.classList.contains('dark'),
    colorScheme: document.documentElement.style.colorScheme,
    lang: document.documentElement.lang,
  }`);

test('中文 and the dark theme survive a restart', async () => {
  const first = await startApp('settings', { env: ENGLISH_ENV });
  try {
    const { driver } = first;
    await homeShown(driver);
    assert.equal(await textOf(driver, await waitForTestId(driver, 'home-title')), 'All Projects');
    await waitForAttribute(driver, 'language-switch', 'data-language', 'en');

    await clickTestId(driver, 'language-switch');
    await clickTestId(driver, 'language-option-zh-CN');
    await waitForAttribute(driver, 'language-switch', 'data-language', 'zh-CN');
    await waitFor('the Chinese title', async () => (await textOf(driver, await waitForTestId(driver, 'home-title'))) === '所有项目');

    // The theme button cycles system → light → dark.
    await chooseTheme(driver, 'dark');
    await waitFor('the dark root element', async () => (await rootState(driver)).dark);
    assert.deepEqual(
      await driver.executeScript("return [localStorage.getItem('codex-lumora-language'), localStorage.getItem('theme')]"),
      ['zh-CN', 'dark'],
    );
  } finally {
    await stopCleanly(first);
  }

  const second = await startApp('settings-again', { again: first, env: ENGLISH_ENV });
  try {
    const { driver } = second;
    await homeShown(driver);
    await waitForAttribute(driver, 'language-switch', 'data-language', 'zh-CN');
    assert.equal(await textOf(driver, await waitForTestId(driver, 'home-title')), '所有项目');
    assert.equal(await textOf(driver, await waitForTestId(driver, 'nav-settings')), '设置');
    await waitForAttribute(driver, 'theme-switch', 'data-theme-setting', 'dark');
    assert.deepEqual(await rootState(driver), { dark: true, colorScheme: 'dark', lang: 'zh-CN' });
  } finally {
    await stopCleanly(second);
  }
});
