// The open project: its files with their loaded contents and unsaved flags, the
// active file, autosave, refresh, and the per-root PDF bookkeeping of the preview.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { runCoalesced } from '@/lib/coalesce';
import {
  CHANGED_ON_DISK,
  LARGE_FILE_BYTES,
  listProjectFiles,
  readProjectImage,
  readProjectText,
  registerProjectRoot,
  writeProjectText,
  type ListedFile,
} from '@/lib/fileAccess';
import { errorText, notify } from '@/lib/notify';
import { clearViewMemory, moveViewMemory } from '@/editor/viewMemory';
import { isProjectLocked, chatStore } from './chat';
import { createFileOperations, type FileOperations } from './documentFiles';
import { historyStore } from './history';
import {
  baseName,
  chooseInitialActiveFile,
  contentChanged,
  mergeRefresh,
  resolveRootFile,
  sameEntries,
  sameLoadedEntry,
  sameStrings,
  type ProjectFile,
} from './documentLogic';

export type { ProjectFile } from './documentLogic';
export { resolveRootFile } from './documentLogic';

const log = createLogger('document');

export const AUTOSAVE_DELAY_MS = 2000;
export const SAVE_INDICATOR_CLEAR_MS = 500;
export const REFRESH_WORKERS = 4;
export const SAVE_CHECKPOINT_MESSAGE = 'docs(history): save document';
export const HISTORY_SAVE_FAILED = 'File saved, but history could not be saved: ';
export const READ_ONLY_TITLE = 'Opened read-only';
export const readOnlyDescription = (names: string[]) =>
  `${names.join(', ')} could not be read as UTF-8 text. ${names.length === 1 ? 'It is' : 'They are'} shown read-only and will not be saved, so the file on disk stays intact.`;
export const CONFLICT_TITLE = (name: string) => `${name} changed on disk`;
export const CONFLICT_DESCRIPTION =
  'Your edits were not saved, and autosave is paused for this file. Reload it to continue; unsaved edits in this file will be replaced by the version on disk.';
export const RELOAD_LABEL = 'Reload';
const DEFAULT_PDF_KEY = '__default__';

export interface DocumentState {
  projectId: string | null;
  projectRoot: string | null;
  files: ProjectFile[];
  folders: string[];
  activeFileId: string;
  selectionRange: { start: number; end: number } | null;
  jumpToPosition: number | null;
  pdfRevision: number;
  compileError: string | null;
  isCompiling: boolean;
  pendingRecompile: boolean;
  isSaving: boolean;
  initialized: boolean;
  contentGeneration: number;
  compileErrorCache: Record<string, string>;
  lastCompiledGenerations: Record<string, number>;

  openProject(root: string, preferredPath?: string): Promise<void>;
  closeProject(): void;
  setActiveFile(fileId: string): void;
  setSelectionRange(range: { start: number; end: number } | null): void;
  requestJumpToPosition(offset: number): void;
  clearJumpRequest(): void;
  setContent(text: string): void;
  updateFileContent(fileId: string, text: string): void;
  updateImageDataUrl(fileId: string, dataUrl: string): void;
  loadFileContent(fileId: string): Promise<void>;
  reloadFile(fileId: string): Promise<void>;
  saveFile(fileId: string): Promise<void>;
  saveAllFiles(): Promise<void>;
  saveCurrentFile(): Promise<void>;
  setIsSaving(value: boolean): void;
  setIsCompiling(value: boolean): void;
  setPendingRecompile(value: boolean): void;
  setPdfData(bytes: Uint8Array | null, rootId?: string, record?: boolean): void;
  setCompileError(text: string | null, rootId?: string): void;
  refreshFiles(): Promise<void>;

  // File and folder operations (stores/documentFiles.ts).
  createNewFile(name: string, type: string, parent?: string | null): Promise<void>;
  createFolder(name: string, parent?: string | null): Promise<void>;
  importFiles(paths: string[], folder?: string | null): Promise<string[]>;
  renameFile(id: string, newName: string): Promise<void>;
  moveFile(id: string, folder?: string | null): Promise<void>;
  moveFolder(path: string, folder?: string | null): Promise<void>;
  deleteFile(id: string): Promise<void>;
  deleteFolder(path: string): Promise<void>;
  renameProject(name: string): Promise<void>;
}

// PDF bytes live beside the state, so a store update never copies them.
const pdfBytesCache = new Map<string, Uint8Array>();
let shownPdfRoot: string | null = null;
let autosaveTimer: ReturnType<typeof setTimeout> | null = null;
let openSequence = 0;
/** Files whose conflict the user has been told about (one notice per conflict). */
const conflictNotified = new Set<string>();
/** The last write of each file, so the next one waits for it. */
const writeChains = new Map<string, Promise<void>>();
/** What else holds paths of the open project (PDF documents and viewers, history): told when they lapse. */
const forgetHooks = new Set<() => void | Promise<void>>();

/**
 * Registers what must forget the open project's paths when it closes or its
 * folder gets a new name; returns the function that unregisters it.
 */
export function onForgetProjectPaths(hook: () => void | Promise<void>): () => void {
  forgetHooks.add(hook);
  return () => forgetHooks.delete(hook);
}

async function forgetProjectPaths(): Promise<void> {
  pdfBytesCache.clear();
  shownPdfRoot = null;
  clearViewMemory();
  for (const hook of [...forgetHooks]) {
    try {
      await hook();
    } catch (error) {
      log.warn('A project reset step failed', { error: errorText(error) });
    }
  }
}

export function currentPdfBytes(): Uint8Array | undefined {
  return shownPdfRoot === null ? undefined : pdfBytesCache.get(shownPdfRoot);
}
export function currentPdfRootId(): string | null {
  return shownPdfRoot;
}
export function hasCurrentPdf(): boolean {
  return shownPdfRoot !== null && pdfBytesCache.has(shownPdfRoot);
}

function isTextType(file: ProjectFile): boolean {
  return file.type === 'tex' || file.type === 'bib' || file.type === 'style' || file.type === 'other';
}

function fromListing(listed: ListedFile, base?: ProjectFile): ProjectFile {
  const entry: ProjectFile = {
    ...(base ?? {}),
    id: listed.relativePath,
    relativePath: listed.relativePath,
    name: baseName(listed.relativePath),
    ref: listed.ref,
    type: listed.type,
    fileSize: listed.fileSize,
    diskToken: listed.diskToken,
    isDirty: false,
  };
  delete entry.saveConflict;
  return entry;
}

/** Loads a text file; an unreadable or non-UTF-8 file becomes read-only. Returns whether it newly became so. */
async function loadText(entry: ProjectFile, fallback: string): Promise<boolean> {
  try {
    entry.content = await readProjectText(entry.ref);
    delete entry.readOnly;
    delete entry.loadError;
    return false;
  } catch (error) {
    const wasReadOnly = entry.readOnly === true;
    entry.content = fallback;
    entry.readOnly = true;
    entry.loadError = errorText(error);
    delete entry.diskToken;
    log.warn('Failed to read file', { path: entry.relativePath, error: entry.loadError });
    return !wasReadOnly;
  }
}

async function loadImage(entry: ProjectFile): Promise<void> {
  try {
    entry.dataUrl = await readProjectImage(entry.ref);
  } catch (error) {
    delete entry.diskToken;
    log.warn('Failed to read image', { path: entry.relativePath, error: errorText(error) });
  }
}

function announceReadOnly(names: string[]): void {
  if (names.length) notify.warning(READ_ONLY_TITLE, { description: readOnlyDescription(names) });
}

async function runPool<T>(items: readonly T[], workers: number, work: (item: T, index: number) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      await work(items[i] as T, i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, worker));
}

export function createDocumentStore() {
  const store = createStore<DocumentState>((set, get) => {
    const scheduleAutosave = () => {
      if (autosaveTimer) clearTimeout(autosaveTimer);
      autosaveTimer = setTimeout(() => {
        autosaveTimer = null;
        if (get().files.some((f) => wantsSave(f))) void get().saveAllFiles();
      }, AUTOSAVE_DELAY_MS);
    };

    // Autosave leaves alone files it cannot write: read-only ones, and those the host
    // refused as changed on disk until the user reloads them.
    const wantsSave = (f: ProjectFile) => f.isDirty && f.content !== undefined && !f.readOnly && !f.saveConflict;

    const patchFile = (fileId: string, patch: (f: ProjectFile) => ProjectFile | null) => {
      set((s) => {
        let changed = false;
        const files = s.files.map((f) => {
          if (f.id !== fileId) return f;
          const next = patch(f);
          if (!next || next === f) return f;
          changed = true;
          return next;
        });
        return changed ? { files } : {};
      });
    };

    const changeContent = (fileId: string, text: string) => {
      if (isProjectLocked()) return;
      const file = get().files.find((f) => f.id === fileId);
      if (!file || file.readOnly) return;
      patchFile(fileId, (f) => ({ ...f, content: text, isDirty: true }));
      set((s) => ({ contentGeneration: s.contentGeneration + 1 }));
      scheduleAutosave();
    };

    const markConflict = (fileId: string) => {
      patchFile(fileId, (f) => (f.saveConflict ? f : { ...f, saveConflict: true }));
      const file = get().files.find((f) => f.id === fileId);
      if (!file || conflictNotified.has(fileId)) return;
      conflictNotified.add(fileId);
      notify.error(CONFLICT_TITLE(file.name), {
        id: `conflict:${fileId}`,
        description: CONFLICT_DESCRIPTION,
        duration: Infinity,
        action: { label: RELOAD_LABEL, onClick: () => void get().reloadFile(fileId) },
      });
    };

    /**
     * Writes of one file run one after the other: two at once would carry the
     * same expected revision, and the host would refuse the second as a change
     * on disk (autosave meeting Ctrl+S).
     */
    const writeFile = (fileId: string): Promise<void> => {
      const previous = writeChains.get(fileId) ?? Promise.resolve();
      const next = previous.catch(() => undefined).then(() => writeOnce(fileId));
      writeChains.set(fileId, next);
      const settle = () => {
        if (writeChains.get(fileId) === next) writeChains.delete(fileId);
      };
      next.then(settle, settle);
      return next;
    };

    /** Writes one file; the dirty flag is cleared only when no edit arrived during the write. */
    const writeOnce = async (fileId: string): Promise<void> => {
      const file = get().files.find((f) => f.id === fileId);
      if (!file || !file.isDirty || file.content === undefined || file.readOnly) return;
      const root = get().projectRoot;
      const written = file.content;
      try {
        await writeProjectText(file.ref, written);
      } catch (error) {
        if (errorText(error).includes(CHANGED_ON_DISK) && get().projectRoot === root) markConflict(fileId);
        throw error;
      }
      if (get().projectRoot !== root) return;
      patchFile(fileId, (f) => (f.content === written ? { ...f, isDirty: false } : f));
    };

    const fileOps: FileOperations = createFileOperations({
      get,
      set: (patch) => set(patch),
      renameCaches(oldId, newId) {
        const bytes = pdfBytesCache.get(oldId);
        if (bytes) {
          pdfBytesCache.delete(oldId);
          pdfBytesCache.set(newId, bytes);
        }
        if (shownPdfRoot === oldId) shownPdfRoot = newId;
        if (conflictNotified.delete(oldId)) conflictNotified.add(newId);
        moveViewMemory(oldId, newId);
      },
      dropCaches(ids) {
        for (const id of ids) {
          pdfBytesCache.delete(id);
          conflictNotified.delete(id);
        }
      },
      hasPdf: (rootId) => pdfBytesCache.has(rootId),
      setShownRoot(rootId) {
        shownPdfRoot = rootId;
      },
      stopAutosave() {
        if (autosaveTimer) clearTimeout(autosaveTimer);
        autosaveTimer = null;
      },
      forgetProjectPaths,
    });

    return {
      ...fileOps,
      projectId: null,
      projectRoot: null,
      files: [],
      folders: [],
      activeFileId: '',
      selectionRange: null,
      jumpToPosition: null,
      pdfRevision: 0,
      compileError: null,
      isCompiling: false,
      pendingRecompile: false,
      isSaving: false,
      initialized: false,
      contentGeneration: 0,
      compileErrorCache: {},
      lastCompiledGenerations: {},

      async openProject(root, preferredPath) {
        const sequence = ++openSequence;
        log.info(`Opening project: ${root}`);
        const project = await registerProjectRoot(root);
        if (sequence !== openSequence) return;
        set({ projectId: project.id });
        await invokeCommand('allow_project_directory', { rootPath: root });
        const listing = await listProjectFiles(root);
        if (sequence !== openSequence) return;

        const files: ProjectFile[] = [];
        const unreadable: string[] = [];
        for (const listed of listing.files) {
          const entry = fromListing(listed);
          const size = listed.fileSize;
          if (entry.type === 'tex' || entry.type === 'bib' || entry.type === 'style' || (entry.type === 'other' && size <= LARGE_FILE_BYTES)) {
            if (await loadText(entry, '')) unreadable.push(entry.relativePath);
          } else if (entry.type === 'image' && size <= LARGE_FILE_BYTES) {
            await loadImage(entry);
          }
          files.push(entry);
          if (sequence !== openSequence) return;
        }

        pdfBytesCache.clear();
        shownPdfRoot = null;
        conflictNotified.clear();
        // Positions are kept by file path: another project's main.tex is another file.
        if (get().projectRoot !== root) clearViewMemory();
        set({
          projectRoot: root,
          files,
          folders: listing.folders,
          activeFileId: chooseInitialActiveFile(files, preferredPath),
          pdfRevision: 0,
          compileError: null,
          compileErrorCache: {},
          lastCompiledGenerations: {},
          initialized: true,
          selectionRange: null,
        });
        announceReadOnly(unreadable);
        void (async () => {
          try {
            await historyStore.init(root);
            await historyStore.loadSnapshots(root);
          } catch (error) {
            log.error('Failed to initialize history', { error: errorText(error) });
          }
        })();
      },

      closeProject() {
        log.info('Closing project');
        openSequence++;
        if (autosaveTimer) clearTimeout(autosaveTimer);
        autosaveTimer = null;
        void forgetProjectPaths();
        conflictNotified.clear();
        set({
          projectRoot: null,
          files: [],
          folders: [],
          activeFileId: '',
          pdfRevision: 0,
          compileError: null,
          compileErrorCache: {},
          lastCompiledGenerations: {},
          initialized: false,
        });
        chatStore.getState().resetForProject(null);
      },

      setActiveFile(fileId) {
        const s = get();
        const file = s.files.find((f) => f.id === fileId);
        if (!file || file.type !== 'tex') {
          set({ activeFileId: fileId, selectionRange: null });
          return;
        }
        const root = resolveRootFile(fileId, s.files);
        const nextShown = pdfBytesCache.has(root) ? root : null;
        const bump = nextShown !== shownPdfRoot ? 1 : 0;
        shownPdfRoot = nextShown;
        set({
          activeFileId: fileId,
          selectionRange: null,
          compileError: s.compileErrorCache[root] ?? null,
          pdfRevision: s.pdfRevision + bump,
        });
      },

      setSelectionRange: (range) => set({ selectionRange: range }),
      requestJumpToPosition: (offset) => set({ jumpToPosition: offset }),
      clearJumpRequest: () => set({ jumpToPosition: null }),

      setContent(text) {
        const id = get().activeFileId;
        if (id) changeContent(id, text);
      },
      updateFileContent: (fileId, text) => changeContent(fileId, text),
      updateImageDataUrl(fileId, dataUrl) {
        if (isProjectLocked()) return;
        patchFile(fileId, (f) => ({ ...f, dataUrl }));
      },

      async loadFileContent(fileId) {
        const file = get().files.find((f) => f.id === fileId);
        if (!file || file.content !== undefined) return;
        const root = get().projectRoot;
        const entry: ProjectFile = { ...file };
        const newlyUnreadable = await loadText(entry, '');
        if (get().projectRoot !== root) return;
        patchFile(fileId, (f) => ({ ...f, content: entry.content, readOnly: entry.readOnly, loadError: entry.loadError }));
        set((s) => ({ contentGeneration: s.contentGeneration + 1 }));
        if (newlyUnreadable) announceReadOnly([entry.relativePath]);
      },

      async reloadFile(fileId) {
        const file = get().files.find((f) => f.id === fileId);
        if (!file) return;
        const root = get().projectRoot;
        const entry: ProjectFile = { ...file };
        if (file.type === 'image') await loadImage(entry);
        else if (isTextType(file)) await loadText(entry, file.content ?? '');
        if (get().projectRoot !== root) return;
        conflictNotified.delete(fileId);
        patchFile(fileId, () => {
          const next: ProjectFile = { ...entry, isDirty: false };
          delete next.saveConflict;
          return next;
        });
        set((s) => ({ contentGeneration: s.contentGeneration + 1 }));
      },

      async saveFile(fileId) {
        if (isProjectLocked()) return;
        await writeFile(fileId);
      },

      async saveAllFiles() {
        if (isProjectLocked()) return;
        const dirty = get().files.filter(wantsSave);
        await Promise.all(
          dirty.map((f) =>
            writeFile(f.id).catch((error) => log.warn('Autosave failed', { path: f.relativePath, error: errorText(error) })),
          ),
        );
      },

      async saveCurrentFile() {
        if (isProjectLocked()) return;
        const id = get().activeFileId;
        if (id) {
          const file = get().files.find((f) => f.id === id);
          // A conflicted file was already refused; say so again on an explicit save.
          if (file?.saveConflict) conflictNotified.delete(id);
          await writeFile(id);
        }
        const root = get().projectRoot;
        if (!root) return;
        try {
          await historyStore.createSnapshot(root, SAVE_CHECKPOINT_MESSAGE);
        } catch (error) {
          notify.warning(HISTORY_SAVE_FAILED + errorText(error));
        }
      },

      setIsSaving: (value) => set({ isSaving: value }),
      setIsCompiling: (value) => set({ isCompiling: value }),
      setPendingRecompile: (value) => set({ pendingRecompile: value }),

      setPdfData(bytes, rootId, record = true) {
        const s = get();
        if (bytes) {
          const key = rootId ?? DEFAULT_PDF_KEY;
          pdfBytesCache.set(key, bytes);
          shownPdfRoot = key;
        } else if (rootId) {
          pdfBytesCache.delete(rootId);
          if (shownPdfRoot === rootId) shownPdfRoot = null;
        } else {
          shownPdfRoot = null;
        }
        if (rootId && bytes) {
          const errors = { ...s.compileErrorCache };
          delete errors[rootId];
          const generations = { ...s.lastCompiledGenerations };
          if (record) generations[rootId] = s.contentGeneration;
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

      refreshFiles() {
        const root = get().projectRoot;
        if (!root) return Promise.resolve();
        return runCoalesced(`refresh:${root}`, async () => {
          if (get().projectRoot !== root) return;
          const before = new Map(get().files.map((f) => [f.relativePath, f]));
          const listing = await listProjectFiles(root);
          const results: ProjectFile[] = new Array(listing.files.length);
          const unreadable: string[] = [];
          await runPool(listing.files, REFRESH_WORKERS, async (listed, i) => {
            const b = before.get(listed.relativePath);
            if (b && (b.isDirty || (listed.diskToken !== undefined && listed.diskToken === b.diskToken))) {
              results[i] = b;
              return;
            }
            const fresh = fromListing(listed, b);
            const small = listed.fileSize <= LARGE_FILE_BYTES;
            if (fresh.type === 'tex' || fresh.type === 'bib' || fresh.type === 'style' || (fresh.type === 'other' && (small || b?.content !== undefined))) {
              if (await loadText(fresh, b?.content ?? '')) unreadable.push(fresh.relativePath);
            } else if (fresh.type === 'image' && (small || b?.dataUrl !== undefined)) {
              await loadImage(fresh);
            }
            results[i] = b && sameLoadedEntry(fresh, b) && fresh.readOnly === b.readOnly ? b : fresh;
          });
          if (get().projectRoot !== root) return;

          const s = get();
          const merged = mergeRefresh({ before, results, current: s.files });
          const foldersSame = sameStrings(listing.folders, s.folders);
          if (sameEntries(merged, s.files) && foldersSame) return;
          const patch: Partial<DocumentState> = {};
          if (!sameEntries(merged, s.files)) {
            patch.files = merged;
            if (contentChanged(s.files, merged)) patch.contentGeneration = s.contentGeneration + 1;
            if (!merged.some((f) => f.id === s.activeFileId)) patch.activeFileId = merged[0]?.id ?? '';
          }
          if (!foldersSame) patch.folders = listing.folders;
          set(patch);
          announceReadOnly(unreadable);
        });
      },
    };
  });
  return store;
}

export const documentStore = createDocumentStore();

/** The save shortcut: the saving indicator, a save of the active file, the indicator cleared a moment after. */
export function saveFromShortcut(): void {
  const s = documentStore.getState();
  s.setIsSaving(true);
  void s
    .saveCurrentFile()
    .catch((error) => log.warn('Save failed', { error: errorText(error) }))
    .finally(() => setTimeout(() => documentStore.getState().setIsSaving(false), SAVE_INDICATOR_CLEAR_MS));
}

export function useDocument<T>(selector: (s: DocumentState) => T): T {
  return useStore(documentStore, selector);
}

/** Tests start with no project, no cached PDFs and no pending autosave. */
export function resetDocumentModuleForTests(): void {
  if (autosaveTimer) clearTimeout(autosaveTimer);
  autosaveTimer = null;
  pdfBytesCache.clear();
  shownPdfRoot = null;
  conflictNotified.clear();
  forgetHooks.clear();
  writeChains.clear();
  clearViewMemory();
  openSequence = 0;
}
