// Measures the PDF display path in the real application (run by bench/pdf
// under Xvfb, with WebKitWebDriver): page renders in the MuPDF worker against
// `mutool draw` for the same pages of a TeX Live manual, and the time from a
// compile's PDF entering the page to its first page repainted against one
// render of that page. Prints "name: value" lines.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option('--runs', '5'));
const pages = Number(option('--pages', '8'));
const dpi = 144;
const manual = option('--manual', '/usr/share/doc/texlive-doc/latex/biblatex/biblatex.pdf');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A document of our own for the compile: sections, equations, a table and a TikZ figure.
const section = (n) => `\\section{Part ${n}}
Text of part ${n} with an equation $\\int_0^1 x^${n}\\,dx = \\frac{1}{${n + 1}}$ and a display:
\\begin{equation} \\sum_{k=1}^{${n}} k^2 = \\frac{${n}(${n}+1)(2\\cdot${n}+1)}{6} \\end{equation}
\\begin{tabular}{lrr} a & ${n} & ${n * 2} \\\\ b & ${n * 3} & ${n * 4} \\end{tabular}
\\begin{center}\\begin{tikzpicture}\\draw (0,0) circle (${0.3 + n / 20}); \\draw (0,0) -- (${n / 5},1);\\end{tikzpicture}\\end{center}
${'Filler sentence for the page. '.repeat(30)}`;
const MAIN = `\\documentclass{article}\n\\usepackage{amsmath,tikz,hyperref}\n\\begin{document}\n${Array.from({ length: 12 }, (_, i) => section(i + 1)).join('\n')}\n\\end{document}\n`;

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

  // Compile finished (the PDF stored in the page) to the first page repainted, against one render of it
  // once the pane's own requests for the new build are done (a render, not a wait in the worker's queue).
  const repaints = [];
  const singles = [];
  for (let r = 0; r < runs; r++) {
    const result = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async () => {
         performance.clearMarks('lumora:pdf-stored');
         performance.clearMarks('lumora:page-painted');
         await window.__lumoraStores.pipeline.requestCompile(true);
         const stored = performance.getEntriesByName('lumora:pdf-stored').pop();
         if (!stored) return { error: 'no PDF stored' };
         let painted;
         for (let i = 0; i < 600 && !painted; i++) {
           painted = performance.getEntriesByName('lumora:page-painted').find((m) => m.startTime > stored.startTime && m.detail.pageIndex === 0);
           if (!painted) await new Promise((res) => setTimeout(res, 10));
         }
         if (!painted) return { error: 'page 1 was not repainted' };
         const client = window.__lumoraStores.mupdf();
         await new Promise((res) => setTimeout(res, 500));
         await client.countPages(painted.detail.docId);
         const t0 = performance.now();
         client.releasePixels(await client.drawPage(painted.detail.docId, 0, painted.detail.dpi));
         return { repaint: painted.startTime - stored.startTime, single: performance.now() - t0 };
       })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (result.error) throw new Error(result.error);
    repaints.push(result.repaint);
    singles.push(result.single);
  }

  const workerMs = median(worker.totals);
  const mutoolMs = median(mutoolTotals);
  console.log(`render_pages: ${worker.n}`);
  console.log(`render_worker_ms: ${workerMs.toFixed(1)}`);
  console.log(`render_mutool_ms: ${mutoolMs.toFixed(1)}`);
  console.log(`render_ratio: ${(workerMs / mutoolMs).toFixed(2)}`);
  console.log(`repaint_ms: ${median(repaints).toFixed(1)}`);
  console.log(`repaint_single_render_ms: ${median(singles).toFixed(1)}`);
  console.log(`repaint_ratio: ${(median(repaints) / median(singles)).toFixed(2)}`);
} finally {
  // A slow exit on a busy machine is not a measurement failure; the harness ends what is left.
  await stopApp(app).catch((error) => console.error(`bench/pdf: ${error.message}`));
}
