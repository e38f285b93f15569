// The project home on the real application: start-up into the home screen, the
// LaTeX projects found in the documents folders, the app's own folders, both
// themes, a second window by keyboard, and opening a project into the
// workspace. One application for the whole file; the tests run in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, takeScreenshot, waitFor } from './lib/app.mjs';
import {
  byTestId,
  chooseTheme,
  clickTestId,
  countLines,
  ENGLISH_ENV,
  textOf,
  waitForAll,
  waitForAttribute,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const UI_READY = '[js] [app] UI ready';
const FOLDER_CLASH = 'A folder with this name already exists.';

// Project folders under the home, with the time of their newest file. The
// discovery looks into Documents/{Scrivora,codex-lumora,Codex-Lumora} and the
// same folders in the XDG documents folder; a folder counts when it holds
// main.tex, document.tex or any *.tex / *.ltx file at its top level.
const day = (n) => new Date(Date.UTC(2024, 0, n, 12));
const PROJECTS = [
  { dir: 'Documents/codex-lumora/paper', file: 'document.tex', time: day(5), listed: true },
  { dir: 'Dokumente/Scrivora/slides', file: 'main.tex', time: day(4), listed: true },
  { dir: 'Documents/Scrivora/thesis', file: 'main.tex', time: day(3), listed: true },
  { dir: 'Documents/Codex-Lumora/notes', file: 'notes.TEX', time: day(1), listed: true },
  // Not projects: hidden, sources only in a sub-folder, no LaTeX file at all,
  // and a LaTeX project outside the default folders.
  { dir: 'Documents/Scrivora/.archive', file: 'main.tex', time: day(9), listed: false },
  { dir: 'Documents/Scrivora/chapters-only/chapters', file: 'intro.tex', time: day(9), listed: false },
  { dir: 'Documents/Scrivora/readme-only', file: 'README.md', time: day(9), listed: false },
  { dir: 'Documents/elsewhere', file: 'main.tex', time: day(9), listed: false },
];
const LISTED = PROJECTS.filter((p) => p.listed); // newest first

function makeProjects(home) {
  for (const project of PROJECTS) {
    const folder = path.join(home, project.dir);
    fs.mkdirSync(folder, { recursive: true });
    const name = path.basename(project.dir);
    const text = `\\documentclass{article}\n\\title{${name}}\n\\begin{document}\n\\maketitle\nThe ${name} project.\n\\end{document}\n`;
    const file = path.join(folder, project.file);
    fs.writeFileSync(file, text);
    fs.utimesSync(file, project.time, project.time);
    fs.utimesSync(folder, project.time, project.time);
  }
  // The XDG documents folder is another folder than ~/Documents.
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
}

let app;
before(async () => {
  app = await startApp('home', { prepare: ({ home }) => makeProjects(home), env: ENGLISH_ENV });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

const pageScript = (script, ...args) => app.driver.executeScript(script, ...args);

test('the loading screen gives way to the home screen and "UI ready" is logged once', async () => {
  const { driver } = app;
  await waitForTestId(driver, 'home-screen');
  await waitGone(driver, 'loading-screen');
  assert.equal((await driver.findElements(byTestId('error-screen'))).length, 0);
  assert.equal((await driver.findElements(byTestId('crash-screen'))).length, 0);
  assert.equal(await textOf(driver, await waitForTestId(driver, 'home-title')), 'All Projects');
  const main = await waitFor('the main window to be shown', async () => {
    const state = await app.invoke('test_window_state');
    return state.value.find((window) => window.label === 'main' && window.visible);
  });
  assert.equal(main.shownBy, 'page');
  // The line is written before the window is shown, so it is there by now.
  await waitFor('the UI ready line', () => countLines(app.stderr(), UI_READY) > 0);
  assert.equal(countLines(app.stderr(), UI_READY), 1, app.stderr());
});

test('the LaTeX projects of the documents folders are listed, newest first', async () => {
  const { driver } = app;
  const cards = await waitForAll(driver, 'project-card', LISTED.length);
  const paths = [];
  for (const card of cards) paths.push(await card.getAttribute('data-path'));
  assert.deepEqual(
    paths,
    LISTED.map((p) => path.join(app.home, p.dir)),
  );
  const names = [];
  for (const name of await driver.findElements(byTestId('project-name'))) names.push(await textOf(driver, name));
  assert.deepEqual(names, ['paper', 'slides', 'thesis', 'notes']);
  assert.equal((await driver.findElements(byTestId('project-list-item'))).length, LISTED.length);
  assert.equal((await driver.findElements(byTestId('projects-empty'))).length, 0);
});

async function waitForPreviews() {
  // Every card has drawn its preview (no spinner left in the grid).
  await waitFor('the project previews', () =>
    pageScript(`
      const grid = document.querySelector('[data-testid="project-grid"]');
      return Boolean(grid) && grid.querySelectorAll('.animate-spin').length === 0;
    `),
  );
}

async function setTheme(setting) {
  await chooseTheme(app.driver, setting);
  const dark = setting === 'dark';
  await waitFor('the root element to follow the theme', async () =>
    (await pageScript("return document.documentElement.classList.contains('dark')")) === dark,
  );
  assert.equal(await pageScript("return localStorage.getItem('theme')"), setting);
}

async function screenshot(name) {
  // Two frames after the change, so the picture shows the new colours.
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  const file = saveScreenshot(name, await takeScreenshot(app.driver));
  assert.ok(fs.statSync(file).size > 5000, `${file} is too small to hold a picture`);
  return file;
}

test('screenshots of the home screen in the light and the dark theme', async () => {
  await waitForPreviews();
  // Move the pointer off every card, so no hover state is in the picture.
  await app.driver.actions().move({ x: 5, y: 5 }).perform();

  await setTheme('light');
  const background = async () => pageScript('return getComputedStyle(document.body).backgroundColor');
  const light = await background();
  await screenshot('home-light.png');

  await setTheme('dark');
  const dark = await background();
  assert.notEqual(dark, light, 'the page background did not change with the theme');
  await screenshot('home-dark.png');
});

async function shownTooltips() {
  const shown = [];
  for (const tip of await app.driver.findElements(byTestId('tooltip'))) shown.push(await textOf(app.driver, tip));
  return shown;
}

test('a control shows its tooltip on hover and on keyboard focus, and hides it on Escape and on a press', async () => {
  const { driver } = app;
  const button = await waitForTestId(driver, 'new-folder-button');
  assert.deepEqual(await shownTooltips(), []);

  // The pointer resting on it: the label beside it, inside the window, tied to the button.
  await driver.actions().move({ origin: button }).perform();
  const tip = await waitForTestId(driver, 'tooltip');
  assert.equal(await textOf(driver, tip), 'New folder');
  const place = await pageScript(`
    const tip = document.querySelector('[data-testid="tooltip"]').getBoundingClientRect();
    const button = arguments[0].getBoundingClientRect();
    return { tip: [tip.left, tip.top, tip.right, tip.bottom], button: [button.left, button.top, button.right, button.bottom],
             view: [innerWidth, innerHeight], describedBy: arguments[0].getAttribute('aria-describedby'),
             id: document.querySelector('[data-testid="tooltip"]').id };
  `, button);
  assert.equal(place.describedBy, place.id);
  assert.ok(place.tip[0] >= 0 && place.tip[1] >= 0 && place.tip[2] <= place.view[0] && place.tip[3] <= place.view[1], JSON.stringify(place));
  assert.ok(place.tip[3] <= place.button[1], `the tooltip is not above its button: ${JSON.stringify(place)}`);
  await screenshot('home-tooltip.png');
  // Leaving hides it.
  await driver.actions().move({ x: 700, y: 5 }).perform();
  await waitGone(driver, 'tooltip');

  // Keyboard focus shows it; Escape hides it and the focus stays on the button.
  await pageScript('arguments[0].focus()', button);
  await waitFor('the tooltip on focus', async () => (await shownTooltips()).join() === 'New folder');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'tooltip');
  assert.equal(await pageScript('return document.activeElement === arguments[0]', button), true);

  // A press opens the dialog and hides the tooltip, which does not come back while the dialog is open.
  await driver.actions().move({ origin: button }).perform();
  await waitForTestId(driver, 'tooltip');
  await button.click();
  await waitForTestId(driver, 'folder-dialog');
  await waitGone(driver, 'tooltip');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'folder-dialog');
});

test('a folder is created on the home screen and a second one of the same name is refused', async () => {
  const { driver } = app;
  await clickTestId(driver, 'new-folder-button');
  const input = await waitForTestId(driver, 'new-folder-input');
  const submit = await waitForTestId(driver, 'folder-dialog-submit');
  assert.equal(await submit.isEnabled(), false, 'the submit button is enabled for an empty name');
  await input.sendKeys('Drafts');
  await waitFor('the submit button', () => submit.isEnabled());
  await submit.click();
  await waitGone(driver, 'folder-dialog');
  const items = await waitForAll(driver, 'folder-item', 1);
  assert.equal(items.length, 1);
  assert.match(await textOf(driver, items[0]), /Drafts/);
  // The new folder is the one viewed.
  await waitForAttribute(driver, 'folder-item', 'data-active', 'true');
  assert.equal(await textOf(driver, await waitForTestId(driver, 'home-title')), 'Drafts');

  // The same name in another case: refused, the dialog stays open.
  await clickTestId(driver, 'new-folder-button');
  const again = await waitForTestId(driver, 'new-folder-input');
  await again.sendKeys('drafts');
  await clickTestId(driver, 'folder-dialog-submit');
  const error = await waitFor('the clash message', async () => {
    const [line] = await driver.findElements(byTestId('folder-dialog-error'));
    const text = line ? await textOf(driver, line) : '';
    return text || null;
  });
  assert.equal(error, FOLDER_CLASH);
  assert.equal((await driver.findElements(byTestId('folder-dialog'))).length, 1);
  assert.equal((await driver.findElements(byTestId('folder-item'))).length, 1);

  // Typing clears the message; cancelling leaves one folder.
  await again.sendKeys('x');
  await waitFor('the message to clear', async () => {
    const [line] = await driver.findElements(byTestId('folder-dialog-error'));
    return !line || (await textOf(driver, line)) === '';
  });
  await again.sendKeys(Key.ESCAPE);
  await waitGone(driver, 'folder-dialog');
  const stored = JSON.parse(await pageScript("return localStorage.getItem('codex-lumora-projects')"));
  assert.deepEqual(
    stored.state.folders.map((f) => f.name),
    ['Drafts'],
  );
  await clickTestId(driver, 'nav-all-projects');
  await waitForAll(driver, 'project-card', LISTED.length);
});

test('Ctrl+Shift+N opens a second window', async () => {
  const { driver } = app;
  const first = await driver.getWindowHandle();
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  // Keys go to the focused element: the page itself, not a field.
  await pageScript('document.activeElement?.blur()');
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('n').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const handles = await waitFor('two windows', async () => {
    const all = await driver.getAllWindowHandles();
    return all.length === 2 ? all : null;
  });
  const second = handles.find((handle) => handle !== first);
  try {
    await driver.switchTo().window(second);
    await waitFor('the bridge', () => driver.executeScript('return Boolean(window.__LUMORA__)'));
    assert.match(await driver.executeScript('return window.__LUMORA__.label'), /^window-\d+$/);
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    // The second window reads the same storage: the same projects, the dark theme.
    await waitForAll(driver, 'project-card', LISTED.length);
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    // Once per page load: the first window's and this one's.
    await waitFor('the second UI ready line', () => countLines(app.stderr(), UI_READY) >= 2);
    assert.equal(countLines(app.stderr(), UI_READY), 2);
  } finally {
    await driver.switchTo().window(second);
    await driver.close();
    await driver.switchTo().window(first);
  }
  await waitFor('one window left', async () => (await driver.getAllWindowHandles()).length === 1);
});

test('opening a project shows the three-pane workspace titled with its name', async () => {
  const { driver } = app;
  const target = path.join(app.home, 'Documents/Scrivora/thesis');
  const cards = await waitForAll(driver, 'project-card', LISTED.length);
  let item;
  for (const card of cards) {
    if ((await card.getAttribute('data-path')) === target) item = await card.findElement(byTestId('project-list-item'));
  }
  assert.ok(item, 'no card for the thesis project');
  await item.click();
  await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
  await waitGone(driver, 'home-screen');
  for (const pane of ['pane-sidebar', 'pane-editor-chat', 'pane-pdf']) {
    assert.ok(await (await waitForTestId(driver, pane)).isDisplayed(), `${pane} is not shown`);
  }
  assert.equal(await textOf(driver, await waitForTestId(driver, 'workspace-project-name')), 'thesis');
  const files = await waitForAll(driver, 'tree-file', 1);
  const listed = [];
  for (const file of files) listed.push(await file.getAttribute('data-path'));
  assert.ok(listed.includes('main.tex'), listed.join());
  const title = await waitFor('the window title', async () => {
    const state = await app.invoke('test_window_state');
    const main = state.value.find((window) => window.label === 'main');
    return main && main.title.startsWith('thesis') ? main.title : null;
  });
  assert.equal(title, 'thesis - Lumora');
  // The project went to the front of the recent list.
  const stored = JSON.parse(await pageScript("return localStorage.getItem('codex-lumora-projects')"));
  assert.equal(stored.state.recentProjects[0].path, target);
});
