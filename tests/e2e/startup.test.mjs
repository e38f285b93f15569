// Start-up and quit: the window starts hidden and the page shows it; the
// application keeps a screenshot of itself; closing the last window shuts the
// backend down and ends the process with status 0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { exitStatus, saveScreenshot, startApp, waitFor } from './lib/app.mjs';

let app;
before(async () => {
  app = await startApp('startup');
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

test('the main window starts hidden and the page shows it', async () => {
  const main = await waitFor('the main window to become visible', async () => {
    const state = await app.invoke('test_window_state');
    assert.equal(state.ok, true, JSON.stringify(state));
    return state.value.find((window) => window.label === 'main' && window.visible);
  });
  // Shown by the page's own call, not by the host's 8-second safety timer.
  assert.equal(main.shownBy, 'page');
  assert.equal(await app.driver.executeScript('return window.__LUMORA__.label'), 'main');
});

test('a screenshot of the running application is kept', async () => {
  await app.driver.sleep(500); // let the page finish its first paint after showing
  const file = saveScreenshot('e2e-main-window.png', await app.driver.takeScreenshot());
  assert.ok(fs.statSync(file).size > 1000, `${file} is too small to hold a picture`);
});

test('closing the last window runs the backend shutdown and exits with status 0', async () => {
  await app.driver.close();
  assert.equal(await exitStatus(app), 0);
  const stderr = app.stderr();
  assert.match(stderr, /^\[automation\] backend shutdown complete$/m);
  assert.doesNotMatch(stderr, /^\[safety\]/m);
});
