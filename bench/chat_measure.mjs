// Measures a long chat in the real application (run by bench/chat under Xvfb
// with WebKitWebDriver): 2,000 messages of Markdown, math and activity are put
// in the open project's chat, then revealed page by page and scrolled from the
// newest to the oldest while the page records the gaps between animation
// frames. Before that it scrolls a plain box of text for the longest frame gap
// the display gives any page (on a loaded machine under Xvfb that alone can
// exceed the budget). Prints "name: value" lines.
import fs from 'node:fs';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';
import { openProjectFromHome } from '../tests/e2e/lib/page.mjs';

const COUNT = 2000;
const BUDGET_MS = 50;
let project;
const app = await startApp('bench-chat', {
  prepare(folders) {
    project = path.join(folders.home, 'Documents/Lumora/long-chat');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nChat.\n\\end{document}\n');
  },
});

try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await openProjectFromHome(driver, project);
  await waitFor('the chat panel', () => driver.executeScript(`return !!document.querySelector('[data-testid="chat-viewport"]')`), { timeoutMs: 60000 });
  // The project's chats are restored first; the long chat replaces what that left.
  await waitFor(
    'the restored chats',
    () => driver.executeScript('const s = window.__lumoraStores.chat.getState(); return !s.restoringChats && !!s.projectId'),
    { timeoutMs: 60000 },
  );
  const result = await driver.executeAsyncScript(
    `const [count, done] = arguments;
    const chat = window.__lumoraStores.chat;
    const kinds = (i) => {
      if (i % 5 === 0) return { id: 'u' + i, type: 'userMessage', text: 'Please tighten paragraph ' + i + ' and check $x^' + (i % 9) + '$.' };
      if (i % 5 === 4) return { id: 'c' + i, type: 'commandExecution', status: 'completed', text: 'latexmk', activity: { type: 'commandExecution', command: 'latexmk -pdf main.tex', exitCode: 0 } };
      return { id: 'a' + i, type: 'agentMessage', text: '## Step ' + i + '\\n\\nI changed **section ' + i + '**:\\n\\n- a list item with \`code\`\\n- another with $\\\\int_0^1 x\\\\,dx$\\n\\n| a | b |\\n|---|---|\\n| ' + i + ' | ' + (i * 2) + ' |\\n\\nSee https://example.org/' + i };
    };
    const messages = Array.from({ length: count }, (_, i) => kinds(i));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    // What this display gives any page: the longest frame gap while a plain
    // 400 px box of twenty lines scrolls, with no script of ours in the frame.
    const plain = document.createElement('div');
    plain.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;overflow-y:auto;z-index:99999;background:white';
    plain.innerHTML = '<div style="height:20000px">' + '<p>line</p>'.repeat(20) + '</div>';
    document.body.appendChild(plain);
    await frame(); await frame();
    let floor = 0;
    for (let k = 0, at = performance.now(); k < 30; k++) {
      plain.scrollTop += 300;
      await frame();
      const now = performance.now();
      floor = Math.max(floor, now - at);
      at = now;
    }
    plain.remove();
    const gaps = [];
    const phases = { show: 0, reveal: 0, scroll: 0 };
    let phase = 'show';
    let last = performance.now();
    let running = true;
    const tick = (now) => { const gap = now - last; gaps.push(gap); phases[phase] = Math.max(phases[phase], gap); last = now; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const started = performance.now();
    chat.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === s.activeTabId ? { ...t, messages } : t)) }));
    await frame(); await frame();
    const firstShown = performance.now() - started;
    const viewport = document.querySelector('[data-testid="chat-viewport"]');
    let reveals = 0;
    phase = 'reveal';
    for (;;) {
      const more = document.querySelector('[data-testid="chat-show-earlier"]');
      if (!more) break;
      more.click();
      reveals++;
      await frame(); await frame();
    }
    phase = 'scroll';
    // From the newest to the oldest, half a view per frame, at most 600 frames.
    const step = Math.max(viewport.scrollHeight / 600, viewport.clientHeight / 2, 50);
    for (let y = viewport.scrollHeight; y > -step; y -= step) {
      viewport.scrollTop = Math.max(0, y);
      await frame();
    }
    running = false;
    gaps.shift();
    done({ floor, phases, longest: Math.max(...gaps), frames: gaps.length, reveals, firstShown, shown: document.querySelectorAll('[data-testid="chat-message"]').length });`,
    COUNT,
  );
  console.log(`chat_messages: ${COUNT}`);
  console.log(`chat_messages_rendered: ${result.shown}`);
  console.log(`chat_reveals: ${result.reveals}`);
  console.log(`chat_first_shown_ms: ${result.firstShown.toFixed(1)}`);
  console.log(`chat_longest_frame_gap_ms: ${result.longest.toFixed(1)}`);
  for (const [phase, gap] of Object.entries(result.phases)) console.log(`chat_longest_frame_gap_${phase}_ms: ${gap.toFixed(1)}`);
  console.log(`chat_frames: ${result.frames}`);
  console.log(`chat_plain_scroll_longest_frame_gap_ms: ${result.floor.toFixed(1)}`);
  console.log(`chat_longest_frame_gap_ratio: ${(result.longest / BUDGET_MS).toFixed(2)}`);
} finally {
  await stopApp(app);
}
