// Measures the editor in the real application (run by bench/editor under Xvfb
// with WebKitWebDriver), each figure against a bare CodeMirror view of the
// same text made in the same page, showing it as ours does (every line whole,
// wrapped at the same width and font size) with none of our extensions:
//   long: a 20,000-line file opened from the tree and scrolled through as a
//     reader does (wheel-sized steps, a jump to the middle and on, a jump to
//     the end and back up); the longest gap in the page's main thread, seen
//     by a chain of posted messages (WebKitGTK reports no long tasks), against
//     the bare view made from the text and scrolled the same way;
//   typing: keys typed at the middle of a 5,000-line file, each from its key
//     event to the frame after the one that shows it; the median key. A key
//     lands on one frame or the next, so beside it the key's own work on the
//     page's thread is printed (typing_work): from the key event to a timer
//     queued at it, which runs after the key's task and what it set off.
//     Then the same with the typed file compiled and its PDF shown beside it
//     (typing_with_pdf), as a writer usually has it.
// Prints "name: value" lines: per figure the median over the rounds, the
// baseline's own median beside it and the spread of the per-round ratios;
// the long file also against a bare view that does not wrap.
//
//   node bench/editor_measure.mjs [--rounds N]     (default 5)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';
import { longTexDocument } from '../tests/e2e/lib/documents.mjs';
import { ENGLISH_ENV, openProjectFromHome } from '../tests/e2e/lib/page.mjs';
import { median, printFigure } from './figures.mjs';

const LONG_LINES = 20000;
const TYPING_LINES = 5000;
const KEYS = 'the quick brown fox jumps over the lazy dog';
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Math.max(1, Number(process.argv[at + 1]) || 5) : 5;

let project;
const app = await startApp('bench-editor', {
  env: ENGLISH_ENV,
  prepare({ home }) {
    project = path.join(home, 'Documents/Lumora/long');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nShort.\n\\end{document}\n');
    fs.writeFileSync(path.join(project, 'long.tex'), longTexDocument(LONG_LINES));
    fs.writeFileSync(path.join(project, 'typing.tex'), longTexDocument(TYPING_LINES));
  },
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The longest gap in a chain of posted messages: the time other tasks (and
// rendering) held the page's main thread.
const PROBE_START = `
  const probe = window.__probe = { longest: 0, running: true };
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - last);
    last = now;
    if (probe.running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);`;
const PROBE_STOP = 'window.__probe.running = false; return Math.round(window.__probe.longest)';

// Scrolls the scroller named by arguments[0]; answers whether it held the whole text.
const SCROLL_THROUGH = `
  const [selector, done] = arguments;
  const scroller = document.querySelector(selector);
  const plan = [];
  for (let i = 0; i < 30; i++) plan.push((s) => s.scrollTop + 300);
  plan.push((s) => (s.scrollHeight - s.clientHeight) / 2);
  for (let i = 0; i < 10; i++) plan.push((s) => s.scrollTop + 300);
  plan.push((s) => s.scrollHeight - s.clientHeight);
  for (let i = 0; i < 10; i++) plan.push((s) => s.scrollTop - 300);
  let step = 0;
  const tick = () => {
    scroller.scrollTop = plan[step](scroller);
    if (++step < plan.length) requestAnimationFrame(tick);
    else setTimeout(() => done(scroller.scrollHeight > 20 * scroller.clientHeight), 300);
  };
  requestAnimationFrame(tick);`;

// A bare view of the shown file's text in place of ours (hidden meanwhile).
// By default it shows the text as ours does, every line whole at the same
// width and font size: CodeMirror's own line wrapping and its font size, no
// other extension. With arguments[0] false it does not wrap, so lines wider
// than the view run off to the right and fewer rows are laid out.
const BARE_MAKE = `
  const wrapped = arguments[0] !== false;
  const ours = document.querySelector('[data-testid="code-editor"]').cmView;
  const View = ours.constructor;
  const extensions = wrapped ? [View.lineWrapping, View.theme({ '&': { fontSize: getComputedStyle(ours.dom).fontSize } })] : [];
  const bare = new View({ doc: ours.state.doc.toString(), parent: ours.dom.parentElement, extensions });
  ours.dom.style.display = 'none';
  bare.dom.style.height = '100%';
  bare.scrollDOM.classList.add('bare-scroller');
  window.__bare = bare;`;
const BARE_DROP = `window.__bare.destroy(); document.querySelector('[data-testid="code-editor"]').cmView.dom.style.display = '';`;

// Every key's time from its event to the second frame after it (the first
// frame's callbacks run before that frame is painted), and to a timer queued
// at the key (its work on the page's thread).
const KEY_WATCH = `
  const times = window.__keyTimes = [];
  const work = window.__keyWork = [];
  const onKey = (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => requestAnimationFrame((now) => times.push(now - start)));
    setTimeout(() => work.push(performance.now() - start), 0);
  };
  document.addEventListener('keydown', onKey, true);
  window.__keyWatchStop = () => document.removeEventListener('keydown', onKey, true);`;

const pageScript = (script, ...args) => app.driver.executeScript(script, ...args);
const editorShows = (rel) =>
  waitFor(`the editor on ${rel}`, () =>
    pageScript('const e = document.querySelector(\'[data-testid="code-editor"]\'); return !!e && e.dataset.file === arguments[0] && !!e.cmView', rel),
  { timeoutMs: 60000 });
const openFile = async (rel) => {
  await pageScript('document.querySelector(`[data-testid="tree-file"][data-path="${arguments[0]}"]`).click()', rel);
  await editorShows(rel);
};

const OUR_VIEW = 'document.querySelector(\'[data-testid="code-editor"]\').cmView';

// Types the keys into the focused view at the middle of its text; the median
// key to its frame, and the median key's work.
async function typeKeys(viewExpression) {
  await pageScript(`
    const view = ${viewExpression};
    const line = view.state.doc.line(Math.floor(view.state.doc.lines / 2));
    view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
    view.focus();`);
  await pause(500);
  await pageScript(KEY_WATCH);
  for (const key of KEYS) {
    await app.driver.actions().sendKeys(key).perform();
    await pause(150);
  }
  await pause(300);
  const { times, work } = await pageScript('window.__keyWatchStop(); return { times: window.__keyTimes, work: window.__keyWork }');
  if (times.length !== KEYS.length || work.length !== KEYS.length) throw new Error(`saw ${times.length} of ${KEYS.length} keys`);
  const typed = await pageScript(`const view = ${viewExpression}; return view.state.doc.toString().includes(arguments[0])`, KEYS);
  if (!typed) throw new Error('the keys did not reach the text');
  return { frame: median(times), work: median(work) };
}

// The keys typed into our view, then into the bare one in its place; what was
// typed is taken out again so every round starts from the same text.
async function typingRound() {
  const ours = await typeKeys(OUR_VIEW);
  await pageScript(BARE_MAKE);
  const bare = await typeKeys('window.__bare');
  await pageScript(BARE_DROP);
  await pageScript(`
    const view = ${OUR_VIEW};
    const at = view.state.doc.toString().indexOf(arguments[0]);
    view.dispatch({ changes: { from: at, to: at + arguments[0].length, insert: '' } });`, KEYS);
  return { ours, bare };
}

try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await openProjectFromHome(driver, project, { timeoutMs: 300000 });
  await editorShows('main.tex');
  // Let the opening's own work (first compile, outline) settle.
  await pause(3000);

  const rounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    await openFile('main.tex');
    await pause(1000);
    await pageScript(PROBE_START);
    await openFile('long.tex');
    const whole = await driver.executeAsyncScript(SCROLL_THROUGH, '[data-testid="code-editor"] .cm-scroller');
    const long = await pageScript(PROBE_STOP);
    if (!whole) throw new Error('the editor did not hold the whole long file');
    await pause(1000);
    const bareScroll = async (wrapped) => {
      await pageScript(PROBE_START);
      await pageScript(BARE_MAKE, wrapped);
      const bareWhole = await driver.executeAsyncScript(SCROLL_THROUGH, '.bare-scroller');
      const gap = await pageScript(PROBE_STOP);
      await pageScript(BARE_DROP);
      if (!bareWhole) throw new Error('the bare view did not hold the whole long file');
      await pause(1000);
      return gap;
    };
    const bareLong = await bareScroll(true);
    const bareLongUnwrapped = await bareScroll(false);

    await openFile('typing.tex');
    await pause(1000);
    const { ours, bare } = await typingRound();

    const result = {
      long,
      bareLong,
      bareLongUnwrapped,
      typing: ours.frame,
      bareTyping: bare.frame,
      typingWork: ours.work,
      bareTypingWork: bare.work,
      load: Number(os.loadavg()[0].toFixed(1)),
    };
    rounds.push(result);
    console.error(`round ${round + 1}: ${JSON.stringify(result)}`);
  }

  console.log(`editor_rounds: ${ROUNDS}`);
  console.log(`editor_load: ${median(rounds.map((r) => r.load))} on ${os.cpus().length} processors`);
  printFigure(rounds, 'editor_long_gap', 'long', 'bareLong');
  // Beside it, the same against a bare view that does not wrap: what wrapping
  // itself costs on this machine.
  printFigure(rounds, 'editor_long_gap_unwrapped', 'long', 'bareLongUnwrapped');
  printFigure(rounds, 'typing', 'typing', 'bareTyping');
  printFigure(rounds, 'typing_work', 'typingWork', 'bareTypingWork');

  // The usual case: the file's PDF shown beside it (compiled with Ctrl+Enter),
  // the bare view typed into in the same page.
  await pageScript(`${OUR_VIEW}.focus()`);
  // WebDriver's codes for Control and Enter.
  await driver.actions().keyDown('\uE009').sendKeys('\uE007').keyUp('\uE009').perform();
  const pages = await waitFor('the PDF of typing.tex', async () => {
    const n = await pageScript('return document.querySelectorAll(\'[data-testid="pdf-page"]\').length');
    return n > 10 ? n : null;
  }, { timeoutMs: 300000 });
  await pause(3000);
  const withPdf = [];
  for (let round = 0; round < ROUNDS; round++) {
    const { ours, bare } = await typingRound();
    const result = { typing: ours.frame, bareTyping: bare.frame, typingWork: ours.work, bareTypingWork: bare.work };
    withPdf.push(result);
    console.error(`with the PDF, round ${round + 1}: ${JSON.stringify(result)}`);
  }
  console.log(`typing_pdf_pages: ${pages}`);
  printFigure(withPdf, 'typing_with_pdf', 'typing', 'bareTyping');
  printFigure(withPdf, 'typing_with_pdf_work', 'typingWork', 'bareTypingWork');
} finally {
  await stopApp(app);
}
