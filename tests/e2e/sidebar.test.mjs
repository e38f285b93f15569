// The project sidebar on the real application: the files over the outline as
// a split the user resizes within its limits, the outline following what is
// typed, the rail it collapses to (with
// the code toggle, and closing the project at the bottom beside sync), the
// fade between the two, deleting from the tree after confirming, renaming the
// project folder, files pasted from the system clipboard into the tree, a
// long folder whose rows mount as they come into view, and the crash
// screen's "Try again".
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import { keepScreenshotsOf, startApp, waitFor } from './lib/app.mjs';
import {
  chooseLanguage,
  chooseTheme,
  clickTestId,
  clickWhenSettled,
  ENGLISH_ENV,
  openProjectFromHome,
  textOf,
  waitForAttribute,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const MAIN = [
  '\\documentclass{article}',
  '\\begin{document}',
  '\\section{Introduction}',
  'Text.',
  '\\section{Method}',
  'More text.',
  '\\end{document}',
  '',
].join('\n');

let app;
let folder;
before(async () => {
  app = await startApp('sidebar', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      folder = path.join(home, 'Documents', 'Lumora', 'essay');
      fs.mkdirSync(path.join(folder, 'chapters'), { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), MAIN);
      fs.writeFileSync(path.join(folder, 'notes.tex'), 'Notes.\n');
      fs.writeFileSync(path.join(folder, 'chapters', 'intro.tex'), 'Intro.\n');
    },
  });
  await openProjectFromHome(app.driver, folder);
  await waitForTestId(app.driver, 'code-editor', { timeoutMs: 30000 });
});
const shot = keepScreenshotsOf('sidebar', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const rect = (id) =>
  script(`const e = document.querySelector('[data-testid="${id}"]'); if (!e) return null; const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, width: r.width };`);

async function splitShares() {
  const [files, outline, handle] = await Promise.all([rect('sidebar-files-pane'), rect('sidebar-outline-pane'), rect('sidebar-split-handle')]);
  const whole = files.height + outline.height + handle.height;
  return { files: files.height / whole, outline: outline.height / whole, handle: handle.height };
}

// Drags the split's handle to the page's height `y` (kept inside the window), as a user's pointer would.
async function dragHandleTo(y) {
  const handle = await rect('sidebar-split-handle');
  const x = Math.round((handle.left + handle.right) / 2);
  const from = Math.round(handle.top);
  const to = Math.round(Math.max(2, Math.min(y, (await script('return window.innerHeight')) - 2)));
  await app.driver
    .actions()
    .move({ x, y: from, origin: Origin.VIEWPORT })
    .press()
    .move({ x, y: Math.round((from + to) / 2), origin: Origin.VIEWPORT, duration: 100 })
    .move({ x, y: to, origin: Origin.VIEWPORT, duration: 200 })
    .release()
    .perform();
}

test('the files sit over the outline, 70 % to 30 %, split by a one-pixel handle the user drags within limits', async () => {
  const start = await splitShares();
  assert.ok(Math.abs(start.files - 0.7) < 0.02 && Math.abs(start.outline - 0.3) < 0.02, JSON.stringify(start));
  assert.equal(start.handle, 1);
  // The outline lists the document's sections below the files.
  await waitFor('the outline entries', async () => (await script('return document.querySelectorAll(\'[data-testid="outline-entry"]\').length')) === 2);

  // Down as far as it goes: the outline keeps 10 % of the split.
  const split = async () => {
    const [files, outline] = await Promise.all([rect('sidebar-files-pane'), rect('sidebar-outline-pane')]);
    return { top: files.top, bottom: outline.bottom };
  };
  await dragHandleTo((await split()).bottom + 40);
  const low = await waitFor('the handle moved down', async () => {
    const s = await splitShares();
    return s.files > 0.8 ? s : null;
  });
  assert.ok(Math.abs(low.outline - 0.1) < 0.02, JSON.stringify(low));
  // Up as far as it goes: the files keep 15 %.
  await dragHandleTo((await split()).top - 40);
  const high = await waitFor('the handle moved up', async () => {
    const s = await splitShares();
    return s.files < 0.5 ? s : null;
  });
  assert.ok(Math.abs(high.files - 0.15) < 0.02, JSON.stringify(high));
  await shot('split-files-smallest');
  // Back near where it started, for the tests that follow.
  const { top, bottom } = await split();
  await dragHandleTo(top + 0.7 * (bottom - top));
  await waitFor('the files back near 70 %', async () => Math.abs((await splitShares()).files - 0.7) < 0.05);
});

test('the outline follows the text typed once the typing pauses, and shows the file shown', async () => {
  const titles = () => script('return [...document.querySelectorAll(\'[data-testid="outline-entry"]\')].map((e) => e.textContent.trim())');
  const outlineIs = (want) => waitFor(`the outline ${want.join(', ') || '(no sections)'}`, async () => JSON.stringify(await titles()) === JSON.stringify(want));
  await outlineIs(['1Introduction', '2Method']);
  const content = await clickWhenSettled(() => app.driver.findElement({ css: '[data-testid="code-editor"] .cm-content' }));
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(Key.DOWN, Key.END, Key.ENTER).perform();
  await content.sendKeys('\\section{Typed}');
  await outlineIs(['1Typed', '2Introduction', '3Method']);
  const onDisk = () => fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
  await waitFor('the typed section on disk', () => onDisk().includes('\\begin{document}\n\\section{Typed}\n'), { timeoutMs: 10000 });
  // Another file shows its own sections (none), and main.tex its typed ones again.
  const treeFile = (rel) => clickWhenSettled(() => app.driver.findElement({ css: `[data-testid="tree-file"][data-path="${rel}"]` }));
  await treeFile('notes.tex');
  await waitFor('no sections', async () => (await titles()).length === 0 && (await textOf(app.driver, await waitForTestId(app.driver, 'document-outline'))).includes('No sections'));
  await treeFile('main.tex');
  await outlineIs(['1Typed', '2Introduction', '3Method']);
  // Taken out again, key by key: the outline is as it was, and so is the file.
  await waitFor('main.tex in the editor', () => script('const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === "main.tex" && !!e.cmView'));
  await clickWhenSettled(() => app.driver.findElement({ css: '[data-testid="code-editor"] .cm-content' }));
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(Key.DOWN, Key.DOWN, Key.END).perform();
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.HOME).keyUp(Key.SHIFT).sendKeys(Key.BACK_SPACE, Key.BACK_SPACE).perform();
  await outlineIs(['1Introduction', '2Method']);
  await waitFor('main.tex as it was, on disk', () => onDisk() === MAIN, { timeoutMs: 10000 });
});

// The layout button's card opens under a resting pointer; a user moves on.
async function pointerAway() {
  await app.driver.actions().move({ x: 600, y: 300, origin: Origin.VIEWPORT }).perform();
  await waitGone(app.driver, 'layout-card');
}

test('collapsed, the sidebar is a rail: layout and code toggles, three panel buttons, and sync with close-project at the bottom', async () => {
  const { driver } = app;
  // Both faces stay mounted and fade into each other over 300 ms.
  const durations = await script(
    'return ["project-sidebar", "sidebar-collapsed"].map((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`)).transitionDuration)',
  );
  assert.deepEqual(durations, ['0.3s', '0.3s']);
  await clickTestId(driver, 'sidebar-toggle');
  await waitForAttribute(driver, 'sidebar-collapsed', 'data-shown', 'true');
  await pointerAway();
  const faces = await waitFor('the faded faces', () =>
    script(`const f = (id) => { const e = document.querySelector('[data-testid="' + id + '"]'); return { opacity: getComputedStyle(e).opacity, hidden: e.getAttribute('aria-hidden'), inert: e.inert }; };
            const faces = { panel: f('project-sidebar'), rail: f('sidebar-collapsed') };
            return faces.panel.opacity === '0' && faces.rail.opacity === '1' ? faces : null;`),
  );
  assert.deepEqual(faces, { panel: { opacity: '0', hidden: 'true', inert: true }, rail: { opacity: '1', hidden: 'false', inert: false } });

  const order = await script(
    'return [...document.querySelectorAll(\'[data-testid="sidebar-collapsed"] button[data-testid]\')].map((b) => b.dataset.testid)',
  );
  assert.deepEqual(order, ['rail-sidebar-toggle', 'rail-code-toggle', 'rail-files', 'rail-outline', 'rail-environment', 'rail-sync-button', 'rail-close-project']);
  const [rail, sync, close, environment] = await Promise.all([rect('sidebar-collapsed'), rect('rail-sync-button'), rect('rail-close-project'), rect('rail-environment')]);
  assert.ok(rail.bottom - close.bottom < 16, `close-project sits at the bottom: ${JSON.stringify({ rail, close })}`);
  assert.ok(close.top >= sync.bottom && close.top - sync.bottom < 12, `beside sync: ${JSON.stringify({ sync, close })}`);
  assert.ok(sync.top - environment.bottom > 100, 'a gap between the panel buttons and the bottom pair');
  await shot('rail-light-en');

  // The code toggle works from the rail; a panel button only expands.
  await clickTestId(driver, 'rail-code-toggle');
  await waitGone(driver, 'pane-editor');
  assert.equal(await (await driver.findElement({ css: '[data-testid="rail-code-toggle"]' })).getAttribute('aria-pressed'), 'false');
  await clickTestId(driver, 'rail-code-toggle');
  await waitForTestId(driver, 'pane-editor');
  await clickTestId(driver, 'rail-outline');
  await waitForAttribute(driver, 'project-sidebar', 'data-shown', 'true');
  await waitFor('the panel back', async () => (await script('return getComputedStyle(document.querySelector(\'[data-testid="project-sidebar"]\')).opacity')) === '1');
  await waitForTestId(driver, 'code-editor');

  // In the dark theme and in Chinese, collapsed again.
  await chooseTheme(driver, 'dark');
  await chooseLanguage(driver, 'zh-CN');
  await clickTestId(driver, 'sidebar-toggle');
  await waitForAttribute(driver, 'sidebar-collapsed', 'data-shown', 'true');
  await pointerAway();
  await waitFor('the rail faded in', async () => (await script('return getComputedStyle(document.querySelector(\'[data-testid="sidebar-collapsed"]\')).opacity')) === '1');
  assert.equal(await (await driver.findElement({ css: '[data-testid="rail-close-project"]' })).getAttribute('aria-label'), '关闭项目');
  await shot('rail-dark-zh');
  await clickTestId(driver, 'rail-files');
  await waitForAttribute(driver, 'project-sidebar', 'data-shown', 'true');
  await waitFor('the panel faded in', async () => (await script('return getComputedStyle(document.querySelector(\'[data-testid="project-sidebar"]\')).opacity')) === '1');
  await shot('sidebar-dark-zh');
  await chooseTheme(driver, 'light');
  await chooseLanguage(driver, 'en');
});

async function contextMenuOn(selector) {
  await script(
    `const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();
     e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + r.height / 2 }));`,
    selector,
  );
}

test('a file is deleted from the tree only after its confirmation', async () => {
  const { driver } = app;
  await waitForTestId(driver, 'tree-file');
  await contextMenuOn('[data-testid="tree-file"][data-path="notes.tex"]');
  await clickTestId(driver, 'tree-menu-delete');
  const dialog = await waitForTestId(driver, 'delete-dialog');
  const shown = await textOf(driver, dialog);
  assert.match(shown, /Delete this item\?/);
  assert.match(shown, /It will be deleted from disk and cannot be restored\./);
  assert.match(shown, /File: notes\.tex/);
  await shot('delete-dialog');
  // Cancel keeps it.
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'delete-dialog');
  assert.ok(fs.existsSync(path.join(folder, 'notes.tex')));

  await contextMenuOn('[data-testid="tree-file"][data-path="notes.tex"]');
  await clickTestId(driver, 'tree-menu-delete');
  await clickTestId(driver, 'delete-confirm');
  await waitGone(driver, 'delete-dialog');
  await waitFor('notes.tex gone from disk and tree', async () =>
    !fs.existsSync(path.join(folder, 'notes.tex')) &&
    (await script('return !document.querySelector(\'[data-testid="tree-file"][data-path="notes.tex"]\')')),
  );
  assert.ok(fs.existsSync(path.join(folder, 'main.tex')));
});

test('files copied in the file manager are pasted into the tree with Ctrl+V', async () => {
  const { driver } = app;
  const figure = path.join(app.outside, 'figure-data.csv');
  fs.writeFileSync(figure, 'x,y\n1,2\n');
  // A file manager's copy: a URI list on the clipboard, served by xclip.
  await new Promise((resolve, reject) => {
    const xclip = spawn('xclip', ['-selection', 'clipboard', '-t', 'text/uri-list', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.on('error', reject);
    xclip.on('exit', resolve);
    xclip.stdin.end(`file://${figure}\r\n`);
  });
  // Into the folder last clicked in the tree.
  await (await waitForTestId(driver, 'tree-folder')).click();
  await script('document.activeElement?.blur()');
  await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
  await waitFor('the pasted file on disk', () => fs.existsSync(path.join(folder, 'chapters', 'figure-data.csv')));
  assert.equal(fs.readFileSync(path.join(folder, 'chapters', 'figure-data.csv'), 'utf8'), 'x,y\n1,2\n');
  await waitFor('the pasted file in the tree', () =>
    script('return !!document.querySelector(\'[data-testid="tree-file"][data-path="chapters/figure-data.csv"]\')'),
  );
});

test('a folder of 400 files mounts only the rows near the view; a row scrolled to opens its file and its menu', async () => {
  const { driver } = app;
  fs.mkdirSync(path.join(folder, 'many'));
  const name = (i) => `item-${String(i).padStart(3, '0')}.tex`;
  for (let i = 0; i < 400; i++) fs.writeFileSync(path.join(folder, 'many', name(i)), `% ${i}\n`);
  await clickTestId(driver, 'files-refresh');
  const row = (rel) => `[data-testid="tree-file"][data-path="${rel}"], [data-testid="tree-folder"][data-path="${rel}"]`;
  await waitFor('the new folder', () => script('return !!document.querySelector(arguments[0])', row('many')));
  await script('document.querySelector(arguments[0]).click()', row('many'));
  await waitFor('its first file', () => script('return !!document.querySelector(arguments[0])', row(`many/${name(0)}`)));
  const shown = await script(`const tree = document.querySelector('[data-testid="file-tree"]');
    return { mounted: tree.querySelectorAll('[data-testid="tree-file"]').length, height: tree.scrollHeight, row: tree.querySelector('[data-path]').offsetHeight }`);
  assert.ok(shown.mounted < 100, JSON.stringify(shown));
  assert.ok(shown.height >= 400 * shown.row, `room to scroll to every row: ${JSON.stringify(shown)}`);

  await script(`const tree = document.querySelector('[data-testid="file-tree"]'); tree.scrollTop = tree.scrollHeight`);
  const last = `many/${name(399)}`;
  await waitFor('the last file mounted', () => script('return !!document.querySelector(arguments[0])', row(last)));
  await script('document.querySelector(arguments[0]).click()', row(last));
  await waitFor('the last file in the editor', () =>
    script('const e = document.querySelector(\'[data-testid="editor-file-name"]\'); return !!e && e.title === arguments[0]', last),
  );
  await contextMenuOn(`[data-testid="tree-file"][data-path="${last}"]`);
  await clickTestId(driver, 'tree-menu-rename');
  assert.equal(await (await waitForTestId(driver, 'tree-dialog-input')).getAttribute('value'), name(399));
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, 'tree-dialog');
  // Closed again, for the tests that follow.
  await script(`document.querySelector('[data-testid="file-tree"]').scrollTop = 0`);
  await waitFor('the folder row back', () => script('return !!document.querySelector(arguments[0])', row('many')));
  await script('document.querySelector(arguments[0]).click()', row('many'));
  await waitFor('the folder closed', () => script('return !document.querySelector(\'[data-path^="many/"]\')'));
  // The shorter list is shown, whatever scroll position the longer one had.
  await waitFor('the rows of the shorter list', () => script('return !!document.querySelector(arguments[0]) && !!document.querySelector(arguments[1])', row('many'), row('main.tex')));
});

test('the project folder is renamed from its name in the header', async () => {
  const { driver } = app;
  await clickTestId(driver, 'workspace-project-name');
  const input = await waitForTestId(driver, 'rename-project-input');
  assert.equal(await input.getAttribute('value'), 'essay');
  await shot('rename-project-dialog');
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
  await input.sendKeys('thesis');
  await clickTestId(driver, 'rename-project-submit');
  await waitGone(driver, 'rename-project-dialog', { timeoutMs: 30000 });
  const renamed = path.join(path.dirname(folder), 'thesis');
  await waitFor('the folder renamed on disk', () => fs.existsSync(path.join(renamed, 'main.tex')) && !fs.existsSync(folder));
  await waitFor('the new name in the header', async () => (await textOf(driver, await waitForTestId(driver, 'workspace-project-name'))) === 'thesis');
  folder = renamed;
});

test('a view that fails shows the crash screen, and "Try again" brings the workspace back without a reload', async () => {
  const { driver } = app;
  await script('window.__sameDocument = true');
  // A broken folder list makes the file tree throw while it renders.
  const folders = await script('const d = window.__lumoraStores.document; const f = d.getState().folders; d.setState({ folders: null }); return f');
  const crash = await waitForTestId(driver, 'crash-screen');
  assert.match(await textOf(driver, crash), /Something went wrong/);
  await shot('crash-screen');
  await script('window.__lumoraStores.document.setState({ folders: arguments[0] })', folders);
  await clickTestId(driver, 'crash-try-again');
  await waitGone(driver, 'crash-screen');
  await waitForTestId(driver, 'workspace');
  await waitForTestId(driver, 'tree-file');
  assert.equal(await script('return window.__sameDocument === true'), true, 'the page was reloaded');
});
