// The open project: its files with their loaded contents and unsaved flags, the
// active file, autosave and refresh. The compile state and the PDFs live in the
// compile store (./compile.ts), which follows this one; what else an opened or
// closed project starts or ends (chats, review, history) the session does
// (src/session/session.ts).
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { runCoalesced } from '@/lib/coalesce';
import {
  LARGE_FILE_BYTES,
  listProjectFiles,
  readProjectImage,
  readProjectText,
  registerProjectRoot,
  writeProjectText,
  type ListedFile,
} from '@/lib/fileAccess';
import { errorKind, ErrorKind } from '@/lib/host';
import { errorText, notify } from '@/lib/notify';
import { clearViewMemory, moveViewMemory } from '@/editor/viewMemory';
import { createFileOperations, type FileOperations } from './documentFiles';
import { historyStore } from './history';
import { isProjectLocked } from './projectLock';
import {
  baseName,
  chooseInitialActiveFile,
  contentChanged,
  mergeRefresh,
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

export interface DocumentState {
  projectId: string | null;
  projectRoot: string | null;
  files: ProjectFile[];
  folders: string[];
  activeFileId: string;
  selectionRange: { start: number; end: number } | null;
  jumpToPosition: number | null;
  isSaving: boolean;
  initialized: boolean;
  /** Bumped by every completed open, a reopen of the same folder included. */
  opened: number;
  contentGeneration: number;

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

/** What the compile state keeps per compile root (its PDF, its error), told when files move or go. */
export interface CompileCaches {
  rename(oldId: string, newId: string): void;
  drop(ids: readonly string[]): void;
  /** After the active file went: shows this root's PDF and error (null: none). */
  show(rootId: string | null): void;
  isCompiling(): boolean;
  reset(): void;
}
let compileCaches: CompileCaches | null = null;

/** Set once by the compile state (stores/compile.ts), which builds on this store. */
export function setCompileCaches(caches: CompileCaches | null): void {
  compileCaches = caches;
}

async function forgetProjectPaths(): Promise<void> {
  clearViewMemory();
  for (const hook of [...forgetHooks]) {
    try {
      await hook();
    } catch (error) {
      log.warn('A project reset step failed', { error: errorText(error) });
    }
  }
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
      // One change of the store per key: every subscriber looks at each.
      set((s) => ({
        files: s.files.map((f) => (f.id === fileId ? { ...f, content: text, isDirty: true } : f)),
        contentGeneration: s.contentGeneration + 1,
      }));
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
        if (errorKind(error) === ErrorKind.changedOnDisk && get().projectRoot === root) markConflict(fileId);
        throw error;
      }
      if (get().projectRoot !== root) return;
      patchFile(fileId, (f) => (f.content === written ? { ...f, isDirty: false } : f));
    };

    const fileOps: FileOperations = createFileOperations({
      get,
      set: (patch) => set(patch),
      renameCaches(oldId, newId) {
        compileCaches?.rename(oldId, newId);
        if (conflictNotified.delete(oldId)) conflictNotified.add(newId);
        moveViewMemory(oldId, newId);
      },
      dropCaches(ids) {
        compileCaches?.drop(ids);
        for (const id of ids) conflictNotified.delete(id);
      },
      showCompileRoot: (rootId) => compileCaches?.show(rootId),
      isCompiling: () => compileCaches?.isCompiling() ?? false,
      resetCompile: () => compileCaches?.reset(),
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
      isSaving: false,
      initialized: false,
      opened: 0,
      contentGeneration: 0,

      async openProject(root, preferredPath) {
        const sequence = ++openSequence;
        log.info(`Opening project: ${root}`);
        const project = await registerProjectRoot(root);
        if (sequence !== openSequence) return;
        set({ projectId: project.id });
        await invokeCommand('allow_project_directory', { rootPath: root });
        const listing = await listProjectFiles(root);
        if (sequence !== openSequence) return;

        // Read a few at a time, as a refresh does: one after another, a
        // project of thousands of files waits on as many round trips.
        const files: ProjectFile[] = new Array(listing.files.length);
        const failed: number[] = [];
        await runPool(listing.files, REFRESH_WORKERS, async (listed, i) => {
          // A newer open makes the rest of this one pointless.
          if (sequence !== openSequence) return;
          const entry = fromListing(listed);
          const size = listed.fileSize;
          if (entry.type === 'tex' || entry.type === 'bib' || entry.type === 'style' || (entry.type === 'other' && size <= LARGE_FILE_BYTES)) {
            if (await loadText(entry, '')) failed.push(i);
          } else if (entry.type === 'image' && size <= LARGE_FILE_BYTES) {
            await loadImage(entry);
          }
          files[i] = entry;
        });
        if (sequence !== openSequence) return;
        const unreadable = failed.sort((a, b) => a - b).map((i) => files[i]!.relativePath);

        conflictNotified.clear();
        // Positions are kept by file path: another project's main.tex is another file.
        if (get().projectRoot !== root) clearViewMemory();
        set((s) => ({
          projectRoot: root,
          files,
          folders: listing.folders,
          activeFileId: chooseInitialActiveFile(files, preferredPath),
          initialized: true,
          opened: s.opened + 1,
          selectionRange: null,
        }));
        announceReadOnly(unreadable);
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
          initialized: false,
        });
      },

      // The compile store follows the active file to show its root's PDF.
      setActiveFile: (fileId) => set({ activeFileId: fileId, selectionRange: null }),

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

/**
 * The content generation while `watching`, else 0: work that is redone after
 * edits only at times (a selection's place, a report shown) renders again at
 * every key only while it is being done.
 */
export function useContentGenerationWhile(watching: boolean): number {
  return useDocument((s) => (watching ? s.contentGeneration : 0));
}

/**
 * The project's file paths in the store's order: the same array until a file
 * is added, removed or renamed, so a list of the files does not render again
 * at every key typed into one of them.
 */
export function useFilePaths(): readonly string[] {
  return useStore(documentStore, useShallow((s: DocumentState) => s.files.map((f) => f.relativePath)));
}

/** The shown file's text, or undefined while it has none loaded (or is not text). */
export function activeContent(s: DocumentState): string | undefined {
  return s.files.find((f) => f.id === s.activeFileId)?.content;
}

/** The shown file's record without its text, with whether the text is loaded. */
export type ActiveFileShape = Omit<ProjectFile, 'content'> & { textLoaded: boolean };

/**
 * The shown file's shape: shallowly equal from one key to the next, so what
 * shows the file around the editor (through `useActiveFileShape`) does not
 * render again at every key typed into it.
 */
export function activeFileShape(s: DocumentState): ActiveFileShape | null {
  const file = s.files.find((f) => f.id === s.activeFileId);
  if (!file) return null;
  const { content, ...shape } = file;
  return { ...shape, textLoaded: content !== undefined };
}

export function useActiveFileShape(): ActiveFileShape | null {
  return useStore(documentStore, useShallow(activeFileShape));
}

/**
 * Calls `onChange` with the shown file's text whenever the files or the shown
 * file change (it may be the same text), outside React's rendering: for work
 * that follows the text on its own time. Returns the unsubscribe.
 */
export function watchActiveContent(onChange: (content: string | undefined) => void, store: StoreApi<DocumentState> = documentStore): () => void {
  return store.subscribe((s, prev) => {
    if (s.files !== prev.files || s.activeFileId !== prev.activeFileId) onChange(activeContent(s));
  });
}

/** Tests start with no project, no cached PDFs and no pending autosave. */
export function resetDocumentModuleForTests(): void {
  if (autosaveTimer) clearTimeout(autosaveTimer);
  autosaveTimer = null;
  conflictNotified.clear();
  forgetHooks.clear();
  writeChains.clear();
  clearViewMemory();
  openSequence = 0;
}
