// A 20,000-line .tex file opens in the editor, holds the whole text and can
// be read through to its last line, highlighted wherever the reader jumps.
// How long the page's main thread is held meanwhile, against a bare CodeMirror
// view, is bench/editor's figure (editor_long_gap_ratio): a timing is measured
// there, in every run, not judged here. One application for the file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, stopCleanly, waitFor } from './lib/app.mjs';
import { longTexDocument } from './lib/documents.mjs';
import { ENGLISH_ENV, openProjectFromHome } from './lib/page.mjs';

const LONG_LINES = 20000;

let app;
let root;
before(async () => {
  app = await startApp('editor-long', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      root = path.join(home, 'Documents/Scrivora/long');
      fs.mkdirSync(root, { recursive: true });
      fs.writeFileSync(path.join(root, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nShort.\n\\end{document}\n');
      fs.writeFileSync(path.join(root, 'long.tex'), longTexDocument(LONG_LINES));
    },
  });
  const { driver } = app;
  await openProjectFromHome(driver, root);
  await editorShows('main.tex');
});
after(async () => {
  if (app) await stopCleanly(app);
});

const pageScript = (script, ...args) => app.driver.executeScript(script, ...args);
const treeRow = (rel) =>
  waitFor(`the tree row ${rel}`, () =>
    pageScript('return document.querySelector(`[data-testid="tree-file"][data-path="${arguments[0]}"]`)', rel),
  );
const editorShows = (rel) =>
  waitFor(`the editor on ${rel}`, () =>
    pageScript('const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === arguments[0] && !!e.querySelector(\'.cm-content\')', rel),
  { timeoutMs: 30000 });

// Scrolls the editor to a place (a fraction of its height; null: where it is)
// and waits for the view to settle there; what the page then shows of the text.
async function scrollTo(fraction) {
  return app.driver.executeAsyncScript(`
    const [fraction, done] = arguments;
    const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
    if (fraction !== null) scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * fraction;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    (async () => {
      for (let i = 0; i < 10; i++) await frame();
      const numbers = [...document.querySelectorAll('[data-testid="code-editor"] .cm-lineNumbers .cm-gutterElement')]
        .filter((e) => e.style.visibility !== 'hidden') // the gutter's width spacer
        .map((e) => Number(e.textContent)).filter((n) => n > 0);
      const lines = [...document.querySelectorAll('[data-testid="code-editor"] .cm-line')];
      done({
        lastNumber: Math.max(...numbers),
        firstNumber: Math.min(...numbers),
        texts: lines.map((l) => l.textContent),
        // Highlighted: the commands of the shown lines are in spans of their own.
        highlighted: lines.filter((l) => l.querySelector('span')).length,
        whole: scroller.scrollHeight > 20 * scroller.clientHeight,
      });
    })();`, fraction);
}

test('a 20,000-line file opens whole and reads through to its end, highlighted where the reader jumps', async () => {
  await (await treeRow('long.tex')).click();
  await editorShows('long.tex');
  assert.equal(await pageScript('return document.querySelector(\'[data-testid="code-editor"]\').cmView.state.doc.lines'), LONG_LINES + 1);
  const top = await scrollTo(0);
  assert.ok(top.whole, 'the editor spans the whole document');
  assert.equal(top.firstNumber, 1);
  assert.ok(top.texts.includes('\\documentclass{article}'));

  const middle = await scrollTo(0.5);
  assert.ok(middle.firstNumber > 8000 && middle.lastNumber < 12000, JSON.stringify([middle.firstNumber, middle.lastNumber]));
  assert.ok(middle.texts.some((text) => text === `Line ${middle.firstNumber + 5} of a long document with $x_{${middle.firstNumber + 5}}^2$ and \\textbf{bold} words.`));
  // Jumped to, not scrolled through: the text there is highlighted all the same.
  await waitFor('the middle highlighted', async () => (await scrollTo(0.5)).highlighted > 10, { timeoutMs: 30000 });

  // The file ends with a line break: its last line is the empty one after it.
  const end = await scrollTo(1);
  assert.equal(end.lastNumber, LONG_LINES + 1);
  assert.ok(end.texts.includes('\\end{document}'), JSON.stringify(end.texts.slice(-3)));

  // Another file and back: the long one comes back where it was left.
  await (await treeRow('main.tex')).click();
  await editorShows('main.tex');
  await (await treeRow('long.tex')).click();
  await editorShows('long.tex');
  let back;
  await waitFor('the place kept', async () => (back = await scrollTo(null)).lastNumber === LONG_LINES + 1).catch((e) => { throw new Error(e.message + JSON.stringify([back.firstNumber, back.lastNumber])); });
});
