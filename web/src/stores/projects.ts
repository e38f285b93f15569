// Recent projects and the app's own organising folders, persisted across launches.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { migrateLegacyStorageKey, readItem, StorageKey, writeItem } from '@/lib/storage';

export const PROJECTS_VERSION = 0;
export const FOLDER_NAME_EMPTY = 'Enter a folder name.';
export const FOLDER_NAME_TAKEN = 'A folder with this name already exists.';
export const FOLDER_GONE = 'Folder no longer exists.';

export interface ProjectFolder {
  id: string;
  name: string;
}

export interface RecentProject {
  path: string;
  name: string;
  lastOpened: number;
  folderId?: string | null;
}

export type FolderView = null | 'unfiled' | string;

export interface ProjectsData {
  folders: ProjectFolder[];
  folderView: FolderView;
  recentProjects: RecentProject[];
  lastProjectFolder: string | null;
  /** Projects the user removed from the list: looking in the default folders brings them back no more. */
  removedProjects: string[];
}

export interface ProjectsState extends ProjectsData {
  setFolderView(view: FolderView): void;
  createFolder(name: string): string;
  renameFolder(id: string, name: string): void;
  removeFolder(id: string): void;
  moveProject(path: string, folderId: string | null): void;
  setLastProjectFolder(folder: string): void;
  addRecentProject(path: string): void;
  /** Projects found in the default folders: those not listed and not removed by the user are added. */
  addDiscoveredProjects(paths: readonly string[]): void;
  /** `byUser`: the user removed it (kept out of later discoveries), rather than it failed to open. */
  removeRecentProject(path: string, byUser?: boolean): void;
  renameRecentProject(oldPath: string, newPath: string): void;
}

export const DEFAULT_PROJECTS: ProjectsData = {
  folders: [],
  folderView: null,
  recentProjects: [],
  lastProjectFolder: null,
  removedProjects: [],
};

export function trimTrailingSeparators(path: string): string {
  return path.replace(/[/\\]+$/, '');
}

/**
 * Linux file systems are case-sensitive, so /home/a/Paper and /home/a/paper are
 * two projects; only trailing separators are ignored.
 */
export function samePath(a: string, b: string): boolean {
  return trimTrailingSeparators(a) === trimTrailingSeparators(b);
}

export function pathName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? path : path.slice(i + 1);
}

/** Validates a folder name against the others (names compare without case); returns the trimmed name. */
export function validateFolderName(folders: ProjectFolder[], name: string, ignoreId?: string): string {
  const trimmed = name.trim();
  if (!trimmed) throw new Error(FOLDER_NAME_EMPTY);
  const lower = trimmed.toLowerCase();
  if (folders.some((f) => f.id !== ignoreId && f.name.toLowerCase() === lower)) throw new Error(FOLDER_NAME_TAKEN);
  return trimmed;
}

export function withRecentProject(data: ProjectsData, path: string, now: number): RecentProject[] {
  const clean = trimTrailingSeparators(path);
  const existing = data.recentProjects.find((p) => samePath(p.path, clean));
  let folderId: string | null | undefined;
  if (existing) folderId = existing.folderId ?? null;
  else if (data.folderView && data.folderView !== 'unfiled' && data.folders.some((f) => f.id === data.folderView)) {
    folderId = data.folderView;
  } else folderId = null;
  const entry: RecentProject = { path: clean, name: pathName(clean), lastOpened: now, folderId };
  return [entry, ...data.recentProjects.filter((p) => !samePath(p.path, clean))];
}

function newId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  // Fallback version-4 UUID from Math.random (only where crypto is missing).
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (ch) => {
    const r = (Math.random() * 16) | 0;
    return (ch === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export function loadProjectsData(text: string | null): ProjectsData {
  if (text === null) return { ...DEFAULT_PROJECTS };
  try {
    const parsed = JSON.parse(text) as { state?: Partial<ProjectsData> };
    const state = parsed && typeof parsed === 'object' && parsed.state && typeof parsed.state === 'object' ? parsed.state : {};
    return {
      folders: Array.isArray(state.folders) ? state.folders : DEFAULT_PROJECTS.folders,
      folderView: state.folderView === undefined ? DEFAULT_PROJECTS.folderView : state.folderView,
      recentProjects: Array.isArray(state.recentProjects) ? state.recentProjects : DEFAULT_PROJECTS.recentProjects,
      lastProjectFolder: state.lastProjectFolder === undefined ? DEFAULT_PROJECTS.lastProjectFolder : state.lastProjectFolder,
      removedProjects: Array.isArray(state.removedProjects) ? state.removedProjects.filter((p) => typeof p === 'string') : [],
    };
  } catch {
    return { ...DEFAULT_PROJECTS };
  }
}

export function createProjectsStore(now: () => number = Date.now) {
  const key = migrateLegacyStorageKey(StorageKey.projects);
  const initial = loadProjectsData(readItem(key));
  return createStore<ProjectsState>((set, get) => {
    const commit = (patch: Partial<ProjectsData>) => {
      set(patch);
      const s = get();
      const state: ProjectsData = {
        folders: s.folders,
        folderView: s.folderView,
        recentProjects: s.recentProjects,
        lastProjectFolder: s.lastProjectFolder,
        removedProjects: s.removedProjects,
      };
      writeItem(key, JSON.stringify({ state, version: PROJECTS_VERSION }));
    };
    return {
      ...initial,
      setFolderView: (view) => commit({ folderView: view }),
      createFolder: (name) => {
        const trimmed = validateFolderName(get().folders, name);
        const id = newId();
        commit({ folders: [...get().folders, { id, name: trimmed }] });
        return id;
      },
      renameFolder: (id, name) => {
        const trimmed = validateFolderName(get().folders, name, id);
        commit({ folders: get().folders.map((f) => (f.id === id ? { ...f, name: trimmed } : f)) });
      },
      removeFolder: (id) => {
        const s = get();
        commit({
          folders: s.folders.filter((f) => f.id !== id),
          recentProjects: s.recentProjects.map((p) => (p.folderId === id ? { ...p, folderId: null } : p)),
          folderView: s.folderView === id ? 'unfiled' : s.folderView,
        });
      },
      moveProject: (path, folderId) => {
        const s = get();
        if (folderId !== null && !s.folders.some((f) => f.id === folderId)) throw new Error(FOLDER_GONE);
        commit({ recentProjects: s.recentProjects.map((p) => (samePath(p.path, path) ? { ...p, folderId } : p)) });
      },
      setLastProjectFolder: (folder) => commit({ lastProjectFolder: folder }),
      addRecentProject: (path) =>
        commit({ recentProjects: withRecentProject(get(), path, now()), removedProjects: get().removedProjects.filter((p) => !samePath(p, path)) }),
      addDiscoveredProjects: (paths) => {
        const s = get();
        const fresh = paths.filter(
          (p) => !s.recentProjects.some((r) => samePath(r.path, p)) && !s.removedProjects.some((r) => samePath(r, p)),
        );
        if (fresh.length === 0) return;
        // The newest ends first, as the folders list them newest first.
        let data: ProjectsData = s;
        for (const p of [...fresh].reverse()) data = { ...data, recentProjects: withRecentProject(data, p, now()) };
        commit({ recentProjects: data.recentProjects });
      },
      removeRecentProject: (path, byUser = false) => {
        const s = get();
        const removed = byUser && !s.removedProjects.some((p) => samePath(p, path)) ? [...s.removedProjects, trimTrailingSeparators(path)] : s.removedProjects;
        commit({ recentProjects: s.recentProjects.filter((p) => !samePath(p.path, path)), removedProjects: removed });
      },
      renameRecentProject: (oldPath, newPath) => {
        const s = get();
        const old = s.recentProjects.find((p) => samePath(p.path, oldPath));
        const clean = trimTrailingSeparators(newPath.trim());
        const entry: RecentProject = { path: clean, name: pathName(clean), lastOpened: now(), folderId: old?.folderId ?? null };
        commit({
          recentProjects: [entry, ...s.recentProjects.filter((p) => !samePath(p.path, oldPath) && !samePath(p.path, clean))],
        });
      },
    };
  });
}

let instance: ReturnType<typeof createProjectsStore> | null = null;

export function projectsStore() {
  if (!instance) instance = createProjectsStore();
  return instance;
}

export function useProjects<T>(selector: (s: ProjectsState) => T): T {
  return useStore(projectsStore(), selector);
}
