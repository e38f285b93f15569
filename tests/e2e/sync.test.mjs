// Cloud sync on the real application against our fake sync service (TLS on
// loopback, its CA trusted by the application's setting): connect with a key,
// import a project, push a change, meet a conflict after a change on the
// server, re-download, then settle a second conflict by overwriting the
// server, in the other language and theme. The key is kept by the host: it
// must appear in none of the page's storage, logs or the project.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { saveScreenshot, startApp, stopApp, waitFor } from './lib/app.mjs';
import { chooseTheme, clickTestId, ENGLISH_ENV, textOf, waitForAttribute, waitForTestId, waitGone } from './lib/page.mjs';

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
  const lines = readline.createInterface({ input: child.stdout });
  const found = {};
  for await (const line of lines) {
    const [name, ...rest] = line.split(' ');
    found[name.replace(':', '')] = rest.join(' ');
    if (found.url && found.ca) break;
  }
  return {
    url: found.url,
    ca: found.ca,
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
  saveScreenshot(name, await driver.takeScreenshot());
}

async function typeInto(driver, id, text) {
  const input = await waitForTestId(driver, id);
  await input.clear();
  await input.sendKeys(text);
}

const dialogState = (driver, state) => waitForAttribute(driver, 'project-sync-state', 'data-state', state, { timeoutMs: 30000 });

// The texts of `name` in each kept copy under `dir` (one folder per copy).
const keptCopies = (dir, name) =>
  fs
    .readdirSync(dir)
    .map((d) => path.join(dir, d, name))
    .filter((f) => fs.existsSync(f))
    .map((f) => fs.readFileSync(f, 'utf8'));

// Every file under `dir` whose bytes hold `needle`, but the host's key file.
function filesHolding(dir, needle) {
  const out = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile() && entry.name !== 'sync-keys.json' && fs.readFileSync(p).includes(needle)) out.push(p);
    }
  };
  walk(dir);
  return out;
}

test('connect, import, push, conflict, re-download and overwrite against the sync service', async () => {
  const work = fs.mkdtempSync('/tmp/lumora-sync-e2e-');
  const server = await startServer(work);
  // No session bus: the key goes to the owner-only file in the data folder.
  const env = { ...ENGLISH_ENV, LUMORA_SYNC_CA_FILE: server.ca, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: work };
  const app = await startApp('sync', { env });
  const { driver } = app;
  try {
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    await chooseTheme(driver, 'light');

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
    assert.equal(await textOf(driver, await waitForTestId(driver, 'sync-test-result')), 'Connected · 1 projects on the server');
    await waitForAttribute(driver, 'sync-connection-status', 'data-connected', 'true');
    await shoot(driver, 'sync-settings-light-en.png');

    // Import: the project list, the default destination, the download, the workspace.
    await clickTestId(driver, 'sync-open-import');
    await waitForTestId(driver, 'sync-project-row');
    const destination = path.join(app.home, 'Documents', 'Lumora');
    assert.equal(await (await waitForTestId(driver, 'sync-import-destination')).getAttribute('value'), destination);
    await clickTestId(driver, 'sync-project-row');
    await shoot(driver, 'sync-import-light-en.png');
    await clickTestId(driver, 'sync-import-start');
    await waitForTestId(driver, 'workspace', { timeoutMs: 30000 });
    const root = path.join(destination, 'Paper');
    assert.match(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), /First draft/);
    assert.equal(fs.readFileSync(path.join(root, 'sections', 'intro.tex'), 'utf8'), 'Intro.\n');
    const [{ id }] = serverProjects(server);

    // Sync now uploads a change made on this computer.
    await waitForAttribute(driver, 'project-sync-button', 'data-linked', 'true');
    fs.writeFileSync(path.join(root, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nSecond draft.\n\\end{document}\n');
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await shoot(driver, 'sync-confirm-light-en.png');
    await clickTestId(driver, 'sync-now');
    await dialogState(driver, 'done');
    assert.match(serverFile(server, id, 'main.tex', work), /Second draft/);
    await clickTestId(driver, 'sync-done-close');
    await waitGone(driver, 'project-sync-dialog');

    // Someone changes the project on the server; this computer's push now conflicts.
    changeOnServer(server, id, 'Server edit one.\n', work);
    fs.writeFileSync(path.join(root, 'main.tex'), 'Local edit one.\n');
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await clickTestId(driver, 'sync-now');
    await dialogState(driver, 'conflict');
    assert.match(await textOf(driver, await waitForTestId(driver, 'project-sync-dialog')), /This project changed on the server \(updated .+\) after your last sync/);
    await shoot(driver, 'sync-conflict-light-en.png');

    // Re-download: the server's version comes in, the local one is kept aside, the editor follows.
    await clickTestId(driver, 'sync-redownload');
    await dialogState(driver, 'done');
    assert.equal(fs.readFileSync(path.join(root, 'main.tex'), 'utf8'), 'Server edit one.\n');
    assert.deepEqual(keptCopies(path.join(root, '.lumora', 'sync-replaced'), 'main.tex'), ['Local edit one.\n']);
    await clickTestId(driver, 'sync-done-close');
    await waitFor('the re-downloaded text in the editor', () =>
      driver.executeScript(
        "const e = document.querySelector('[data-testid=\"code-editor\"] .cm-content'); return !!e && e.innerText.includes('Server edit one.')",
      ),
    );

    // The other language and theme; a second conflict settled by overwriting the server.
    await clickTestId(driver, 'language-switch');
    await clickTestId(driver, 'language-option-zh-CN');
    await chooseTheme(driver, 'dark');
    changeOnServer(server, id, 'Server edit two.\n', work);
    fs.writeFileSync(path.join(root, 'main.tex'), 'Local edit two.\n');
    await clickTestId(driver, 'project-sync-button');
    await dialogState(driver, 'confirm');
    await shoot(driver, 'sync-confirm-dark-zh.png');
    await clickTestId(driver, 'sync-now');
    await dialogState(driver, 'conflict');
    await shoot(driver, 'sync-conflict-dark-zh.png');
    await clickTestId(driver, 'sync-overwrite-server');
    await dialogState(driver, 'done');
    await shoot(driver, 'sync-done-dark-zh.png');
    assert.equal(serverFile(server, id, 'main.tex', work), 'Local edit two.\n');
    assert.deepEqual(keptCopies(path.join(root, '.lumora', 'sync-conflicts'), 'main.tex'), ['Server edit two.\n']);
    await clickTestId(driver, 'sync-done-close');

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
  } finally {
    try {
      assert.equal(await stopApp(app), 0);
    } finally {
      server.stop();
    }
  }

  // The key is the host's, readable by its owner alone: after the web view has
  // written its storage out, it is in no page storage, log or project file.
  const keyFile = path.join(app.data, 'sync-keys.json');
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  assert.ok(fs.readFileSync(keyFile, 'utf8').includes(KEY));
  for (const dir of [app.data, app.home, app.tmp, app.out]) assert.deepEqual(filesHolding(dir, KEY), [], dir);
  fs.rmSync(work, { recursive: true, force: true });
});
