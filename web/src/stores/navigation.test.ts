import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetQuietPage } from '@/test/quietPage';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { documentStore } from './document';
import { contextLabel, findTextInSource, navigationStore, normalizeSourcePath, offsetOfLine, REVEAL_SWITCH_DELAY_MS } from './navigation';
import { forwardSearch } from '@/pdf/forwardSearch';
import { popoverLeft } from '@/pdf/SelectionActionPopover';
import { rememberPdfRevision } from '@/pdf/revision';

const ROOT = '/home/ada/thesis';
const MAIN = '\\documentclass{article}\n\\begin{document}\nIntro line.\n\\end{document}\n';

describe('source places', () => {
  it.each([
    ['a line', 'ab\ncd\nef', 2, 0, 3],
    ['a line past the end goes to the start of the last line', 'ab\ncd\nef', 99, 0, 6],
    ['a column within the line', 'ab\ncdef', 2, 2, 5],
    ['a column past the end of the line', 'ab\ncd', 2, 9, 5],
    ['line 0 counts as the first', 'ab', 0, 0, 0],
  ])('%s', (_n, text, line, column, offset) => expect(offsetOfLine(text, line, column)).toBe(offset));

  it('normalises "./" and backslashes', () => {
    expect(normalizeSourcePath('./chapters\\a.tex')).toBe('chapters/a.tex');
  });

  it('finds clicked PDF text literally, without TeX characters, then word by word', () => {
    const source = 'We prove $E = mc^2$ here.\nThe theorem holds.';
    expect(findTextInSource(source, 'The theorem')).toBe(source.indexOf('The theorem'));
    expect(findTextInSource('see \\emph{x} now', 'emphx')).toBeNull();
    expect(findTextInSource('a {bold} b', '{bold}')).toBe(2);
    // "Unknown" is not in the source; "theorem" is the first longer word that is.
    expect(findTextInSource('alpha theorem beta', 'Unknown theorem text')).toBe(6);
    expect(findTextInSource('x', 'ab')).toBeNull();
    // Near an offset, the closest occurrence.
    expect(findTextInSource('word one\nword two\nword three', 'word', 12)).toBe(9);
  });

  it('labels a selection by its source place or its page', () => {
    expect(contextLabel({ file: 'main.tex', line: 12, column: 0 }, 3)).toBe('~@main.tex:12');
    expect(contextLabel(null, 3)).toBe('~@PDF page 3');
  });

  it('keeps the popover inside the pane', () => {
    expect(popoverLeft(990, 100, 900)).toBe(900 - 272);
    expect(popoverLeft(90, 100, 900)).toBe(8);
  });
});

describe('revealing and forward search', () => {
  let host: FakeHost;
  beforeEach(async () => {
    resetQuietPage();
    host = createFakeHost({
      projects: { [ROOT]: { 'main.tex': MAIN, 'chapters/a.tex': 'one\ntwo\nthree\n' } },
      replies: { synctex_view: (a) => ({ file: 'main.tex', line: (a as { args: { line: number } }).args.line, page: 1, x: 1, y: 2, w: 3, h: 4 }) },
    });
    installFakeHost(host);
    await documentStore.getState().openProject(ROOT);
  });
  afterEach(() => {
    vi.useRealTimers();
    documentStore.getState().closeProject();
    installFakeHost(null);
    setNotifierForTests(null);
  });

  it('moves the editor in the active file at once, and in another file after switching to it', () => {
    vi.useFakeTimers();
    expect(navigationStore.getState().revealSource({ file: './main.tex', line: 3, column: 0 })).toBe(true);
    expect(documentStore.getState().jumpToPosition).toBe(MAIN.indexOf('Intro'));
    expect(navigationStore.getState().revealSource({ file: 'chapters\\a.tex', line: 2, column: 0 })).toBe(true);
    expect(documentStore.getState().activeFileId).toBe('chapters/a.tex');
    vi.advanceTimersByTime(REVEAL_SWITCH_DELAY_MS);
    expect(documentStore.getState().jumpToPosition).toBe(4);
    expect(navigationStore.getState().revealed).toMatchObject({ file: 'chapters/a.tex', line: 2, offset: 4 });
    expect(navigationStore.getState().revealSource({ file: 'nowhere.tex', line: 1, column: 0 })).toBe(false);
  });

  it('asks the host with the PDF revision only for the active file of the open project', async () => {
    const data = new Uint8Array([37, 80, 68, 70, 45]);
    rememberPdfRevision(data, 'c'.repeat(40));
    const request = { projectRoot: ROOT, filePath: 'main.tex', line: 3, sourceLine: 'Intro line.' };
    const input = { projectRoot: ROOT, mainFile: 'main.tex', activeFilePath: 'main.tex', data, enabled: true };
    expect(await forwardSearch(request, input)).toMatchObject({ page: 1, line: 3 });
    // History loads of the freshly opened project may run beside it.
    const synctex = host.callsOf('project_service').filter((c) => c.args?.operation === 'synctex_view');
    expect(synctex.pop()!.args).toMatchObject({
      operation: 'synctex_view',
      args: { mainFile: 'main.tex', filePath: 'main.tex', line: 3, sourceLine: 'Intro line.', pdfRevision: 'c'.repeat(40) },
    });
    expect(await forwardSearch(request, { ...input, activeFilePath: 'chapters/a.tex' })).toBeNull();
    expect(await forwardSearch(request, { ...input, enabled: false })).toBeNull();
    host.failNext('project_service', 'boom');
    expect(await forwardSearch(request, input)).toBeNull();
  });

  it('moves the cursor on a single click only within the file SyncTeX names for it', () => {
    const click = (file: string, line: number, text: string) => navigationStore.getState().revealClickedText({ file, line, column: 0 }, text);
    documentStore.getState().setActiveFile('chapters/a.tex');
    documentStore.getState().clearJumpRequest();
    // The clicked word also stands in main.tex; the record names another file, or none: nothing moves.
    expect(click('main.tex', 3, 'Intro line.')).toBe(false);
    expect(navigationStore.getState().revealClickedText(null, 'three')).toBe(false);
    expect(documentStore.getState().jumpToPosition).toBeNull();
    expect(documentStore.getState().activeFileId).toBe('chapters/a.tex');
    // In the file shown: the text near the record's line, else the line itself.
    expect(click('./chapters/a.tex', 3, 'three')).toBe(true);
    expect(documentStore.getState().jumpToPosition).toBe(8);
    expect(click('chapters/a.tex', 2, 'nowhere to be found')).toBe(true);
    expect(documentStore.getState().jumpToPosition).toBe(4);
  });

  it('starts a forward search from the editor cursor', () => {
    navigationStore.getState().setCursor({ file: 'main.tex', line: 3 });
    expect(navigationStore.getState().showCursorInPdf()).toBe(true);
    expect(navigationStore.getState().request).toEqual({ projectRoot: ROOT, filePath: 'main.tex', line: 3, sourceLine: 'Intro line.' });
  });
});
