import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { resetFileAccessForTests } from '@/lib/fileAccess';
import { resetLogForTests } from '@/entry/log';
import { setNotifierForTests } from '@/lib/notify';
import { documentStore, resetDocumentModuleForTests } from '@/stores/document';
import { compileStore } from '@/stores/compile';
import { chatStore } from '@/stores/chat';
import { reviewStore } from '@/review/reviewStore';
import { currentSourceLocation, offsetOfLine, revealSourceLocation, setActiveEditor } from './location';
import { MIN_BUSY_MS } from '@/pdf/compilePipeline';
import { REVEAL_SWITCH_DELAY_MS } from '@/stores/navigation';
import { runCompileCommand } from './compileCommand';

const ROOT = '/home/ada/paper';
let host: FakeHost;
const compiles = () =>
  host.callsOf('project_service').filter((c) => (c.args as { operation?: string }).operation === 'compile_latex').length;
const MAIN = '\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n';

beforeEach(async () => {
  resetFileAccessForTests();
  resetDocumentModuleForTests();
  compileStore.getState().reset();
  resetLogForTests(async () => undefined);
  setNotifierForTests({ error: () => undefined, warning: () => undefined, info: () => undefined, success: () => undefined });
  host = createFakeHost({ projects: { [ROOT]: { 'main.tex': MAIN, 'ch/a.tex': 'one\ntwo\nthree', 'refs.bib': '@misc{k}' } } });
  installFakeHost(host);
  documentStore.getState().closeProject();
  await documentStore.getState().openProject(ROOT);
});
afterEach(() => {
  vi.useRealTimers();
  setActiveEditor(null);
  installFakeHost(null);
  setNotifierForTests(null);
});

describe('the editor seen from the PDF side', () => {
  it.each([
    [1, 1, 0],
    [2, 3, 6],
    [3, 99, 13],
    [99, 1, 8],
    [0, 1, 0],
  ])('line %i column %i is offset %i', (line, column, offset) => {
    expect(offsetOfLine('one\ntwo\nthree', line, column)).toBe(offset);
  });

  it('puts the cursor on a file and line, switching files', async () => {
    vi.useFakeTimers();
    expect(revealSourceLocation('ch/a.tex', 2, 2)).toBe(true);
    expect(documentStore.getState().activeFileId).toBe('ch/a.tex');
    // The newly shown file's editor gets a moment to mount first.
    await vi.advanceTimersByTimeAsync(REVEAL_SWITCH_DELAY_MS);
    expect(documentStore.getState().jumpToPosition).toBe(5);
    expect(revealSourceLocation('missing.tex', 1)).toBe(false);
  });

  it('reports the cursor only for the file the editor shows', () => {
    setActiveEditor({ fileId: 'main.tex', cursor: () => ({ line: 3, column: 2, lineText: 'Hello' }) });
    expect(currentSourceLocation()).toEqual({ filePath: 'main.tex', line: 3, column: 2, lineText: 'Hello' });
    documentStore.getState().setActiveFile('ch/a.tex');
    expect(currentSourceLocation()).toBeNull();
  });
});

describe('the compile command', () => {
  it('a press during a compile queues exactly one more, which builds the text typed meanwhile', async () => {
    const first = runCompileCommand();
    documentStore.getState().setContent(`${MAIN}% typed while compiling\n`);
    await runCompileCommand();
    await runCompileCommand();
    expect(compileStore.getState().pendingRecompile).toBe(true);
    await first;
    await vi.waitFor(() => expect(compiles()).toBe(2), { timeout: MIN_BUSY_MS * 6 });
    await vi.waitFor(() => expect(compileStore.getState().isCompiling).toBe(false), { timeout: MIN_BUSY_MS * 4 });
    expect(compileStore.currentPdfRootId()).toBe('main.tex');
  });

  it('leaves a live proposal to the PDF pane', async () => {
    // The page's window, as far as the command uses it.
    const target = new EventTarget();
    const events: string[] = [];
    target.addEventListener('compile-chat-pdf', (e) => events.push(e.type));
    const saved = (globalThis as { window?: unknown }).window;
    (globalThis as { window?: unknown }).window = target;
    const proposal = { id: 'p', chatId: chatStore.getState().activeTabId, threadId: null, state: 'ready' };
    reviewStore.setState({ proposals: [proposal as never] });
    try {
      await runCompileCommand();
      expect(events).toEqual(['compile-chat-pdf']);
      expect(compiles()).toBe(0);
    } finally {
      reviewStore.setState({ proposals: [] });
      (globalThis as { window?: unknown }).window = saved;
    }
  });
});
