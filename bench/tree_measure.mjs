// Measures the file tree in the real application (run by bench/tree under Xvfb
// with WebKitWebDriver). The project has 2,000 files: 1,000 at its root and
// 1,000 in the folder "data". Each round, in the same page:
//   show: the project's file list enters the store (the tree held only
//     main.tex before) until the next frame has been painted, against a bare
//     list of the same 1,001 rows put into the page and painted;
//   expand: a click on "data" until its 1,000 rows are painted, against the
//     same 1,000 rows inserted into that bare list.
// Prints "name: value" lines: per figure the median over the rounds, the
// baseline's own median beside it and the spread of the per-round ratios.
//
//   node bench/tree_measure.mjs [--rounds N]     (default 5)
import fs from 'node:fs';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';
import { openProjectFromHome } from '../tests/e2e/lib/page.mjs';
import { printFigure } from './figures.mjs';

const ROOT_FILES = 1000;
const FOLDER_FILES = 1000;
const FOLDER = 'data';
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Math.max(1, Number(process.argv[at + 1]) || 5) : 5;

const pad = (i) => String(i).padStart(4, '0');
// A mix of the kinds a project holds, so the rows carry their different icons.
const rootName = (i) => (i % 10 === 0 ? `refs-${pad(i)}.bib` : i % 10 === 1 ? `style-${pad(i)}.sty` : `section-${pad(i)}.tex`);

let project;
const app = await startApp('bench-tree', {
  prepare(folders) {
    project = path.join(folders.home, 'Documents/Lumora/long-tree');
    fs.mkdirSync(path.join(project, FOLDER), { recursive: true });
    fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nTree.\n\\end{document}\n');
    for (let i = 1; i < ROOT_FILES; i++) fs.writeFileSync(path.join(project, rootName(i)), `% ${i}\n`);
    for (let i = 0; i < FOLDER_FILES; i++) fs.writeFileSync(path.join(project, FOLDER, `sample-${pad(i)}.csv`), `${i}\n`);
  },
});

try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await openProjectFromHome(driver, project, { timeoutMs: 300000 });
  await waitFor(
    'the whole project in the store',
    () => driver.executeScript('return window.__lumoraStores.document.getState().files.length'),
    { timeoutMs: 300000 },
  ).then(async () => {
    const count = await driver.executeScript('return window.__lumoraStores.document.getState().files.length');
    if (count !== ROOT_FILES + FOLDER_FILES) throw new Error(`the store holds ${count} files`);
  });
  await waitFor('the tree', () => driver.executeScript(`return !!document.querySelector('[data-testid="tree-folder"][data-path="${FOLDER}"]')`), {
    timeoutMs: 60000,
  });
  // Let the opening's own work (outline, first compile's start) settle.
  await new Promise((r) => setTimeout(r, 3000));

  const rounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    const result = await driver.executeAsyncScript(
      `const [folder, done] = arguments;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const painted = async () => { await frame(); await frame(); };
      const settle = async () => { for (let i = 0; i < 10; i++) await frame(); };
      const store = window.__lumoraStores.document;
      const tree = document.querySelector('[data-testid="file-tree"]');
      const box = tree.getBoundingClientRect();
      const full = store.getState();
      const files = full.files;
      const folders = full.folders;
      const main = files.find((f) => f.id === full.activeFileId);
      // The rows the tree shows with "data" closed, in its order, and the folder's rows.
      const collator = new Intl.Collator();
      const top = files.filter((f) => !f.relativePath.includes('/')).map((f) => f.name).sort(collator.compare);
      const inside = files.filter((f) => f.relativePath.startsWith(folder + '/')).map((f) => f.name).sort(collator.compare);
      const row = (name, depth) => {
        const div = document.createElement('div');
        div.style.cssText = 'height:28px;line-height:28px;font-size:13px;padding-left:' + (depth * 16 + 8) + 'px';
        div.textContent = name;
        return div;
      };

      // The bare list: the same rows, in a scrolling box where the tree is.
      await settle();
      const bare = document.createElement('div');
      bare.style.cssText = 'position:fixed;overflow-y:auto;z-index:99999;background:white;left:' + box.left + 'px;top:' + box.top + 'px;width:' + box.width + 'px;height:' + box.height + 'px';
      document.body.appendChild(bare);
      await painted();
      let started = performance.now();
      const list = document.createDocumentFragment();
      list.appendChild(row(folder, 0));
      for (const name of top) list.appendChild(row(name, 0));
      bare.appendChild(list);
      await painted();
      const bareShow = performance.now() - started;
      await settle();
      started = performance.now();
      const more = document.createDocumentFragment();
      for (const name of inside) more.appendChild(row(name, 1));
      bare.insertBefore(more, bare.children[1]);
      await painted();
      const bareExpand = performance.now() - started;
      const bareRows = bare.children.length;
      bare.remove();

      // The tree: from main.tex alone to the whole project.
      store.setState({ files: [main], folders: [] });
      await settle();
      started = performance.now();
      store.setState({ files, folders });
      await painted();
      const show = performance.now() - started;
      const folderRow = () => document.querySelector('[data-testid="tree-folder"][data-path="' + folder + '"]');
      // Every row is there to scroll to, mounted or not.
      const spans = (rows) => tree.scrollHeight >= rows * folderRow().offsetHeight;
      const shownOk = !!document.querySelector('[data-testid="tree-file"][data-path="main.tex"]') && spans(top.length + 1);
      await settle();
      started = performance.now();
      folderRow().click();
      await painted();
      const expand = performance.now() - started;
      const expandedOk = !!document.querySelector('[data-testid="tree-file"][data-path="' + folder + '/sample-0000.csv"]') && spans(top.length + inside.length + 1);
      folderRow().click();
      await settle();
      done({ bareShow, bareExpand, bareRows, show, expand, shownOk, expandedOk });`,
      FOLDER,
    );
    if (!result.shownOk || !result.expandedOk) throw new Error(`the tree did not show its rows: ${JSON.stringify(result)}`);
    if (result.bareRows !== ROOT_FILES + FOLDER_FILES + 1) throw new Error(`the bare list held ${result.bareRows} rows`);
    rounds.push(result);
    console.error(`round ${round + 1}: ${JSON.stringify(result)}`);
  }

  console.log(`tree_files: ${ROOT_FILES + FOLDER_FILES}`);
  console.log(`tree_rounds: ${ROUNDS}`);
  printFigure(rounds, 'tree_show', 'show', 'bareShow');
  printFigure(rounds, 'tree_expand', 'expand', 'bareExpand');
} finally {
  await stopApp(app);
}
