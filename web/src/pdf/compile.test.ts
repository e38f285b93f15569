import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetQuietPage } from '@/test/quietPage';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { resetLogForTests } from '@/entry/log';
import { bytesToBase64 } from '@/lib/bytes';
import { createDocumentStore } from '@/stores/document';
import { createCompileStore, type CompileStore } from '@/stores/compile';
import type { ProjectFile } from '@/stores/documentLogic';
import { applyTexEngine, compileLatex, decodeHostPdf, detectTexEngine, formatCompileError, resolveCompileTarget, synctexEdit } from './latexApi';
import { compileErrorRows, fixErrorsPrompt, hasErrorsSection, installHint, isTexMissing } from './compileErrors';
import { AUTO_RECOMPILE_DELAY_MS, createAutoRecompile, createCompilePipeline, MIN_BUSY_MS, NO_TEX_FILE } from './compilePipeline';
import { knownPdfRevision } from './revision';

const ROOT = '/home/ada/thesis';
const OTHER = '/home/ada/letter';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';
const file = (relativePath: string, type: ProjectFile['type'], content?: string): ProjectFile => ({
  id: relativePath,
  name: relativePath.split('/').pop()!,
  relativePath,
  ref: { projectId: 'p', path: relativePath },
  type,
  isDirty: false,
  content,
});

describe('LatexApi', () => {
  it.each([
    ['a .tex root', 'main.tex', 'main.tex'],
    ['a chapter without a class compiles its project root', 'ch.tex', 'main.tex'],
    ['a .bib file falls back to the first .tex file', 'refs.bib', 'ch.tex'],
  ])('resolves %s', (_n, from, root) => {
    const files = [file('ch.tex', 'tex', 'text'), file('main.tex', 'tex', DOC), file('refs.bib', 'bib', '@x{')];
    expect(resolveCompileTarget(from, files)?.rootId).toBe(root);
  });

  it('resolves a lone .tex file without a class to itself, and nothing without any', () => {
    expect(resolveCompileTarget('a.tex', [file('a.tex', 'tex', 'x')])).toEqual({ rootId: 'a.tex', targetPath: 'a.tex' });
    expect(resolveCompileTarget('x.png', [file('x.png', 'image')])).toBeNull();
  });

  it.each([
    ['% !TEX program = LuaLaTeX on line 3', 'a\nb\n% !TEX program = LuaLaTeX\n', 'lualatex'],
    ['latex', '%!TEX program=latex\n', 'pdflatex'],
    ['another program', '% !TEX program = context\n', 'pdflatex'],
    ['a comment on line 25', `${'x\n'.repeat(24)}% !TEX program = xelatex\n`, 'pdflatex'],
    ['no comment', DOC, 'pdflatex'],
  ])('detects the engine: %s', (_n, text, engine) => expect(detectTexEngine(text)).toBe(engine));

  it('adds or replaces the engine comment', () => {
    expect(applyTexEngine('a\nb', 'xelatex')).toBe('% !TEX program = xelatex\na\nb');
    expect(applyTexEngine('a\n% !TEX program = pdflatex\nc', 'lualatex')).toBe('a\n% !TEX program = lualatex\nc');
  });

  it('formats failures', () => {
    expect(formatCompileError(new Error('boom'))).toBe('boom');
    expect(formatCompileError('host text')).toBe('host text');
    expect(formatCompileError({ x: 1 })).toBe('Compilation failed');
  });

  it('decodes the host PDF from base64 and keeps its revision', () => {
    const bytes = decodeHostPdf({ pdfBase64: bytesToBase64(new Uint8Array([37, 80, 68, 70])), revision: 'a'.repeat(40) });
    expect(Array.from(bytes!)).toEqual([37, 80, 68, 70]);
    expect(knownPdfRevision(bytes!)).toBe('a'.repeat(40));
    expect(decodeHostPdf(null)).toBeNull();
  });
});

describe('compile errors', () => {
  // A report as the host writes it: the detail and the log context repeat
  // the log's blocks (the banner among them), the errors section lists each
  // error once.
  const report = [
    'Compilation failed (TeX Live/pdflatex)',
    '',
    'Compiler subprocess failed (exit status: 1)',
    '---- stdout ----',
    'This is pdfTeX, Version 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)',
    '! Undefined control sequence.',
    'l.3 One \\undefinedcommand',
    '',
    '---- LaTeX log context ----',
    '! Undefined control sequence.',
    'l.3 One \\undefinedcommand',
    '! Missing $ inserted.',
    '',
    '---- Errors ----',
    'chapters/intro.tex:3: Undefined control sequence.',
    '    One \\undefinedcommand here.',
    'main.tex:12: Missing $ inserted.',
    'Emergency stop. (job aborted, no legal \\end found)',
    '',
    'The file tikz.sty is in the Debian package texlive-pictures: install it with sudo apt-get install texlive-pictures.',
  ].join('\n');

  it('gives one row per error of the errors section, with its place and excerpt', () => {
    const rows = compileErrorRows(report);
    expect(rows).toEqual([
      { message: 'Undefined control sequence.', file: 'chapters/intro.tex', line: 3, excerpt: 'One \\undefinedcommand here.' },
      { message: 'Missing $ inserted.', file: 'main.tex', line: 12, excerpt: null },
      { message: 'Emergency stop. (job aborted, no legal \\end found)', file: null, line: null, excerpt: null },
    ]);
    expect(hasErrorsSection(report)).toBe(true);
    expect(installHint(report)).toBe('The file tikz.sty is in the Debian package texlive-pictures: install it with sudo apt-get install texlive-pictures.');
    expect(fixErrorsPrompt(rows.slice(0, 2))).toBe(
      '[Compilation errors]\n- chapters/intro.tex:3: Undefined control sequence. — One \\undefinedcommand here.\n- main.tex:12: Missing $ inserted.\n\nFix these LaTeX compilation errors.',
    );
  });

  it.each([
    ['a report without an errors section is its detail', report.slice(0, report.indexOf('\n\n---- LaTeX')), ['Compiler subprocess failed (exit status: 1)']],
    ['a host refusal', 'Server busy, too many concurrent compilations', ['Server busy, too many concurrent compilations']],
    ['no .tex file', 'Compilation failed\n\nNo .tex file found: "x.tex". Create a document.tex or main.tex file to compile.', ['No .tex file found: "x.tex". Create a document.tex or main.tex file to compile.']],
    ['the bare failure', 'Compilation failed', []],
  ])('%s', (_name, text, messages) => {
    expect(compileErrorRows(text).map((r) => r.message)).toEqual(messages);
    expect(hasErrorsSection(text)).toBe(false);
    expect(installHint(text)).toBeNull();
  });

  it.each([
    ['bash: pdflatex: command not found', true],
    ['xelatex: No such file or directory', true],
    ['Command not found: lualatex', true],
    ['pdflatex ran\nnot found elsewhere', false],
    ['! LaTeX Error: File `x.sty\' not found.', false],
  ])('tells a missing TeX installation: %s', (text, missing) => expect(isTexMissing(text)).toBe(missing));
});

describe('compile pipeline', () => {
  let host: FakeHost;
  let documents: ReturnType<typeof createDocumentStore>;
  let compile: CompileStore;
  let compiles: string[];
  let gate: (() => void) | null;
  let pipeline: ReturnType<typeof createCompilePipeline>;

  beforeEach(async () => {
    vi.useFakeTimers();
    resetQuietPage();
    host = createFakeHost({ projects: { [ROOT]: { 'main.tex': DOC, 'refs.bib': '@x{' }, [OTHER]: { 'letter.tex': DOC } } });
    installFakeHost(host);
    documents = createDocumentStore();
    compile = createCompileStore(documents);
    compiles = [];
    gate = null;
    pipeline = createCompilePipeline({
      documents,
      compile,
      compileLatex: async (_root, main) => {
        compiles.push(main ?? "main.tex");
        if (gate) await new Promise<void>((r) => (gate = r));
        await new Promise((r) => setTimeout(r, 120));
        if (main === 'broken.tex') throw 'Compilation failed (TeX Live/pdflatex)\n\n! Undefined control sequence.';
        return new Uint8Array([37, 80, 68, 70, 45, compiles.length]);
      },
      loadExistingPdf: async () => null,
      now: () => Date.now(),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      defer: (fn) => void setTimeout(fn, 0),
    });
    await documents.getState().openProject(ROOT);
  });

  afterEach(() => {
    vi.useRealTimers();
    installFakeHost(null);
    setNotifierForTests(null);
  });

  it('keeps the indicator 500 ms for a 120 ms compile and stores the PDF', async () => {
    const done = pipeline.requestCompile(true);
    await vi.advanceTimersByTimeAsync(130);
    expect(compile.getState().isCompiling).toBe(true);
    await vi.advanceTimersByTimeAsync(MIN_BUSY_MS);
    await done;
    expect(compile.getState().isCompiling).toBe(false);
    expect(compile.hasCurrentPdf()).toBe(true);
    expect(compile.getState().lastCompiledGenerations['main.tex']).toBe(documents.getState().contentGeneration);
  });

  it('queues one compile for presses during a compile, and skips it when nothing changed', async () => {
    const first = pipeline.requestCompile(true);
    await vi.advanceTimersByTimeAsync(10);
    await pipeline.requestCompile(true);
    await pipeline.requestCompile(true);
    expect(compile.getState().pendingRecompile).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    await first;
    expect(compiles).toEqual(['main.tex']);
    // With an edit in between, the queued compile runs.
    const second = pipeline.requestCompile(true);
    await vi.advanceTimersByTimeAsync(10);
    await pipeline.requestCompile(false);
    documents.getState().updateFileContent('main.tex', `${DOC}% edit`);
    await vi.advanceTimersByTimeAsync(3000);
    await second;
    expect(compiles).toEqual(['main.tex', 'main.tex', 'main.tex']);
  });

  it('runs a forced compile even when nothing changed, and reports no .tex file', async () => {
    await Promise.all([pipeline.requestCompile(true), vi.advanceTimersByTimeAsync(1000)]);
    await Promise.all([pipeline.requestCompile(false), vi.advanceTimersByTimeAsync(1000)]);
    expect(compiles).toHaveLength(1);
    await Promise.all([pipeline.requestCompile(true), vi.advanceTimersByTimeAsync(1000)]);
    expect(compiles).toHaveLength(2);
    documents.setState({ files: documents.getState().files.filter((f) => f.type !== 'tex'), activeFileId: 'refs.bib' });
    await pipeline.requestCompile(true, true);
    expect(compile.getState().compileError).toBe(NO_TEX_FILE);
  });

  it('stores a failure under its root and drops the outcome of a closed project', async () => {
    documents.setState({ files: [...documents.getState().files, { ...documents.getState().files[0]!, id: 'broken.tex', relativePath: 'broken.tex', name: 'broken.tex' }], activeFileId: 'broken.tex' });
    await Promise.all([pipeline.requestCompile(true), vi.advanceTimersByTimeAsync(1000)]);
    expect(compile.getState().compileErrorCache['broken.tex']).toContain('! Undefined control sequence.');
    documents.getState().setActiveFile('main.tex');
    const pending = pipeline.requestCompile(true);
    await vi.advanceTimersByTimeAsync(10);
    documents.getState().closeProject();
    await vi.advanceTimersByTimeAsync(1000);
    await pending;
    expect(compile.hasCurrentPdf()).toBe(false);
  });

  it('a compile after a restore that outlives its project never holds the next one busy', async () => {
    // The restore's compile of the thesis waits while the user moves on to the letter.
    gate = () => undefined;
    const restoring = pipeline.compileAndStore('main.tex', true);
    await vi.advanceTimersByTimeAsync(10);
    expect(compile.getState().isCompiling).toBe(true);
    const released = gate as () => void;
    documents.getState().closeProject();
    await documents.getState().openProject(OTHER);
    expect(compile.getState().isCompiling).toBe(false);

    // The letter compiles at once, while the thesis's compile still runs.
    gate = null;
    await Promise.all([pipeline.requestCompile(true), vi.advanceTimersByTimeAsync(1000)]);
    expect(compiles).toEqual(['main.tex', 'letter.tex']);
    expect(compile.currentPdfRootId()).toBe('letter.tex');

    // Its end changes nothing in the letter; back in the thesis nothing is left running.
    released();
    await Promise.all([restoring, vi.advanceTimersByTimeAsync(1000)]);
    expect(compile.getState().isCompiling).toBe(false);
    expect(compile.currentPdfRootId()).toBe('letter.tex');
    await documents.getState().openProject(ROOT);
    expect(compile.getState().isCompiling).toBe(false);
  });

  it('counts the compiles of the project that is open again while one still runs', async () => {
    gate = () => undefined;
    const first = pipeline.compileAndStore('main.tex', false);
    await vi.advanceTimersByTimeAsync(10);
    const released = gate as () => void;
    documents.getState().closeProject();
    expect(compile.getState().isCompiling).toBe(false);
    await documents.getState().openProject(ROOT);
    expect(compile.getState().isCompiling).toBe(true);
    released();
    await Promise.all([first, vi.advanceTimersByTimeAsync(1000)]);
    expect(compile.getState().isCompiling).toBe(false);
    expect(compile.hasCurrentPdf()).toBe(true);
  });

  it('shows the last build of an opened project without compiling, unrecorded', async () => {
    const existing = new Uint8Array([37, 80, 68, 70, 45, 9]);
    const loading = createCompilePipeline({
      documents,
      compile,
      compileLatex: async () => {
        throw new Error('should not compile');
      },
      loadExistingPdf: async () => existing,
      now: () => Date.now(),
      sleep: async () => undefined,
      defer: () => undefined,
    });
    await loading.loadFirstPdf();
    expect(compile.currentPdfBytes()).toBe(existing);
    expect(compile.getState().lastCompiledGenerations['main.tex']).toBeUndefined();
    expect(compile.getState().isCompiling).toBe(false);
  });
});

describe('automatic compile', () => {
  afterEach(() => vi.useRealTimers());

  it('compiles once 15 s after the last edit, never for edits 10 s apart or switching on', () => {
    vi.useFakeTimers();
    const compile = vi.fn();
    const auto = createAutoRecompile(compile);
    const input = { enabled: true, documentKey: 'k', generation: 0, busy: false };
    auto.update(input);
    vi.advanceTimersByTime(AUTO_RECOMPILE_DELAY_MS * 2);
    expect(compile).not.toHaveBeenCalled();
    for (let g = 1; g <= 5; g++) {
      auto.update({ ...input, generation: g });
      vi.advanceTimersByTime(10_000);
    }
    expect(compile).not.toHaveBeenCalled();
    vi.advanceTimersByTime(5_000);
    expect(compile).toHaveBeenCalledTimes(1);
    // An edit during a compile: a new timer once the compile ends.
    auto.update({ ...input, generation: 6, busy: true });
    vi.advanceTimersByTime(AUTO_RECOMPILE_DELAY_MS * 2);
    expect(compile).toHaveBeenCalledTimes(1);
    auto.update({ ...input, generation: 6, busy: false });
    vi.advanceTimersByTime(AUTO_RECOMPILE_DELAY_MS);
    expect(compile).toHaveBeenCalledTimes(2);
    // Switching documents never compiles by itself.
    auto.update({ ...input, documentKey: 'other', generation: 9 });
    vi.advanceTimersByTime(AUTO_RECOMPILE_DELAY_MS * 2);
    expect(compile).toHaveBeenCalledTimes(2);
  });
});

describe('host calls', () => {
  afterEach(() => installFakeHost(null));

  it('compiles through project_service and answers inverse search failures with null', async () => {
    const host = createFakeHost({
      projects: { [ROOT]: { 'main.tex': DOC } },
      replies: {
        compile_latex: () => ({ pdfBase64: bytesToBase64(new Uint8Array([37, 80, 68, 70, 45])), revision: 'b'.repeat(40) }),
        synctex_edit: () => {
          throw 'No build found for this project';
        },
      },
    });
    installFakeHost(host);
    resetLogForTests(async () => undefined);
    expect(Array.from(await compileLatex(ROOT, 'main.tex'))).toEqual([37, 80, 68, 70, 45]);
    expect(host.callsOf('project_service')[0]!.args).toMatchObject({ operation: 'compile_latex', args: { mainFile: 'main.tex', timeLimitSeconds: 600 } });
    expect(await synctexEdit(ROOT, 1, 10, 10)).toBeNull();
  });
});

describe('inverse search after another document compiled', () => {
  afterEach(() => installFakeHost(null));

  it('points the host back at the shown document before asking', async () => {
    const pdf = { pdfBase64: bytesToBase64(new Uint8Array([37, 80, 68, 70, 45])), revision: 'd'.repeat(40) };
    const host = createFakeHost({
      projects: { [ROOT]: { 'main.tex': DOC, 'other.tex': DOC } },
      replies: { compile_latex: () => pdf, load_existing_pdf: () => pdf, synctex_edit: () => ({ column: 0, file: 'main.tex', line: 3 }) },
    });
    installFakeHost(host);
    resetLogForTests(async () => undefined);
    await compileLatex(ROOT, 'other.tex');
    const ops = () => host.callsOf('project_service').map((c) => (c.args as { operation: string }).operation);
    expect(await synctexEdit(ROOT, 1, 10, 10, 'main.tex')).toEqual({ column: 0, file: 'main.tex', line: 3 });
    expect(ops()).toEqual(['compile_latex', 'load_existing_pdf', 'synctex_edit']);
    await synctexEdit(ROOT, 1, 10, 10, 'main.tex');
    expect(ops().slice(3)).toEqual(['synctex_edit']);
  });
});
