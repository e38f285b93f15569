// New projects on the real application: the template gallery from the home
// screen with the 13 built-ins and a private template (compiled by the host
// with TeX Live), search, the preview dialog, creating a project that opens
// and compiles, a refused existing name, the new-document page, and pictures
// in both themes and both languages. One application; the tests run in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { byTestId, chooseTheme, clickTestId, ENGLISH_ENV, textOf, waitForTestId, waitGone } from './lib/page.mjs';

const PRIVATE_MAIN = [
  '\\documentclass{article}',
  '\\begin{document}',
  '\\section*{Lab Notes}',
  'Observations of the week go here.',
  '\\end{document}',
  '',
].join('\n');

let app;
let location; // where new projects go: "Lumora" in the XDG documents folder
let agentLog;
before(async () => {
  // The agent is signed in, and every line it reads lands in its log.
  const env = { ...ENGLISH_ENV };
  app = await startApp('templates', {
    env,
    prepare({ home }) {
      agentLog = path.join(home, 'agent.log');
      const script = path.join(home, 'agent-script.json');
      fs.writeFileSync(
        script,
        JSON.stringify({
          log: agentLog,
          on: [{ method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] }],
        }),
      );
      env.FAKE_AGENT_SCRIPT = script;
      const library = path.join(home, '.dazazuridur', 'templates', 'lab-notes');
      fs.mkdirSync(library, { recursive: true });
      fs.writeFileSync(path.join(library, 'main.tex'), PRIVATE_MAIN);
      fs.writeFileSync(
        path.join(library, 'template.json'),
        JSON.stringify({ name: 'Lab Notes', description: 'Weekly notes of the lab', category: 'academic', tags: ['lab'] }),
      );
      fs.mkdirSync(path.join(home, '.config'), { recursive: true });
      fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
      location = path.join(home, 'Dokumente', 'Lumora');
      fs.mkdirSync(path.join(location, 'taken'), { recursive: true });
    },
  });
});
after(async () => {
  if (app) await stopCleanly(app);
});
afterEach(async (t) => {
  if (app) await shot(`after-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => undefined);
});

const shot = async (name) => saveScreenshot(`templates-${name}.png`, await takeScreenshot(app.driver));
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const cards = () =>
  script(`return [...document.querySelectorAll('[data-testid="template-card"]')].map((c) => ({ id: c.dataset.templateId, thumbnail: c.dataset.thumbnail }))`);
const clickCard = (id) => script(`document.querySelector('[data-testid="template-card"][data-template-id="' + arguments[0] + '"]').click()`, id);

async function openGallery() {
  await waitForTestId(app.driver, 'home-screen');
  await waitGone(app.driver, 'loading-screen');
  await clickTestId(app.driver, 'new-project');
  await clickTestId(app.driver, 'new-project-template');
  await waitForTestId(app.driver, 'template-gallery');
  await waitFor('the private template', async () => (await cards()).some((c) => c.id === 'private:lab-notes'), { timeoutMs: 20000 });
}

// Scrolls the gallery down in steps so every card comes into view and asks for its thumbnail.
async function waitForAllThumbnails() {
  return waitFor(
    'every thumbnail',
    async () => {
      await script(`const s = document.querySelector('[data-testid="template-gallery-scroll"]'); s.scrollTop += s.clientHeight / 2;`);
      const all = await cards();
      return all.every((c) => c.thumbnail !== 'pending') ? all : null;
    },
    { timeoutMs: 120000, intervalMs: 500 },
  );
}

// The natural widths of the 14 thumbnail pictures, once every one has decoded.
function thumbnailsDecoded() {
  return waitFor('the thumbnails decoded', async () => {
    const w = await script(`return [...document.querySelectorAll('[data-testid="template-thumbnail"]')].map((i) => i.complete ? i.naturalWidth : 0)`);
    return w.length === 14 && w.every((x) => x > 0) ? w : null;
  });
}

async function canvasDrawn() {
  return script(`
    const c = document.querySelector('[data-testid="template-preview-canvas"]');
    if (!c || !c.dataset.drawn || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] < 160) return true;
    return false;`);
}

// A landscape template widens the dialog as its first page arrives: until it
// stands still, a picture catches it halfway, and a click whose press and
// release land on either side of the moving button is no click on it.
const dialogAtRest = () =>
  waitFor('the preview dialog at rest', () =>
    script(`const d = document.querySelector('[data-testid="template-preview-dialog"]'); return !!d && d.getAnimations().every((a) => a.playState !== 'running')`),
  );

async function useTemplate() {
  await dialogAtRest();
  await clickTestId(app.driver, 'use-template');
}

async function closeToHome() {
  await script('window.__lumoraStores.document.getState().closeProject()');
  await waitForTestId(app.driver, 'home-screen');
}

test('the gallery shows the 13 built-ins with thumbnails and a private template the host compiled', async () => {
  // The host runs each TeX program's --version under a 5-second limit; on a
  // loaded machine, beside 13 thumbnails rendering at once, a cold run can
  // pass it. One compile first memoises the version lines, as any earlier
  // preview does for a user.
  const listed = await app.invoke('template_list');
  const lab = listed.value.templates.find((t) => t.id === 'private:lab-notes');
  const warm = await app.invoke('template_preview', { id: lab.id, revision: lab.revision, retry: false });
  assert.equal(warm.ok, true, JSON.stringify(warm.error));
  await openGallery();
  const all = await waitForAllThumbnails();
  assert.equal(all.length, 14);
  assert.deepEqual(
    all.filter((c) => c.thumbnail !== 'ready'),
    [],
    'every card, the private one too, shows its first page',
  );
  const widths = await thumbnailsDecoded();
  // Cards are 300 wide; the worker renders thumbnails at twice the width for sharp pixels.
  assert.ok(widths.every((w) => w === 600), JSON.stringify(widths));
  const privateCard = await script(`return document.querySelector('[data-template-id="private:lab-notes"]').textContent`);
  assert.match(privateCard, /Lab Notes.*Private/);
  await script(`document.querySelector('[data-testid="template-gallery-scroll"]').scrollTop = 0`);
  await shot('gallery-light-en');
});

test('search finds templates holding every word; "My Templates" lists the private one', async () => {
  const search = await app.driver.findElement(byTestId('template-search'));
  await search.sendKeys('ieee conference');
  await waitFor('one result', async () => (await cards()).length === 1);
  assert.deepEqual((await cards()).map((c) => c.id), ['paper-ieee']);
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('template-results-heading'))), 'Results for "ieee conference"');
  await clickTestId(app.driver, 'template-search-clear');
  await clickTestId(app.driver, 'template-category-private');
  await waitFor('the private template alone', async () => (await cards()).length === 1);
  assert.match(await textOf(app.driver, await app.driver.findElement(byTestId('template-library-hint'))), /\.dazazuridur\/templates/);
  await clickTestId(app.driver, 'template-category-all');
  await waitFor('all templates again', async () => (await cards()).length === 14);
});

test('the private preview draws its page, and its project opens from a copy the host made', async () => {
  await clickCard('private:lab-notes');
  await waitForTestId(app.driver, 'template-preview-dialog');
  await waitFor('the drawn private page', canvasDrawn, { timeoutMs: 60000 });
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('template-page-number'))), '1 page');
  await shot('private-preview');
  await useTemplate();
  const name = await waitForTestId(app.driver, 'project-name-input');
  await name.sendKeys('my-lab');
  await clickTestId(app.driver, 'create-project-button');
  await waitForTestId(app.driver, 'workspace', { timeoutMs: 30000 });
  const folder = path.join(location, 'my-lab');
  assert.equal(fs.readFileSync(path.join(folder, 'main.tex'), 'utf8'), PRIVATE_MAIN);
  assert.ok(fs.existsSync(path.join(folder, 'AGENTS.md')));
  await closeToHome();
});

test('"Research Paper" with a description writes its starter files, opens, compiles, and its first prompt reaches the agent', async () => {
  await openGallery();
  await clickCard('paper-standard');
  await waitFor('the bundled preview', canvasDrawn, { timeoutMs: 30000 });
  await useTemplate();
  await (await waitForTestId(app.driver, 'project-name-input')).sendKeys('taken');
  await clickTestId(app.driver, 'create-project-button');
  const error = await waitForTestId(app.driver, 'project-name-error');
  assert.equal(await textOf(app.driver, error), 'A folder with this name already exists here');
  assert.deepEqual(fs.readdirSync(path.join(location, 'taken')), [], 'the existing folder is left as it was');

  const name = await app.driver.findElement(byTestId('project-name-input'));
  await script('arguments[0].select()', name);
  await name.sendKeys('sparse-attention');
  await (await app.driver.findElement(byTestId('project-description-input'))).sendKeys('A paper on sparse attention');
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('create-project-button'))), 'Create & Generate with AI');
  await clickTestId(app.driver, 'project-location-toggle');
  assert.equal(
    await textOf(app.driver, await app.driver.findElement(byTestId('project-location'))),
    `${location}/sparse-attention`,
  );
  await shot('details-light-en');
  await clickTestId(app.driver, 'create-project-button');
  await waitForTestId(app.driver, 'workspace', { timeoutMs: 30000 });

  const folder = path.join(location, 'sparse-attention');
  const main = fs.readFileSync(path.join(folder, 'main.tex'), 'utf8');
  assert.match(main, /^\\documentclass\[12pt\]\{article\}/);
  assert.ok(main.endsWith('\\begin{document}\n\n\\mbox{} % Placeholder \u2014 content will be generated based on your description.\n\n\\end{document}\n'));
  assert.match(fs.readFileSync(path.join(folder, 'references.bib'), 'utf8'), /^% Add your references here\n/);
  assert.match(fs.readFileSync(path.join(folder, 'AGENTS.md'), 'utf8'), /^# Lumora LaTeX Project\n/);

  // The first prompt goes to the agent as the new chat's first turn.
  const turns = await waitFor(
    'the first prompt at the agent',
    () => {
      const lines = fs.existsSync(agentLog) ? fs.readFileSync(agentLog, 'utf8').split('\n') : [];
      const starts = lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).filter((m) => m.method === 'turn/start');
      return starts.length ? starts : null;
    },
    { timeoutMs: 30000 },
  );
  assert.equal(turns.length, 1);
  const prompt = turns[0].params.input.map((i) => i.text ?? '').join('\n');
  assert.match(prompt, /## New Research Paper Project\n/);
  assert.match(prompt, /### What I want to create\n\nA paper on sparse attention\n/);

  // The starter's body is an empty box: one blank page, drawn.
  await waitFor(
    'the compiled PDF',
    () => script(`const c = document.querySelector('[data-testid="pdf-viewer"][data-active] canvas'); return !!c && c.width > 0`),
    { timeoutMs: 120000 },
  );
  assert.equal(await textOf(app.driver, await app.driver.findElement(byTestId('page-count'))), '/ 1');
  await shot('research-paper-workspace');
  await closeToHome();
});

test('the new-document page makes a blank project that opens on its main file', async () => {
  await clickTestId(app.driver, 'new-project');
  await clickTestId(app.driver, 'new-project-scratch');
  await waitForTestId(app.driver, 'new-document-page');
  await (await waitForTestId(app.driver, 'project-name-input')).sendKeys('notes');
  await waitFor('the default location', async () => (await app.driver.findElement(byTestId('create-project-button')).isEnabled()));
  await shot('new-document-light-en');
  await clickTestId(app.driver, 'create-project-button');
  await waitForTestId(app.driver, 'workspace', { timeoutMs: 30000 });
  const folder = path.join(location, 'notes');
  assert.deepEqual(fs.readdirSync(folder).filter((f) => !f.startsWith('.')).sort(), ['AGENTS.md', 'main.tex']);
  assert.match(fs.readFileSync(path.join(folder, 'main.tex'), 'utf8'), /^\\documentclass\[12pt\]\{article\}/);
  await waitFor('main.tex open', () => script('const s = window.__lumoraStores.document.getState(); return s.files.find((f) => f.id === s.activeFileId)?.relativePath === "main.tex"'));
  await closeToHome();
});

test('the gallery and the forms in the dark theme and in Chinese', async () => {
  const pictures = async (suffix, allLabel) => {
    await clickTestId(app.driver, 'new-project');
    await clickTestId(app.driver, 'new-project-template');
    await waitForTestId(app.driver, 'template-gallery');
    assert.match(await textOf(app.driver, await app.driver.findElement(byTestId('template-category-all'))), new RegExp(allLabel));
    await waitForAllThumbnails();
    await thumbnailsDecoded();
    await script(`document.querySelector('[data-testid="template-gallery-scroll"]').scrollTop = 0`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await shot(`gallery-${suffix}`);
    await clickCard('presentation-beamer');
    await waitFor('the slides preview', canvasDrawn, { timeoutMs: 30000 });
    await dialogAtRest();
    await shot(`preview-${suffix}`);
    await useTemplate();
    await waitForTestId(app.driver, 'project-name-input');
    await clickTestId(app.driver, 'reference-files-toggle');
    await clickTestId(app.driver, 'project-location-toggle');
    await shot(`details-${suffix}`);
    await script(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await waitGone(app.driver, 'template-preview-dialog');
    await clickTestId(app.driver, 'creation-flow-back');
    await clickTestId(app.driver, 'new-project');
    await clickTestId(app.driver, 'new-project-scratch');
    await waitForTestId(app.driver, 'new-document-page');
    await shot(`new-document-${suffix}`);
    await clickTestId(app.driver, 'creation-flow-back');
    await waitForTestId(app.driver, 'home-screen');
  };
  await chooseTheme(app.driver, 'dark');
  await pictures('dark-en', 'All Templates');
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, 'language-option-zh-CN');
  await waitFor('the page in Chinese', () => script(`return document.querySelector('[data-testid="language-switch"]').dataset.language === 'zh-CN'`));
  await pictures('dark-zh', '所有模板');
  await chooseTheme(app.driver, 'light');
  await pictures('light-zh', '所有模板');
});
