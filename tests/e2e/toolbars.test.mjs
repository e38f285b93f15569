// Every control of the workspace's toolbars stays reachable in a small
// window: at 1024×700 each control in a toolbar lies whole inside it (and so
// inside the window), and what does not fit waits in its "More" menu, whose
// entries lie inside the window and work. At the default 1400×900 the history
// button is whole too. Pictures in both themes and both languages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { keepScreenshotsOf, startApp, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, chooseLanguage, chooseTheme, clickTestId, openProjectFromHome, waitForTestId, waitGone } from './lib/page.mjs';

const MAIN = '\\documentclass{article}\n\\begin{document}\n\\section{Toolbars}\nA page to show.\n\\end{document}\n';
const TOOLBARS = ['editor-toolbar', 'pdf-toolbar'];

let app;
let folder;
before(async () => {
  app = await startApp('toolbars', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      folder = path.join(home, 'Documents/Lumora/paper');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), MAIN);
    },
  });
});
const shot = keepScreenshotsOf('toolbars', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);

/** The shown controls of a toolbar that are not wholly inside it and the window. */
const cutOff = (toolbar) =>
  script(
    `const bar = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const b = bar.getBoundingClientRect();
     const inside = (r) => r.left >= Math.max(0, b.left) - 0.5 && r.right <= Math.min(innerWidth, b.right) + 0.5 && r.top >= 0 && r.bottom <= innerHeight + 0.5;
     return [...bar.querySelectorAll('button, select, input, [role="switch"]')]
       .filter((e) => !e.closest('[data-overflow-hidden]') && e.getClientRects().length > 0)
       .map((e) => ({ name: e.dataset.testid || e.getAttribute('aria-label') || e.textContent, rect: e.getBoundingClientRect().toJSON() }))
       .filter((c) => !inside(c.rect));`,
    toolbar,
  );

async function allInside(when) {
  for (const toolbar of TOOLBARS) assert.deepEqual(await cutOff(toolbar), [], `${toolbar} ${when}`);
}

/** The entries of a toolbar's "More" menu, opened; each must lie inside the window. */
async function moreEntries(toolbar) {
  const more = `${toolbar}-more`;
  const present = await script('return !!document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\')', more);
  if (!present) return [];
  await clickTestId(app.driver, more);
  const menu = await waitForTestId(app.driver, `${more}-menu`);
  const entries = await script(
    `return [...arguments[0].querySelectorAll('[role^="menuitem"]')].map((e) => {
       const r = e.getBoundingClientRect();
       return { text: e.textContent.trim(), inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };
     });`,
    menu,
  );
  assert.ok(entries.length > 0);
  for (const entry of entries) assert.ok(entry.inside, `${toolbar}: "${entry.text}" is outside the window`);
  return entries.map((e) => e.text);
}

async function closeMenu() {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor('the menu closed', () => script('return !document.querySelector(\'[role="menu"]\')'));
}

test('at 1400×900 every toolbar control is whole, the history button among them', async () => {
  await openProjectFromHome(app.driver, folder);
  await waitFor(
    'the painted PDF',
    () => script('const c = document.querySelector(\'[data-testid="pdf-viewer"] [data-testid="pdf-canvas"]\'); return !!c && c.width > 0'),
    { timeoutMs: 120000 },
  );
  await waitForTestId(app.driver, 'export-pdf');
  assert.equal(await script('return innerWidth'), 1400);
  await allInside('at 1400×900');
  await shot('1400');
});

test('at 1024×700 every control is inside its toolbar, and the rest is in "More"', async () => {
  await app.driver.manage().window().setRect({ width: 1024, height: 700 });
  await waitFor('the small window', async () => (await script('return innerWidth')) <= 1024);
  // The rows measure themselves after the resize.
  await waitFor('the toolbars fitted', async () => (await cutOff('pdf-toolbar')).length === 0 && (await cutOff('editor-toolbar')).length === 0, {
    timeoutMs: 10000,
  });
  await allInside('at 1024×700');
  await shot('1024');

  const pdfMore = await moreEntries('pdf-toolbar');
  assert.ok(pdfMore.length > 0, 'the PDF pane cannot hold all its controls at this width');
  await shot('1024-pdf-more');
  // A control from the menu works: export opens its dialog.
  if (pdfMore.includes('Export PDF')) {
    await script(
      `[...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === 'Export PDF').click()`,
    );
    await waitForTestId(app.driver, 'pdf-export-dialog');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(app.driver, 'pdf-export-dialog');
  } else {
    await closeMenu();
  }
  const editorMore = await moreEntries('editor-toolbar');
  if (editorMore.length) {
    await shot('1024-editor-more');
    await closeMenu();
  }
});

test('the small toolbars in the dark theme and in Chinese', async () => {
  await chooseTheme(app.driver, 'dark');
  await chooseLanguage(app.driver, 'zh-CN');
  await waitFor('the toolbars fitted in Chinese', async () => (await cutOff('pdf-toolbar')).length === 0 && (await cutOff('editor-toolbar')).length === 0, {
    timeoutMs: 10000,
  });
  await allInside('in Chinese');
  await shot('1024-dark-zh');
  if ((await moreEntries('pdf-toolbar')).length) {
    await shot('1024-dark-zh-pdf-more');
    await closeMenu();
  }
  await chooseTheme(app.driver, 'light');
  await chooseLanguage(app.driver, 'en');
});
