// Measures the PDF display path in the real application (run by bench/pdf
// under Xvfb, with WebKitWebDriver): page renders in the MuPDF worker against
// `mutool draw` for the same pages of a TeX Live manual; then rounds of a key
// typed in the editor and Ctrl+Enter, each against a bare side in the same
// round: the repaint (the compile's answer in the page to the frame after the
// one that shows the new first page) against a bare page that opens the same
// bytes in a worker of its own, made from the same worker module, draws the
// same page at the same size onto a canvas over the pane and waits for the
// same frame; and the key to that frame against the same pdflatex runs as
// plain commands plus that bare repaint. Prints "name: value" lines: medians,
// the baseline's beside them and the spread of the per-round ratios.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';
import { median, printFigure } from './figures.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option('--runs', '5'));
const pages = Number(option('--pages', '8'));
const dpi = 144;
const manual = option('--manual', '/usr/share/doc/texlive-doc/latex/biblatex/biblatex.pdf');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A document of our own for the compile: sections, equations, a table and a TikZ figure.
const section = (n) => `\\section{Part ${n}}
Text of part ${n} with an equation $\\int_0^1 x^${n}\\,dx = \\frac{1}{${n + 1}}$ and a display:
\\begin{equation} \\sum_{k=1}^{${n}} k^2 = \\frac{${n}(${n}+1)(2\\cdot${n}+1)}{6} \\end{equation}
\\begin{tabular}{lrr} a & ${n} & ${n * 2} \\\\ b & ${n * 3} & ${n * 4} \\end{tabular}
\\begin{center}\\begin{tikzpicture}\\draw (0,0) circle (${0.3 + n / 20}); \\draw (0,0) -- (${n / 5},1);\\end{tikzpicture}\\end{center}
${'Filler sentence for the page. '.repeat(30)}`;
const MAIN = `\\documentclass{article}\n\\usepackage{amsmath,tikz,hyperref}\n\\begin{document}\n${Array.from({ length: 12 }, (_, i) => section(i + 1)).join('\n')}\n\\end{document}\n`;

// The engine's arguments as the application gives them (core/latex/passes.h).
const ENGINE_ARGS = ['-synctex=1', '-interaction=nonstopmode', '-shell-restricted', '-recorder', '-output-directory=.', 'main.tex'];
// WebDriver's codes of the Control and Enter keys.
const CONTROL = '\uE009';
const ENTER = '\uE007';
const FILLER_END = 'Filler sentence for the page.';

// Watches one Ctrl+Enter: its key event, the paint of the first page of a new document, and the
// frame after the one that shows it.
const WATCH = `
  for (const name of ['lumora:compile-requested', 'lumora:compile-answered', 'lumora:pdf-stored', 'lumora:page-painted']) performance.clearMarks(name);
  const w = window.__compileWatch = { key: null, end: null };
  w.oldDoc = Number(document.querySelector('[data-testid="pdf-viewer"][data-active]').dataset.docId);
  w.onKey = (e) => { if (e.key === 'Enter' && e.ctrlKey && w.key === null) w.key = e.timeStamp; };
  document.addEventListener('keydown', w.onKey, true);
  // Seen in the task that paints, so the frames counted are those after the paint, as on the bare side.
  const mark = performance.mark;
  w.restore = () => delete performance.mark;
  performance.mark = function (name, options) {
    const entry = mark.call(performance, name, options);
    const page = options?.detail;
    if (name === 'lumora:page-painted' && w.key !== null && !w.painted && page?.pageIndex === 0 && page.docId !== w.oldDoc) {
      w.painted = entry;
      requestAnimationFrame(() => requestAnimationFrame((now) => (w.end = now)));
    }
    return entry;
  };`;
const WATCHED = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const w = window.__compileWatch;
    for (let i = 0; i < 6000 && w.end === null; i++) await new Promise((res) => setTimeout(res, 20));
    w.restore();
    document.removeEventListener('keydown', w.onKey, true);
    if (w.end === null) return { error: 'the new first page was not painted (key seen: ' + (w.key !== null) + ')' };
    const after = (name) => performance.getEntriesByName(name).find((m) => m.startTime > w.key)?.startTime;
    return { key: w.key, requested: after('lumora:compile-requested'), answered: after('lumora:compile-answered'), stored: after('lumora:pdf-stored'),
             painted: w.painted.startTime, end: w.end, dpi: w.painted.detail.dpi };
  })().then(done, (e) => done({ error: String(e) }));`;

// The bare side: a worker of its own from the same module, spoken to with plain messages; the
// shown PDF's bytes opened, the first page drawn at `dpi` and put on a canvas over the pane's,
// until the frame after the one that shows it. The pixels then go back to the worker, as ours do.
const BARE_REPAINT = `
  const [dpi, done] = arguments;
  (async () => {
    if (!window.__bare) {
      const worker = window.__lumoraStores.mupdfWorker();
      const replies = new Map();
      let next = 1;
      await new Promise((ready) => {
        worker.onmessage = (e) => {
          const [tag, id, value] = e.data;
          if (tag === 'INIT') return ready();
          replies.get(id)?.(tag, value);
          replies.delete(id);
        };
      });
      const call = (method, args, transfer = []) => new Promise((resolve, reject) => {
        const id = next++;
        replies.set(id, (tag, value) => (tag === 'RESULT' ? resolve(value) : reject(new Error(value.message))));
        worker.postMessage([method, id, args], transfer);
      });
      window.__bare = { worker, call, warm: false };
    }
    const bare = window.__bare;
    const shown = document.querySelector('[data-testid="pdf-viewer"][data-active] [data-testid="pdf-canvas"]');
    const rect = shown.getBoundingClientRect();
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'position:fixed;z-index:2147483647;left:' + rect.left + 'px;top:' + rect.top + 'px;width:' + rect.width + 'px;height:' + rect.height + 'px';
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d');
    const source = window.__lumoraStores.compile.currentPdfBytes();
    const paint = async () => {
      const bytes = source.slice().buffer;
      const t0 = performance.now();
      const docId = await bare.call('openDocument', [bytes, 'application/pdf'], [bytes]);
      const opened = performance.now();
      const image = await bare.call('drawPage', [docId, 0, dpi]);
      const drawn = performance.now();
      if (canvas.width !== image.width) canvas.width = image.width;
      if (canvas.height !== image.height) canvas.height = image.height;
      ctx.putImageData(new ImageData(image.data, image.width, image.height), 0, 0);
      const put = performance.now();
      const end = await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      bare.call('releasePixels', [image.data], [image.data.buffer]);
      await bare.call('closeDocument', [docId]);
      return { ms: end - t0, open: opened - t0, draw: drawn - opened, put: put - drawn, frames: end - put };
    };
    try {
      // A new worker's engine is cold: first passes, as the pane's worker had its own.
      if (!bare.warm) for (let i = 0; i < 3; i++) await paint();
      bare.warm = true;
      return await paint();
    } finally {
      canvas.remove();
    }
  })().then(done, (e) => done({ error: String(e) }));`;

// CPU time in ms of the application's processes by name, and of this display's X server, from
// /proc: what else ran while our compile did. (The engine's runs, reaped, are not counted.)
function processCpu() {
  const procs = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      procs.set(Number(entry), { ppid: Number(fields[1]), name: stat.slice(stat.indexOf('(') + 1, close), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const chain = (pid) => {
    const up = [];
    for (let p = pid; p > 1 && up.length < 64; p = procs.get(p)?.ppid ?? 0) up.push(p);
    return up;
  };
  const root = Number(fs.readFileSync(path.join(app.out, 'pid'), 'utf8'));
  const ours = new Set(chain(process.pid));
  const cpu = {};
  for (const [pid, p] of procs) {
    if (chain(pid).includes(root) || (p.name === 'Xvfb' && ours.has(p.ppid))) cpu[p.name] = (cpu[p.name] ?? 0) + p.ticks * 10;
  }
  return cpu;
}
const cpuSince = (before) => Object.fromEntries(Object.entries(processCpu()).map(([name, ms]) => [name, ms - (before[name] ?? 0)]).filter(([, ms]) => ms > 0));

// A key typed at the end of the document's last filler sentence, so the engine has work to do,
// then Ctrl+Enter pressed in the editor.
async function compileRound() {
  const stderrFrom = app.stderr().length;
  await app.driver.executeScript(
    `const view = document.querySelector('[data-testid="code-editor"]').cmView;
     const at = view.state.doc.toString().lastIndexOf(arguments[0]) + arguments[0].length;
     view.dispatch({ selection: { anchor: at } });
     view.focus();`,
    FILLER_END,
  );
  await pause(300);
  await app.driver.actions().sendKeys('x').perform();
  await pause(1000);
  await app.driver.executeScript(WATCH);
  const cpuBefore = processCpu();
  await app.driver.actions().keyDown(CONTROL).sendKeys(ENTER).keyUp(CONTROL).perform();
  const watched = await app.driver.executeAsyncScript(WATCHED);
  if (watched.error) throw new Error(watched.error);
  return { ...watched, stderrFrom, cpu: cpuSince(cpuBefore) };
}

// The engine runs of the compile since `from` in the application's diagnostics.
function passesSince(from) {
  const log = app.stderr().slice(from);
  const runs = [...log.matchAll(/^\[texlive\] pass \d+: (\d+)ms$/gm)].map((m) => Number(m[1]));
  if (runs.length === 0) throw new Error('the compile ran no engine pass');
  const total = /^\[latex\] \+(\d+)ms total/m.exec(log);
  return { count: runs.length, ms: runs.reduce((a, b) => a + b, 0), pipeline: total ? Number(total[1]) : NaN };
}

// The same number of pdflatex runs as plain commands, on a copy of the source as saved.
let bareDir;
function runBareEngine(count) {
  fs.copyFileSync(path.join(project, 'main.tex'), path.join(bareDir, 'main.tex'));
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const run = spawnSync('pdflatex', ENGINE_ARGS, { cwd: bareDir, stdio: 'ignore' });
    if (run.status !== 0) throw new Error(`pdflatex failed in ${bareDir}`);
  }
  return performance.now() - t0;
}

let project;
const app = await startApp('bench-pdf', {
  prepare(folders) {
    project = path.join(folders.home, 'bench');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'main.tex'), MAIN);
    fs.copyFileSync(manual, path.join(project, 'manual.pdf'));
  },
});

try {
  // Compiles on a busy machine take longer than a test's script limit.
  await app.driver.manage().setTimeouts({ script: 300000 });
  await app.invoke('test_queue_dialog_answers', { answers: [project] });
  await waitFor(
    'the home screen',
    () =>
      app.driver.executeScript(
        `return !!document.querySelector('[data-testid="import-project"]') && !document.querySelector('[data-testid="loading-screen"]')`,
      ),
    { timeoutMs: 60000 },
  );
  await app.driver.executeScript(`document.querySelector('[data-testid="import-project"]').click()`);
  await waitFor(
    'the first PDF painted',
    () => app.driver.executeScript(`return performance.getEntriesByName('lumora:page-painted').length > 0`),
    { timeoutMs: 300000, intervalMs: 250 },
  );

  // The pane's own first renders, text and links share the one worker: the measurements start
  // once it has painted nothing for a second.
  await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => {
       let seen = -1;
       for (let i = 0; i < 120; i++) {
         const now = performance.getEntriesByName('lumora:page-painted').length;
         if (now === seen) break;
         seen = now;
         await new Promise((res) => setTimeout(res, 1000));
       }
     })().then(done, done);`,
  );

  // Worker renders of the manual's pages (after one warm-up render), as the viewer asks for them.
  const worker = await app.driver.executeAsyncScript(
    `const [file, count, dpi, runs, done] = arguments;
     (async () => {
       const b64 = await window.__LUMORA__.shell('fs.readFile', { path: file });
       const bin = atob(b64); const bytes = new Uint8Array(bin.length);
       for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
       const client = window.__lumoraStores.mupdf();
       const doc = await client.openDocument(bytes.buffer);
       const n = Math.min(count, await client.countPages(doc));
       // Warm-up passes over the same pages, as a reader's first scroll: the engine's caches
       // fill and the web view's WebAssembly compiler moves the hot code to its optimising tier.
       // Each page's pixels go back to the worker once used, as the viewer hands them back after painting.
       const draw = async (p) => client.releasePixels(await client.drawPage(doc, p, dpi));
       for (let w = 0; w < 2; w++) for (let p = 0; p < n; p++) await draw(p);
       const totals = [];
       for (let r = 0; r < runs; r++) {
         const t0 = performance.now();
         for (let p = 0; p < n; p++) await draw(p);
         totals.push(performance.now() - t0);
       }
       await client.closeDocument(doc);
       return { n, totals };
     })().then(done, (e) => done({ error: String(e) }));`,
    path.join(project, 'manual.pdf'),
    pages,
    dpi,
    runs,
  );
  if (worker.error) throw new Error(worker.error);

  // mutool's own timing of the same pages at the same resolution, writing no file: the pages
  // once as a warm-up (fonts, caches), as the worker had, then the same pages summed.
  const mutoolTotals = [];
  for (let r = 0; r < runs; r++) {
    const run = spawnSync('mutool', ['draw', '-s', 't', '-r', String(dpi), '-F', 'pam', '-o', '/dev/null', manual, `1-${worker.n},1-${worker.n}`], {
      encoding: 'utf8',
    });
    const times = [...`${run.stdout}${run.stderr}`.matchAll(/^page \S+ \d+ (\d+(?:\.\d+)?)ms/gm)].map((m) => Number(m[1]));
    if (run.status !== 0 || times.length !== 2 * worker.n) throw new Error(`mutool draw failed: ${run.stderr}`);
    mutoolTotals.push(times.slice(worker.n).reduce((a, b) => a + b, 0));
  }

  // The bare engine's folder, built twice first so its auxiliary files are as settled as ours.
  bareDir = path.join(app.dir, 'bare');
  fs.mkdirSync(bareDir, { recursive: true });
  runBareEngine(2);
  await waitFor(
    'the editor on main.tex',
    () => app.driver.executeScript(`const e = document.querySelector('[data-testid="code-editor"]'); return !!e && e.dataset.file === 'main.tex' && !!e.cmView`),
    { timeoutMs: 60000 },
  );

  // The compile rounds: a key typed in the editor, then Ctrl+Enter as a real key; ours until the
  // frame after the one that shows the new first page, against the bare side of the same round.
  const rounds = [];
  for (let round = -1; round < runs; round++) {
    const ours = await compileRound();
    const passes = passesSince(ours.stderrFrom);
    const bareEngine = runBareEngine(passes.count);
    const bare = await app.driver.executeAsyncScript(BARE_REPAINT, ours.dpi);
    if (bare.error) throw new Error(bare.error);
    const result = {
      repaint: ours.end - ours.answered,
      repaintBare: bare.ms,
      compileToView: ours.end - ours.key,
      compileToViewBare: bareEngine + bare.ms,
      // Where our time went, for reading a figure that misses.
      toAnswer: ours.answered - ours.key,
      // Key to the compile's request (the files saved), and the request's time outside the build.
      toRequest: ours.requested - ours.key,
      bridge: ours.answered - ours.requested - passes.pipeline,
      engine: passes.ms,
      passes: passes.count,
      bareEngine,
      toStored: ours.stored - ours.answered,
      toPainted: ours.painted - ours.stored,
      cpu: ours.cpu,
      bare: { open: bare.open, draw: bare.draw, put: bare.put, frames: bare.frames },
      oursFrames: ours.end - ours.painted,
      load: Number(os.loadavg()[0].toFixed(1)),
    };
    console.error(`round ${round < 0 ? 'warm-up' : round + 1}: ${JSON.stringify(result, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`);
    if (round >= 0) rounds.push(result);
    await pause(1000);
  }

  const workerMs = median(worker.totals);
  const mutoolMs = median(mutoolTotals);
  console.log(`render_pages: ${worker.n}`);
  console.log(`render_worker_ms: ${workerMs.toFixed(1)}`);
  console.log(`render_mutool_ms: ${mutoolMs.toFixed(1)}`);
  console.log(`render_ratio: ${(workerMs / mutoolMs).toFixed(2)}`);
  console.log(`pdf_rounds: ${rounds.length}`);
  console.log(`pdf_load: ${median(rounds.map((r) => r.load))} on ${os.cpus().length} processors`);
  printFigure(rounds, 'repaint', 'repaint', 'repaintBare');
  printFigure(rounds, 'compile_to_view', 'compileToView', 'compileToViewBare');
  console.log(`compile_engine_passes: ${median(rounds.map((r) => r.passes))}`);
  console.log(`compile_engine_ms: ${median(rounds.map((r) => r.engine)).toFixed(1)}`);
  console.log(`compile_engine_bare_ms: ${median(rounds.map((r) => r.bareEngine)).toFixed(1)}`);
  console.log(`compile_key_to_answer_ms: ${median(rounds.map((r) => r.toAnswer)).toFixed(1)}`);
  console.log(`compile_key_to_request_ms: ${median(rounds.map((r) => r.toRequest)).toFixed(1)}`);
  console.log(`compile_request_outside_build_ms: ${median(rounds.map((r) => r.bridge)).toFixed(1)}`);
  console.log(`compile_web_process_cpu_ms: ${median(rounds.map((r) => r.cpu.WebKitWebProces ?? 0))}`);
} finally {
  // A slow exit on a busy machine is not a measurement failure; the harness ends what is left.
  await stopApp(app).catch((error) => console.error(`bench/pdf: ${error.message}`));
}
