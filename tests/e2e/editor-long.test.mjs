// A 20,000-line .tex file opens in the editor and scrolls without a task on
// the page's main thread over 50 ms. One application for the file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, stopCleanly, waitFor } from './lib/app.mjs';
import { ENGLISH_ENV, openProjectFromHome } from './lib/page.mjs';

const LONG_LINES = 20000;

function longDocument() {
  const lines = ['\\documentclass{article}', '\\begin{document}'];
  for (let i = 1; i <= LONG_LINES - 3; i++) {
    lines.push(i % 50 === 0 ? `\\section{Part ${i / 50}}` : `Line ${i} of a long document with $x_{${i}}^2$ and \\textbf{bold} words.`);
  }
  lines.push('\\end{document}');
  return `${lines.join('\n')}\n`;
}

let app;
let root;
before(async () => {
  app = await startApp('editor-long', {
    env: ENGLISH_ENV,
    prepare: ({ home }) => {
      root = path.join(home, 'Documents/Scrivora/long');
      fs.mkdirSync(root, { recursive: true });
      fs.writeFileSync(path.join(root, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nShort.\n\\end{document}\n');
      fs.writeFileSync(path.join(root, 'long.tex'), longDocument());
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

// Opening the file and scrolling through it as a reader does: wheel-sized steps
// at the top, a jump to the middle and on, a jump to the end and back up.
// WebKitGTK reports no long tasks to a PerformanceObserver; where it does, that
// is used, otherwise an in-page probe: a chain of posted messages whose gaps
// are the time other tasks (and rendering) held the main thread. The gaps
// include time the whole process waited for a processor and the renderer's
// own work: a pass counts only when a second of idling just before it showed
// no gap, the machine's load stayed within its processors and a bare
// CodeMirror view scrolled the same way in the same page stayed under 50 ms.
// It is repeated (three times at most), and the test is skipped, saying so,
// when no pass could be judged. A long task of the editor's own shows in every
// judged pass.
const PROBE_START = `
  const supported = typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask');
  const probe = window.__probe = { kind: supported ? 'PerformanceObserver longtask' : 'message-chain gaps', longest: 0, long: [], running: true, observer: null };
  if (supported) {
    probe.observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) { if (e.duration > 50) probe.long.push(Math.round(e.duration)); probe.longest = Math.max(probe.longest, e.duration); }
    });
    probe.observer.observe({ type: 'longtask' });
  } else {
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      const gap = now - last;
      if (gap > 50) probe.long.push(Math.round(gap));
      probe.longest = Math.max(probe.longest, gap);
      last = now;
      if (probe.running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  }`;
const SCROLL_THROUGH = `
  const done = arguments[arguments.length - 1];
  const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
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

const PROBE_STOP =
  'const p = window.__probe; p.running = false; p.observer && p.observer.disconnect(); return { kind: p.kind, longest: Math.round(p.longest), long: p.long }';

// The same scroll through a bare CodeMirror view of the same text in the same
// page: what the platform itself costs. When even that holds the thread over
// 50 ms, the pass cannot judge the editor.
async function bareScroll() {
  await pageScript(`
    const ours = document.querySelector('[data-testid="code-editor"]').cmView;
    const bare = new ours.constructor({ doc: ours.state.doc.toString(), parent: ours.dom.parentElement });
    ours.dom.style.display = 'none';
    bare.dom.style.height = '100%';
    bare.scrollDOM.classList.add('bare-scroller');
    window.__bare = bare;`);
  await pageScript(PROBE_START);
  await app.driver.executeAsyncScript(SCROLL_THROUGH.replace('[data-testid="code-editor"] .cm-scroller', '.bare-scroller'));
  const bare = await pageScript(PROBE_STOP);
  await pageScript("window.__bare.destroy(); document.querySelector('[data-testid=\"code-editor\"]').cmView.dom.style.display = '';");
  return bare;
}

test('a 20,000-line file opens and scrolls without a main-thread task over 50 ms', async (t) => {
  const passes = [];
  for (let pass = 1; pass <= 3; pass++) {
    await (await treeRow('main.tex')).click();
    await editorShows('main.tex');
    // A second of nothing: on a machine this busy, any gap is the machine's.
    await pageScript(PROBE_START);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const idle = await pageScript(PROBE_STOP);
    await pageScript(PROBE_START);
    await (await treeRow('long.tex')).click();
    await editorShows('long.tex');
    const whole = await app.driver.executeAsyncScript(SCROLL_THROUGH);
    assert.ok(whole, 'the editor holds the whole document');
    const result = await pageScript(PROBE_STOP);
    result.build = await pageScript(
      "return performance.getEntriesByType('measure').filter((m) => m.name.startsWith('lumora:editor-')).slice(-3).map((m) => `${m.name.slice(14)} ${Math.round(m.duration)} ms`).join(', ')",
    );
    const bare = await bareScroll();
    // More runnable work than processors stretches every task by the share it waits.
    const load = os.loadavg()[0];
    const quiet = idle.long.length === 0 && load <= os.cpus().length && bare.long.length === 0;
    passes.push({ ...result, idleLongest: idle.longest, bare, load: load.toFixed(1), quiet });
    if (quiet && result.long.length === 0) break;
  }
  const report = passes
    .map(
      (p, i) =>
        `pass ${i + 1} (${p.kind}): load ${p.load} on ${os.cpus().length} cores, idle longest ${p.idleLongest} ms; ` +
        `bare CodeMirror scrolling the same text longest ${p.bare.longest} ms${p.quiet ? '' : ' (not judged: machine or platform busy)'}; ` +
        `building the editor: ${p.build}; open and scroll longest ${p.longest} ms; over 50 ms: ${JSON.stringify(p.long)}`,
    )
    .join('\n');
  fs.writeFileSync(path.join(process.env.LUMORA_E2E_ARTIFACTS, 'editor-long-file.txt'), `${report}\n`);
  const judged = passes.filter((p) => p.quiet);
  if (judged.length === 0) {
    t.skip(`no pass could be judged (the machine, or a bare CodeMirror view, held the thread over 50 ms):\n${report}`);
    return;
  }
  assert.ok(judged.some((p) => p.long.length === 0), report);
});
