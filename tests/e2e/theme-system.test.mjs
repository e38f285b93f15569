// The "System" theme follows the desktop's own preference, live, whatever the
// user chose before: the preference comes from a settings portal of ours on
// a private session bus (the source the application reads), or, without a
// portal, from the GTK theme the session started with.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, test } from 'node:test';
import { binary, startApp, stopCleanly, waitFor } from './lib/app.mjs';
import { chooseTheme, ENGLISH_ENV, waitForTestId, waitGone } from './lib/page.mjs';

const PORTAL_LIGHT = 2;
const PORTAL_DARK = 1;

const children = [];
after(() => {
  for (const child of children) child.kill('SIGTERM');
});

// Lines of a child's standard output, one at a time.
function lines(child) {
  const reader = readline.createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  reader.on('line', (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
  return {
    next: (what, timeoutMs = 10000) =>
      new Promise((resolve, reject) => {
        if (queue.length) return resolve(queue.shift());
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
        waiting.push((line) => {
          clearTimeout(timer);
          resolve(line);
        });
      }),
  };
}

async function privateBus(dir) {
  const daemon = spawn(
    'dbus-daemon',
    ['--session', '--nofork', '--print-address=1', `--address=unix:path=${path.join(dir, 'bus')}`],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  children.push(daemon);
  const address = await lines(daemon).next('the bus address');
  assert.match(address, /^unix:/);
  return address;
}

async function fakePortal(address, scheme) {
  const portal = spawn(path.join(path.dirname(binary()), 'fake-settings-portal'), ['--scheme', String(scheme)], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  children.push(portal);
  const out = lines(portal);
  assert.equal(await out.next('the portal'), 'ready');
  return {
    async set(value) {
      portal.stdin.write(`${value}\n`);
      assert.equal(await out.next('the change'), `changed ${value}`);
    },
    async stop() {
      portal.stdin.end();
      await once(portal, 'exit');
    },
  };
}

const isDark = (driver) => driver.executeScript("return document.documentElement.classList.contains('dark')");

async function expectScheme(driver, dark, what) {
  await waitFor(`${what}: the page ${dark ? 'dark' : 'light'}`, async () => (await isDark(driver)) === dark);
}

// What the page's views read as the system preference: the desktop's, not
// the web view's (which the window theme has turned dark by then).
async function expectDesktopQuery(driver, dark, what) {
  assert.equal(await driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches"), dark, what);
}

test('System follows the portal: System → Light → Dark → System ends light, and desktop changes apply live', async () => {
  const address = await privateBus(fs.mkdtempSync(path.join(process.env.LUMORA_E2E_RUNS ?? '/tmp', 'bus-')));
  const portal = await fakePortal(address, PORTAL_LIGHT);
  const app = await startApp('theme-portal', { env: { ...ENGLISH_ENV, DBUS_SESSION_BUS_ADDRESS: address } });
  try {
    const { driver } = app;
    await waitForTestId(driver, 'home-screen');
    await waitGone(driver, 'loading-screen');
    assert.deepEqual(await app.invoke('get_desktop_color_scheme'), { ok: true, value: 'light' });
    await expectScheme(driver, false, 'first start on System');

    await chooseTheme(driver, 'light');
    await expectScheme(driver, false, 'Light');
    await chooseTheme(driver, 'dark');
    await expectScheme(driver, true, 'Dark');
    await chooseTheme(driver, 'system');
    await expectScheme(driver, false, 'back on System with a light desktop');
    await expectDesktopQuery(driver, false, 'the page asks about the light desktop');

    // The desktop turns dark, and light again, while the application runs.
    await portal.set(PORTAL_DARK);
    await expectScheme(driver, true, 'the desktop turned dark');
    await expectDesktopQuery(driver, true, 'the page asks about the dark desktop');
    assert.deepEqual(await app.invoke('get_desktop_color_scheme'), { ok: true, value: 'dark' });
    await portal.set(PORTAL_LIGHT);
    await expectScheme(driver, false, 'the desktop turned light');

    // A chosen theme stays put whatever the desktop does.
    await chooseTheme(driver, 'dark');
    await portal.set(PORTAL_LIGHT);
    await expectScheme(driver, true, 'Dark chosen');
  } finally {
    await stopCleanly(app);
    await portal.stop();
  }
});

// No bus at this address, so no portal answers; GTK_THEME names the session's theme.
for (const { theme, dark } of [
  { theme: 'Adwaita', dark: false },
  { theme: 'Adwaita:dark', dark: true },
]) {
  test(`without a portal, System follows the session's GTK theme (${theme})`, async () => {
    const app = await startApp('theme-gtk', {
      env: { ...ENGLISH_ENV, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus', GTK_THEME: theme },
    });
    try {
      const { driver } = app;
      await waitForTestId(driver, 'home-screen');
      await waitGone(driver, 'loading-screen');
      await expectScheme(driver, dark, 'System at start');
      // The other theme, chosen and left again: System comes back to the session's.
      await chooseTheme(driver, dark ? 'light' : 'dark');
      await expectScheme(driver, !dark, 'the other theme');
      await chooseTheme(driver, 'system');
      await expectScheme(driver, dark, 'System again');
      await expectDesktopQuery(driver, dark, 'the GTK theme');
    } finally {
      await stopCleanly(app);
    }
  });
}
