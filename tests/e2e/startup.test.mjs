// Start-up and quit: the window starts hidden and the page shows it; the
// application keeps a screenshot of itself; closing the last window shuts the
// backend down and ends the process with status 0; a page that never shows
// its window is shown by the host's safety timer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { exitStatus, saveScreenshot, startApp, stopCleanly, takeScreenshot, waitFor } from './lib/app.mjs';
import { countLines, waitForTestId, waitGone } from './lib/page.mjs';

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

test('a screenshot of the running application is kept, showing the home screen', async () => {
  // What it shows: the home screen, with the loading screen (which holds a
  // failed start's message) gone and no crash screen in its place.
  await waitForTestId(app.driver, 'home-screen', { timeoutMs: 30000 });
  await waitGone(app.driver, 'loading-screen', { timeoutMs: 30000 });
  const shown = await app.driver.executeScript(`return {
    crash: !!document.querySelector('[data-testid="crash-screen"]'),
    title: document.querySelector('[data-testid="home-title"]')?.getBoundingClientRect().width ?? 0,
  }`);
  assert.equal(shown.crash, false, 'the crash screen is shown');
  assert.ok(shown.title > 0, 'the home screen has its title on screen');
  await app.driver.sleep(500); // let the page finish its first paint after showing
  const file = saveScreenshot('e2e-main-window.png', await takeScreenshot(app.driver));
  assert.ok(fs.statSync(file).size > 1000, `${file} is too small to hold a picture`);
});

test('closing the last window runs the backend shutdown and exits with status 0', async () => {
  await app.driver.close();
  assert.equal(await exitStatus(app), 0);
  const stderr = app.stderr();
  assert.match(stderr, /^\[automation\] backend shutdown complete$/m);
  assert.doesNotMatch(stderr, /^\[safety\]/m);
});

test('a page that never shows its window is shown by the safety timer after 8 s, once', async () => {
  const hidden = await startApp('startup-safety', { env: { LUMORA_TEST_PAGE_NEVER_SHOWS: '1' } });
  try {
    const started = Date.now();
    const main = await waitFor(
      'the safety timer to show the main window',
      async () => {
        const state = await hidden.invoke('test_window_state');
        return state.value.find((window) => window.label === 'main' && window.visible);
      },
      { timeoutMs: 30000 },
    );
    assert.equal(main.shownBy, 'safety');
    assert.ok(Date.now() - started < 20000, `shown after ${Date.now() - started} ms`);
    await waitForTestId(hidden.driver, 'home-screen', { timeoutMs: 30000 });
    assert.equal(countLines(hidden.stderr(), '[safety] Main window still hidden after 8s, force-showing'), 1);
    saveScreenshot('e2e-safety-shown.png', await takeScreenshot(hidden.driver));
  } finally {
    await stopCleanly(hidden);
  }
});
