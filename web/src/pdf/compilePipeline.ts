// When and what the page compiles: the pane's compile action with its single
// queued re-run, the first PDF of an opened project, the automatic compile
// after the last edit, and the compile-and-store sequence other views run.
import type { StoreApi } from 'zustand/vanilla';
import { documentStore, resolveRootFile, type DocumentState } from '@/stores/document';
import { compileStore, type CompileStore } from '@/stores/compile';
import { compileLatex, formatCompileError, loadExistingPdf, resolveCompileTarget } from './latexApi';


export const MIN_BUSY_MS = 500;
export const AUTO_RECOMPILE_DELAY_MS = 15_000;
export const NO_TEX_FILE = 'No .tex file found in this project. Create a main.tex file to compile.';

export interface PipelineDeps {
  documents: StoreApi<DocumentState>;
  compile: CompileStore;
  compileLatex: typeof compileLatex;
  loadExistingPdf: typeof loadExistingPdf;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  defer: (fn: () => void) => void;
}

/** The root whose PDF the pane shows: the active .tex file's root, else the shown root, else the active file's root. */
export function displayedRoot(documents: DocumentState, shownRootId: string | null): string {
  const active = documents.files.find((f) => f.id === documents.activeFileId);
  if (active?.type === 'tex') return resolveRootFile(active.id, documents.files);
  return shownRootId ?? resolveRootFile(documents.activeFileId, documents.files);
}

/** The key of the shown document: the project, the shown proposal's id or "main", and the displayed root. */
export function documentKey(projectRoot: string, rootId: string, proposalId: string | null = null): string {
  return JSON.stringify([projectRoot, proposalId ?? 'main', rootId]);
}

export function createCompilePipeline(deps: PipelineDeps) {
  const { documents, compile } = deps;

  async function requestCompile(force = false, fromDisplayedRoot = false): Promise<void> {
    const doc = documents.getState();
    const c = compile.getState();
    const root = doc.projectRoot;
    if (!root) return;
    if (c.isCompiling) {
      c.setPendingRecompile(true);
      return;
    }
    const active = doc.files.find((f) => f.id === doc.activeFileId);
    if (!fromDisplayedRoot && active?.type !== 'tex') return;
    const from = fromDisplayedRoot ? displayedRoot(doc, compile.currentPdfRootId()) : doc.activeFileId;
    const target = resolveCompileTarget(from, doc.files);
    if (!target) {
      c.setCompileError(NO_TEX_FILE);
      return;
    }
    if (!force && compile.hasCurrentPdf() && c.lastCompiledGenerations[target.rootId] === doc.contentGeneration) return;

    const end = c.beginCompile(root);
    c.setPendingRecompile(false);
    c.setLoadError(null);
    const started = deps.now();
    // The build sees the sources as saved now: an edit typed while it runs is
    // not in this PDF, so the queued re-run must not count it as compiled.
    const generation = doc.contentGeneration;
    try {
      await doc.saveAllFiles();
      const bytes = await deps.compileLatex(root, target.targetPath);
      if (documents.getState().projectRoot === root) compile.getState().setPdfData(bytes, target.rootId, true, generation);
    } catch (error) {
      if (documents.getState().projectRoot === root) compile.getState().setCompileError(formatCompileError(error), target.rootId);
    } finally {
      const elapsed = deps.now() - started;
      if (elapsed < MIN_BUSY_MS) await deps.sleep(MIN_BUSY_MS - elapsed);
      end();
      if (compile.getState().pendingRecompile) deps.defer(() => void requestCompile());
    }
  }

  /** Shows the last build of a freshly opened project, compiling only when there is none. */
  async function loadFirstPdf(): Promise<void> {
    const doc = documents.getState();
    const root = doc.projectRoot;
    if (!root) return;
    const c = compile.getState();
    const end = c.beginCompile(root);
    const same = () => documents.getState().projectRoot === root;
    try {
      const target = resolveCompileTarget(doc.activeFileId, doc.files);
      if (!target) {
        c.setCompileError(NO_TEX_FILE);
        return;
      }
      const existing = await deps.loadExistingPdf(root, target.targetPath);
      if (!same()) return;
      if (existing) {
        // Not recorded as compiled: the first Compile press afterwards is never skipped.
        compile.getState().setPdfData(existing, target.rootId, false);
        return;
      }
      await documents.getState().saveAllFiles();
      const bytes = await deps.compileLatex(root, target.targetPath);
      if (same()) compile.getState().setPdfData(bytes, target.rootId);
    } catch (error) {
      if (same()) compile.getState().setCompileError(formatCompileError(error));
    } finally {
      end();
    }
  }

  /**
   * After a change made on the user's behalf (an applied proposal, kept review
   * changes, a restored version). `clearWithoutTarget`: with no .tex file left,
   * remove the shown PDF.
   */
  async function compileAndStore(fromFileId: string, clearWithoutTarget: boolean): Promise<void> {
    const doc = documents.getState();
    const root = doc.projectRoot;
    if (!root) return;
    const target = resolveCompileTarget(fromFileId, doc.files);
    if (!target) {
      if (clearWithoutTarget) compile.getState().setPdfData(null);
      return;
    }
    const end = compile.getState().beginCompile(root);
    try {
      const bytes = await deps.compileLatex(root, target.targetPath);
      if (documents.getState().projectRoot === root) compile.getState().setPdfData(bytes, target.rootId);
    } catch (error) {
      if (documents.getState().projectRoot === root) compile.getState().setCompileError(formatCompileError(error), target.rootId);
    } finally {
      // Always: the project it compiled may have been left, and opened again, meanwhile.
      end();
    }
  }

  return { requestCompile, loadFirstPdf, compileAndStore };
}

export interface AutoRecompileInput {
  enabled: boolean;
  documentKey: string | null;
  generation: number;
  busy: boolean;
}

/**
 * The automatic compile: 15 s after the last edit, never while busy, and never
 * from switching the setting on, opening a project or changing documents.
 * `update` is called with the current inputs whenever one changes.
 */
export function createAutoRecompile(
  compile: () => void,
  // Wrapped: the browser's setTimeout refuses to be called as a method of another object.
  timers = { set: (fn: () => void, ms: number) => setTimeout(fn, ms), clear: (id: ReturnType<typeof setTimeout>) => clearTimeout(id) },
) {
  let remembered: { key: string | null; generation: number } = { key: null, generation: 0 };
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  return {
    update(input: AutoRecompileInput) {
      cancel();
      if (!input.enabled || !input.documentKey || input.documentKey !== remembered.key) {
        remembered = { key: input.documentKey, generation: input.generation };
        return;
      }
      if (input.busy || input.generation === remembered.generation) return;
      timer = timers.set(() => {
        timer = null;
        remembered = { key: input.documentKey, generation: input.generation };
        compile();
      }, AUTO_RECOMPILE_DELAY_MS);
    },
    dispose: cancel,
  };
}

export const compilePipeline = createCompilePipeline({
  documents: documentStore,
  compile: compileStore,
  compileLatex,
  loadExistingPdf,
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  defer: (fn) => void setTimeout(fn, 0),
});

