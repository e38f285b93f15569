// The compile state of the open project: whether a compile runs or waits, the
// error shown, and the PDF bytes of each compile root with the one shown. It
// follows the document store: a new project starts empty, and choosing a .tex
// file shows its root's PDF and error.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { documentStore, resolveRootFile, type DocumentState } from './document';

export const DEFAULT_PDF_KEY = '__default__';
export const PDF_STORED_MARK = 'lumora:pdf-stored';

export interface CompileState {
  /** Bumped whenever the shown PDF changes (new bytes or another root). */
  pdfRevision: number;
  compileError: string | null;
  isCompiling: boolean;
  pendingRecompile: boolean;
  /** The shown viewer could not display its bytes. */
  loadError: string | null;
  compileErrorCache: Record<string, string>;
  /** Compile root id to the document store's contentGeneration at its last stored compile. */
  lastCompiledGenerations: Record<string, number>;

  setIsCompiling(value: boolean): void;
  setPendingRecompile(value: boolean): void;
  setLoadError(text: string | null): void;
  /**
   * Stores (or with null removes) a root's PDF and shows it; `record` false
   * leaves the root uncurrent. `generation`: the content generation the build
   * saw (default: the current one).
   */
  setPdfData(bytes: Uint8Array | null, rootId?: string, record?: boolean, generation?: number): void;
  setCompileError(text: string | null, rootId?: string): void;
  reset(): void;
}

export interface CompileStore extends StoreApi<CompileState> {
  currentPdfBytes(): Uint8Array | undefined;
  currentPdfRootId(): string | null;
  hasCurrentPdf(): boolean;
}

const empty = {
  pdfRevision: 0,
  compileError: null,
  isCompiling: false,
  pendingRecompile: false,
  loadError: null,
  compileErrorCache: {},
  lastCompiledGenerations: {},
};

export function createCompileStore(documents: StoreApi<DocumentState>): CompileStore {
  // PDF bytes live beside the state, so a store update never copies them.
  const bytesByRoot = new Map<string, Uint8Array>();
  let shownRoot: string | null = null;

  const store = createStore<CompileState>((set, get) => ({
    ...empty,
    setIsCompiling: (value) => set({ isCompiling: value }),
    setPendingRecompile: (value) => set({ pendingRecompile: value }),
    setLoadError: (text) => set({ loadError: text }),
    setPdfData(bytes, rootId, record = true, generation) {
      const s = get();
      if (bytes) {
        const key = rootId ?? DEFAULT_PDF_KEY;
        bytesByRoot.set(key, bytes);
        shownRoot = key;
        // Where a compile's result enters the page (bench/pdf measures from here to the repaint).
        performance.mark(PDF_STORED_MARK);
      } else if (rootId) {
        bytesByRoot.delete(rootId);
        if (shownRoot === rootId) shownRoot = null;
      } else {
        shownRoot = null;
      }
      if (rootId && bytes) {
        const errors = { ...s.compileErrorCache };
        delete errors[rootId];
        const generations = { ...s.lastCompiledGenerations };
        if (record) generations[rootId] = generation ?? documents.getState().contentGeneration;
        else delete generations[rootId];
        set({ compileErrorCache: errors, lastCompiledGenerations: generations, pdfRevision: s.pdfRevision + 1, compileError: null });
      } else {
        set({ pdfRevision: s.pdfRevision + 1, compileError: null });
      }
    },
    setCompileError(text, rootId) {
      if (rootId) {
        const errors = { ...get().compileErrorCache };
        if (text === null) delete errors[rootId];
        else errors[rootId] = text;
        set({ compileErrorCache: errors });
      }
      set({ compileError: text });
    },
    reset() {
      bytesByRoot.clear();
      shownRoot = null;
      set({ ...empty, pdfRevision: get().pdfRevision + 1 });
    },
  }));

  documents.subscribe((next, prev) => {
    if (next.projectRoot !== prev.projectRoot || next.initialized !== prev.initialized) {
      // Opening a project starts with no PDFs; a compile still running for the old one ends on its own.
      if (next.projectRoot !== prev.projectRoot || next.initialized) {
        bytesByRoot.clear();
        shownRoot = null;
        const s = store.getState();
        store.setState({ ...empty, isCompiling: s.isCompiling, pdfRevision: s.pdfRevision + 1 });
      }
      return;
    }
    if (next.activeFileId === prev.activeFileId) return;
    const file = next.files.find((f) => f.id === next.activeFileId);
    // Another kind of file keeps the PDF shown.
    if (!file || file.type !== 'tex') return;
    const root = resolveRootFile(file.id, next.files);
    const nextShown = bytesByRoot.has(root) ? root : null;
    const s = store.getState();
    const bump = nextShown !== shownRoot ? 1 : 0;
    shownRoot = nextShown;
    store.setState({ compileError: s.compileErrorCache[root] ?? null, pdfRevision: s.pdfRevision + bump });
  });

  return Object.assign(store, {
    currentPdfBytes: () => (shownRoot === null ? undefined : bytesByRoot.get(shownRoot)),
    currentPdfRootId: () => shownRoot,
    hasCurrentPdf: () => shownRoot !== null && bytesByRoot.has(shownRoot),
  });
}

export const compileStore = createCompileStore(documentStore);

export function useCompile<T>(selector: (s: CompileState) => T): T {
  return useStore(compileStore, selector);
}

export const currentPdfBytes = () => compileStore.currentPdfBytes();
export const currentPdfRootId = () => compileStore.currentPdfRootId();
export const hasCurrentPdf = () => compileStore.hasCurrentPdf();
