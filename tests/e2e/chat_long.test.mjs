// A long chat in the real application: only the messages near the view are
// mounted, the view follows the bottom while it sits there, keeps the reader's
// place when earlier messages are revealed or new ones arrive while they read
// above, and "Jump to latest" brings them back to the end.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { saveScreenshot, startApp, takeScreenshot, waitFor } from './lib/app.mjs';
import { openProjectFromHome } from './lib/page.mjs';

const COUNT = 300;
let app;
let project;

before(async () => {
  app = await startApp('chat-long', {
    prepare(folders) {
      project = path.join(folders.home, 'Documents/Lumora/long-chat');
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nChat.\n\\end{document}\n');
    },
  });
});
after(async () => {
  await app?.driver.quit().catch(() => {});
});

// The page's view of the chat: what is mounted, where the view is, and the
// first message the reader sees with its distance from the viewport's top.
const VIEW = `
  const viewport = document.querySelector('[data-testid="chat-viewport"]');
  const slots = [...document.querySelectorAll('[data-testid="chat-messages"] [data-id]')];
  const top = viewport.getBoundingClientRect().top;
  const seen = slots.find((s) => s.getBoundingClientRect().bottom > top + 1);
  const bottom = viewport.getBoundingClientRect().bottom;
  return {
    mounted: slots.length,
    // Pixels of messages mounted beyond the view's top and bottom edges.
    above: slots.length ? top - slots[0].getBoundingClientRect().top : 0,
    below: slots.length ? slots[slots.length - 1].getBoundingClientRect().bottom - bottom : 0,
    ids: slots.map((s) => s.dataset.id),
    parsing: document.querySelectorAll('[data-testid="chat-messages"] [data-parsed="false"]').length,
    fromBottom: viewport.scrollHeight - viewport.scrollTop - viewport.clientHeight,
    scrollTop: viewport.scrollTop,
    seen: seen ? { id: seen.dataset.id, top: seen.getBoundingClientRect().top - top } : null,
    earlier: document.querySelector('[data-testid="chat-show-earlier"]')?.textContent ?? null,
    jump: !!document.querySelector('[data-testid="chat-jump-latest"]'),
  };`;

const message = (i) =>
  i % 3 === 0
    ? { id: `u${i}`, type: 'userMessage', text: `Question ${i}: is $x^${i % 7}$ right?` }
    : { id: `a${i}`, type: 'agentMessage', text: `## Answer ${i}\n\n- one with \`code\`\n- two with $\\sqrt{${i}}$\n\n| n | 2n |\n|---|---|\n| ${i} | ${2 * i} |` };

/** Waits until the view stops changing: every mounted message parsed and two equal readings in a row. */
async function settled(driver, what, check = () => true) {
  let last = '';
  let view;
  try {
    await waitFor(
      what,
      async () => {
        view = await driver.executeScript(VIEW);
        const key = JSON.stringify(view);
        const still = key === last && view.parsing === 0 && check(view);
        last = key;
        return still;
      },
      { timeoutMs: 60000, intervalMs: 250 },
    );
  } catch (error) {
    throw new Error(`${error.message}; the view: ${JSON.stringify(view)}`);
  }
  return view;
}

const append = (driver, messages) =>
  driver.executeScript(
    `const chat = window.__lumoraStores.chat;
    chat.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === s.activeTabId ? { ...t, messages: [...t.messages, ...arguments[0]] } : t)) }));`,
    messages,
  );

test('a long chat mounts what is near the view and keeps the reader in place', async () => {
  const { driver } = app;
  await openProjectFromHome(driver, project);
  await waitFor('the restored chats', () => driver.executeScript('const s = window.__lumoraStores?.chat.getState(); return !!s && !s.restoringChats && !!s.projectId'), {
    timeoutMs: 60000,
  });
  await waitFor('the chat viewport', () => driver.executeScript(`return !!document.querySelector('[data-testid="chat-viewport"]')`), { timeoutMs: 60000 });

  await append(driver, Array.from({ length: COUNT }, (_, i) => message(i)));
  // At the bottom, the newest message in view, a few dozen mounted at most.
  let view = await settled(driver, 'the newest messages', (v) => v.ids.includes(`a${COUNT - 1}`) && v.fromBottom < 2);
  assert.ok(view.mounted > 0 && view.mounted < 60, `mounted ${view.mounted}`);
  assert.equal(view.earlier, `Show earlier messages (${COUNT - 60})`);
  assert.equal(view.jump, false);
  saveScreenshot('chat-long-bottom', await takeScreenshot(driver));

  // Read from the top of what is shown, then reveal 60 earlier messages: what the reader sees stays put.
  await driver.executeScript(`document.querySelector('[data-testid="chat-viewport"]').scrollTop = 0`);
  view = await settled(driver, 'the top of the last 60', (v) => v.scrollTop === 0 && v.jump);
  const before = view.seen;
  assert.ok(before, 'a message in view');
  await driver.executeScript(`document.querySelector('[data-testid="chat-show-earlier"]').click()`);
  view = await settled(driver, 'the revealed messages', (v) => v.earlier === `Show earlier messages (${COUNT - 120})`);
  const same = await driver.executeScript(
    `const el = document.querySelector('[data-id="' + arguments[0] + '"]');
    return el ? el.getBoundingClientRect().top - document.querySelector('[data-testid="chat-viewport"]').getBoundingClientRect().top : null;`,
    before.id,
  );
  assert.ok(same !== null && Math.abs(same - before.top) <= 2, `message ${before.id} moved from ${before.top} to ${same}`);
  assert.ok(view.scrollTop > 0);
  // Once the view rests, the messages around it are mounted too, ready for the next scroll.
  assert.ok(view.above >= 700 && view.below >= 700, `mounted ${view.above} px above the view and ${view.below} px below`);

  // New messages while reading above: the view does not move.
  const reading = view.seen;
  await append(driver, [message(COUNT), message(COUNT + 1)]);
  view = await settled(driver, 'the view after new messages');
  assert.equal(view.seen.id, reading.id);
  assert.ok(Math.abs(view.seen.top - reading.top) <= 2, `moved from ${reading.top} to ${view.seen.top}`);
  assert.equal(view.jump, true);
  saveScreenshot('chat-long-reading', await takeScreenshot(driver));

  // Back to the end, which is then followed as new messages arrive.
  await driver.executeScript(`document.querySelector('[data-testid="chat-jump-latest"]').click()`);
  view = await settled(driver, 'the end again', (v) => v.ids.includes(`a${COUNT + 1}`) && v.fromBottom < 2 && !v.jump);
  await append(driver, [message(COUNT + 2)]);
  view = await settled(driver, 'the new message at the bottom', (v) => v.ids.includes(`a${COUNT + 2}`) && v.fromBottom < 2);
  assert.equal(view.jump, false);

  // A streamed answer grows at the bottom: the view follows it.
  for (let part = 1; part <= 3; part++) {
    await driver.executeScript(
      `const chat = window.__lumoraStores.chat;
      const text = Array.from({ length: arguments[0] * 6 }, (_, i) => '- step ' + i + ' with $y_' + i + '$').join('\\n');
      chat.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === s.activeTabId ? { ...t, messages: t.messages.map((m, i) => (i === t.messages.length - 1 ? { ...m, text } : m)) } : t)) }));`,
      part,
    );
    view = await settled(driver, `part ${part} of the streamed answer at the bottom`, (v) => v.fromBottom < 2);
    assert.equal(view.jump, false);
  }
  saveScreenshot('chat-long-streamed', await takeScreenshot(driver));

  // A fast scroll to the top, 500 px a frame as a fling goes: every frame that
  // shows a new place shows its messages, never the empty space around them.
  // What a frame paints is read in that frame, after the list has handled the
  // scroll: an animation frame asked for after the list's own. (The next
  // frame's would also see trees that arrived in between and that the list
  // only handles later in that frame, before it paints.)
  const blanks = await driver.executeAsyncScript(
    `const done = arguments[0];
    const viewport = document.querySelector('[data-testid="chat-viewport"]');
    const list = document.querySelector('[data-testid="chat-messages"] [data-id]').parentElement;
    const task = () => new Promise((r) => setTimeout(r));
    const blank = () => {
      const view = viewport.getBoundingClientRect();
      const box = list.getBoundingClientRect();
      const slots = [...list.querySelectorAll(':scope > [data-id]')].map((s) => s.getBoundingClientRect());
      const from = Math.max(view.top, box.top);
      const to = Math.min(view.bottom, box.bottom);
      return to > from && (!slots.length || slots[0].top > from + 1 || slots[slots.length - 1].bottom < to - 1);
    };
    const blanks = [];
    (async () => {
      while (viewport.scrollTop > 0) {
        await task();
        const shown = new Promise((r) => viewport.addEventListener('scroll', () => requestAnimationFrame(() => r(blank())), { once: true }));
        viewport.scrollTop = Math.max(0, viewport.scrollTop - 500);
        if (await shown) blanks.push(viewport.scrollTop);
      }
      done(blanks);
    })();`,
  );
  assert.deepEqual(blanks, [], `scroll positions painted without their messages: ${blanks.join(', ')}`);

  // Read at the top, then another chat becomes the active one the way a
  // resumed chat does (a new tab with its messages): it shows its newest.
  await driver.executeScript(
    `const chat = window.__lumoraStores.chat;
    chat.setState((s) => {
      const active = s.tabs.find((t) => t.id === s.activeTabId);
      return { tabs: [...s.tabs, { ...active, id: 'resumed', sessionId: null, turnId: null, messages: arguments[0] }], activeTabId: 'resumed' };
    });`,
    Array.from({ length: 100 }, (_, i) => ({ ...message(i), id: `r${i}` })),
  );
  view = await settled(driver, 'the other chat at its newest message', (v) => v.ids.includes('r99'));
  assert.ok(view.fromBottom < 2, `${view.fromBottom} px above the end`);
  assert.equal(view.jump, false);
  // Read at its top too, then back to the first chat from the tab strip: its newest again.
  await driver.executeScript(`document.querySelector('[data-testid="chat-viewport"]').scrollTop = 0`);
  await settled(driver, 'the top of the other chat', (v) => v.scrollTop === 0 && v.jump);
  await driver.executeScript(`document.querySelector('[role="tablist"] [role="tab"]').click()`);
  view = await settled(driver, 'the first chat at its newest message', (v) => v.ids.includes(`a${COUNT + 2}`));
  assert.ok(view.fromBottom < 2, `${view.fromBottom} px above the end`);
  assert.equal(view.jump, false);
  // All of it was parsed in the Markdown worker, none on the page's thread.
  assert.doesNotMatch(app.stderr(), /Markdown parsed on the page/);
});
