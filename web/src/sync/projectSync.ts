// The state of the project sync dialog: push the open folder to its linked
// server project, create one from an unlinked folder, settle a conflict
// (overwrite the server or re-download) and unlink. The view only renders it.
import { createStore } from 'zustand/vanilla';
import { notify as defaultNotify, type Notifier } from '@/lib/notify';
import { errorText } from '@/lib/errors';
import {
  isCancelled,
  isSyncError,
  newOperation,
  SyncClient,
  type KeptCopies,
  type SyncConnection,
  type SyncMeta,
  type SyncOperation,
  type SyncProgress,
} from './client';
import { syncConnectionStore } from './connection';
import { projectErrorText, type Translate } from './display';

export type ProjectSyncView =
  | 'loading'
  | 'needsKey'
  | 'create'
  | 'confirm'
  | 'unlinkConfirm'
  | 'syncing'
  | 'conflict'
  /** The server changed and this folder did not: its version can simply come down. */
  | 'serverNewer'
  | 'done';

/** What the confirm step knows of the server: asked on opening, never assumed. */
export type ServerState = 'checking' | 'reachable' | 'unreachable';

export interface ProjectSyncDeps {
  t: Translate;
  notify?: Notifier;
  refreshFiles(): Promise<void>;
  onMetadataChange(meta: SyncMeta | null): void;
  onUnlinked(): void;
  close(): void;
  now?: () => number;
}

export interface ProjectSyncState {
  view: ProjectSyncView;
  root: string | null;
  meta: SyncMeta | null;
  keyText: string;
  keyError: string | null;
  connecting: boolean;
  nameText: string;
  progress: SyncProgress | null;
  error: string | null;
  conflictStamp: number | null;
  completedAt: number | null;
  unlinking: boolean;
  server: ServerState;
  /** Why the server could not be asked (its error text). */
  serverProblem: string | null;
  /** Where the last action kept what it replaced, for "Show kept copies". */
  kept: KeptCopies | null;
  /** What the last upload left out (links to outside the project). */
  warnings: string[];
  /** The view a cancelled operation returns to. */
  before: ProjectSyncView | null;

  open(root: string): Promise<void>;
  /** The dialog closed: answers still on their way change nothing. */
  closed(): void;
  setKeyText(text: string): void;
  setNameText(text: string): void;
  connect(): Promise<void>;
  create(): Promise<void>;
  syncNow(): Promise<void>;
  overwriteServer(): Promise<void>;
  redownload(): Promise<void>;
  askUnlink(): void;
  cancelUnlink(): void;
  unlink(): Promise<void>;
  /** Ends the running operation; the folder stays as it was. */
  cancelSync(): Promise<void>;
  /** Opens the folder of the copies the last action kept. */
  showKept(): Promise<void>;
}

/** Opens the folder of kept copies in the file manager; a failure is said, never swallowed. */
export async function showKeptCopies(root: string, which: KeptCopies, notifier: Notifier, t: Translate): Promise<void> {
  try {
    await SyncClient.showKept(root, which);
  } catch (error) {
    notifier.error(t('sync.showKeptFailed'), { description: isSyncError(error) ? error.message : errorText(error) });
  }
}

const lastComponent = (path: string) => {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
};

export function createProjectSyncStore(deps: () => ProjectSyncDeps, connections = syncConnectionStore()) {
  return createStore<ProjectSyncState>((set, get) => {
    // Bumped on every opening and closing: a late answer of an earlier one is dropped.
    let generation = 0;
    const live = (g: number) => g === generation;
    const d = () => deps();
    const notifier = () => d().notify ?? defaultNotify;
    const now = () => (d().now ?? Date.now)();
    const onProgress = (g: number) => (progress: SyncProgress) => {
      if (live(g)) set({ progress });
    };
    let running: SyncOperation | null = null;
    // The start of an operation the page may cancel: its handle, and the view to come back to.
    const begin = (): SyncOperation => {
      running = newOperation();
      set({ view: 'syncing', progress: null, error: null, before: get().view });
      return running;
    };
    // A cancelled operation changed nothing: back where it started, quietly.
    const cancelled = (error: unknown) => {
      if (!isCancelled(error)) return false;
      set({ view: get().before ?? 'confirm', progress: null, error: null });
      notifier().info(d().t('sync.cancelled'));
      return true;
    };

    // Asks the server for the project's stamp and the host whether the folder
    // changed since the last sync, and shows what follows from the two.
    const check = async (g: number, connection: SyncConnection, meta: SyncMeta, root: string) => {
      set({ server: 'checking', serverProblem: null });
      let stamp: number | null = null;
      try {
        const projects = await SyncClient.listProjects(connection);
        stamp = projects.find((p) => p.id === meta.projectId)?.lastModified ?? null;
      } catch (error) {
        if (!live(g)) return;
        if (isSyncError(error) && error.kind === 'auth') {
          set({ view: 'needsKey', keyText: '', keyError: projectErrorText(error, d().t), server: 'unreachable' });
          return;
        }
        set({ server: 'unreachable', serverProblem: projectErrorText(error, d().t) });
        return;
      }
      if (!live(g)) return;
      set({ server: 'reachable' });
      if (stamp === null || stamp === meta.baseLastModified || get().view !== 'confirm') return;
      const local = await SyncClient.localChanges(root).catch(() => null);
      if (!live(g) || get().view !== 'confirm') return;
      if (local === false) set({ view: 'serverNewer', conflictStamp: stamp });
      else if (local === true) set({ view: 'conflict', conflictStamp: stamp });
    };

    const rereadMeta = async (g: number, root: string) => {
      try {
        const meta = await SyncClient.readSyncMeta(root);
        if (live(g) && meta) {
          set({ meta });
          d().onMetadataChange(meta);
        }
      } catch {
        // the operation itself succeeded; the dialog keeps the link it had
      }
    };

    const usable = (c: SyncConnection | null, meta: SyncMeta | null): c is SyncConnection =>
      !!c && !!meta && c.serverUrl === meta.serverUrl && !!c.apiKey;

    const upload = async (connection: SyncConnection, base: number) => {
      const { root, meta } = get();
      if (!root || !meta) return;
      const g = generation;
      // Past the link's own base the server's version is kept before it is replaced.
      const overwriting = base !== meta.baseLastModified;
      const op = begin();
      try {
        const result = await SyncClient.uploadProject(connection, meta.projectId, base, root, onProgress(g), op);
        if (!live(g)) return;
        await rereadMeta(g, root);
        if (!live(g)) return;
        const warnings = Array.isArray(result?.warnings) ? result.warnings : [];
        set({ view: 'done', completedAt: now(), kept: overwriting ? 'conflicts' : null, warnings });
        notifier().success(d().t('sync.syncDone'));
      } catch (error) {
        if (!live(g) || cancelled(error)) return;
        if (isSyncError(error) && error.kind === 'conflict') {
          const stamp = typeof error.currentLastModified === 'number' ? error.currentLastModified : null;
          // A folder without changes since its last sync has nothing to overwrite the server with.
          const local = await SyncClient.localChanges(root).catch(() => null);
          if (!live(g)) return;
          set({ view: local === false ? 'serverNewer' : 'conflict', conflictStamp: stamp });
          return;
        }
        const text = projectErrorText(error, d().t);
        set({ view: 'confirm', error: text });
        notifier().error(d().t('sync.syncFailed'), { description: text });
      }
    };

    return {
      view: 'loading',
      root: null,
      meta: null,
      keyText: '',
      keyError: null,
      connecting: false,
      nameText: '',
      progress: null,
      error: null,
      conflictStamp: null,
      completedAt: null,
      unlinking: false,
      server: 'checking',
      serverProblem: null,
      kept: null,
      warnings: [],
      before: null,

      async open(root) {
        const g = ++generation;
        set({
          view: 'loading',
          root,
          meta: null,
          keyText: '',
          keyError: null,
          connecting: false,
          progress: null,
          error: null,
          conflictStamp: null,
          completedAt: null,
          unlinking: false,
          server: 'checking',
          serverProblem: null,
          kept: null,
          warnings: [],
          before: null,
        });
        let meta: SyncMeta | null;
        try {
          meta = await SyncClient.readSyncMeta(root);
        } catch {
          if (live(g)) set({ view: 'needsKey' });
          return;
        }
        if (!live(g)) return;
        if (!meta) {
          await connections.getState().load();
          if (live(g)) set({ view: 'create', nameText: lastComponent(root) });
          return;
        }
        const connection = await connections.getState().load();
        if (!live(g)) return;
        if (usable(connection, meta)) {
          set({ meta, keyText: connection.apiKey, view: 'confirm' });
          await check(g, connection, meta, root);
        } else {
          set({ meta, keyText: '', view: 'needsKey' });
        }
      },

      closed() {
        generation++;
      },

      setKeyText: (keyText) => set({ keyText, keyError: null }),
      setNameText: (nameText) => set({ nameText, error: null }),

      async connect() {
        const { meta, keyText, connecting } = get();
        const apiKey = keyText.trim();
        if (!meta || !apiKey || connecting) return;
        const g = generation;
        set({ connecting: true, keyError: null });
        const connection = { serverUrl: meta.serverUrl, apiKey };
        try {
          await SyncClient.listProjects(connection);
          await connections.getState().save(connection);
          if (!live(g)) return;
          set({ connecting: false, view: 'confirm' });
          const root = get().root;
          if (root) await check(g, connection, meta, root);
        } catch (error) {
          if (live(g)) set({ connecting: false, keyError: projectErrorText(error, d().t) });
        }
      },

      async create() {
        const { root, nameText } = get();
        const connection = connections.getState().connection;
        const name = nameText.trim();
        if (!root || !connection || !name) return;
        const g = generation;
        const op = begin();
        try {
          const result = await SyncClient.createProject(connection, name, root, onProgress(g), op);
          if (!live(g)) return;
          await rereadMeta(g, root);
          if (!live(g)) return;
          const warnings = Array.isArray(result.warnings) ? result.warnings : [];
          set({ view: 'done', completedAt: now(), kept: null, warnings });
          notifier().success(d().t('sync.createDone', { name: result.projectName }));
        } catch (error) {
          if (!live(g) || cancelled(error)) return;
          const text = projectErrorText(error, d().t);
          set({ view: 'create', error: text });
          notifier().error(d().t('sync.createFailed'), { description: text });
        }
      },

      async syncNow() {
        const { meta } = get();
        if (!meta) return;
        const connection = await connections.getState().load();
        if (!usable(connection, meta)) {
          set({ view: 'needsKey', keyText: '' });
          return;
        }
        await upload(connection, meta.baseLastModified);
      },

      async overwriteServer() {
        const connection = connections.getState().connection;
        const stamp = get().conflictStamp;
        if (!connection || stamp === null) return;
        await upload(connection, stamp);
      },

      async redownload() {
        const { root, meta } = get();
        const connection = connections.getState().connection;
        if (!root || !meta || !connection || connection.serverUrl !== meta.serverUrl) return;
        const g = generation;
        const op = begin();
        try {
          await SyncClient.redownloadProject(connection, meta.projectId, root, onProgress(g), op);
          if (!live(g)) return;
          await rereadMeta(g, root);
          await d().refreshFiles();
          if (!live(g)) return;
          set({ view: 'done', completedAt: now(), kept: 'replaced', warnings: [] });
          notifier().success(d().t('sync.redownloadDone'));
        } catch (error) {
          if (!live(g) || cancelled(error)) return;
          const text = projectErrorText(error, d().t);
          set({ view: 'confirm', error: text });
          notifier().error(d().t('sync.syncFailed'), { description: text });
        }
      },

      async cancelSync() {
        if (get().view !== 'syncing' || !running) return;
        await SyncClient.cancel(running).catch(() => false);
      },

      async showKept() {
        const { root, kept } = get();
        if (root && kept) await showKeptCopies(root, kept, notifier(), d().t);
      },

      askUnlink: () => set({ view: 'unlinkConfirm', error: null }),
      cancelUnlink: () => set({ view: 'confirm', error: null }),

      async unlink() {
        const { root, unlinking } = get();
        if (!root || unlinking) return;
        const g = generation;
        set({ unlinking: true, error: null });
        try {
          await SyncClient.unlinkProject(root);
          if (!live(g)) return;
          set({ unlinking: false, meta: null });
          notifier().success(d().t('sync.unlinkDone'));
          d().onMetadataChange(null);
          d().onUnlinked();
          d().close();
        } catch (error) {
          if (live(g)) set({ unlinking: false, error: projectErrorText(error, d().t) });
        }
      },
    };
  });
}
