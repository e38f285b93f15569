// The editor, the file views and the file tree on the real application: typing
// reaches the disk through autosave, LaTeX typed key by key keeps to its
// environments, undo survives a switch of files, the selection prompt lives as
// long as its selection, a file that is not UTF-8 is read-only and says so,
// lint problems (of a chapter judged as part of its document), the find bar,
// Vim, file operations in the tree, a large image, a file dropped from the
// desktop and Ctrl+X (the 20,000-line file: editor-long.test.mjs). One
// application for the whole file; the tests run in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { saveScreenshot, SIGNED_IN, startApp, stopCleanly, takeScreenshot, waitFor, writeAgentScript } from './lib/app.mjs';
import { byTestId, chooseTheme, clickTestId, clickWhenSettled, ENGLISH_ENV, openProjectFromHome, textOf, waitForTestId, waitGone } from './lib/page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const whichSync = (tool) => {
  try {
    execFileSync('sh', ['-c', 'command -v "$0"', tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

const PROJECT = 'Documents/Scrivora/paper';
const MAIN = [
  '\\documentclass{article}',
  '\\begin{document}',
  'Zq zq ZQ are the three.',
  '\\end{document}',
  '',
].join('\n');
const INTRO = ['\\section{Intro}\\label{sec:intro}', 'Text before a list.', '\\end{itemize}', ''].join('\n');
// A chapter brought in by main.tex's document: no document environment of its
// own, a reference to the intro's label and one to a label nobody defines.
const METHOD = [
  '\\section{Method}',
  'As \\ref{sec:intro} says, and as the rest of this chapter shows at some length, the method is simple.',
  'See \\ref{sec:nowhere}.',
  '',
].join('\n');
const TYPING = '\\begin{document}\n\n\\end{document}\n';
// "café" in Latin-1: not UTF-8.
const LATIN1 = Buffer.from('Caf\xe9 au lait.\n', 'latin1');

// A PNG of random pixels, so that it stays about as large as its raw data.
function crc32(bytes) {
  let crc = ~0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function randomPng(width, height) {
  const raw = crypto.randomBytes((width * 3 + 1) * height);
  for (let row = 0; row < height; row++) raw[row * (width * 3 + 1)] = 0; // filter: none
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}


let app;
let root;
before(async () => {
  const env = { ...ENGLISH_ENV };
  app = await startApp('editor', {
    env,
    prepare: ({ home, outside }) => {
      // A signed-in agent: the selection prompt is offered.
      env.FAKE_AGENT_SCRIPT = writeAgentScript(home, { on: [SIGNED_IN] });
      root = path.join(home, PROJECT);
      fs.mkdirSync(path.join(root, 'chapters'), { recursive: true });
      fs.mkdirSync(path.join(root, 'figures'), { recursive: true });
      fs.writeFileSync(path.join(root, 'main.tex'), MAIN);
      fs.writeFileSync(path.join(root, 'chapters', 'intro.tex'), INTRO);
      fs.writeFileSync(path.join(root, 'chapters', 'method.tex'), METHOD);
      fs.writeFileSync(path.join(root, 'typing.tex'), TYPING);
      fs.writeFileSync(path.join(root, 'latin1.tex'), LATIN1);
      fs.writeFileSync(path.join(root, 'refs.bib'), '@article{key, title = {A {B} C}, year = 2020}\n');
      fs.writeFileSync(path.join(root, 'figures', 'big.png'), randomPng(1024, 1024));
      fs.writeFileSync(path.join(outside, 'dropped.txt'), 'dropped from the desktop\n');
    },
  });
  const { driver } = app;
  await openProjectFromHome(driver, root);
  try {
    await waitForTestId(driver, 'code-editor', { timeoutMs: 30000 });
  } catch (error) {
    saveScreenshot('editor-open-failed.png', await takeScreenshot(driver));
    throw new Error(`${error.message}; the page shows: ${await pageScript('return document.body.innerText.slice(0, 2000)')}`);
  }
});
after(async () => {
  if (app) await stopCleanly(app);
});

const disk = (rel) => fs.readFileSync(path.join(root, rel), 'utf8');
const exists = (rel) => fs.existsSync(path.join(root, rel));
const pageScript = (script, ...args) => app.driver.executeScript(script, ...args);

async function editorShows(rel) {
  await waitFor(`the editor on ${rel}`, () =>
    pageScript('const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === arguments[0] && !!e.querySelector(\'.cm-content\')', rel),
  );
}
const editorContent = () => app.driver.findElement(By.css('[data-testid="code-editor"] .cm-content'));

async function retryStale(action, attempts = 5) {
  for (let i = 1; ; i++) {
    try {
      return await action();
    } catch (error) {
      if (error?.name !== 'StaleElementReferenceError' || i >= attempts) throw error;
    }
  }
}

// Asked inside the page, so rows that re-render while the driver looks cannot fail it.
async function treeRow(kind, rel) {
  return waitFor(`the tree row ${rel}`, () =>
    pageScript('return document.querySelector(`[data-testid="${arguments[0]}"][data-path="${arguments[1]}"]`)', kind, rel),
  );
}

async function openFile(rel) {
  const parts = rel.split('/');
  for (let i = 1; i < parts.length; i++) {
    const folder = parts.slice(0, i).join('/');
    const row = await treeRow('tree-folder', folder);
    // A folder toggles; open it only when its children are not shown yet.
    const shown = await pageScript(
      'return !!document.querySelector(`[data-testid="tree-file"][data-path^="${arguments[0]}/"], [data-testid="tree-folder"][data-path^="${arguments[0]}/"]`)',
      folder,
    );
    if (!shown) await row.click();
  }
  await (await treeRow('tree-file', rel)).click();
  return editorShowsAny(rel);
}
async function editorShowsAny(rel) {
  await waitFor(`the file ${rel} in the editor area`, () =>
    pageScript('const e = document.querySelector(\'[data-testid="editor-file-name"]\'); return !!e && e.title === arguments[0]', rel),
  );
}

// Modifier chords through the actions API: a chord sent as keys can leave the
// modifier held for the text that follows under this driver.
async function press(...keys) {
  const key = keys.pop();
  const actions = app.driver.actions();
  for (const m of keys) actions.keyDown(m);
  actions.sendKeys(key);
  for (const m of keys.reverse()) actions.keyUp(m);
  await actions.perform();
}

/** Clicks into the editor, then presses each step: a text, or a list of keys pressed together. */
async function typeInEditor(steps) {
  const content = await clickWhenSettled(editorContent);
  for (const step of steps) {
    if (Array.isArray(step)) await press(...step);
    else await content.sendKeys(step);
  }
}

test('typing in main.tex reaches the file on disk after autosave', async () => {
  await editorShows('main.tex');
  await chooseTheme(app.driver, 'light');
  await typeInEditor([[Key.CONTROL, Key.END], '% typed by the test']);
  await waitFor('the edit on disk', () => disk('main.tex').includes('% typed by the test'), { timeoutMs: 10000 });
  assert.equal(disk('main.tex'), `${MAIN}% typed by the test`);
  saveScreenshot('editor-light.png', await takeScreenshot(app.driver));
  await chooseTheme(app.driver, 'dark');
  await waitFor('the dark editor', () => pageScript("return document.documentElement.classList.contains('dark')"));
  saveScreenshot('editor-dark.png', await takeScreenshot(app.driver));
  await chooseTheme(app.driver, 'light');
});

const editorText = () => pageScript('return document.querySelector(\'[data-testid="code-editor"]\').cmView.state.doc.toString()');

test('LaTeX typed key by key keeps to its environments: one \\end, no doubled brace', async () => {
  await openFile('typing.tex');
  await editorShows('typing.tex');
  // Line 2, the empty body of the document.
  await typeInEditor([
    [Key.CONTROL, Key.HOME],
    Key.DOWN,
    'First line.',
    Key.ENTER,
    'Second line.',
    Key.ENTER,
    '\\begin{itemize}',
    Key.ENTER,
    '\\item One',
    Key.ENTER,
    '\\item Two',
  ]);
  const expected = [
    '\\begin{document}',
    'First line.',
    'Second line.',
    '\\begin{itemize}',
    '  \\item One',
    '  \\item Two',
    '\\end{itemize}',
    '\\end{document}',
    '',
  ].join('\n');
  await waitFor('the typed text on disk', () => disk('typing.tex') === expected, { timeoutMs: 10000 }).catch(() => {
    assert.equal(disk('typing.tex'), expected);
  });
  assert.equal(await editorText(), expected);
  saveScreenshot('editor-typed-list.png', await takeScreenshot(app.driver));
});

test('undo still works after another file was shown', async () => {
  const typed = await editorText();
  await openFile('main.tex');
  await editorShows('main.tex');
  await openFile('typing.tex');
  await editorShows('typing.tex');
  await typeInEditor([[Key.CONTROL, 'z']]);
  await waitFor('the undone typing', async () => (await editorText()) !== typed);
  assert.ok(!(await editorText()).includes('\\item Two'), await editorText());
  await typeInEditor([[Key.CONTROL, Key.SHIFT, 'z']]);
  await waitFor('the redone typing', async () => (await editorText()) === typed);
  await waitFor('the file back as typed', () => disk('typing.tex') === typed, { timeoutMs: 10000 });
});

// Where the prompt box and the cursor's line are on screen.
const promptAndCursor = () =>
  pageScript(`
    const box = document.querySelector('[data-testid="selection-prompt"]');
    const cursor = document.querySelector('[data-testid="code-editor"] .cm-activeLine');
    if (!box || !cursor) return null;
    const b = box.getBoundingClientRect(), c = cursor.getBoundingClientRect();
    return { box: [b.top, b.bottom], cursor: [c.top, c.bottom], visible: getComputedStyle(box).visibility !== 'hidden' };`);

test('the selection prompt lives as long as its selection and never covers the line being typed', async () => {
  await waitFor('the signed-in agent', () => pageScript('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });
  // "Second line." selected from its end, backwards.
  await typeInEditor([[Key.CONTROL, Key.HOME], Key.DOWN, Key.DOWN, Key.END, [Key.SHIFT, Key.HOME]]);
  const shown = await waitFor('the prompt under the selection', async () => {
    const at = await promptAndCursor();
    return at?.visible ? at : null;
  });
  assert.ok(shown.box[0] >= shown.cursor[1] || shown.box[1] <= shown.cursor[0], JSON.stringify(shown));
  saveScreenshot('editor-selection-prompt.png', await takeScreenshot(app.driver));
  // Typing replaces the selection: the prompt goes with it.
  const before = await editorText();
  await app.driver.actions().sendKeys('Second line, retyped.').perform();
  await waitGone(app.driver, 'selection-prompt');
  assert.equal(await editorText(), before.replace('Second line.', 'Second line, retyped.'));
  // A new selection brings it back; moving the cursor takes it away.
  await press(Key.SHIFT, Key.HOME);
  await waitForTestId(app.driver, 'selection-prompt');
  await press(Key.ARROW_RIGHT);
  await waitGone(app.driver, 'selection-prompt');
});

test('a file that is not UTF-8 is read-only, says so in the editor, and takes no typing', async () => {
  await openFile('latin1.tex');
  await editorShows('latin1.tex');
  const bar = await waitForTestId(app.driver, 'editor-read-only');
  assert.equal(await bar.getAttribute('data-reason'), 'not-utf8');
  assert.match(await textOf(app.driver, bar), /not UTF-8 text/);
  assert.equal(await pageScript('return document.querySelector(\'[data-testid="code-editor"] .cm-content\').getAttribute("aria-readonly")'), 'true');
  const shown = await editorText();
  await typeInEditor(['typed into a read-only file', Key.ENTER, [Key.CONTROL, 'b']]);
  await new Promise((resolve) => setTimeout(resolve, 2500)); // past the autosave delay
  assert.equal(await editorText(), shown);
  assert.deepEqual(fs.readFileSync(path.join(root, 'latin1.tex')), LATIN1);
  saveScreenshot('editor-read-only.png', await takeScreenshot(app.driver));
  await openFile('main.tex');
  await waitGone(app.driver, 'editor-read-only');
});

test('Ctrl+F finds "1 of 3" and wraps around', async () => {
  await typeInEditor([[Key.CONTROL, Key.HOME]]);
  await press(Key.CONTROL, 'f');
  const input = await waitForTestId(app.driver, 'editor-search-input');
  await input.sendKeys('zq');
  const counter = () => textOf(app.driver, app.driver.findElement(byTestId('editor-search-count')));
  await waitFor('1 of 3', async () => (await counter()) === '1 of 3');
  for (let i = 0; i < 3; i++) await input.sendKeys(Key.ENTER);
  assert.equal(await counter(), '1 of 3');
  await press(Key.SHIFT, Key.ENTER);
  assert.equal(await counter(), '3 of 3');
  // The count follows edits made while the bar is open (the text is not typed
  // here: the keys go to the find field).
  const edit = (insert) =>
    pageScript(
      `const v = document.querySelector('[data-testid="code-editor"]').cmView;
      const at = v.state.doc.length;
      v.dispatch(arguments[0] ? { changes: { from: at, insert: arguments[0] } } : { changes: { from: at - 3, to: at } });`,
      insert,
    );
  await edit(' zq');
  await waitFor('3 of 4', async () => (await counter()) === '3 of 4');
  await edit('');
  await waitFor('3 of 3 again', async () => (await counter()) === '3 of 3');
  await input.sendKeys('x');
  await waitFor('No results', async () => (await counter()) === 'No results');
  await input.sendKeys(Key.ESCAPE);
  await waitGone(app.driver, 'editor-search-bar');
});

test('the problems panel shows an unmatched \\end', async () => {
  await openFile('chapters/intro.tex');
  await waitForTestId(app.driver, 'problems-panel');
  const messages = await pageScript(
    'return [...document.querySelectorAll(\'[data-testid="problem-message"]\')].map((e) => e.textContent)',
  );
  assert.ok(messages.includes('\\end{itemize} without matching \\begin{itemize}'), messages.join(' | '));
  saveScreenshot('editor-problems.png', await takeScreenshot(app.driver));
});

test('a chapter is linted as part of its document, with the labels of the whole project', async () => {
  await openFile('chapters/method.tex');
  await waitForTestId(app.driver, 'problems-panel');
  const messages = await waitFor('the lint of the chapter', async () => {
    const found = await pageScript('return [...document.querySelectorAll(\'[data-testid="problem-message"]\')].map((e) => e.textContent)');
    return found.length > 0 ? found : null;
  });
  assert.deepEqual(messages, ['Reference to undefined label: sec:nowhere']);
});

test('a file is created, renamed and moved in the tree, on disk', async () => {
  const { driver } = app;
  await clickTestId(driver, 'files-add');
  await clickTestId(driver, 'add-new-file');
  await (await waitForTestId(driver, 'tree-dialog-input')).sendKeys('notes');
  await clickTestId(driver, 'tree-dialog-submit');
  await waitFor('notes.tex on disk', () => exists('notes.tex'));
  assert.match(disk('notes.tex'), /^\\documentclass\{article\}\n\n\\begin\{document\}/);
  await editorShows('notes.tex');

  // A name that is taken is refused in the dialog.
  // The menu opens from a contextmenu event: a driver's right click leaves its
  // button held for the drag below under this driver.
  await retryStale(async () =>
    pageScript(
      `const r = arguments[0].getBoundingClientRect();
       arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + r.height / 2 }));`,
      await treeRow('tree-file', 'notes.tex'),
    ),
  );
  await clickTestId(driver, 'tree-menu-rename');
  const rename = async (name) => {
    const input = await waitForTestId(driver, 'tree-dialog-input');
    await input.click();
    await press(Key.CONTROL, 'a');
    await input.sendKeys(name);
    await clickTestId(driver, 'tree-dialog-submit');
  };
  await rename('main.tex');
  assert.equal(await textOf(driver, await waitForTestId(driver, 'tree-dialog-error')), 'A file or folder with this name already exists');
  await rename('draft.tex');
  await waitFor('draft.tex on disk', () => exists('draft.tex') && !exists('notes.tex'));
  await waitGone(driver, 'tree-dialog');
  // A modal dialog leaves the page without pointer input until it is fully gone.
  await waitFor('pointer input back', () => pageScript("return getComputedStyle(document.body).pointerEvents !== 'none'"));
  assert.equal(disk('main.tex').startsWith(MAIN), true); // untouched

  // Dragged onto the chapters folder.
  await retryStale(async () => {
    const row = await treeRow('tree-file', 'draft.tex');
    const folder = await treeRow('tree-folder', 'chapters');
    await driver
      .actions()
      .move({ origin: row })
      .press()
      .pause(100)
      .move({ origin: row, x: 12, y: 0 })
      .pause(100)
      .move({ origin: folder, duration: 300 })
      .move({ origin: folder, x: 2, y: 1 })
      .pause(300)
      .release()
      .perform();
  });
  await waitFor('chapters/draft.tex on disk', () => exists('chapters/draft.tex') && !exists('draft.tex'));
  await treeRow('tree-file', 'chapters/draft.tex');
  await editorShows('chapters/draft.tex');
});

test('Vim mode edits live', async () => {
  await clickTestId(app.driver, 'vim-toggle');
  await waitFor('the Vim bindings', () => pageScript('return !!document.querySelector(".cm-vimMode, .cm-fat-cursor")'));
  await typeInEditor([Key.ESCAPE, 'g', 'g', 'd', 'd']);
  await waitFor('the first line deleted on disk', () => !disk('chapters/draft.tex').includes('\\documentclass'), { timeoutMs: 10000 });
  await clickTestId(app.driver, 'vim-toggle');
  await waitFor('Vim off', () => pageScript('return !document.querySelector(".cm-fat-cursor")'));
});

test('Ctrl+X cuts the selection in the editor and never toggles capture mode there', async () => {
  await pageScript("window.__captures = 0; window.addEventListener('toggle-capture-mode', () => window.__captures++)");
  const before = disk('chapters/draft.tex');
  await typeInEditor([[Key.CONTROL, Key.HOME], [Key.SHIFT, Key.DOWN], [Key.CONTROL, 'x']]);
  await waitFor('the cut on disk', () => disk('chapters/draft.tex') !== before, { timeoutMs: 10000 });
  assert.equal(disk('chapters/draft.tex'), before.slice(before.indexOf('\n') + 1));
  // Without a selection it is still the editor's.
  await typeInEditor([[Key.CONTROL, 'x']]);
  assert.equal(await pageScript('return window.__captures'), 0);
});

test('a 3 MB PNG opens in the image view', async () => {
  assert.ok(fs.statSync(path.join(root, 'figures/big.png')).size > 3 * 1024 * 1024);
  await openFile('figures/big.png');
  const size = await waitFor('the image decoded', () =>
    pageScript('const i = document.querySelector(\'[data-testid="image-view"]\'); return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null'),
  );
  assert.deepEqual(size, [1024, 1024]);
  saveScreenshot('editor-image.png', await takeScreenshot(app.driver));
});

test('a file dropped from the desktop appears in the tree', async () => {
  const source = path.join(app.outside, 'dropped.txt');
  // Not readable by the page before the drop.
  assert.equal((await app.shell('fs.readFile', { path: source })).ok, false);
  const point = await pageScript(`
    const r = document.querySelector('[data-testid="file-tree"]').getBoundingClientRect();
    return { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.bottom - 8) * devicePixelRatio };`);
  assert.deepEqual(await app.invoke('test_simulate_file_drop', { paths: [source], x: point.x, y: point.y }), { ok: true, value: null });
  await treeRow('tree-file', 'dropped.txt');
  assert.equal(disk('dropped.txt'), 'dropped from the desktop\n');
  // The grant covers that file alone.
  assert.equal((await app.shell('fs.readFile', { path: source })).ok, true);
});

// A real drag from another program through the X server: GTK's drag and drop
// reaches the web view, whose file drops the host takes over.
test('a file dragged from another window under the X server is imported', async (t) => {
  if (!process.env.DISPLAY || !whichSync('xdotool') || !whichSync('pkg-config')) {
    t.skip('needs an X display, xdotool and pkg-config (scripts/install-deps.sh)');
    return;
  }
  const tool = path.join(app.dir, 'drag-source');
  const source = path.join(here, 'tools', 'drag_source.c');
  execFileSync('sh', ['-c', `cc -O1 -o "$0" "$1" $(pkg-config --cflags --libs gtk+-3.0)`, tool, source]);
  const file = path.join(app.outside, 'dragged.bib');
  fs.writeFileSync(file, '@misc{dragged, title = {Dragged}}\n');
  // The tree's free area, in screen pixels (the window sits at the screen's corner without a window manager).
  const target = await pageScript(`
    const r = document.querySelector('[data-testid="file-tree"]').getBoundingClientRect();
    return { x: Math.round((r.left + r.width / 2) * devicePixelRatio), y: Math.round((r.bottom - 12) * devicePixelRatio) };`);
  const origin = await pageScript('return { x: window.screenX, y: window.screenY }');
  const child = spawn(tool, ['900', '600', file], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      child.stdout.once('data', resolve);
      child.once('exit', (code) => reject(new Error(`drag-source exited with ${code}`)));
    });
    const x = origin.x + target.x;
    const y = origin.y + target.y;
    const xdo = (...args) => execFileSync('xdotool', args);
    xdo('mousemove', '960', '640');
    xdo('mousedown', '1');
    for (let i = 1; i <= 12; i++) {
      xdo('mousemove', String(Math.round(960 + ((x - 960) * i) / 12)), String(Math.round(640 + ((y - 640) * i) / 12)));
      await new Promise((r) => setTimeout(r, 60));
    }
    await new Promise((r) => setTimeout(r, 300));
    xdo('mouseup', '1');
    await treeRow('tree-file', 'dragged.bib');
    assert.equal(disk('dragged.bib'), '@misc{dragged, title = {Dragged}}\n');
  } finally {
    child.kill();
  }
});

test('the editor pane shows in Chinese too', async () => {
  const choose = async (language) => {
    await clickTestId(app.driver, 'language-switch');
    await clickTestId(app.driver, `language-option-${language}`);
    await waitFor(`the page in ${language}`, () => pageScript('return document.querySelector(\'[data-testid="language-switch"]\').dataset.language === arguments[0]', language));
  };
  await choose('zh-CN');
  await openFile('chapters/intro.tex');
  await waitForTestId(app.driver, 'problems-panel');
  assert.match(await textOf(app.driver, await waitForTestId(app.driver, 'files-panel')), /文件/);
  saveScreenshot('editor-zh.png', await takeScreenshot(app.driver));
  await choose('en');
});
