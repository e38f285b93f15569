// The file and folder operations of the open project and the renaming of its
// folder: actions of the document store that keep its file list, active file
// and per-root caches in step with the disk.
import { BackendApi } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import {
  chooseUploadsFolder,
  createProjectTextFile,
  deleteProjectFile,
  deleteProjectFolder,
  importExternalFile,
  isImagePath,
  makeProjectFolder,
  registerProjectRoot,
  renameProjectPath,
  uniqueRelativePath,
  type FileType,
} from '@/lib/fileAccess';
import { errorText } from '@/lib/notify';
import { joinPath } from '@/lib/shell';
import { baseName, resolveRootFile, type ProjectFile } from './documentLogic';
import { isProjectLocked } from './projectLock';
import { projectsStore } from './projects';
import type { DocumentState } from './document';

const log = createLogger('document');

export const NEW_DOCUMENT_TEXT = '\\documentclass{article}\n\n\\begin{document}\n\n% Your content here\n\n\\end{document}\n';
export const PROJECT_CHANGED = 'The project changed. Please choose the files again.';
export const NO_PROJECT_OPEN = 'No project open';
export const NAME_EMPTY = 'Project name cannot be empty';
export const NAME_DOTS = 'Project name cannot be . or ..';
export const NAME_BAD_CHARACTERS = 'Project name contains characters Windows cannot use';
export const NO_PARENT_FOLDER = 'Project path has no parent folder';
export const COMPILE_STILL_RUNNING = 'Compilation is still running. Wait for it to finish before renaming the project.';
export const SAVE_BEFORE_RENAME = 'Save failed. Please save changes before renaming.';
export const COMPILE_POLL_MS = 200;
export const COMPILE_WAIT_MS = 10_000;
export const FORGET_SETTLE_MS = 150;

export type FileOperations = Pick<
  DocumentState,
  | 'createNewFile'
  | 'createFolder'
  | 'importFiles'
  | 'renameFile'
  | 'moveFile'
  | 'moveFolder'
  | 'deleteFile'
  | 'deleteFolder'
  | 'renameProject'
>;

/** What the operations need of the store beside its state: the per-root caches kept outside it. */
export interface FileOpsHost {
  get(): DocumentState;
  set(patch: Partial<DocumentState>): void;
  /** A file got a new id: its cached PDF and error, shown root, conflict notice and view memory follow. */
  renameCaches(oldId: string, newId: string): void;
  /** Files are gone: their cached PDFs and errors go. */
  dropCaches(ids: readonly string[]): void;
  /** The active file went: show this compile root's PDF and error (null: none). */
  showCompileRoot(rootId: string | null): void;
  isCompiling(): boolean;
  /** No PDF, error or compile record is left of the old folder. */
  resetCompile(): void;
  stopAutosave(): void;
  /** Everything that refers to the old folder's paths is forgotten (PDFs, viewers, positions, history). */
  forgetProjectPaths(): Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const parentOf = (path: string) => {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
};
const within = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);
const isInside = (path: string, folder: string) => path.startsWith(`${folder}/`);

/** The path of `path` after `from` became `to` (itself, or something inside it). */
export function movedPath(path: string, from: string, to: string): string {
  if (path === from) return to;
  return isInside(path, from) ? to + path.slice(from.length) : path;
}

/** The project name's failure text, or null when the trimmed name is usable. */
export function projectNameProblem(name: string): string | null {
  if (!name) return NAME_EMPTY;
  if (name === '.' || name === '..') return NAME_DOTS;
  if (/[\\/<>:"|?*]/.test(name) || /[ .]$/.test(name)) return NAME_BAD_CHARACTERS;
  return null;
}

/** The folder a project root lives in, with the separator it uses; null when it has none. */
export function splitProjectRoot(root: string): { parent: string; separator: string; name: string } | null {
  const trimmed = root.replace(/[/\\]+$/, '');
  const at = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (at < 0) return null;
  const separator = trimmed[at] as string;
  return { parent: at === 0 ? separator : trimmed.slice(0, at), separator, name: trimmed.slice(at + 1) };
}

export function createFileOperations(host: FileOpsHost): FileOperations {
  const { get, set } = host;
  const openRoot = () => (isProjectLocked() ? null : get().projectRoot);

  const relocate = (oldId: string, newId: string) => {
    const s = get();
    const projectId = s.projectId ?? '';
    const files = s.files.map((f) =>
      f.id === oldId ? { ...f, id: newId, relativePath: newId, name: baseName(newId), ref: { projectId: f.ref.projectId || projectId, path: newId } } : f,
    );
    host.renameCaches(oldId, newId);
    set({ files, activeFileId: s.activeFileId === oldId ? newId : s.activeFileId });
  };

  const removeEntries = (ids: readonly string[], folder?: string) => {
    const s = get();
    const gone = new Set(ids);
    const files = s.files.filter((f) => !gone.has(f.id));
    host.dropCaches(ids);
    const patch: Partial<DocumentState> = { files };
    if (folder !== undefined) patch.folders = s.folders.filter((f) => f !== folder && !isInside(f, folder));
    if (gone.has(s.activeFileId)) {
      const next = files[0];
      const root = next ? resolveRootFile(next.id, files) : null;
      host.showCompileRoot(root);
      patch.activeFileId = next?.id ?? '';
      patch.selectionRange = null;
    }
    set(patch);
  };

  /** Reopens the same root after a folder changed its path; the open file stays open where it went. */
  const reopen = async (root: string, from: string, to: string) => {
    const active = get().activeFileId;
    await get().openProject(root, active ? movedPath(active, from, to) : undefined);
  };

  return {
    async createNewFile(name, type, parent) {
      const root = openRoot();
      if (!root) return;
      const path = within(parent ?? '', name);
      const text = /\.(tex|ltx)$/i.test(name) ? NEW_DOCUMENT_TEXT : '';
      const ref = await createProjectTextFile(root, path, text);
      if (get().projectRoot !== root) return;
      const entry: ProjectFile = { id: path, name: baseName(path), relativePath: path, ref, type: type as FileType, isDirty: false };
      if (type !== 'image') entry.content = text;
      set({ files: [...get().files.filter((f) => f.id !== path), entry] });
      get().setActiveFile(path);
    },

    async createFolder(name, parent) {
      const root = openRoot();
      if (!root) return;
      const path = within(parent ?? '', name);
      await makeProjectFolder(joinPath(root, path));
      if (get().projectRoot !== root || get().folders.includes(path)) return;
      set({ folders: [...get().folders, path] });
    },

    async importFiles(paths, target) {
      const root = openRoot();
      if (!root || paths.length === 0) return [];
      const s = get();
      const folders = [...s.folders];
      const known = s.files.map((f) => f.relativePath);
      const chosen: string[] = [];
      for (const source of paths) {
        if (get().projectRoot !== root) throw new Error(PROJECT_CHANGED);
        const name = source.split(/[/\\]/).pop() ?? source;
        const folder = target ?? (isImagePath(name) ? chooseUploadsFolder(folders, known) : '');
        chosen.push(await importExternalFile(root, source, within(folder, name)));
      }
      if (get().projectRoot === root) await get().refreshFiles();
      return chosen;
    },

    async renameFile(id, newName) {
      const root = openRoot();
      if (!root) return;
      const s = get();
      const isFile = s.files.some((f) => f.id === id);
      const isFolder = !isFile && s.folders.includes(id);
      if (!isFile && !isFolder) return;
      const path = within(parentOf(id), newName);
      if (path === id) return;
      try {
        await renameProjectPath(joinPath(root, id), joinPath(root, path));
      } catch (error) {
        log.error('Failed to rename file on disk', { error: errorText(error) });
        return;
      }
      if (get().projectRoot !== root) return;
      if (isFolder) await reopen(root, id, path);
      else relocate(id, path);
    },

    async moveFile(id, folder) {
      const root = openRoot();
      if (!root) return;
      const file = get().files.find((f) => f.id === id);
      if (!file) return;
      const wanted = within(folder ?? '', file.name);
      if (wanted === file.relativePath) return;
      // A free name: a file already there is never replaced.
      const path = await uniqueRelativePath(root, wanted);
      await renameProjectPath(joinPath(root, file.relativePath), joinPath(root, path));
      if (get().projectRoot !== root) return;
      relocate(id, path);
    },

    async moveFolder(path, folder) {
      const root = openRoot();
      if (!root) return;
      const target = within(folder ?? '', baseName(path));
      if (target === path || isInside(target, path)) return;
      await renameProjectPath(joinPath(root, path), joinPath(root, target));
      if (get().projectRoot !== root) return;
      await reopen(root, path, target);
    },

    async deleteFile(id) {
      const root = openRoot();
      if (!root) return;
      const files = get().files;
      if (files.length <= 1 || !files.some((f) => f.id === id)) return;
      try {
        await deleteProjectFile(joinPath(root, id));
      } catch (error) {
        log.error('Failed to delete file from disk', { error: errorText(error) });
      }
      if (get().projectRoot !== root) return;
      removeEntries([id]);
    },

    async deleteFolder(path) {
      const root = openRoot();
      if (!root || !path) return;
      const inside = get().files.filter((f) => isInside(f.relativePath, path)).map((f) => f.id);
      if (get().files.length - inside.length < 1) return;
      try {
        await deleteProjectFolder(joinPath(root, path));
      } catch (error) {
        log.error('Failed to delete folder from disk', { error: errorText(error) });
      }
      if (get().projectRoot !== root) return;
      removeEntries(inside, path);
    },

    async renameProject(rawName) {
      if (isProjectLocked()) return;
      const root = get().projectRoot;
      if (!root) throw new Error(NO_PROJECT_OPEN);
      const name = rawName.trim();
      const problem = projectNameProblem(name);
      if (problem) throw new Error(problem);
      const split = splitProjectRoot(root);
      if (!split) throw new Error(NO_PARENT_FOLDER);
      if (name === split.name) return;
      const newRoot = split.parent.endsWith(split.separator) ? split.parent + name : split.parent + split.separator + name;

      host.stopAutosave();
      for (let waited = 0; host.isCompiling(); waited += COMPILE_POLL_MS) {
        if (waited >= COMPILE_WAIT_MS) throw new Error(COMPILE_STILL_RUNNING);
        await sleep(COMPILE_POLL_MS);
      }
      await get().saveAllFiles();
      if (get().files.some((f) => f.isDirty && f.content !== undefined)) throw new Error(SAVE_BEFORE_RENAME);
      const activePath = get().activeFileId || undefined;

      await host.forgetProjectPaths();
      host.resetCompile();
      await sleep(FORGET_SETTLE_MS);

      try {
        const project = await registerProjectRoot(root);
        await BackendApi.projects.rename(project.id, name);
      } catch (error) {
        // The caches are gone already: open the old folder again, so the
        // project comes back whole (its PDF and history included).
        await get().openProject(root, activePath).catch((reopenError) =>
          log.error('Failed to reopen the project after a failed rename', { error: errorText(reopenError) }),
        );
        throw error;
      }
      const projects = projectsStore().getState();
      projects.renameRecentProject(root, newRoot);
      projects.setLastProjectFolder(split.parent);
      await get().openProject(newRoot, activePath);
    },
  };
}
