// Measures a long chat in the real application (run by bench/chat under Xvfb
// with WebKitWebDriver). Each round, 2,000 messages of Markdown, math and
// activity are shown in a new chat tab, revealed page by page and scrolled from
// the newest to the oldest while the page records the gaps between animation
// frames. Two baselines follow in the same page, each for as many frames:
// - a plain box of text scrolled with no script of ours in it: the longest
//   frame gap the display gives any page at that moment (on a loaded machine
//   under Xvfb that alone can exceed a frame budget). chat_gap_ratio is the
//   chat's longest gap over the plain box's.
// - the chat's own frames played back with none of our code: each frame the
//   page is given the messages the chat had in the page at that frame (their
//   HTML as the chat made it, added and removed as the chat did, between
//   spacers of the same heights) at the same scroll position, and parses,
//   styles, lays out and paints them. chat_replay_gap_ratio is the chat's
//   longest gap over the playback's: what the chat's own work adds to putting
//   the same messages on screen.
// Each ratio is the median of the rounds'; the mean gaps are printed beside,
// and chat_p99_gap_ratio, the chat's 99th-percentile gap over the plain box's.
// So is the mean work of a frame on the page's thread for all three, to the
// end of its rendering (and the chat's script alone): how much of the frame
// the display gives each one uses.
// Prints "name: value" lines.
//
//   node bench/chat_measure.mjs [--rounds N]     (default 3)
import fs from 'node:fs';
import path from 'node:path';
import { startApp, stopApp, waitFor } from '../tests/e2e/lib/app.mjs';
import { openProjectFromHome } from '../tests/e2e/lib/page.mjs';
import { median } from './figures.mjs';

const COUNT = 2000;
const BUDGET_MS = 50;
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Math.max(1, Number(process.argv[at + 1]) || 3) : 3;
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
  // The project's own opening work (its first build, the PDF pane's first
  // page) goes on for a second or more after the chats are back: the chat is
  // measured once the page has settled, as the plain box after it is.
  await waitFor('the first page of the PDF', () => driver.executeScript(`return !!document.querySelector('[data-testid="pdf-page"]')`), { timeoutMs: 60000 });
  await driver.executeAsyncScript(
    `const done = arguments[0];
    const started = performance.now();
    let last = started;
    let quiet = 0;
    const tick = (now) => {
      quiet = now - last <= 20 ? quiet + 1 : 0;
      last = now;
      if (quiet >= 60 || now - started > 15000) done();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`,
  );
  const rounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    const result = await driver.executeAsyncScript(
      `const [count, round, done] = arguments;
      const chat = window.__lumoraStores.chat;
      // Ids and texts of this round alone: no height or parse cached by an earlier one.
      const r = 'r' + round + '-';
      const kinds = (i) => {
        if (i % 5 === 0) return { id: r + 'u' + i, type: 'userMessage', text: 'Please tighten paragraph ' + i + ' of round ' + round + ' and check $x^' + (i % 9) + '$.' };
        if (i % 5 === 4) return { id: r + 'c' + i, type: 'commandExecution', status: 'completed', text: 'latexmk', activity: { type: 'commandExecution', command: 'latexmk -pdf main.tex', exitCode: 0 } };
        return { id: r + 'a' + i, type: 'agentMessage', text: '## Step ' + i + ' of round ' + round + '\\n\\nI changed **section ' + i + '**:\\n\\n- a list item with \`code\`\\n- another with $\\\\int_0^1 x\\\\,dx$\\n\\n| a | b |\\n|---|---|\\n| ' + i + ' | ' + (i * 2) + ' |\\n\\nSee https://example.org/' + i };
      };
      const messages = Array.from({ length: count }, (_, i) => kinds(i));
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      // A new tab of this chat, empty, so the list starts as a user's would.
      const tabId = 'bench-' + round;
      const before = chat.getState().activeTabId;
      chat.setState((s) => {
        const active = s.tabs.find((t) => t.id === s.activeTabId);
        return { tabs: [...s.tabs, { ...active, id: tabId, sessionId: null, turnId: null, messages: [] }], activeTabId: tabId };
      });
      for (let i = 0; i < 10; i++) await frame();

      const gaps = [];
      const phases = { show: 0, reveal: 0, scroll: 0 };
      let phase = 'show';
      let last = performance.now();
      let running = true;
      // What the page held as each frame began (what the frame before painted):
      // the scroll position, the spacers' heights and the mounted messages, each
      // by id and whether its Markdown had arrived. Read from attributes, inline
      // styles and the scroll position, which the painted frame left laid out:
      // taking it adds no layout to the chat's frames. Each message is copied
      // as a node and made HTML only after the chat's last frame, so that
      // serializing it is not counted against the chat.
      const viewport = document.querySelector('[data-testid="chat-viewport"]');
      const html = new Map();
      const snapshots = [];
      const snapshot = () => {
        const slots = viewport.querySelectorAll('[data-id]');
        const keys = [];
        for (const slot of slots) {
          const key = slot.dataset.id + ':' + (slot.querySelector('[data-parsed]')?.dataset.parsed ?? '');
          if (!html.has(key)) html.set(key, slot.cloneNode(true));
          keys.push(key);
        }
        const box = slots[0]?.parentElement;
        const height = (el) => parseFloat(el?.style.height) || 0;
        snapshots.push({ scrollTop: viewport.scrollTop, above: height(box?.firstElementChild), below: height(box?.lastElementChild), keys });
      };
      // Each scroll frame's work on the page's thread, from its first
      // callback: to the end of the list's own frame callback (a callback
      // queued after it, from a scroll listener added after the list's), and
      // to the end of the frame's rendering (a message posted from there is
      // handled once the rendering is done).
      const begun = [];
      const script = [];
      const work = [];
      const rendered = new MessageChannel();
      rendered.port1.onmessage = (event) => { work[event.data] = performance.now() - begun[event.data]; };
      const afterList = () => {
        if (phase !== 'scroll' || !running) return;
        requestAnimationFrame(() => {
          const k = gaps.length - 1;
          script[k] = performance.now() - begun[k];
          rendered.port2.postMessage(k);
        });
      };
      viewport.addEventListener('scroll', afterList, { passive: true });
      const tick = (now) => { if (!running) return; const start = performance.now(); const gap = now - last; gaps.push(gap); begun[gaps.length - 1] = start; phases[phase] = Math.max(phases[phase], gap); last = now; snapshot(); if (running) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const started = performance.now();
      chat.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, messages } : t)) }));
      await frame(); await frame();
      const firstShown = performance.now() - started;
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
      // The last step's frame counted, and nothing after it: what follows sets up the plain box.
      await frame();
      running = false;
      viewport.removeEventListener('scroll', afterList);
      // The first gap is the frame that shows the chat: it counts like any other.
      const shown = document.querySelectorAll('[data-testid="chat-message"]').length;
      for (const [key, node] of html) html.set(key, node.outerHTML);
      const frames = gaps.length;
      const overlay = (style) => {
        const el = document.createElement('div');
        el.style.cssText = 'position:fixed;left:0;top:0;overflow-y:auto;z-index:99999;background:white;' + style;
        document.body.appendChild(el);
        return el;
      };
      const meanOf = (all) => { const known = all.filter((x) => x !== undefined); return known.reduce((a, b) => a + b, 0) / Math.max(1, known.length); };
      // The gap that 99 in 100 frames stay within: a single pause of the
      // platform's (its collector, a timer of its own) does not move it.
      const p99 = (all) => [...all].sort((a, b) => a - b)[Math.floor(all.length * 0.99)];
      // As many frames as the chat's, each after step(k); the longest gap, the
      // 99th percentile and the mean, and the mean work of a frame on the
      // page's thread (from step(k) to the end of the frame's rendering).
      const timed = async (step) => {
        const taken = [];
        const work = [];
        const rendered = new MessageChannel();
        rendered.port1.onmessage = (event) => work.push(performance.now() - event.data);
        for (let k = 0, at = performance.now(); k < frames; k++) {
          const start = performance.now();
          step(k);
          rendered.port2.postMessage(start);
          await frame();
          const now = performance.now();
          taken.push(now - at);
          at = now;
        }
        await frame();
        return { longest: Math.max(...taken), p99: p99(taken), mean: taken.reduce((a, b) => a + b, 0) / frames, work: meanOf(work) };
      };

      // The plain box: lines of text scrolled by 300 px a frame, round and round, for as many frames.
      const plain = overlay('width:600px;height:400px');
      plain.innerHTML = '<p>line</p>'.repeat(400);
      await frame(); await frame();
      const room = plain.scrollHeight - plain.clientHeight;
      const plainGaps = await timed((k) => {
        plain.scrollTop = ((k + 1) * 300) % room;
      });
      plain.remove();

      // The playback: a box like the chat's viewport, its messages changed to each snapshot's in turn.
      const replay = overlay('width:' + viewport.clientWidth + 'px;height:' + viewport.clientHeight + 'px');
      replay.className = viewport.className;
      const list = document.createElement('div');
      const above = document.createElement('div');
      const below = document.createElement('div');
      list.append(above, below);
      replay.appendChild(list);
      const template = document.createElement('template');
      const live = new Map();
      await frame(); await frame();
      const replayGaps = await timed((k) => {
        const next = snapshots[Math.min(k + 1, snapshots.length - 1)];
        const keep = new Set(next.keys);
        for (const [key, node] of live) if (!keep.has(key)) { node.remove(); live.delete(key); }
        let prev = above;
        for (const key of next.keys) {
          let node = live.get(key);
          if (!node) {
            template.innerHTML = html.get(key);
            node = template.content.firstElementChild;
            live.set(key, node);
          }
          if (prev.nextSibling !== node) prev.after(node);
          prev = node;
        }
        above.style.height = next.above + 'px';
        below.style.height = next.below + 'px';
        replay.scrollTop = next.scrollTop;
      });
      replay.remove();
      chat.setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== tabId), activeTabId: before }));
      const mean = gaps.reduce((a, b) => a + b, 0) / frames;
      done({ script: meanOf(script), work: meanOf(work), plainWork: plainGaps.work, replayWork: replayGaps.work, floor: plainGaps.longest, plainMean: plainGaps.mean, plainP99: plainGaps.p99, replayLongest: replayGaps.longest, replayMean: replayGaps.mean, replayP99: replayGaps.p99, phases, longest: Math.max(...gaps), p99: p99(gaps), mean, frames, reveals, firstShown, shown });`,
      COUNT,
      round,
    );
    rounds.push(result);
    console.error(`round ${round + 1}: ${JSON.stringify(result)}`);
  }
  const mid = (pick) => median(rounds.map(pick)).toFixed(1);
  const ratios = rounds.map((r) => r.longest / r.floor);
  const replayRatios = rounds.map((r) => r.longest / r.replayLongest);
  console.log(`chat_messages: ${COUNT}`);
  console.log(`chat_rounds: ${ROUNDS}`);
  console.log(`chat_messages_rendered: ${rounds[0].shown}`);
  console.log(`chat_reveals: ${rounds[0].reveals}`);
  console.log(`chat_first_shown_ms: ${mid((r) => r.firstShown)}`);
  console.log(`chat_longest_frame_gap_ms: ${mid((r) => r.longest)}`);
  for (const phase of Object.keys(rounds[0].phases)) console.log(`chat_longest_frame_gap_${phase}_ms: ${mid((r) => r.phases[phase])}`);
  console.log(`chat_frames: ${rounds[0].frames}`);
  console.log(`chat_plain_scroll_longest_frame_gap_ms: ${mid((r) => r.floor)}`);
  // The mean gaps: what the whole walk costs, beside its single worst frame.
  console.log(`chat_mean_frame_gap_ms: ${mid((r) => r.mean)}`);
  console.log(`chat_plain_scroll_mean_frame_gap_ms: ${mid((r) => r.plainMean)}`);
  console.log(`chat_gap_ratio: ${median(ratios).toFixed(2)}`);
  console.log(`chat_gap_ratio_spread: ${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}`);
  // The same with the worst 1 in 100 frames of each set aside.
  const p99Ratios = rounds.map((r) => r.p99 / r.plainP99);
  console.log(`chat_p99_frame_gap_ms: ${mid((r) => r.p99)}`);
  console.log(`chat_plain_scroll_p99_frame_gap_ms: ${mid((r) => r.plainP99)}`);
  console.log(`chat_replay_p99_frame_gap_ms: ${mid((r) => r.replayP99)}`);
  console.log(`chat_p99_gap_ratio: ${median(p99Ratios).toFixed(2)}`);
  console.log(`chat_p99_gap_ratio_spread: ${Math.min(...p99Ratios).toFixed(2)}-${Math.max(...p99Ratios).toFixed(2)}`);
  // What a frame of each costs the page's thread, against the frame the display gives (the mean gap).
  console.log(`chat_scroll_frame_script_ms: ${mid((r) => r.script)}`);
  console.log(`chat_scroll_frame_work_ms: ${mid((r) => r.work)}`);
  console.log(`chat_plain_scroll_frame_work_ms: ${mid((r) => r.plainWork)}`);
  console.log(`chat_replay_frame_work_ms: ${mid((r) => r.replayWork)}`);
  console.log(`chat_replay_longest_frame_gap_ms: ${mid((r) => r.replayLongest)}`);
  console.log(`chat_replay_mean_frame_gap_ms: ${mid((r) => r.replayMean)}`);
  console.log(`chat_replay_gap_ratio: ${median(replayRatios).toFixed(2)}`);
  console.log(`chat_replay_gap_ratio_spread: ${Math.min(...replayRatios).toFixed(2)}-${Math.max(...replayRatios).toFixed(2)}`);
  console.log(`chat_longest_frame_gap_ratio: ${(median(rounds.map((r) => r.longest)) / BUDGET_MS).toFixed(2)}`);
} finally {
  await stopApp(app);
}
