// Agent changes seen on the compiled document, on real TeX Live: an agent
// turn (our fake agent) rewrites page 2 of a two-page document, and the PDF
// pane shows the proposal's result build; with "Visual change reports" on,
// its side column shows the base and result crops of the change. Then a
// legacy review (written here, its builds captured by the host) shows
// "{n} changes", numbered boxes on the page, and "↓" selects item 1.
// Pictures in both themes and both languages. One application; the tests
// run in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { startApp, waitFor, keepScreenshotsOf } from './lib/app.mjs';
import { ENGLISH_ENV, byTestId, chooseTheme, clickTestId, openProjectFromHome, waitForTestId } from './lib/page.mjs';

const MAIN = [
  '\\documentclass{article}',
  '\\begin{document}',
  '\\section{First page}',
  'The first page stays as it was.',
  '\\newpage',
  '\\input{second}',
  '\\end{document}',
  '',
].join('\n');
const SECOND_BEFORE = ['\\section{Second page}', 'The second page before the agent.', '', 'A closing paragraph that stays.', ''].join('\n');
const SECOND_AFTER = ['\\section{Second page}', 'The second page after the agent rewrote it.', '', 'A closing paragraph that stays.', ''].join('\n');
const BIB_BEFORE = '@misc{one, title={One}}\n';
const BIB_AFTER = '@misc{one, title={One, revised}}\n';

let app;
let folder;
before(async () => {
  const env = { ...ENGLISH_ENV };
  app = await startApp('visual-review', {
    env,
    prepare({ home }) {
      const script = path.join(home, 'agent-script.json');
      fs.writeFileSync(
        script,
        JSON.stringify({
          log: path.join(home, 'agent.log'),
          on: [{ method: 'account/read', actions: [{ reply: { result: { account: { type: 'chatgpt', email: 'ada@example.org' }, requiresOpenaiAuth: true } } }] }],
          scriptedTurn: { deltas: ['Page two ', 'is rewritten.'], file: { path: 'second.tex', text: SECOND_AFTER }, complete: true, delayMs: 20 },
        }),
      );
      env.FAKE_AGENT_SCRIPT = script;
      folder = path.join(home, 'Documents/Lumora/visual');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'main.tex'), MAIN);
      fs.writeFileSync(path.join(folder, 'second.tex'), SECOND_BEFORE);
      fs.writeFileSync(path.join(folder, 'refs.bib'), BIB_BEFORE);
    },
  });
});
const shot = keepScreenshotsOf('visual-review', () => app);
const script = (text, ...args) => app.driver.executeScript(text, ...args);
const store = (body, ...args) => script(`const s = window.__lumoraStores; ${body}`, ...args);
const LONG = { timeoutMs: 180000, intervalMs: 250 };

/** The active viewer's text, scrolled to its end so the last page is drawn. */
async function lastPageText() {
  return script(`
    const v = document.querySelector('[data-testid="pdf-viewer"][data-active]');
    if (!v) return '';
    v.scrollTop = v.scrollHeight;
    return [...v.querySelectorAll('.mupdf-text-layer')].map((l) => l.textContent).join(' ');`);
}

/** Decoded crop pictures inside the element with `testId`. */
const cropsIn = (testId) =>
  script(
    `return [...document.querySelectorAll('[data-testid="' + arguments[0] + '"] img[data-testid="region-crop"]')].filter((i) => i.complete && i.naturalWidth > 0).length`,
    testId,
  );

async function setVisualReports(on) {
  const now = await (await waitForTestId(app.driver, 'visual-reports-switch')).getAttribute('aria-checked');
  if ((now === 'true') !== on) await clickTestId(app.driver, 'visual-reports-switch');
  await waitFor('the switch', async () => (await (await app.driver.findElement(byTestId('visual-reports-switch'))).getAttribute('aria-checked')) === String(on));
}

test('an agent turn that edits page 2: the pane shows the proposal result build, and the side column both crops', async () => {
  await openProjectFromHome(app.driver, folder);
  await waitForTestId(app.driver, 'pdf-pane', { timeoutMs: 30000 });
  await waitFor('the project PDF', async () => /before the agent/.test(await lastPageText()), LONG);
  assert.equal(await (await app.driver.findElement(byTestId('page-count'))).getText(), '/ 2');
  await waitFor('the agent', () => script('return document.documentElement.dataset.agentStatus === "ready"'), { timeoutMs: 30000 });

  const input = await waitForTestId(app.driver, 'chat-input');
  await input.sendKeys('Rewrite the second page');
  await waitFor('the send button', async () => (await app.driver.findElement(byTestId('chat-send'))).isEnabled());
  await clickTestId(app.driver, 'chat-send');
  const proposal = await waitFor(
    'a settled proposal',
    () => store(`const p = s.review.getState().proposals.find((x) => x.state === 'ready'); return p ? { id: p.id, changes: p.changes.map((c) => c.path) } : null`),
    LONG,
  );
  assert.deepEqual(proposal.changes, ['second.tex']);
  // The project itself is untouched until the proposal is applied.
  assert.equal(fs.readFileSync(path.join(folder, 'second.tex'), 'utf8'), SECOND_BEFORE);

  // The pane shows the result build: its artifact, the agent's text on page 2.
  await waitFor('the result build shown', async () => {
    const id = await script(`return document.querySelector('[data-testid="pdf-viewer"][data-active]')?.dataset.artifactId ?? ''`);
    return /^[0-9a-f]{40}$/.test(id) && /after the agent rewrote it/.test(await lastPageText());
  }, LONG);
  assert.doesNotMatch(await lastPageText(), /before the agent/);
  await shot('proposal-result');

  // With visual reports on, the column compares the base and result builds.
  await setVisualReports(true);
  await waitForTestId(app.driver, 'proposal-visual-report', { timeoutMs: 60000 });
  await waitFor('both crops', async () => (await cropsIn('proposal-crops-before')) > 0 && (await cropsIn('proposal-crops-after')) > 0, LONG);
  // Each crop is shown at least at the size it was drawn for (two pixels per
  // point: half its pixels in CSS pixels), its aspect kept, never blown up.
  const sizes = await script(
    `return [...document.querySelectorAll('[data-testid="proposal-visual-report"] img[data-testid="region-crop"]')].map((i) => ({ w: i.getBoundingClientRect().width, h: i.getBoundingClientRect().height, nw: i.naturalWidth, nh: i.naturalHeight }))`,
  );
  for (const c of sizes) {
    assert.ok(c.w >= c.nw / 2 - 1 && c.w <= c.nw / 2 + 1, `a crop of ${c.nw}×${c.nh} pixels shown ${c.w}×${c.h}`);
    assert.ok(Math.abs(c.w / c.h - c.nw / c.nh) < 0.05, `a crop of ${c.nw}×${c.nh} pixels shown ${c.w}×${c.h}`);
  }
  const cards = await script(`return [...document.querySelectorAll('[data-testid="proposal-visual-card"]')].map((c) => c.textContent)`);
  assert.equal(cards.length, 1);
  assert.match(cards[0], /second\.tex/);
  await chooseTheme(app.driver, 'light');
  await shot('proposal-column-light-en');

  // Discarded: the pane is back on the project's own document.
  await store(`return s.session.decideProposal('discard')`);
  await waitFor('no proposal', () => store(`return s.review.getState().proposals.length === 0`), LONG);
  await waitGone('proposal-visual-report');
  await waitFor('the project PDF again', async () => /before the agent/.test(await lastPageText()), LONG);
});

async function waitGone(testId) {
  await waitFor(`${testId} gone`, async () => (await app.driver.findElements(byTestId(testId))).length === 0, { timeoutMs: 30000 });
}

const reviewFile = (projectId) => path.join(app.data, `review-${projectId}.json`);
const bytes = (text) => [...Buffer.from(text, 'utf8')];

/** A legacy review in its older inline form, written by temporary file and rename. */
function writeReview(projectId, visual) {
  const file = reviewFile(projectId);
  const review = {
    projectId,
    active: false,
    historyPrompts: ['Rewrite the second page'],
    historyId: '',
    visual,
    before: { 'refs.bib': bytes(BIB_BEFORE), 'second.tex': bytes(SECOND_BEFORE) },
    after: { 'refs.bib': bytes(BIB_AFTER), 'second.tex': bytes(SECOND_AFTER) },
  };
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(review, null, 2));
  fs.renameSync(`${file}.tmp`, file);
}

const storedVisual = (projectId) => {
  try {
    return JSON.parse(fs.readFileSync(reviewFile(projectId), 'utf8')).visual ?? null;
  } catch {
    return null;
  }
};

async function refreshReview(projectId) {
  const answer = await app.invoke('project_service', { projectId, operation: 'review_refresh', args: {} });
  assert.equal(answer.ok, true, JSON.stringify(answer.error));
}

test('a legacy review: "{n} changes", numbered boxes on page 2, and "↓" selects item 1', async () => {
  const projectId = await store('return s.document.getState().projectId');
  // The baseline build: the project as the review found it, captured by the
  // host. Only refs.bib differs on disk, so the review stays pending.
  fs.writeFileSync(path.join(folder, 'refs.bib'), BIB_AFTER);
  writeReview(projectId, { generation: 'baseline', main: 'main.tex', state: 'preparing', before: null, after: null, error: null });
  await refreshReview(projectId);
  const baseline = await waitFor('the baseline capture', () => {
    const v = storedVisual(projectId);
    return v && v.after && v.state === 'unavailable' ? v.after : null;
  }, LONG);

  // The agent's side: page 2 rewritten, the bibliography revised.
  fs.writeFileSync(path.join(folder, 'second.tex'), SECOND_AFTER);
  writeReview(projectId, { generation: 'review', main: 'main.tex', state: 'preparing', before: baseline, after: null, error: null });
  await refreshReview(projectId);
  await store('return s.review.getState().refreshReview()');
  await waitFor('the host report ready', () => storedVisual(projectId)?.state === 'ready', LONG);

  await setVisualReports(true);
  const counter = await waitFor('the change counter', async () => {
    // Read in the page: the counter re-renders while the report settles.
    const [text, boxes] = await script(
      `return [document.querySelector('[data-testid="visual-change-count"]')?.textContent ?? '', document.querySelectorAll('[data-testid="visual-box"]').length]`,
    );
    return /^\d+ changes$/.test(text) && boxes > 0 ? text : null;
  }, LONG);
  const items = await script(`return [...document.querySelectorAll('[data-testid="visual-change-item"]')].map((e) => e.textContent)`);
  assert.equal(counter, `${items.length} changes`);
  assert.ok(items.length >= 2, JSON.stringify(items));
  // The passage on page 2 comes first; the bibliography cannot be placed.
  assert.match(items[0], /^1\. Passage modified/);
  assert.match(items[0], /second\.tex/);
  assert.match(items[0], /Page 2/);
  assert.match(items.at(-1), /File modified.*refs\.bib.*Rendered location unavailable\./);
  assert.match(await script(`return document.querySelector('[data-testid="visual-change-list"]').textContent`), /Unplaced changes/);
  const boxes = await script(
    `return [...document.querySelectorAll('[data-testid="visual-box"]')].map((b) => ({ n: b.dataset.number, page: b.closest('.mupdf-page')?.dataset.pageNumber, label: b.querySelector('button').getAttribute('aria-label') }))`,
  );
  assert.deepEqual(
    boxes.filter((b) => b.n === '1').map((b) => [b.page, b.label]),
    [['2', 'Change 1: Passage modified']],
  );

  // The toolbar keeps its last control inside the pane.
  const overflow = await script(`
    const bar = document.querySelector('[data-testid="pdf-toolbar"]').getBoundingClientRect();
    const last = document.querySelector('[data-testid="history-button"]').getBoundingClientRect();
    return last.right - bar.right;`);
  assert.ok(overflow <= 0, `the toolbar overflows by ${overflow}px`);

  // The selected item's index in the list, read once the report is mapped
  // (its items listed and its boxes drawn).
  const selectedItem = () =>
    waitFor('the report mapped', async () => {
      const at = await script(`
        const items = [...document.querySelectorAll('[data-testid="visual-change-item"]')];
        if (items.length === 0 || !document.querySelector('[data-testid="visual-box"]')) return null;
        return items.findIndex((e) => e.dataset.selected === 'true');`);
      return at === null ? null : { at };
    }, LONG).then(({ at }) => at);
  // Nothing selected yet; "↓" selects item 1, its box button and its entry.
  const pressed = () =>
    script(`return [...document.querySelectorAll('[data-testid="visual-box-number"][aria-pressed="true"]')].map((b) => b.textContent)`);
  assert.deepEqual(await pressed(), []);
  assert.equal(await (await app.driver.findElement(byTestId('visual-next'))).getText(), '↓');
  await clickTestId(app.driver, 'visual-next');
  await waitFor('item 1 selected', async () => JSON.stringify(await pressed()) === '["1"]');
  assert.equal(await selectedItem(), 0);

  // Item 1's rendered crops: before and after. A review refresh maps the
  // report again (the list closes its crops meanwhile), so each picture
  // waits for the list to settle.
  const settled = async () => {
    await waitFor('the report mapped', () =>
      script(`return document.querySelectorAll('[data-testid="visual-box"]').length > 0 && !!document.querySelector('[data-testid="visual-change-list"]')`),
    LONG);
    // A refresh after the click closes them again: open them on every look until both are drawn.
    await waitFor(
      'both crops of item 1',
      async () => {
        await script(`
          if (!document.querySelector('[data-testid="crops-after"]'))
            document.querySelector('[data-testid="visual-change-item"] [data-testid="toggle-crops"]')?.click();`);
        return (await cropsIn('crops-before')) > 0 && (await cropsIn('crops-after')) > 0;
      },
      LONG,
    );
  };
  await settled();
  await chooseTheme(app.driver, 'light');
  await settled();
  await shot('legacy-light-en');
  await chooseTheme(app.driver, 'dark');
  await settled();
  await shot('legacy-dark-en');
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, 'language-option-zh-CN');
  await waitFor('the page in Chinese', () =>
    script(`return document.querySelector('[data-testid="language-switch"]').dataset.language === 'zh-CN'`),
  );
  await settled();
  await shot('legacy-dark-zh');
  await chooseTheme(app.driver, 'light');
  await settled();
  await shot('legacy-light-zh');
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, 'language-option-en');
  await waitFor('the page in English', () =>
    script(`return document.querySelector('[data-testid="language-switch"]').dataset.language === 'en'`),
  );

  // "↑" from item 1 wraps to the last item. Whether item 1 is still selected
  // is read from the list: while a refresh maps the report again its boxes
  // are gone, and none shows pressed for a moment.
  await settled();
  if ((await selectedItem()) !== 0) await clickTestId(app.driver, 'visual-next');
  await waitFor('item 1 selected', async () => JSON.stringify(await pressed()) === '["1"]');
  await clickTestId(app.driver, 'visual-prev');
  await waitFor('the last item selected', async () => JSON.stringify(await pressed()) !== '["1"]');
  assert.equal(await selectedItem(), items.length - 1);

  // Switched off: no counter, no boxes, the switch stays.
  await setVisualReports(false);
  await waitGone('visual-change-count');
  assert.equal((await app.driver.findElements(byTestId('visual-box'))).length, 0);
  assert.equal((await app.driver.findElements(byTestId('visual-reports-switch'))).length, 1);
});
