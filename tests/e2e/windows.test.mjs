// A second window opens; host events reach every window; closing one of two
// windows keeps the application running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { exitStatus, startApp, waitFor } from './lib/app.mjs';

let app;
let handles = [];
before(async () => {
  app = await startApp('windows');
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

test('create_new_window opens a second window with its own label', async () => {
  assert.deepEqual(await app.invoke('create_new_window'), { ok: true, value: null });
  handles = await waitFor('two windows', async () => {
    const all = await app.driver.getAllWindowHandles();
    return all.length === 2 ? all : null;
  });
  const labels = [];
  for (const handle of handles) {
    await app.driver.switchTo().window(handle);
    await waitFor('the bridge', () => app.driver.executeScript('return Boolean(window.__LUMORA__)'));
    labels.push(await app.driver.executeScript('return window.__LUMORA__.label'));
  }
  assert.ok(labels.includes('main'), labels.join());
  assert.ok(labels.some((label) => /^window-\d+$/.test(label)), labels.join());
  const state = await waitFor('both windows shown by their pages', async () => {
    const reply = await app.invoke('test_window_state');
    return reply.value.length === 2 && reply.value.every((window) => window.visible) ? reply.value : null;
  });
  assert.deepEqual(state.map((window) => window.shownBy), ['page', 'page']);
});

test('a host event reaches every window', async () => {
  for (const handle of handles) {
    await app.driver.switchTo().window(handle);
    await app.driver.executeScript(`
      window.__e2eEvents = [];
      window.__LUMORA__.listen('e2e-ping', (payload) => window.__e2eEvents.push(payload));
    `);
  }
  const payload = { n: 7, text: 'caf\u00e9 \u2713', nested: { list: [1, null, true] } };
  assert.deepEqual(await app.invoke('test_emit_event', { name: 'e2e-ping', payload }), { ok: true, value: null });
  for (const handle of handles) {
    await app.driver.switchTo().window(handle);
    const received = await waitFor('the event in this window', () =>
      app.driver.executeScript('return window.__e2eEvents.length ? window.__e2eEvents : null'),
    );
    assert.deepEqual(received, [payload]);
  }
});

test('an unsubscribed listener hears nothing more', async () => {
  await app.driver.switchTo().window(handles[0]);
  await app.driver.executeScript(`
    window.__e2eLate = [];
    const stop = window.__LUMORA__.listen('e2e-late', (p) => window.__e2eLate.push(p));
    stop();
    window.__LUMORA__.listen('e2e-late', (p) => window.__e2eLate.push('kept ' + p));
  `);
  await app.invoke('test_emit_event', { name: 'e2e-late', payload: 'x' });
  const late = await waitFor('the kept listener', () =>
    app.driver.executeScript('return window.__e2eLate.length ? window.__e2eLate : null'),
  );
  assert.deepEqual(late, ['kept x']);
});

test('closing one of two windows keeps the application; closing the last ends it', async () => {
  await app.driver.switchTo().window(handles[1]);
  await app.driver.close();
  await waitFor('one window left', async () => (await app.driver.getAllWindowHandles()).length === 1);
  await app.driver.switchTo().window(handles[0]);
  const state = await app.invoke('test_window_state');
  assert.equal(state.value.length, 1);
  assert.equal(fs.existsSync(path.join(app.out, 'status')), false, 'the application ended with one window left');

  await app.driver.close();
  assert.equal(await exitStatus(app), 0);
  assert.match(app.stderr(), /^\[automation\] backend shutdown complete$/m);
});
