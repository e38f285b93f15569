// The PDF half of the workspace on a real TeX project compiled by TeX Live:
// Ctrl+Enter compiles and paints sharp pages, an edit compiles again after the
// automatic delay, errors show one row each, a double-click in the PDF puts
// the editor's cursor on the source line, the outline jumps the PDF to a
// section and marks it, export writes an optimised copy, and the home card
// shows the PDF's first page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, stopApp, waitFor } from './lib/app.mjs';
import { byTestId, chooseTheme, clickTestId, ENGLISH_ENV, textOf, waitForAll, waitForAttribute, waitForTestId, waitGone } from './lib/page.mjs';

const filler = (n) =>
  Array.from({ length: n }, (_, i) => `Paragraph ${i + 1} of filler text that takes room on the page so the document runs long.`).join('\n\n');

const MAIN = [
  '\\documentclass{article}',
  '\\usepackage{hyperref}',
  '\\begin{document}',
  '\\section{Introduction}',
  'The introduction line that the inverse search should find.',
  '',
  filler(14),
  '\\section{Method}',
  filler(14),
  '\\section{Results}',
  'The results line that the outline jump should mark.',
  filler(6),
  '\\end{document}',
  '',
].join('\n');

const BROKEN = ['\\documentclass{article}', '\\begin{document}', 'One \\undefinedcommand here.', 'Two $x^2 and more.', '\\end{document}', ''].join('\n');

let app;
let project;
before(async () => {
  app = await startApp('pdf', {
    env: ENGLISH_ENV,
    prepare(folders) {
      project = path.join(folders.home, 'thesis');
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'main.tex'), MAIN);
      fs.writeFileSync(path.join(project, 'broken.tex'), BROKEN);
    },
  });
});
after(async () => {
  if (app) assert.equal(await stopApp(app), 0);
});
// Every test leaves a picture of where it ended, passed or not.
afterEach(async (t) => {
  if (app) await shot(`after-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => undefined);
});

const store = (script, ...args) => app.driver.executeScript(`const s = window.__lumoraStores; ${script}`, ...args);
const shot = async (name) => saveScreenshot(`pdf-${name}.png`, await app.driver.takeScreenshot());
const compiles = () => (app.stderr().match(/ms total \(reuse=/g) ?? []).length;

async function paintedPages() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] canvas')].map((c) => {
      const r = c.getBoundingClientRect();
      let ink = false;
      if (c.width > 0) {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4 * 97) if (d[i] < 128) { ink = true; break; }
      }
      return { width: c.width, cssWidth: r.width, dpr: window.devicePixelRatio, ink };
    });`);
}

async function waitForPaintedPdf(what) {
  return waitFor(what, async () => {
    const pages = await paintedPages();
    return pages.length > 0 && pages[0].width > 0 && pages[0].ink ? pages : null;
  }, { timeoutMs: 120000 });
}

async function pdfText() {
  return app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] .mupdf-text-layer')].map((l) => l.textContent).join(' ')`,
  );
}

test('Ctrl+Enter compiles the opened project and shows sharp pages', async () => {
  await app.invoke('test_queue_dialog_answers', { answers: [project] });
  // The loading screen fades over the home screen first; a click then would land on it.
  await waitForTestId(app.driver, 'home-screen');
  await waitGone(app.driver, 'loading-screen');
  await clickTestId(app.driver, 'import-project');
  await waitForTestId(app.driver, 'pdf-pane', { timeoutMs: 30000 });
  // Opening compiles the first PDF itself (there is no earlier build); wait for it, then compile with the key.
  await waitForPaintedPdf('the first PDF');
  const before = compiles();
  await app.driver.findElement(byTestId('pdf-viewer')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitFor('the compile from Ctrl+Enter', () => compiles() > before, { timeoutMs: 120000 });
  const pages = await waitForPaintedPdf('the recompiled PDF');
  // Sharp: one canvas pixel per device pixel of the page on screen.
  assert.ok(Math.abs(pages[0].width - pages[0].cssWidth * pages[0].dpr) <= 2, JSON.stringify(pages[0]));
  const count = await textOf(app.driver, await app.driver.findElement(byTestId('page-count')));
  assert.match(count, /\/ [2-9]/);
  await waitFor('the text layer', async () => /introduction line/.test(await pdfText()), { timeoutMs: 20000 });
  await shot('compiled');
});

test('an edit compiles again after the automatic delay, without a blank frame', async () => {
  await clickTestId(app.driver, 'auto-recompile');
  // Scrolled into the first page; a sampler notes any moment the page in view has no picture.
  const scrolledTo = await app.driver.executeScript(`
    const v = document.querySelector('[data-testid="pdf-viewer"][data-active]');
    v.scrollTop = 120;
    window.__blankFrames = 0;
    window.__sampler = setInterval(() => {
      const c = v.querySelector('.mupdf-page[data-page-number="1"] canvas');
      if (!c || c.width === 0) window.__blankFrames++;
    }, 30);
    return v.scrollTop;`);
  const before = compiles();
  const editedAt = Date.now();
  await store(`
    const d = s.document.getState();
    d.updateFileContent('main.tex', d.files.find((f) => f.id === 'main.tex').content.replace('The introduction line', 'The edited introduction line'));`);
  await waitFor('the automatic compile', () => compiles() > before, { timeoutMs: 120000 });
  const waited = Date.now() - editedAt;
  assert.ok(waited >= 14500, `compiled ${waited} ms after the edit`);
  await waitFor('the edited text in the PDF', async () => /edited introduction line/.test(await pdfText()), { timeoutMs: 30000 });
  // The old page stayed painted while the new PDF arrived, at the same scroll position.
  const after = await app.driver.executeScript(`
    clearInterval(window.__sampler);
    return { blank: window.__blankFrames, top: document.querySelector('[data-testid="pdf-viewer"][data-active]').scrollTop };`);
  assert.equal(after.blank, 0);
  assert.ok(Math.abs(after.top - scrolledTo) <= 2, JSON.stringify({ scrolledTo, after }));
  const pages = await paintedPages();
  assert.ok(pages[0].ink);
  await clickTestId(app.driver, 'auto-recompile');
});

test('a failed compile lists one row per error with its excerpt', async (t) => {
  t.after(() => store(`s.document.getState().setActiveFile('main.tex')`));
  await store(`s.document.getState().setActiveFile('broken.tex')`);
  await waitForTestId(app.driver, 'pdf-empty');
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitForTestId(app.driver, 'compile-failure', { timeoutMs: 120000 });
  const rows = await waitForAll(app.driver, 'compile-error-row', 2);
  const texts = await Promise.all(rows.map((r) => textOf(app.driver, r)));
  assert.ok(texts[0].startsWith('Compilation failed (TeX Live/pdflatex)'), texts[0]);
  const errors = texts.filter((t) => /Undefined control sequence|Missing \$ inserted/.test(t));
  assert.ok(errors.length >= 2, JSON.stringify(texts));
  assert.ok(texts.some((t) => t.includes('\\undefinedcommand')), 'the excerpt shows the offending line');
  const badge = await textOf(app.driver, await app.driver.findElement(byTestId('compile-error-count')));
  assert.equal(badge, `${texts.length} errors`);
  await shot('errors');
  await store(`s.document.getState().setActiveFile('main.tex')`);
  await waitGone(app.driver, 'compile-failure');
  await waitForPaintedPdf('the main PDF again');
});

test('a double-click in the PDF puts the editor cursor on the source line', async () => {
  // The text layer of the PDF shown again after the failed compile may still be on its way.
  const line = await waitFor('the edited line in the text layer', () =>
    app.driver.executeScript(`
      const t = [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] .mupdf-text-layer text')]
        .find((e) => e.textContent.includes('edited introduction line'));
      if (t) t.scrollIntoView({ block: 'center' });
      return t ?? null;`),
  );
  await app.driver.actions().doubleClick(line).perform();
  const probe = await waitFor('the revealed source line', async () => {
    const el = await app.driver.findElement(byTestId('pdf-revealed-source'));
    const file = await el.getAttribute('data-file');
    return file ? { file, line: Number(await el.getAttribute('data-line')), offset: Number(await el.getAttribute('data-offset')) } : null;
  });
  const source = fs.readFileSync(path.join(project, 'main.tex'), 'utf8').split('\n');
  const expected = source.findIndex((l) => l.includes('edited introduction line')) + 1;
  assert.equal(probe.file, 'main.tex');
  assert.equal(probe.line, expected);
  // The editor takes the jump: its cursor stands on that line of main.tex, and the request is consumed.
  const cursor = await waitFor('the editor cursor on the source line', async () => {
    const state = await store(
      `const d = s.document.getState(); const c = s.navigation.getState().cursor; return { active: d.activeFileId, jump: d.jumpToPosition, cursor: c };`,
    );
    return state.jump === null && state.cursor?.line === expected ? state : null;
  });
  assert.equal(cursor.active, 'main.tex');
  assert.deepEqual(cursor.cursor, { file: 'main.tex', line: expected });
});

test('the outline jumps the PDF to a section and marks its box', async () => {
  const entries = await waitForAll(app.driver, 'outline-entry', 3);
  const titles = await Promise.all(entries.map((e) => textOf(app.driver, e)));
  assert.deepEqual(titles.map((t) => t.replace(/\s+/g, ' ')), ['1 Introduction', '2 Method', '3 Results']);
  await entries[2].click();
  // The mark shows for a moment: read where it is, inside the page, as soon as it appears.
  const mark = await waitFor('the marked box', () =>
    app.driver.executeScript(`
      const m = document.querySelector('[data-testid="pdf-source-highlight"]');
      if (!m) return null;
      const v = document.querySelector('[data-testid="pdf-viewer"][data-active]');
      const r = m.getBoundingClientRect(), b = v.getBoundingClientRect();
      return { page: Number(m.closest('.mupdf-page').dataset.pageNumber), inView: r.top >= b.top && r.bottom <= b.bottom, scrolled: v.scrollTop };`),
  { timeoutMs: 20000, intervalMs: 50 });
  await new Promise((resolve) => setTimeout(resolve, 300)); // the scroll composited before the picture
  await shot('outline-jump');
  assert.equal(mark.page, 2);
  assert.equal(mark.inView, true);
  assert.ok(mark.scrolled > 0);
});

test('export writes an optimised copy', async () => {
  const target = path.join(app.outside, 'thesis-ebook.pdf');
  await app.invoke('test_queue_dialog_answers', { answers: [target] });
  await clickTestId(app.driver, 'export-pdf');
  await waitForTestId(app.driver, 'pdf-export-dialog');
  await shot('export-dialog');
  await clickTestId(app.driver, 'pdf-export-confirm');
  await waitFor('the exported file', () => fs.existsSync(target) && fs.statSync(target).size > 0, { timeoutMs: 60000 });
  assert.equal(fs.readFileSync(target).subarray(0, 5).toString('latin1'), '%PDF-');
  await waitGone(app.driver, 'pdf-export-dialog');
});

test('the pane reads well in the dark theme and in Chinese', async () => {
  await chooseTheme(app.driver, 'dark');
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, 'language-option-zh-CN');
  await waitForAttribute(app.driver, 'language-switch', 'data-language', 'zh-CN');
  await waitForPaintedPdf('the PDF in the dark theme');
  await shot('dark-zh');
  // A failure over an older PDF: the bar's two buttons read the same in every language.
  await store(`s.compile.getState().setCompileError('Compilation failed (TeX Live/pdflatex)\\n\\n! Undefined control sequence.', 'main.tex')`);
  await waitForTestId(app.driver, 'compile-error-bar');
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('compile-error-bar-fix'))), 'Fix with Chat');
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('compile-error-bar-retry'))), 'Retry');
  await shot('dark-zh-error-bar');
  await store(`s.compile.getState().setCompileError(null, 'main.tex')`);
  await waitGone(app.driver, 'compile-error-bar');
  // The export dialog in Chinese, with its fixed English title.
  await clickTestId(app.driver, 'export-pdf');
  await waitForTestId(app.driver, 'pdf-export-dialog');
  await shot('dark-zh-export');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(app.driver, 'pdf-export-dialog');
  await chooseTheme(app.driver, 'light');
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, 'language-option-en');
  await waitForAttribute(app.driver, 'language-switch', 'data-language', 'en');
});

test('the home card shows the first page of the built PDF', async () => {
  await clickTestId(app.driver, 'close-project');
  // The card's picture: the PNG decoded, twice the 420-pixel display width, with the page's text on it.
  const image = await waitFor('the thumbnail', () =>
    app.driver.executeScript(`
      const img = document.querySelector('[data-testid="project-card"] img[alt="thesis preview"]');
      if (!img || !img.complete || !img.naturalWidth) return null;
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const x = c.getContext('2d');
      x.drawImage(img, 0, 0);
      const d = x.getImageData(0, 0, c.width, c.height).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128) dark++;
      return { width: img.naturalWidth, dark };`),
  { timeoutMs: 30000 });
  assert.equal(image.width, 840);
  assert.ok(image.dark > 1000, JSON.stringify(image));
  await new Promise((resolve) => setTimeout(resolve, 500)); // painted before the picture is taken
  await shot('home-thumbnail');
});
