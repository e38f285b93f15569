// Cloud sync on the real application against our fake sync service (TLS on
// loopback, its CA trusted by the application's setting): the home screen's
// import refusing plain http, connect with a key, import a project beside an
// unrelated folder of another letter case, push a change (a link out of the
// project left out), meet a conflict after a change on the server, re-download
// (the history's .gitignore stays, the replaced copy is one click away), take
// a change made only on the server without a conflict, settle a second
// conflict by overwriting the server, cancel a sync the server never answers,
// and see a stopped server said as such, in both languages and themes. The
// key is kept by the host: it must appear in none of the page's storage, logs
// or the project. Then a received project with a planted sync journal: found
// on first start, shown with a warning, and nothing outside it touched.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { Key } from 'selenium-webdriver';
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

const KEY = 'lum-e2e-9f3c1a7be2d44c05a8';
const build = path.dirname(path.dirname(process.env.LUMORA_BINARY));

// Starts the fake service with one project; resolves to {url, ca, stop}.
async function startServer(dir) {
  const source = path.join(dir, 'source');
  fs.mkdirSync(path.join(source, 'sections'), { recursive: true });
  fs.writeFileSync(path.join(source, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nFirst draft.\n\\end{document}\n');
  fs.writeFileSync(path.join(source, 'sections', 'intro.tex'), 'Intro.\n');
  execFileSync('zip', ['-qr', path.join(dir, 'paper.zip'), '.'], { cwd: source });
  const child = spawn(path.join(build, 'bin', 'fake-sync-server'), ['--dir', path.join(dir, 'tls'), '--key', KEY, '--project', `Paper=${path.join(dir, 'paper.zip')}`], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const found = {};
  while (!(found.url && found.ca)) {
    const { value: line, done } = await lines.next();
    if (done) throw new Error('the fake sync service ended before it said where it listens');
    const [name, ...rest] = line.split(' ');
    found[name.replace(':', '')] = rest.join(' ');
  }
  return {
    url: found.url,
    ca: found.ca,
    // The next archive download or upload is read and never answered.
    hangNext: async () => {
      child.stdin.write('hang\n');
      const { value } = await lines.next();
      assert.equal(value, 'ok');
    },
    stop: () => {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}

// The service's own requests, as another client of the same account would send them.
function service(server, args) {
  return execFileSync('curl', ['-sS', '--fail-with-body', '--cacert', server.ca, '-H', `Authorization: Bearer ${KEY}`, ...args], {
    encoding: 'buffer',
  });
}
const serverProjects = (server) => JSON.parse(service(server, [`${server.url}/api/sync/projects`]).toString());
function serverFile(server, id, name, dir) {
  const zip = path.join(dir, `down-${Date.now()}.zip`);
  fs.writeFileSync(zip, service(server, [`${server.url}/api/sync/project/${id}/download`]));
  return execFileSync('unzip', ['-p', zip, name], { encoding: 'utf8' });
}
function serverNames(server, id, dir) {
  const zip = path.join(dir, `names-${Date.now()}.zip`);
  fs.writeFileSync(zip, service(server, [`${server.url}/api/sync/project/${id}/download`]));
  return execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
}
function changeOnServer(server, id, mainText, dir) {
  const source = path.join(dir, `edit-${Date.now()}`);
  fs.mkdirSync(source, { recursive: true });
  fs.writeFileSync(path.join(source, 'main.tex'), mainText);
  const zip = path.join(dir, `edit-${Date.now()}.zip`);
  execFileSync('zip', ['-qr', zip, '.'], { cwd: source });
  const [project] = serverProjects(server).filter((p) => p.id === id);
  service(server, ['-H', `X-Base-LastModified: ${project.lastModified}`, '-F', `zip=@${zip};type=application/zip`, `${server.url}/api/sync/project/${id}/upload`]);
}

// After two painted frames and a pause, so the picture shows the page as it now is.
async function shoot(driver, name) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));',
  );
  saveScreenshot(name, await takeScreenshot(driver));
}

async function typeInto(driver, id, text) {
  const input = await waitForTestId(driver, id);
  await input.clear();
  await input.sendKeys(text);
}

const dialogState = (driver, state) => waitForAttribute(driver, 'project-sync-state', 'data-state', state, { timeoutMs: 30000 });

// A stand-in for the desktop's opener, first on the application's PATH: it
// notes what it was asked to show instead of starting a file manager.
function fakeOpener(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { path: `${bin}:${process.env.PATH}`, opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) };
}

const git = (cwd, ...args) =>
  execFileSync('git', ['-C', cwd, ...args], { encoding: 'utf8', env: { PATH: process.env.PATH, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });

// Every file under `dir` with its bytes (links as their target), for "nothing changed" checks.
function snapshot(dir, skip = () => false) {
  const out = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (skip(p)) continue;
      if (entry.isSymbolicLink()) out[p] = `-> ${fs.readlinkSync(p)}`;
      else if (entry.isDirectory()) walk(p);
      else out[p] = fs.readFileSync(p).toString('base64');
    }
  };
  walk(dir);
  return out;
}

// The texts of `name` in each kept copy under `dir` (one folder per copy).
const keptCopies = (dir, name) =>
  fs
    .readdirSync(dir)
    .map((d) => path.join(dir, d, name))
    .filter((f) => fs.existsSync(f))
    .map((f) => fs.readFileSync(f, 'utf8'));

// The files under `dir`; a folder gone meanwhile holds none.
function filesUnder(dir) {
  let entries = [];
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  return entries.flatMap((entry) => {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) return filesUnder(p);
    return entry.isFile() ? [p] : [];
  });
}

// Every file under `dir` whose bytes hold `needle`, but the host's key file.
// A file gone between the listing and the read held nothing any more.
function filesHolding(dir, needle) {
  return filesUnder(dir).filter((file) => path.basename(file) !== 'sync-keys.json' && readOrNothing(file).includes(needle));
}

function readOrNothing(file) {
  try {
    return fs.readFileSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return Buffer.alloc(0);
    throw error;
  }
}

// WebKit's network process keeps the page's storage and may outlive the
// application by a moment, folding its write-ahead logs into the databases as
// it closes them: wait until no log is left (or 10 s), so the files read are
// the ones it leaves.
async function storageClosed(dataDir) {
  const logs = () => filesUnder(path.join(dataDir, 'webkit')).filter((file) => file.endsWith('-wal'));
  for (const end = Date.now() + 10000; logs().length > 0 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 100));
}

test('connect, import, push, conflict, re-download and overwrite against the sync service', async () => {
  const work = fs.mkdtempSync('/tmp/lumora-sync-e2e-');
  const server = await startServer(work);
  const opener = fakeOpener(work);
  // No session bus: the key goes to the owner-only file in the data folder.
  const env = { ...ENGLISH_ENV, LUMORA_SYNC_CA_FILE: server.ca, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: work, PATH: opener.path };
  // The desktop's documents folder is another one than ~/Documents; an
  // unrelated folder "paper" waits where "Paper" will be imported.
  const prepare = ({ home }) => {
    fs.mkdirSync(path.join(home, '.config'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
    fs.mkdirSync(path.join(home, 'Dokumente', 'Lumora', 'paper'), { recursive: true });
    fs.writeFileSync(path.join(home, 'Dokumente', 'Lumora', 'paper', 'notes.txt'), 'my own notes\n');
  };
  const app = await startApp('sync', { env, prepare });
  const { driver } = app;
  try {
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    await chooseTheme(driver, 'light');

    // The home screen's own way in: its connect step, and plain http refused with the reason.
    await clickTestId(driver, 'import-scrivora');
    await waitForTestId(driver, 'sync-import-dialog');
    await typeInto(driver, 'scrivora-server', 'http://sync.example.invalid');
    await typeInto(driver, 'scrivora-key', KEY);
    await clickTestId(driver, 'sync-import-connect');
    const refusal = await textOf(driver, await waitForTestId(driver, 'sync-import-error'));
    assert.match(refusal, /^This address uses plain http\. .*https:\/\/ address\.$/);
    await shoot(driver, 'sync-import-http-light-en.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, 'sync-import-dialog');

    // Settings → Sync: a key that the service refuses, then the right one.
    await clickTestId(driver, 'nav-settings');
    await clickTestId(driver, 'settings-section-sync');
    await waitForTestId(driver, 'sync-connection-panel');
    assert.equal(await textOf(driver, await waitForTestId(driver, 'sync-connection-status')), 'Not connected');
    await typeInto(driver, 'scrivora-settings-server', server.url);
    await typeInto(driver, 'scrivora-settings-key', 'wrong-key');
    await clickTestId(driver, 'sync-save-test');
    await waitForAttribute(driver, 'sync-test-result', 'data-ok', 'false');
    assert.match(await textOf(driver, await waitForTestId(driver, 'sync-test-result')), /^Invalid or revoked API key/);
    await typeInto(driver, 'scrivora-settings-key', KEY);
    await clickTestId(driver, 'sync-save-test');
    await waitForAttribute(driver, 'sync-test-result', 'data-ok', 'true');
    assert.equal(await textOf(driver, await waitForTestId(driver, 'sync-test-result')), 'Connected · 1 project on the server');
    await waitForAttribute(driver, 'sync-connection-status', 'data-connected', 'true');
    await shoot(driver, 'sync-settings-light-en.png');

    // Import: the project list, the default destination (where new projects go:
    // the desktop's documents folder), the download beside the unrelated
    // "paper" (names are case-sensitive: no clash), the workspace.
    await clickTestId(driver, 'sync-open-import');
    await waitForTestId(driver, 'sync-project-row');
    const destination = path.join(app.home, 'Dokumente', 'Lumora');
    assert.equal(await (await waitForTestId(driver, 'sync-import-destination')).getAttribute('value'), destination);
    await clickTestId(driver, 'sync-project-row');
    await shoot(driver, 'sync-import-light-en.png');
    await clickTestId(driver, 'sync-import-start');
    await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
    const root = path.join(destination, 'Paper');
    assert.match(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), /First draft/);
    assert.equal(fs.readFileSync(path.join(root, 'sections', 'intro.tex'), 'utf8'), 'Intro.\n');
    assert.deepEqual(fs.readdirSync(path.join(destination, 'paper')), ['notes.txt']);
    assert.equal(fs.readFileSync(path.join(destination, 'paper', 'notes.txt'), 'utf8'), 'my own notes\n');
    const [{ id }] = serverProjects(server);

    // Sync now uploads a change made on this computer; a link out of the
    // project is left out and named.
    await waitForAttribute(driver, 'project-sync-button', 'data-linked', 'true');
    fs.writeFileSync(path.join(root, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nSecond draft.\n\\end{document}\n');
    fs.writeFileSync(path.join(app.outside, 'id_ed25519'), 'PRIVATE KEY\n');
    fs.symlinkSync(path.join(app.outside, 'id_ed25519'), path.join(root, 'notes.tex'));
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await waitForAttribute(driver, 'sync-server-state', 'data-state', 'reachable');
    await shoot(driver, 'sync-confirm-light-en.png');
    await clickTestId(driver, 'sync-now');
    await dialogState(driver, 'done');
    assert.match(serverFile(server, id, 'main.tex', work), /Second draft/);
    assert.ok(!serverNames(server, id, work).includes('notes.tex'));
    assert.match(await textOf(driver, await waitForTestId(driver, 'sync-left-out')), /notes\.tex/);
    await shoot(driver, 'sync-left-out-light-en.png');
    await clickTestId(driver, 'sync-done-close');
    await waitGone(driver, 'project-sync-dialog');
    fs.rmSync(path.join(root, 'notes.tex'));

    // Someone changes the project on the server while this computer changes it
    // too: the dialog asks both sides on opening and shows the conflict at once.
    changeOnServer(server, id, 'Server edit one.\n', work);
    fs.writeFileSync(path.join(root, 'main.tex'), 'Local edit one.\n');
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'conflict');
    assert.match(await textOf(driver, await waitForTestId(driver, 'project-sync-dialog')), /This project changed on the server \(updated .+\) after your last sync/);
    await shoot(driver, 'sync-conflict-light-en.png');

    // Re-download: the server's version comes in, the local one is kept aside
    // (the dialog says where and shows it), the editor follows, and the
    // history's own files stay where they are.
    assert.match(await textOf(driver, await waitForTestId(driver, 'sync-conflict-keeps')), /\.lumora\/sync-conflicts.*\.lumora\/sync-replaced/);
    const ignoreBefore = fs.readFileSync(path.join(root, '.gitignore'), 'utf8');
    await clickTestId(driver, 'sync-redownload');
    await dialogState(driver, 'done');
    assert.equal(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), 'Server edit one.\n');
    assert.deepEqual(keptCopies(path.join(root, '.lumora', 'sync-replaced'), 'main.tex'), ['Local edit one.\n']);
    assert.equal(fs.readFileSync(path.join(root, '.gitignore'), 'utf8'), ignoreBefore);
    assert.doesNotMatch(git(root, 'status', '--porcelain'), /\.gitignore/);
    assert.match(await textOf(driver, await waitForTestId(driver, 'sync-kept')), /\.lumora\/sync-replaced/);
    await shoot(driver, 'sync-redownloaded-light-en.png');
    await clickTestId(driver, 'sync-show-kept');
    await waitFor('the kept copies to be shown', () => opener.opened().includes(path.join(root, '.lumora', 'sync-replaced')));
    await clickTestId(driver, 'sync-done-close');
    await waitFor('the re-downloaded text in the editor', () =>
      driver.executeScript(
        "const e = document.querySelector('[data-testid=\"code-editor\"] .cm-content'); return !!e && e.innerText.includes('Server edit one.')",
      ),
    );

    // Only the server changed: Sync offers its version, no conflict.
    changeOnServer(server, id, 'Server only.\n', work);
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'serverNewer');
    await shoot(driver, 'sync-server-newer-light-en.png');
    await clickTestId(driver, 'sync-download-newer');
    await dialogState(driver, 'done');
    assert.equal(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), 'Server only.\n');
    await clickTestId(driver, 'sync-done-close');
    await waitGone(driver, 'project-sync-dialog');

    // The other language and theme; a second conflict settled by overwriting the server.
    await clickTestId(driver, 'language-switch');
    await clickTestId(driver, 'language-option-zh-CN');
    await chooseTheme(driver, 'dark');
    changeOnServer(server, id, 'Server edit two.\n', work);
    fs.writeFileSync(path.join(root, 'main.tex'), 'Local edit two.\n');
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'conflict');
    await shoot(driver, 'sync-conflict-dark-zh.png');
    await clickTestId(driver, 'sync-overwrite-server');
    await dialogState(driver, 'done');
    await waitForTestId(driver, 'sync-kept');
    await shoot(driver, 'sync-done-dark-zh.png');
    assert.equal(serverFile(server, id, 'main.tex', work), 'Local edit two.\n');
    assert.deepEqual(keptCopies(path.join(root, '.lumora', 'sync-conflicts'), 'main.tex'), ['Server edit two.\n']);
    await clickTestId(driver, 'sync-show-kept');
    await waitFor('the server copies to be shown', () => opener.opened().includes(path.join(root, '.lumora', 'sync-conflicts')));
    await clickTestId(driver, 'sync-done-close');

    // A server that takes the upload and never answers: Cancel ends the sync
    // and nothing changed, here or there.
    fs.writeFileSync(path.join(root, 'main.tex'), 'Local edit three.\n');
    const serverBefore = serverFile(server, id, 'main.tex', work);
    await server.hangNext();
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await waitForAttribute(driver, 'sync-server-state', 'data-state', 'reachable');
    await shoot(driver, 'sync-confirm-dark-zh.png');
    await clickTestId(driver, 'sync-now');
    await dialogState(driver, 'syncing');
    await shoot(driver, 'sync-cancel-dark-zh.png');
    await clickTestId(driver, 'sync-cancel');
    await dialogState(driver, 'confirm');
    assert.equal(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), 'Local edit three.\n');
    assert.equal(serverFile(server, id, 'main.tex', work), serverBefore);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, 'project-sync-dialog');

    // The settings panel in the other language and theme.
    await clickTestId(driver, 'close-project');
    await waitGone(driver, 'workspace');
    await waitForTestId(driver, 'project-card');
    // The home screen may mount once more as the project list settles: press again until the panel stays.
    await waitFor('the sync settings to stay shown', async () => {
      await clickTestId(driver, 'nav-settings');
      await clickTestId(driver, 'settings-section-sync');
      await waitForAttribute(driver, 'sync-connection-status', 'data-connected', 'true');
      await new Promise((r) => setTimeout(r, 500));
      return driver.executeScript('return !!document.querySelector(\'[data-testid="sync-connection-panel"]\')');
    });
    assert.equal(await textOf(driver, await waitForTestId(driver, 'settings-section-sync')), `同步\n${server.url.replace('https://', '')}`);
    await shoot(driver, 'sync-settings-dark-zh.png');

    // Importing the same project again finds the linked copy first; a new copy goes beside it.
    await clickTestId(driver, 'sync-open-import');
    await clickTestId(driver, 'sync-project-row');
    await clickTestId(driver, 'sync-import-start');
    await waitForTestId(driver, 'sync-import-duplicate');
    assert.equal(await (await waitForTestId(driver, 'sync-candidate')).getAttribute('data-selected'), 'true');
    assert.ok((await textOf(driver, await waitForTestId(driver, 'sync-candidate'))).includes(root));
    await shoot(driver, 'sync-duplicate-dark-zh.png');
    await clickTestId(driver, 'sync-duplicate-copy');
    await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
    assert.equal(fs.readFileSync(path.join(destination, 'Paper (2)', 'main.tex'), 'utf8'), 'Local edit two.\n');
    await clickTestId(driver, 'close-project');
    await waitForTestId(driver, 'home-screen');

    const stored = await driver.executeScript("return localStorage.getItem('scrivora-sync.connection')");
    assert.deepEqual(JSON.parse(stored), { serverUrl: server.url });

    // The server stops: the confirm step says it cannot be reached, never "Connected".
    server.stop();
    await openProjectFromHome(driver, root);
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await waitForAttribute(driver, 'sync-server-state', 'data-state', 'unreachable', { timeoutMs: 30000 });
    const serverLine = await textOf(driver, await waitForTestId(driver, 'sync-server-state'));
    assert.ok(!serverLine.includes('已连接') && !serverLine.includes('Connected'), serverLine);
    await waitForTestId(driver, 'sync-server-problem');
    await shoot(driver, 'sync-unreachable-dark-zh.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  } finally {
    try {
      await stopCleanly(app);
    } finally {
      server.stop();
    }
  }

  // The key is the host's, readable by its owner alone: after the web view has
  // written its storage out, it is in no page storage, log or project file.
  await storageClosed(app.data);
  const keyFile = path.join(app.data, 'sync-keys.json');
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  assert.ok(fs.readFileSync(keyFile, 'utf8').includes(KEY));
  for (const dir of [app.data, app.home, app.tmp, app.out]) assert.deepEqual(filesHolding(dir, KEY), [], dir);
  fs.rmSync(work, { recursive: true, force: true });
});

// A project folder received from someone else, with a sync journal planted in
// its .lumora that names the folder's parent as the staging folder: found on
// the first start, shown with a warning, and nothing outside it touched (an
// earlier release removed the whole Documents/Lumora folder here).
// What the test compares: the home's files but the project's state folder and
// the application's own hidden folders in the home.
const outsideOnly = (home, project) => (p) =>
  p === path.join(project, '.lumora') || (path.dirname(p) === home && path.basename(p).startsWith('.'));

test('a received project with a planted sync journal is listed with a warning and harms nothing', async () => {
  const b64 = (text) => Buffer.from(text).toString('base64');
  const journal = JSON.stringify({
    version: 2,
    phase: 'moving-in',
    staging: b64('..'),
    stagingDevice: 1,
    stagingInode: 1,
    replaced: b64('20240101-000000-000'),
    old: [],
    new: [b64('main.tex')],
    link: '',
  });
  let around;
  let project;
  const prepare = ({ home }) => {
    const lumora = path.join(home, 'Documents', 'Lumora');
    for (const [file, text] of [
      ['Received/main.tex', '\\documentclass{article}\n\\begin{document}\nReceived.\n\\end{document}\n'],
      ['Received/.lumora/sync-journal.json', journal],
      ['Mine/main.tex', '\\documentclass{article}\n\\begin{document}\nMine.\n\\end{document}\n'],
      ['Mine/chapters/one.tex', 'One.\n'],
    ]) {
      fs.mkdirSync(path.dirname(path.join(lumora, file)), { recursive: true });
      fs.writeFileSync(path.join(lumora, file), text);
    }
    fs.writeFileSync(path.join(home, 'notes.txt'), 'my notes\n');
    project = path.join(lumora, 'Received');
    around = snapshot(home, outsideOnly(home, project));
  };
  const app = await startApp('sync-hostile', { env: ENGLISH_ENV, prepare });
  const { driver } = app;
  try {
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    await chooseTheme(driver, 'light');
    const card = `[data-testid="project-card"][data-path="${project}"]`;
    await waitFor('the received project with its warning', () =>
      driver.executeScript(`return !!document.querySelector('${card} [data-testid="project-sync-warning"]')`),
    );
    const hint = await driver.executeScript(`return document.querySelector('${card} [data-testid="project-sync-warning"]').title`);
    assert.match(hint, /^A sync journal in this folder was not written by Lumora on this computer\. It was set aside as \.lumora\/sync-journal\.rejected-.+\.json; nothing in the folder was changed\.$/);
    await shoot(driver, 'sync-hostile-light-en.png');
    await clickTestId(driver, 'language-switch');
    await clickTestId(driver, 'language-option-zh-CN');
    await chooseTheme(driver, 'dark');
    await shoot(driver, 'sync-hostile-dark-zh.png');

    // Everything the home held is there, byte for byte; the journal is set aside, not acted on.
    assert.deepEqual(snapshot(app.home, outsideOnly(app.home, project)), around);
    const state = fs.readdirSync(path.join(project, '.lumora'));
    assert.ok(!state.includes('sync-journal.json'), state.join());
    const [aside] = state.filter((name) => name.startsWith('sync-journal.rejected-'));
    assert.equal(fs.readFileSync(path.join(project, '.lumora', aside), 'utf8'), journal);
  } finally {
    await stopCleanly(app);
  }
});
