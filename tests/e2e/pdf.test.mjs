// The PDF half of the workspace on a real TeX project compiled by TeX Live:
// Ctrl+Enter compiles and paints sharp pages (at zooms that are no whole
// number too), an edit compiles again after the automatic delay, errors show
// one row each at their file and line, a double-click in the PDF puts the
// editor's cursor on the source line and a single click moves it only within
// the file the click comes from, the outline and the editor (Ctrl+Alt+J, its
// menu, its toolbar) jump the PDF to a line and mark it whole, a table of
// contents link jump shows its page in the counter, export writes an
// optimised copy, and the home card shows the PDF's first page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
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
// A book of two parts, each marked as part of it, with the same word in both.
const BOOK = ['\\documentclass{article}', '\\begin{document}', '\\input{parts/one}', '\\input{parts/two}', '\\end{document}', ''].join('\n');
const PART_ONE = ['% !TEX root = book.tex', 'Alpha zebra text of the first part.', ''].join('\n');
const PART_TWO = ['% !TEX root = book.tex', 'Some lines before.', '', 'Beta zebra text of the second part.', ''].join('\n');
// Contents with links to sections on later pages.
const TOC = [
  '\\documentclass{article}',
  '\\usepackage{hyperref}',
  '\\begin{document}',
  '\\tableofcontents',
  '\\newpage\\section{First}First text.',
  '\\newpage\\section{Second}Second text.',
  '\\newpage\\section{Third}Third text.',
  '\\end{document}',
  '',
].join('\n');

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
      fs.writeFileSync(path.join(project, 'book.tex'), BOOK);
      fs.mkdirSync(path.join(project, 'parts'));
      fs.writeFileSync(path.join(project, 'parts', 'one.tex'), PART_ONE);
      fs.writeFileSync(path.join(project, 'parts', 'two.tex'), PART_TWO);
      fs.writeFileSync(path.join(project, 'toc.tex'), TOC);
    },
  });
});
after(async () => {
  if (app) await stopCleanly(app);
});
// Every test leaves a picture of where it ended, passed or not.
afterEach(async (t) => {
  if (app) await shot(`after-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => undefined);
});

const store = (script, ...args) => app.driver.executeScript(`const s = window.__lumoraStores; ${script}`, ...args);
const shot = async (name) => saveScreenshot(`pdf-${name}.png`, await takeScreenshot(app.driver));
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
      const dpr = window.devicePixelRatio;
      return { width: c.width, height: c.height, cssWidth: r.width, cssHeight: r.height, left: r.left * dpr, top: r.top * dpr, dpr, ink };
    });`);
}

/** The painted pages at one canvas pixel per device pixel, on whole device pixels; else null. */
async function sharpPages() {
  const pages = (await paintedPages()).filter((p) => p.width > 0);
  const whole = (v) => Math.abs(v - Math.round(v)) < 0.01;
  const sharp = pages.every(
    (p) => Math.abs(p.width - p.cssWidth * p.dpr) < 0.01 && Math.abs(p.height - p.cssHeight * p.dpr) < 0.01 && whole(p.left) && whole(p.top),
  );
  return pages.length > 0 && sharp ? pages : null;
}
const zoomShown = () => app.driver.executeScript('const z = document.querySelector(\'[data-testid="zoom-menu"]\'); return z.options[z.selectedIndex].text');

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
  // The engine's 10 MB came in parts, so the page drew while they arrived.
  assert.equal(await app.driver.executeScript('return window.__lumoraStores.mupdf().engineLoad()'), 'parts');
  const before = compiles();
  await app.driver.findElement(byTestId('pdf-viewer')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitFor('the compile from Ctrl+Enter', () => compiles() > before, { timeoutMs: 120000 });
  await waitForPaintedPdf('the recompiled PDF');
  // Sharp: one canvas pixel per device pixel of the page on screen. The page
  // fitted to the pane's width shows the earlier bitmap scaled until its own
  // is drawn, which takes a moment on a busy machine.
  let last = null;
  const sharp = await waitFor('the first page drawn at its size on screen', async () => {
    [last] = await paintedPages();
    return last && Math.abs(last.width - last.cssWidth * last.dpr) <= 2;
  }, { timeoutMs: 10000, explain: false }).then(() => true, () => false);
  assert.ok(sharp, JSON.stringify(last));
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

test('a failed compile lists one row per error at its file and line, and a row opens its line', async (t) => {
  t.after(() => store(`s.document.getState().setActiveFile('main.tex')`));
  await store(`s.document.getState().setActiveFile('broken.tex')`);
  await waitForTestId(app.driver, 'pdf-empty');
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitForTestId(app.driver, 'compile-failure', { timeoutMs: 120000 });
  const rows = await waitForAll(app.driver, 'compile-error-row', 1);
  const shown = await app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="compile-error-row"]')].map((r) => ({
      file: r.dataset.file,
      line: r.dataset.line,
      message: r.querySelector('[data-testid="compile-error-message"]').textContent,
      place: r.querySelector('[data-testid="compile-error-place"]')?.textContent ?? '',
    }));`);
  // The undefined macro on its line; the unclosed $ where TeX found it, at \end{document}.
  assert.deepEqual(shown, [
    { file: 'broken.tex', line: '3', message: 'Undefined control sequence.', place: 'broken.tex:3' },
    { file: 'broken.tex', line: '5', message: 'Missing $ inserted.', place: 'broken.tex:5' },
  ]);
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('compile-error-count'))), '2 errors');
  await shot('errors');
  // A row opens its file at its line.
  await rows[0].click();
  const probe = await waitFor('the revealed line', async () => {
    const el = await app.driver.findElement(byTestId('pdf-revealed-source'));
    return (await el.getAttribute('data-file')) === 'broken.tex' ? Number(await el.getAttribute('data-line')) : null;
  });
  assert.equal(probe, 3);
  await waitFor('the editor cursor on line 3', async () => {
    const c = await store('return s.navigation.getState().cursor');
    return c?.file === 'broken.tex' && c.line === 3;
  });
  // The next test reads the place revealed from the PDF afresh.
  await store('s.navigation.setState({ revealed: null })');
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

/** The box marked in the PDF as soon as it shows: its page, and its size as shares of the page's. */
async function markedBox() {
  return waitFor(
    'the marked box',
    () =>
      app.driver.executeScript(`
        const m = document.querySelector('[data-testid="pdf-source-highlight"]');
        if (!m) return null;
        const page = m.closest('.mupdf-page');
        const p = page.getBoundingClientRect(), r = m.getBoundingClientRect();
        return { page: Number(page.dataset.pageNumber), width: r.width / p.width, height: r.height / p.height };`),
    { timeoutMs: 20000, intervalMs: 50 },
  );
}
const gone = (id) => waitGone(app.driver, id, { timeoutMs: 20000 });

/** Puts the editor's cursor on the first line holding `text`. */
async function cursorOnLine(text) {
  await store(
    `const v = document.querySelector('[data-testid="code-editor"]').cmView;
     const line = v.state.doc.toString().split('\\n').findIndex((l) => l.includes(arguments[0])) + 1;
     v.dispatch({ selection: { anchor: v.state.doc.line(line).from + 2 }, scrollIntoView: true });
     v.focus();`,
    text,
  );
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))');
}

test('the editor shows its line in the PDF: Ctrl+Alt+J, its menu and its toolbar, marking the whole heading', async () => {
  await gone('pdf-source-highlight');
  await cursorOnLine('\\section{Results}');
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('j').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  const results = await markedBox();
  assert.equal(results.page, 2);
  // "3 Results" at 14.4 points is some 65 points wide, a tenth of the page; the number alone under 10 points.
  assert.ok(results.width > 0.08 && results.height < 0.05, JSON.stringify(results));
  await shot('show-in-pdf');

  await gone('pdf-source-highlight');
  await cursorOnLine('\\section{Method}');
  const line = await app.driver.findElement(By.css('[data-testid="code-editor"] .cm-activeLine'));
  await app.driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 40, clientY: r.top + r.height / 2 }));`,
    line,
  );
  await waitForTestId(app.driver, 'editor-context-menu');
  await shot('editor-context-menu');
  await clickTestId(app.driver, 'editor-menu-show-in-pdf');
  const method = await markedBox();
  assert.ok(method.width > 0.08 && method.height < 0.05, JSON.stringify(method));

  await gone('pdf-source-highlight');
  await cursorOnLine('\\section{Introduction}');
  await clickTestId(app.driver, 'show-in-pdf');
  const intro = await markedBox();
  assert.ok(intro.page === 1 && intro.width > 0.15, JSON.stringify(intro));
});

test('pages stay sharp at zooms that are no whole percentage', async () => {
  await waitFor('sharp pages at the fitted width', sharpPages, { timeoutMs: 20000 });
  for (const step of [1, 2]) {
    await clickTestId(app.driver, 'zoom-in');
    await waitFor(`the zoom after ${step} step(s)`, async () => !/Fit/.test(await zoomShown()));
    const pages = await waitFor(`sharp pages at ${await zoomShown()}`, sharpPages, { timeoutMs: 20000 });
    assert.ok(pages.every((p) => p.ink || p.width > 0));
  }
  await shot('zoomed-sharp');
  await app.driver.executeScript(`
    const z = document.querySelector('[data-testid="zoom-menu"]');
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(z, 'fit-width');
    z.dispatchEvent(new Event('change', { bubbles: true }));`);
  await waitFor('fit width again', async () => /Fit/.test(await zoomShown()));
});

/** Clicks the line of the PDF's text layer holding `text`, once. */
async function clickPdfText(text) {
  const line = await waitFor(`the PDF line "${text}"`, () =>
    app.driver.executeScript(
      `const t = [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] .mupdf-text-layer text')].find((e) => e.textContent.includes(arguments[0]));
       if (t) t.scrollIntoView({ block: 'center' });
       return t ?? null;`,
      text,
    ),
  { timeoutMs: 60000 });
  await app.driver.actions().move({ origin: line }).click().perform();
}

test('a single click on PDF text moves the cursor only within the file it comes from', async (t) => {
  t.after(() => store(`s.document.getState().setActiveFile('main.tex')`));
  await store(`s.document.getState().setActiveFile('parts/two.tex')`);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitFor('the book in the PDF', async () => /Alpha zebra/.test(await pdfText()), { timeoutMs: 120000 });
  await store(`s.document.getState().clearJumpRequest(); s.navigation.getState().setCursor(null)`);
  // The first part's line: its word "zebra" also stands in the shown file, which must not move.
  await clickPdfText('Alpha zebra text');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await store('const d = s.document.getState(); return [d.activeFileId, d.jumpToPosition]'), ['parts/two.tex', null]);
  assert.equal(await store('return s.navigation.getState().cursor'), null);
  // The shown file's own line: the cursor goes there.
  await clickPdfText('Beta zebra text');
  const cursor = await waitFor('the cursor on the clicked line', async () => {
    const c = await store('return s.navigation.getState().cursor');
    return c?.file === 'parts/two.tex' ? c : null;
  });
  assert.equal(cursor.line, 4);
});

test('after a link jump of the table of contents the page counter shows the page reached', async (t) => {
  // The main document is built last again, for the home card's picture: changed,
  // so that the build writes its PDF anew rather than finding it up to date.
  t.after(async () => {
    await store(`
      const d = s.document.getState();
      d.setActiveFile('main.tex');
      d.updateFileContent('main.tex', d.files.find((f) => f.id === 'main.tex').content + '% built after the contents\\n');`);
    const before = compiles();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor('the main document built again', () => compiles() > before, { timeoutMs: 120000 });
    await waitForPaintedPdf('the main PDF again');
  });
  await store(`s.document.getState().setActiveFile('toc.tex')`);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await waitFor('the contents in the PDF', async () => /Contents/.test(await pdfText()), { timeoutMs: 120000 });
  await waitFor('4 pages', async () => /\/ 4/.test(await textOf(app.driver, await app.driver.findElement(byTestId('page-count')))), { timeoutMs: 60000 });
  for (const [n, page] of [[3, '4'], [1, '2']]) {
    const link = await waitFor(`the contents link to page ${page}`, () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('[data-testid="pdf-viewer"][data-active] .mupdf-page[data-page-number="1"] .mupdf-link-layer a')]
           .filter((a) => a.getAttribute('href').includes('#page='))[arguments[0] - 1] ?? null`,
        n,
      ),
    { timeoutMs: 30000 });
    assert.match(await link.getAttribute('href'), new RegExp(`#page=${page}$`));
    await app.driver.executeScript('arguments[0].click()', link);
    await waitFor(`page ${page} in the counter`, async () => (await textOf(app.driver, await app.driver.findElement(byTestId('page-number')))) === page, {
      timeoutMs: 10000,
    });
    // Still so once the smooth scroll has settled.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('page-number'))), page);
    // Back to the contents for the next link.
    await app.driver.executeScript('document.querySelector(\'[data-testid="pdf-viewer"][data-active]\').scrollTo({ top: 0 })');
    await waitFor('page 1 in the counter', async () => (await textOf(app.driver, await app.driver.findElement(byTestId('page-number')))) === '1');
  }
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
