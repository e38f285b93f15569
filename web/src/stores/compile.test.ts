import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetQuietPage } from '@/test/quietPage';
import { createFakeHost, installFakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { createDocumentStore } from './document';
import { createCompileStore, type CompileStore } from './compile';

const ROOT = '/home/ada/thesis';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

let documents: ReturnType<typeof createDocumentStore>;
let compile: CompileStore;
const doc = () => documents.getState();
const state = () => compile.getState();

beforeEach(async () => {
  resetQuietPage();
  installFakeHost(
    createFakeHost({
      projects: {
        [ROOT]: { 'main.tex': DOC, 'chapters/intro.tex': 'Intro text', 'other.tex': DOC, 'fig/plot.png': new Uint8Array([137, 80, 78, 71]) },
        '/home/ada/other': { 'main.tex': DOC },
      },
    }),
  );
  documents = createDocumentStore();
  compile = createCompileStore(documents);
  await doc().openProject(ROOT);
});

afterEach(() => {
  installFakeHost(null);
  setNotifierForTests(null);
});

describe('the shown PDF', () => {
  it('follows the root of the active file, with its cached error', () => {
    const bytes = new Uint8Array([1, 2, 3]);
    state().setPdfData(bytes, 'main.tex');
    expect(compile.currentPdfBytes()).toBe(bytes);
    state().setCompileError('boom', 'main.tex');
    doc().setActiveFile('fig/plot.png');
    expect(compile.currentPdfBytes()).toBe(bytes);
    doc().setActiveFile('chapters/intro.tex');
    expect(compile.currentPdfBytes()).toBe(bytes);
    expect(state().compileError).toBe('boom');
  });

  it('shows nothing for a root without a PDF and comes back to the cached one', () => {
    const bytes = new Uint8Array([1]);
    state().setPdfData(bytes, 'main.tex');
    const before = state().pdfRevision;
    doc().setActiveFile('other.tex');
    expect(compile.hasCurrentPdf()).toBe(false);
    expect(compile.currentPdfRootId()).toBeNull();
    doc().setActiveFile('main.tex');
    expect(compile.currentPdfBytes()).toBe(bytes);
    expect(state().pdfRevision).toBe(before + 2);
  });

  it('records the content generation only for a compile, not for a PDF found at opening', () => {
    state().setPdfData(new Uint8Array([1]), 'main.tex', false);
    expect(state().lastCompiledGenerations['main.tex']).toBeUndefined();
    doc().updateFileContent('main.tex', `${DOC}%`);
    state().setPdfData(new Uint8Array([1]), 'main.tex');
    expect(state().lastCompiledGenerations['main.tex']).toBe(doc().contentGeneration);
    expect(doc().contentGeneration).toBeGreaterThan(0);
  });

  it('starts empty when another project opens, and when the project closes', async () => {
    state().setPdfData(new Uint8Array([1]), 'main.tex');
    state().setCompileError('boom', 'other.tex');
    await doc().openProject('/home/ada/other');
    expect(compile.hasCurrentPdf()).toBe(false);
    expect(state().compileErrorCache).toEqual({});
    state().setPdfData(new Uint8Array([2]), 'main.tex');
    doc().closeProject();
    expect(compile.hasCurrentPdf()).toBe(false);
    expect(state().lastCompiledGenerations).toEqual({});
  });
});
