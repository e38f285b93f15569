// Commands, shell operations and their replies travel unchanged between the
// page and the host.
import assert from 'node:assert/strict';
import os from 'node:os';
import { after, before, test } from 'node:test';
import { startApp, stopCleanly, waitFor } from './lib/app.mjs';

let app;
before(async () => {
  app = await startApp('bridge');
});
after(async () => {
  if (app) await stopCleanly(app);
});

test('an unknown command rejects with the host text unchanged', async () => {
  assert.deepEqual(await app.invoke('nope'), { ok: false, error: 'Command nope not found' });
  assert.deepEqual(await app.invoke('Get_system_info'), { ok: false, error: 'Command Get_system_info not found' });
});

test('get_system_info tells the truth about this machine', async () => {
  const info = await app.invoke('get_system_info');
  const version = await app.shell('app.version');
  assert.equal(info.ok, true, JSON.stringify(info));
  assert.equal(version.ok, true);
  assert.deepEqual(info.value, {
    os: 'linux',
    os_version: os.release(),
    arch: os.machine(),
    app_version: version.value,
  });
  assert.match(version.value, /^\d+\.\d+\.\d+$/);
});

test('argument errors name the key and the command', async () => {
  const reply = await app.invoke('js_log', {});
  assert.deepEqual(reply, {
    ok: false,
    error: 'invalid args `msg` for command `js_log`: command js_log missing required key msg',
  });
});

test('js_log writes one escaped line: the page cannot forge host lines', async () => {
  const reply = await app.invoke('js_log', { msg: '[WARN][e2e] first\n[safety] forged line' });
  assert.deepEqual(reply, { ok: true, value: null });
  const line = await waitFor('the log line', () =>
    app.stderr().split('\n').find((text) => text.includes('[WARN][e2e]')),
  );
  assert.equal(line, '[js] [WARN][e2e] first\\n[safety] forged line');
  assert.doesNotMatch(app.stderr(), /^\[safety\]/m);
});

test('shell operations answer, and unknown ones are refused', async () => {
  assert.deepEqual(await app.shell('path.home'), { ok: true, value: app.home });
  assert.deepEqual(await app.shell('window.setTitle', { title: 'E2E title' }), { ok: true, value: null });
  const state = await app.invoke('test_window_state');
  assert.equal(state.value.find((window) => window.label === 'main').title, 'E2E title');
  assert.deepEqual(await app.shell('fs.remove', { path: '/tmp' }), {
    ok: false,
    error: 'Unknown shell operation: fs.remove',
  });
});

test('fifty concurrent calls each get their own answer', async () => {
  // Fifty concurrent calls, each answered with its own value.
  const replies = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 50; i++) calls.push(window.__LUMORA__.invoke('js_log', { msg: '[INFO][e2e] call ' + i }).then(() => i));
    Promise.all(calls).then(done, (error) => done(String(error)));
  `);
  assert.deepEqual(replies, Array.from({ length: 50 }, (_, i) => i));
});

test('the app scheme answers with explicit headers, the policy only on HTML, 404 for missing files', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const describe = async (path) => {
      const response = await fetch(path);
      return {
        status: response.status,
        type: response.headers.get('content-type'),
        policy: response.headers.get('content-security-policy'),
      };
    };
    const script = document.querySelector('script[src]').getAttribute('src');
    Promise.all([describe('/index.html'), describe(script), describe('/assets/missing-chunk.js'), describe('/some/route')])
      .then(done, (error) => done(String(error)));
  `);
  const [page, script, missing, route] = result;
  assert.equal(page.status, 200);
  assert.equal(page.type, 'text/html; charset=utf-8');
  assert.match(page.policy, /script-src 'self' 'wasm-unsafe-eval'/);
  assert.equal(script.status, 200);
  assert.equal(script.type, 'text/javascript; charset=utf-8');
  assert.equal(script.policy, null);
  assert.equal(missing.status, 404);
  assert.equal(route.status, 200);
  assert.equal(route.type, 'text/html; charset=utf-8');
});

test('the page may compile WebAssembly but not evaluate strings', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const empty = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
    let evaluated;
    try { evaluated = window.eval('1 + 1'); } catch (error) { evaluated = 'blocked'; }
    WebAssembly.compile(empty).then(() => done({ wasm: true, evaluated }), (error) => done({ wasm: String(error), evaluated }));
  `);
  assert.deepEqual(result, { wasm: true, evaluated: 'blocked' });
});

test('the other integration commands answer from their threads', async () => {
  const clipboard = await app.invoke('read_clipboard_file_paths');
  assert.equal(clipboard.ok, true, JSON.stringify(clipboard));
  assert.ok(Array.isArray(clipboard.value));
  const editors = await app.invoke('detect_editors');
  assert.equal(editors.ok, true, JSON.stringify(editors));
  assert.ok(Array.isArray(editors.value));
  assert.deepEqual(await app.invoke('set_native_window_theme', { theme: ' Dark ' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('open_in_editor', { editorId: 'notepad', projectPath: app.home }), {
    ok: false,
    error: 'Unknown editor: notepad',
  });
});
