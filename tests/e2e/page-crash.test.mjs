// The page's web process dies (a crash, or the kernel's OOM killer): it says
// why as it goes, and the application reloads its page and runs on.
// WebKitWebDriver deletes the session then, so every later command of the
// test fails; the harness's
// failure says why, and the application, which no session can close any
// more, is ended by its pid rather than left running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, stopApp, stopCleanly, waitFor } from './lib/app.mjs';
import { countLines, ENGLISH_ENV, waitForTestId } from './lib/page.mjs';

// The pids of a process's children with this command name.
function childrenNamed(pid, name) {
  return fs
    .readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return Number(fields[1]) === pid && fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === name;
      } catch {
        return false; // ended while we looked
      }
    })
    .map(Number);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('a page whose web process dies is reloaded, and the failures after it say so', async () => {
  const app = await startApp('page-crash', { env: ENGLISH_ENV });
  const pid = Number(fs.readFileSync(path.join(app.out, 'pid'), 'utf8'));
  try {
    await waitForTestId(app.driver, 'home-screen', { timeoutMs: 30000 });
    // comm holds 15 characters of "WebKitWebProcess".
    const [web] = childrenNamed(pid, 'WebKitWebProces');
    assert.ok(web, 'the page has a web process of its own');
    // As a fault would end it; JavaScriptCore's own handler, which sees this
    // signal first, leaves it to ours.
    process.kill(web, 'SIGSEGV');

    // The application starts a new web process and loads its page again.
    await waitFor('the page loaded again', () => countLines(app.stderr(), '[js] [app] UI ready') === 2, { timeoutMs: 60000 });
    assert.match(app.stderr(), /^\[desktop\] the page's web process ended \(it crashed\); reloading$/m);
    // The dying process said which signal, in which thread, and where.
    assert.match(app.stderr(), /^\[web process\] fatal signal 11 \(SIGSEGV\), code 0, in thread "[^"]*" \(\d+\)$/m);
    assert.match(app.stderr(), /^.*liblumora-web-process\.so\(.*\n(.*\n)*\[web process\] end of backtrace$/m);
    assert.ok(alive(pid));

    // The session went with the old process: a wait fails, naming the cause.
    const failure = await waitForTestId(app.driver, 'home-screen', { timeoutMs: 5000 }).then(
      () => null,
      (error) => error,
    );
    assert.ok(failure, 'the driver kept a session across the page crash');
    assert.match(failure.message, /session: deleted by the driver: a WebKit process of the application died/);
    assert.match(failure.message, new RegExp(`application: pid ${pid}, running for \\d+ s; its children: .*WebKitWebProces`));
    assert.match(failure.message, /the page process at its end:\n  \[web process\] fatal signal 11 \(SIGSEGV\)/);
    assert.match(failure.message, /the page's web process ended \(it crashed\); reloading/);
  } catch (error) {
    await stopApp(app, { exitTimeoutMs: 5000 }).catch(() => undefined);
    throw error;
  }

  // No session can close it now: it is ended by its pid, and the error says so.
  await assert.rejects(stopApp(app, { exitTimeoutMs: 5000 }), new RegExp(`killed the application \\(pid ${pid}\\)`));
  await waitFor('the application gone', () => !alive(pid), { timeoutMs: 10000 });
});

// The names of a process's threads.
const threadNames = (pid) =>
  fs.readdirSync(`/proc/${pid}/task`).map((task) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      return ''; // ended while we looked
    }
  });

const hasRenderNode = () => {
  try {
    return fs.readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
};

// Starts the application to its home screen and hands `check` its page's web
// process and the application. `env`: more of the application's environment.
async function withWebProcess(name, check, env = {}) {
  const app = await startApp(name, { env: { ...ENGLISH_ENV, ...env } });
  try {
    const pid = Number(fs.readFileSync(path.join(app.out, 'pid'), 'utf8'));
    await waitForTestId(app.driver, 'home-screen', { timeoutMs: 30000 });
    const [web] = childrenNamed(pid, 'WebKitWebProces');
    assert.ok(web, 'the page has a web process of its own');
    await check(web, app);
  } finally {
    await stopCleanly(app);
  }
}

// Mesa's software GL has crashed WebKit's GL painting threads, and compositing
// through it slowed every frame: without a GPU the page paints on the CPU into
// one surface, unless the user asked for compositing. The names are the last
// 15 characters of the threads' own (llvmpipe-0, ThreadedCompositor, SkiaGPU...).
test('without a GPU the page has no GL or compositing threads, unless the user asks for compositing', { skip: hasRenderNode() && 'this machine has a GPU' }, async () => {
  const glThreads = (web) => threadNames(web).filter((name) => /^(llvmpipe|SkiaGPU)|Compositor$/.test(name));
  const painted = (app) => app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
  await withWebProcess('painting', async (web, app) => {
    await painted(app);
    assert.deepEqual(glThreads(web), []);
  });
  await withWebProcess(
    'painting-composited',
    async (web, app) => {
      await painted(app);
      await waitFor('the compositor thread', () => glThreads(web).some((name) => name.endsWith('Compositor')), { timeoutMs: 30000 });
    },
    { WEBKIT_DISABLE_COMPOSITING_MODE: '0' },
  );
});

// JavaScriptCore's thread suspension left errno at EINTR in the page's main
// thread, and Skia, parsing a shader at that instant, aborted the process.
test("the page's web process loads our extension, which keeps errno across that suspension", async () => {
  await withWebProcess('web-extension', async (web, app) => {
    const mapped = fs
      .readFileSync(`/proc/${web}/maps`, 'utf8')
      .split('\n')
      .filter((line) => line.endsWith('/liblumora-web-process.so'));
    assert.ok(mapped.length > 0, 'the extension is mapped into the web process');
    assert.doesNotMatch(app.stderr(), /thread suspension signal has no handler to wrap/);
  });
});
