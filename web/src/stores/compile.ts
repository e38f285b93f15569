// The compile state of the open project: whether a compile runs or waits, the
// error shown, and the PDF bytes of each compile root with the one shown. It
// follows the document store: a new project starts empty, and choosing a .tex
// file shows its root's PDF and error. Compiles are counted per project
// folder, so one still running for a project the user left neither shows in
// the next project nor clears that project's own.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { documentStore, resolveRootFile, setCompileCaches, type CompileCaches, type DocumentState } from './document';

export const DEFAULT_PDF_KEY = '__default__';
export const PDF_STORED_MARK = 'lumora:pdf-stored';

export interface CompileState {
  /** Bumped whenever the shown PDF changes (new bytes or another root). */
  pdfRevision: number;
  compileError: string | null;
  /** A compile of the open project runs. */
  isCompiling: boolean;
  pendingRecompile: boolean;
  /** The shown viewer could not display its bytes. */
  loadError: string | null;
  compileErrorCache: Record<string, string>;
  /** Compile root id to the document store's contentGeneration at its last stored compile. */
  lastCompiledGenerations: Record<string, number>;

  /** Counts a compile of the project at `root` as running until the returned function is called. */
  beginCompile(root: string): () => void;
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
  /** Follows the project's files as they move or go (see the document store). */
  caches: CompileCaches;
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

  // Project folder to the number of its compiles running.
  const running = new Map<string, number>();
  const compilingIn = (root: string | null) => root !== null && (running.get(root) ?? 0) > 0;

  const store = createStore<CompileState>((set, get) => ({
    ...empty,
    beginCompile(root) {
      running.set(root, (running.get(root) ?? 0) + 1);
      set({ isCompiling: compilingIn(documents.getState().projectRoot) });
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        const left = (running.get(root) ?? 1) - 1;
        if (left > 0) running.set(root, left);
        else running.delete(root);
        set({ isCompiling: compilingIn(documents.getState().projectRoot) });
      };
    },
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
      running.clear();
      shownRoot = null;
      set({ ...empty, pdfRevision: get().pdfRevision + 1 });
    },
  }));

  documents.subscribe((next, prev) => {
    if (next.projectRoot !== prev.projectRoot || next.initialized !== prev.initialized) {
      // Opening a project starts with no PDFs, busy only with its own compiles.
      if (next.projectRoot !== prev.projectRoot || next.initialized) {
        bytesByRoot.clear();
        shownRoot = null;
        const s = store.getState();
        store.setState({ ...empty, isCompiling: compilingIn(next.projectRoot), pdfRevision: s.pdfRevision + 1 });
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

  const moveKey = <V>(map: Record<string, V>, oldId: string, newId: string) => {
    if (!(oldId in map)) return map;
    const next = { ...map };
    next[newId] = next[oldId] as V;
    delete next[oldId];
    return next;
  };
  const caches: CompileCaches = {
    rename(oldId, newId) {
      const bytes = bytesByRoot.get(oldId);
      if (bytes) {
        bytesByRoot.delete(oldId);
        bytesByRoot.set(newId, bytes);
      }
      if (shownRoot === oldId) shownRoot = newId;
      const s = store.getState();
      store.setState({
        compileErrorCache: moveKey(s.compileErrorCache, oldId, newId),
        lastCompiledGenerations: moveKey(s.lastCompiledGenerations, oldId, newId),
      });
    },
    drop(ids) {
      const s = store.getState();
      const errors = { ...s.compileErrorCache };
      const generations = { ...s.lastCompiledGenerations };
      for (const id of ids) {
        bytesByRoot.delete(id);
        delete errors[id];
        delete generations[id];
      }
      store.setState({ compileErrorCache: errors, lastCompiledGenerations: generations });
    },
    show(rootId) {
      shownRoot = rootId !== null && bytesByRoot.has(rootId) ? rootId : null;
      const s = store.getState();
      store.setState({ pdfRevision: s.pdfRevision + 1, compileError: rootId ? (s.compileErrorCache[rootId] ?? null) : null });
    },
    isCompiling: () => store.getState().isCompiling,
    reset: () => store.getState().reset(),
  };

  return Object.assign(store, {
    caches,
    currentPdfBytes: () => (shownRoot === null ? undefined : bytesByRoot.get(shownRoot)),
    currentPdfRootId: () => shownRoot,
    hasCurrentPdf: () => shownRoot !== null && bytesByRoot.has(shownRoot),
  });
}

export const compileStore = createCompileStore(documentStore);
setCompileCaches(compileStore.caches);

export function useCompile<T>(selector: (s: CompileState) => T): T {
  return useStore(compileStore, selector);
}

export const currentPdfBytes = () => compileStore.currentPdfBytes();
export const currentPdfRootId = () => compileStore.currentPdfRootId();
export const hasCurrentPdf = () => compileStore.hasCurrentPdf();
