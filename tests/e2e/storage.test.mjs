// The page's browser storage lives in one persistent store under the data
// folder: every window sees it, and it survives a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp, stopCleanly, waitFor } from './lib/app.mjs';

test('browser storage is shared by the windows and survives a restart', async () => {
  const first = await startApp('storage');
  try {
    await first.driver.executeScript("localStorage.setItem('e2e-kept', 'value from the first run')");
    assert.deepEqual(await first.invoke('create_new_window'), { ok: true, value: null });
    const handles = await waitFor('two windows', async () => {
      const all = await first.driver.getAllWindowHandles();
      return all.length === 2 ? all : null;
    });
    const current = await first.driver.getWindowHandle();
    await first.driver.switchTo().window(handles.find((handle) => handle !== current));
    await waitFor('the bridge', () => first.driver.executeScript('return Boolean(window.__LUMORA__)'));
    assert.equal(await first.driver.executeScript("return localStorage.getItem('e2e-kept')"), 'value from the first run');
  } finally {
    await stopCleanly(first);
  }

  const second = await startApp('storage-again', { again: first });
  try {
    assert.equal(
      await second.driver.executeScript("return localStorage.getItem('e2e-kept')"),
      'value from the first run',
    );
  } finally {
    await stopCleanly(second);
  }
});
