import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost } from '@/test/fakeHost';
import { resetFileAccessForTests } from '@/lib/fileAccess';
import { resetLogForTests } from '@/entry/log';
import { setNotifierForTests } from '@/lib/notify';
import { documentStore, resetDocumentModuleForTests } from '@/stores/document';
import { compileStore } from '@/stores/compile';
import { chatStore } from '@/stores/chat';
import { currentSourceLocation, offsetOfLine, revealSourceLocation, setActiveEditor } from './location';
import { MIN_BUSY_MS, NO_TEX_FILE, runCompileCommand } from './compileCommand';
import { setCompileApi } from './slots';

const ROOT = '/home/ada/paper';
const MAIN = '\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n';

beforeEach(async () => {
  resetFileAccessForTests();
  resetDocumentModuleForTests();
  compileStore.getState().reset();
  resetLogForTests(async () => undefined);
  setNotifierForTests({ error: () => undefined, warning: () => undefined, info: () => undefined, success: () => undefined });
  installFakeHost(createFakeHost({ projects: { [ROOT]: { 'main.tex': MAIN, 'ch/a.tex': 'one\ntwo\nthree', 'refs.bib': '@misc{k}' } } }));
  documentStore.getState().closeProject();
  await documentStore.getState().openProject(ROOT);
});
afterEach(() => {
  vi.useRealTimers();
  setCompileApi(null);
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

  it('puts the cursor on a file and line, switching files', () => {
    expect(revealSourceLocation('ch/a.tex', 2, 2)).toBe(true);
    expect(documentStore.getState().activeFileId).toBe('ch/a.tex');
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
  it('two quick presses give one compile and then exactly one more', async () => {
    vi.useFakeTimers();
    const compiles: string[] = [];
    setCompileApi({
      resolveCompileTarget: () => 'main.tex',
      compileLatex: async (_root, main) => {
        compiles.push(main);
        await new Promise((r) => setTimeout(r, 100));
        return new Uint8Array([37, 80, 68, 70]);
      },
      formatCompileError: String,
    });
    const first = runCompileCommand();
    await runCompileCommand();
    expect(compileStore.getState().pendingRecompile).toBe(true);
    await vi.advanceTimersByTimeAsync(MIN_BUSY_MS);
    await first;
    await vi.advanceTimersByTimeAsync(MIN_BUSY_MS * 2);
    expect(compiles).toEqual(['main.tex', 'main.tex']);
    expect(compileStore.getState().isCompiling).toBe(false);
  });

  it('says when there is nothing to compile, and leaves a live proposal to the PDF pane', async () => {
    setCompileApi({ resolveCompileTarget: () => null, compileLatex: async () => new Uint8Array(), formatCompileError: String });
    await runCompileCommand();
    expect(compileStore.getState().compileError).toBe(NO_TEX_FILE);
    // The page's window, as far as the command uses it.
    const target = new EventTarget();
    const events: string[] = [];
    target.addEventListener('compile-chat-pdf', (e) => events.push(e.type));
    const saved = (globalThis as { window?: unknown }).window;
    (globalThis as { window?: unknown }).window = target;
    chatStore.setState({ activeProposal: { id: 'p' } });
    try {
      await runCompileCommand();
      expect(events).toEqual(['compile-chat-pdf']);
    } finally {
      chatStore.setState({ activeProposal: null });
      (globalThis as { window?: unknown }).window = saved;
    }
  });
});
