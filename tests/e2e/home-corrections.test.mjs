// The home screen and the workspace as a new user meets them: projects in
// ~/Documents/Lumora found on first start, the folder dialog opening on the
// documents folder, the page's own drop-downs and focus rings, both languages
// and both themes (with screenshots), the bug report on the clipboard, and
// the workspace at the smallest window size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, stopApp, takeScreenshot, waitFor } from './lib/app.mjs';
import {
  byTestId,
  chooseTheme,
  clickTestId,
  ENGLISH_ENV,
  textOf,
  waitForAll,
  waitForAttribute,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const PROJECT = 'manuscript-2024-final';
const OTHER = 'essay';

function makeProjects(home) {
  for (const name of [PROJECT, OTHER]) {
    const folder = path.join(home, 'Documents', 'Lumora', name);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'main.tex'), `\\documentclass{article}\n\\begin{document}\n${name}\n\\end{document}\n`);
  }
}

let app;
before(async () => {
  app = await startApp('home-corrections', { prepare: ({ home }) => makeProjects(home), env: ENGLISH_ENV });
  await waitForTestId(app.driver, 'home-screen');
  await waitGone(app.driver, 'loading-screen');
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

const script = (text, ...args) => app.driver.executeScript(text, ...args);
const projectPath = (name) => path.join(app.home, 'Documents', 'Lumora', name);

async function cardOf(name) {
  const cards = await waitForAll(app.driver, 'project-card', 2);
  for (const card of cards) if ((await card.getAttribute('data-path')) === projectPath(name)) return card;
  throw new Error(`no card for ${name}`);
}

async function chooseLanguage(language) {
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, `language-option-${language}`);
  await waitForAttribute(app.driver, 'language-switch', 'data-language', language);
}

test('projects under ~/Documents/Lumora are listed on first start', async () => {
  const cards = await waitForAll(app.driver, 'project-card', 2);
  const paths = [];
  for (const card of cards) paths.push(await card.getAttribute('data-path'));
  assert.deepEqual(paths.sort(), [projectPath(OTHER), projectPath(PROJECT)].sort());
});

test('Import opens the folder dialog on the documents folder', async () => {
  assert.equal((await app.invoke('test_queue_dialog_answers', { answers: [null] })).ok, true);
  await clickTestId(app.driver, 'import-project');
  const requests = await waitFor('the dialog request', async () => {
    const reply = await app.invoke('test_dialog_requests');
    return reply.value.length ? reply.value : null;
  });
  assert.deepEqual(requests.at(-1), {
    op: 'dialog.open',
    title: 'Open Project Folder',
    startFolder: path.join(app.home, 'Documents'),
  });
});

test("the card's folder selector is the page's own drop-down", async () => {
  const { driver } = app;
  await clickTestId(driver, 'new-folder-button');
  const input = await waitForTestId(driver, 'new-folder-input');
  await input.sendKeys('Drafts', Key.ENTER);
  await waitGone(driver, 'folder-dialog');
  await clickTestId(driver, 'nav-all-projects');

  const card = await cardOf(PROJECT);
  const select = await card.findElement(byTestId('project-folder-select'));
  assert.equal(await select.getTagName(), 'button', 'a native <select> is drawn by GTK');
  assert.equal(await select.getAttribute('role'), 'combobox');
  assert.equal(await textOf(driver, select), 'Unfiled');
  await select.click();
  const options = await waitForAll(driver, 'project-folder-select-option', 2);
  const labels = [];
  for (const option of options) labels.push(await textOf(driver, option));
  assert.deepEqual(labels, ['Unfiled', 'Drafts']);
  await options[1].click();
  await waitGone(driver, 'project-folder-select-options');
  const stored = JSON.parse(await script("return localStorage.getItem('codex-lumora-projects')"));
  const entry = stored.state.recentProjects.find((p) => p.path === projectPath(PROJECT));
  assert.equal(entry.folderId, stored.state.folders[0].id);
  assert.equal(await textOf(driver, await (await cardOf(PROJECT)).findElement(byTestId('project-folder-select'))), 'Drafts');
});

test("sidebar items show the app's focus ring, not the web view's", async () => {
  const { driver } = app;
  await script('document.activeElement?.blur()');
  let focused = '';
  for (let presses = 0; presses < 6 && focused !== 'nav-all-projects'; presses += 1) {
    await driver.actions().sendKeys(Key.TAB).perform();
    focused = await script("return document.activeElement?.getAttribute('data-testid') ?? ''");
  }
  assert.equal(focused, 'nav-all-projects');
  const style = await script(
    'const s = getComputedStyle(document.activeElement); return { outline: s.outlineStyle, shadow: s.boxShadow };',
  );
  assert.equal(style.outline, 'none');
  assert.notEqual(style.shadow, 'none', 'no ring drawn on keyboard focus');
});

async function screenshot(name) {
  await app.driver.actions().move({ x: 5, y: 5 }).perform();
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const file = saveScreenshot(name, await takeScreenshot(app.driver));
  assert.ok(fs.statSync(file).size > 5000, `${file} is too small to hold a picture`);
}

async function waitForPreviews() {
  await waitFor('the project previews', () =>
    script("const g = document.querySelector('[data-testid=\"project-grid\"]'); return Boolean(g) && !g.querySelector('.animate-spin');"),
  );
}

test('the home screen in both languages and both themes, with the icon that suits each theme', async () => {
  const { driver } = app;
  await waitForPreviews();
  for (const language of ['en', 'zh-CN']) {
    await chooseLanguage(language);
    for (const theme of ['light', 'dark']) {
      await chooseTheme(driver, theme);
      await waitFor(`the ${theme} root`, async () => (await script("return document.documentElement.classList.contains('dark')")) === (theme === 'dark'));
      const shown = await script(
        "return [...document.querySelectorAll('[data-testid=\"app-icon\"]')].filter((i) => i.offsetParent !== null).map((i) => i.dataset.variant)",
      );
      assert.deepEqual(shown, [theme], `the ${theme} theme shows the ${theme} icon`);
      await screenshot(`home-${language}-${theme}.png`);
    }
  }
  // The card's remove label speaks Chinese too.
  const remove = await (await cardOf(PROJECT)).findElement(byTestId('project-remove'));
  assert.equal(await remove.getAttribute('aria-label'), `移除 ${PROJECT}`);
});

test('the Chinese settings page shows distinct words for Setup and Settings', async () => {
  const { driver } = app;
  await clickTestId(driver, 'nav-settings');
  await waitForTestId(driver, 'settings-view');
  const settings = await textOf(driver, await waitForTestId(driver, 'nav-settings'));
  const provider = (await textOf(driver, await waitForTestId(driver, 'settings-section-provider'))).split('\n');
  assert.equal(settings, '设置');
  assert.equal(provider[0], '提供方');
  assert.ok(provider[1] && provider[1] !== settings, `the provider's detail reads ${provider[1]}`);
  await screenshot('settings-zh-CN-dark.png');
  await chooseLanguage('en');
  await chooseTheme(driver, 'light');
  await clickTestId(driver, 'nav-all-projects');
});

test('"Copy Bug Report" puts the report on the GTK clipboard and says "Copied!"', async (t) => {
  const { driver } = app;
  await script('document.activeElement?.blur()');
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('d').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await waitForTestId(driver, 'debug-page');
  const level = await waitForTestId(driver, 'debug-level-filter');
  assert.equal(await level.getTagName(), 'button', 'the level filter is the page\'s own drop-down');
  await clickTestId(driver, 'copy-bug-report');
  await waitFor('"Copied!"', async () => (await textOf(driver, await waitForTestId(driver, 'copy-bug-report'))) === 'Copied!');
  // Read back by another X client, as a paste elsewhere would.
  const text = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 10000 });
  const report = JSON.parse(text);
  assert.deepEqual(Object.keys(report), ['generated_at', 'system', 'visibility_events', 'logs', 'total_log_entries']);
  assert.equal(report.system.os, 'linux');
  assert.notEqual(report.system.gpu_renderer, 'Apple GPU', 'a renderer this machine does not have');
  assert.ok(report.system.gpu_renderer.length > 0);
  t.diagnostic(`gpu_renderer: ${report.system.gpu_renderer}`);
  await screenshot('debug-panel.png');
  await clickTestId(driver, 'debug-panel-close');
  await waitGone(driver, 'debug-panel');
});

test('at 800×600 the workspace keeps the project name readable and shows the editor and the PDF pane', async () => {
  const { driver } = app;
  await driver.manage().window().setRect({ width: 800, height: 600 });
  await waitFor('the small window', async () => (await script('return window.innerWidth')) <= 800);
  const card = await cardOf(PROJECT);
  await (await card.findElement(byTestId('project-list-item'))).click();
  await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
  const name = await waitForTestId(driver, 'workspace-project-name');
  const measures = await script(
    'const e = arguments[0]; return { shown: e.clientWidth, whole: e.scrollWidth, font: parseFloat(getComputedStyle(e).fontSize) };',
    name,
  );
  // A short name and its ellipsis: several characters wide, not one.
  assert.ok(measures.shown >= 4 * measures.font, `the name is ${measures.shown}px wide`);
  // The panes are filled: the main file in the editor, the PDF pane beside it.
  await waitForTestId(driver, 'code-editor', { timeoutMs: 30000 });
  await waitForTestId(driver, 'pdf-pane', { timeoutMs: 30000 });
  await screenshot('workspace-800x600.png');
});
