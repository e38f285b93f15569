// One application per data folder: a second start on the folder of a running
// application opens a window in it and exits; without a session bus to find
// it through, the second start is refused with a clear error naming the
// folder. The application runs on a private session bus of this test.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { binary, startApp, waitFor } from './lib/app.mjs';

let bus;
let address;
let app;

async function startBus(dir) {
  const socket = path.join(dir, 'bus');
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${socket}`], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let printed = '';
  bus.stdout.on('data', (chunk) => (printed += chunk));
  return waitFor('the session bus', () => (printed.includes('\n') ? printed.trim() : null));
}

// A second start of the application, as a user would start it again.
function startAgain(busAddress) {
  return spawnSync(
    '/usr/bin/env',
    [
      `HOME=${app.home}`,
      `TMPDIR=${app.tmp}`,
      `XDG_DATA_HOME=${path.join(app.home, '.local', 'share')}`,
      `XDG_CONFIG_HOME=${path.join(app.home, '.config')}`,
      `DBUS_SESSION_BUS_ADDRESS=${busAddress}`,
      'NO_AT_BRIDGE=1',
      binary(),
      '--data-dir',
      app.data,
    ],
    { encoding: 'utf8', timeout: 60000 },
  );
}

before(async () => {
  const dir = fs.mkdtempSync(path.join(process.env.LUMORA_E2E_RUNS ?? '/tmp', 'bus-'));
  address = await startBus(dir);
  app = await startApp('unique', { env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' } });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
  bus?.kill('SIGTERM');
});

test('a second start on the same data folder opens a window in the first one and exits', async () => {
  const windowsBefore = (await app.driver.getAllWindowHandles()).length;
  const second = startAgain(address);
  assert.equal(second.status, 0, second.stderr);
  assert.match(second.stderr, /handed over to the running Lumora/);
  const handles = await waitFor('a new window in the running application', async () => {
    const all = await app.driver.getAllWindowHandles();
    return all.length === windowsBefore + 1 ? all : null;
  });
  await app.driver.switchTo().window(handles[handles.length - 1]);
  await waitFor('the bridge in the new window', () => app.driver.executeScript('return Boolean(window.__LUMORA__)'));
  // The running application still answers.
  const reply = await app.invoke('project_register', { root: app.outside });
  assert.equal(reply.ok, true, JSON.stringify(reply));
});

test('without a bus to find it through, a second start is refused naming the folder', () => {
  const second = startAgain(`unix:path=${path.join(app.dir, 'no-bus-here')}`);
  assert.equal(second.status, 1, second.stderr);
  assert.match(second.stderr, new RegExp(`Another Lumora is already running on the data folder ${app.data}`));
});
