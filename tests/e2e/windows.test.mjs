// A second window opens; host events reach every window; focusing a window
// makes its page lay out again and tells every page; closing one of two
// windows keeps the application running.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

// The X windows of the application, by their pages' labels. Under Xvfb no
// window manager runs: xdotool hands the focus over as the X server does.
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();

async function record(handle) {
  await app.driver.switchTo().window(handle);
  await app.driver.executeScript(`
    const r = (window.__e2eFocus = { widths: [], displays: [], restored: 0, width: window.innerWidth });
    window.addEventListener('resize', () => r.widths.push(window.innerWidth));
    // The style before each change: the body is hidden, then shown again.
    new MutationObserver((records) => records.forEach((m) => r.displays.push(m.oldValue ?? ''))).observe(document.body, {
      attributes: true,
      attributeFilter: ['style'],
      attributeOldValue: true,
    });
    window.__LUMORA__.listen('window-focus-restored', () => { r.restored += 1; });
  `);
}
const recorded = async (handle) => {
  await app.driver.switchTo().window(handle);
  return app.driver.executeScript('return window.__e2eFocus');
};

test('focusing a window resizes it by one pixel and back, lays its page out again and tells every page once', async () => {
  const pid = fs.readFileSync(path.join(app.out, 'pid'), 'utf8').trim();
  const ids = xdotool('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean);
  assert.equal(ids.length, 2, `the application's windows: ${ids.join()}`);
  // The second one to take the focus is the one looked at: the first may have it already.
  xdotool('windowfocus', '--sync', ids[0]);
  // Windows of a known size (no window manager maximises them here).
  for (const handle of handles) {
    await app.driver.switchTo().window(handle);
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await waitFor('the window at its size', async () => (await app.driver.executeScript('return window.innerWidth')) === 1000);
  }
  for (const handle of handles) await record(handle);
  xdotool('windowfocus', '--sync', ids[1]);
  const pages = [];
  await waitFor('the event in both pages and the resize taken back', async () => {
    pages.length = 0;
    for (const handle of handles) pages.push(await recorded(handle));
    const focused = pages.find((p) => p.widths.length > 0);
    return pages.every((p) => p.restored >= 1) && focused && focused.widths.at(-1) === focused.width;
  }).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(pages)}`);
  });
  const focused = pages.filter((p) => p.displays.length > 0);
  assert.equal(focused.length, 1, JSON.stringify(pages));
  const [page] = focused;
  assert.deepEqual(page.widths, [page.width + 1, page.width], 'one pixel wider, then back');
  assert.equal(page.displays.length, 2, JSON.stringify(page.displays));
  assert.match(page.displays[1], /display: none/, 'the body hidden for one layout, then shown');
  // Exactly one event per focus, in every window.
  await new Promise((resolve) => setTimeout(resolve, 500));
  for (const handle of handles) assert.equal((await recorded(handle)).restored, 1);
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
