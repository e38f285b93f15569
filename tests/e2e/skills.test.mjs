// The skills dialog on the real application, against our fake code host on
// loopback: Install All from the settings' environment card downloads and
// installs the curated set to 100 %, a skill's SKILL.md opens, a folder of
// one's own is imported, read and deleted, the sidebar's Skills row counts
// them, and Uninstall All empties the folder. Screenshots in both themes and
// both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { binary, saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import {
  chooseTheme,
  clickTestId,
  ENGLISH_ENV,
  openProjectFromHome,
  textOf,
  waitForAttribute,
  waitForTestId,
  waitGone,
} from './lib/page.mjs';

const SKILLS = 12;
const PROJECT = 'Documents/Scrivora/paper';

let app;
let codeHost;
let project;
let mine;

// The fake code host writes the settings that point the application at it
// into the data folder, so it starts before the application.
async function startCodeHost(dataDir) {
  const child = spawn(
    path.join(path.dirname(binary()), 'fake-code-host'),
    ['--data-dir', dataDir, '--skills', String(SKILLS), '--chunk-pause-ms', '15'],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const lines = readline.createInterface({ input: child.stdout });
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => {
      throw new Error(`fake-code-host exited with ${code}`);
    }),
  ]);
  assert.match(first, /^fake-code-host listening on \d+$/);
  return child;
}

before(async () => {
  app = await startApp('skills', {
    env: ENGLISH_ENV,
    prepare: async ({ home, data, outside }) => {
      codeHost = await startCodeHost(data);
      project = path.join(home, PROJECT);
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nSkills.\n\\end{document}\n');
      mine = path.join(outside, 'My Local Skill');
      fs.mkdirSync(path.join(mine, 'scripts'), { recursive: true });
      fs.writeFileSync(path.join(mine, 'SKILL.md'), '# My Local Skill\n\nReads my lab notebooks.\n');
      fs.writeFileSync(path.join(mine, 'scripts', 'run.py'), 'print("hello")\n');
    },
  });
});

after(async () => {
  try {
    if (app) await stopCleanly(app);
  } finally {
    if (codeHost) {
      codeHost.stdin.end();
      if (codeHost.exitCode === null) await once(codeHost, 'exit');
    }
  }
});

const skillsFolder = () => path.join(app.home, '.agents', 'skills');
const installedFolders = () => (fs.existsSync(skillsFolder()) ? fs.readdirSync(skillsFolder()).sort() : []);
const text = async (id) => textOf(app.driver, await waitForTestId(app.driver, id));
const textIs = (id, expected) => waitFor(`${id} to read "${expected}"`, async () => (await text(id)) === expected);

async function shot(name) {
  // Let transitions settle and two frames paint before the picture: on a busy
  // machine the window's picture lags behind the page.
  await new Promise((resolve) => setTimeout(resolve, 700));
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  saveScreenshot(name, await takeScreenshot(app.driver));
}

async function chooseLanguage(language) {
  await clickTestId(app.driver, 'language-switch');
  await clickTestId(app.driver, `language-option-${language}`);
  await waitForAttribute(app.driver, 'language-switch', 'data-language', language);
}

test('Install All from the settings card downloads the curated set to 100 %', async () => {
  const { driver } = app;
  await waitGone(driver, 'loading-screen', { timeoutMs: 30000 });
  await clickTestId(driver, 'nav-settings');
  await clickTestId(driver, 'settings-section-environment');
  await textIs('env-skills-detail', 'Not installed');
  assert.equal(await text('env-skills-action'), 'Install');

  await clickTestId(driver, 'env-skills-action');
  await waitForTestId(driver, 'skills-dialog');
  await waitForTestId(driver, 'skills-category-view');
  assert.match(await text('skills-summary'), /^148 skills across 16 groups - install curated scientific skills/);
  assert.equal(await text('skills-location'), path.join(skillsFolder()));
  await shot('skills-catalogue-light-en.png');

  await clickTestId(driver, 'skills-install-all');
  await waitForTestId(driver, 'skills-install-view');
  // The bar follows the installer's log lines up to 100.
  const seen = new Set();
  await waitFor(
    'the installation to complete',
    async () => {
      const bar = (await driver.findElements({ css: '[data-testid="skills-progress"]' }))[0];
      if (!bar) return false;
      const value = Number(await bar.getAttribute('data-value'));
      seen.add(value);
      return value === 100;
    },
    { timeoutMs: 120000, intervalMs: 50 },
  );
  const values = [...seen].sort((a, b) => a - b);
  assert.ok(values.some((v) => v > 0 && v < 100), `in-between progress seen: ${values}`);
  await textIs('skills-status-line', 'Done');
  assert.equal(await text('skills-percent'), '100%');
  assert.match(await textOf(driver, await waitForTestId(driver, 'skills-install-view')), new RegExp(`${SKILLS} scientific skills are now available\\.`));
  await shot('skills-install-complete-light-en.png');
  assert.equal(installedFolders().length, SKILLS);
  // The host logged the installation as it went.
  for (const line of ['Directory permissions OK', 'Download complete', `Copied ${SKILLS} skills`]) {
    assert.ok(app.stderr().includes(line), `the log holds "${line}"`);
  }

  await clickTestId(driver, 'skills-install-done');
  await waitGone(driver, 'skills-install-view');
  await textIs('env-skills-detail', `${SKILLS} skills`);
  assert.equal(await text('env-skills-action'), 'Manage');
});

test('a skill reads its SKILL.md; a folder of my own is imported, read and deleted', async () => {
  const { driver } = app;
  await clickTestId(driver, 'env-skills-action');
  await textIs('skills-installed-count', `${SKILLS} installed`);
  const [first] = installedFolders();
  // Any installed catalogue skill: find its category by its entry.
  await waitFor('the category holding the installed skill', async () => {
    for (const category of await driver.findElements({ css: '[data-testid^="skills-category-"][aria-pressed]' })) {
      await category.click();
      if ((await driver.findElements({ css: `[data-testid="skills-entry-${first}"]` })).length > 0) return true;
    }
    return false;
  });
  await waitForAttribute(driver, `skills-entry-${first}`, 'data-installed', 'true');
  await clickTestId(driver, `skills-entry-${first}`);
  await waitFor('the SKILL.md text', async () => /served by the fake code host/.test(await text('skills-content')));
  await clickTestId(driver, 'skills-back');
  await waitForTestId(driver, 'skills-category-view');

  await app.invoke('test_queue_dialog_answers', { answers: [mine] });
  await clickTestId(driver, 'skills-import');
  await waitForAttribute(driver, 'skills-category-view', 'data-category', 'imported');
  await waitForTestId(driver, 'skills-entry-my-local-skill');
  await textIs('skills-installed-count', `${SKILLS + 1} installed`);
  assert.equal(fs.readFileSync(path.join(skillsFolder(), 'my-local-skill', 'scripts', 'run.py'), 'utf8'), 'print("hello")\n');
  await clickTestId(driver, 'skills-entry-my-local-skill');
  await waitFor('my SKILL.md', async () => (await text('skills-content')).startsWith('# My Local Skill'));
  await shot('skills-imported-light-en.png');

  await clickTestId(driver, 'skills-delete-my-local-skill');
  await waitForTestId(driver, 'skills-delete-confirm');
  assert.match(await text('skills-delete-confirm'), /Delete My Local Skill from ~\/\.agents\/skills\. This cannot be undone\./);
  await clickTestId(driver, 'skills-delete-confirm-button');
  await waitGone(driver, 'skills-delete-confirm');
  await waitGone(driver, 'skills-category-imported');
  await textIs('skills-installed-count', `${SKILLS} installed`);
  assert.equal(fs.existsSync(path.join(skillsFolder(), 'my-local-skill')), false);
  assert.equal(fs.existsSync(path.join(mine, 'SKILL.md')), true, 'the source folder stays');

  await clickTestId(driver, 'skills-close');
  await waitGone(driver, 'skills-dialog');
});

test('the sidebar counts the skills, in both themes and languages, and Uninstall All empties the folder', async () => {
  const { driver } = app;
  await clickTestId(driver, 'nav-all-projects');
  await openProjectFromHome(driver, project);
  await textIs('sidebar-skills-status', `${SKILLS} skills`);

  await chooseTheme(driver, 'dark');
  await clickTestId(driver, 'sidebar-skills-row');
  await waitForTestId(driver, 'skills-category-view');
  await shot('skills-catalogue-dark-en.png');
  await clickTestId(driver, 'skills-close');
  await waitGone(driver, 'skills-dialog');

  await chooseLanguage('zh-CN');
  await textIs('sidebar-skills-status', `${SKILLS} 个技能`);
  await clickTestId(driver, 'sidebar-skills-row');
  await textIs('skills-category-count', '16 个技能');
  await shot('skills-catalogue-dark-zh.png');

  // Update runs the installer again over the installed set.
  await clickTestId(driver, 'skills-update');
  await waitForAttribute(driver, 'skills-progress', 'data-value', '100', { timeoutMs: 120000 });
  await shot('skills-install-complete-dark-zh.png');
  await clickTestId(driver, 'skills-install-done');
  await waitGone(driver, 'skills-install-view');

  await chooseTheme(driver, 'light');
  await clickTestId(driver, 'sidebar-skills-row');
  await clickTestId(driver, 'skills-uninstall');
  await waitForTestId(driver, 'skills-uninstall-confirm');
  await shot('skills-uninstall-light-zh.png');
  await clickTestId(driver, 'skills-uninstall-confirm-button');
  await waitGone(driver, 'skills-uninstall-confirm');
  await waitForTestId(driver, 'skills-install-all');
  assert.deepEqual(installedFolders(), []);
  await clickTestId(driver, 'skills-close');
  await textIs('sidebar-skills-status', '未安装');
  await shot('skills-sidebar-light-zh.png');
});
