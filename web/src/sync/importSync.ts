// The state of the import dialog: connect to a server, choose one of its
// projects and a destination, check for a local copy already there, then
// download it (or open, replace or copy beside the copy found).
import { createStore } from 'zustand/vanilla';
import { notify as defaultNotify, type Notifier } from '@/lib/notify';
import { errorText } from '@/lib/errors';
import { hostProductFolders } from '@/templates/createProject';
import {
  isCancelled,
  newOperation,
  SyncClient,
  type LocalCandidate,
  type ScrivoraProject,
  type SyncConnection,
  type SyncOperation,
  type SyncProgress,
} from './client';
import { normalizeServerUrl, syncConnectionStore } from './connection';
import { importErrorText, type Translate } from './display';
import { showKeptCopies } from './projectSync';

export type ImportView = 'connect' | 'choose' | 'checking' | 'duplicate' | 'importing';

export interface ImportDeps {
  t: Translate;
  notify?: Notifier;
  /** Opens a folder as a project. */
  onImported(folder: string): Promise<void> | void;
  close(): void;
  /** The projects store's last project folder. */
  lastProjectFolder(): string | null;
  /** The default destination (the folder new projects go to, in the documents folder), or "" when there is none. */
  defaultDestination(): Promise<string>;
}

export interface ImportState {
  view: ImportView;
  connection: SyncConnection | null;
  serverText: string;
  keyText: string;
  connecting: boolean;
  error: string | null;
  projects: ScrivoraProject[] | null;
  loading: boolean;
  loadError: string | null;
  selectedId: string | null;
  search: string;
  destination: string;
  candidates: LocalCandidate[];
  chosen: number;
  importingName: string | null;
  replacing: boolean;
  progress: SyncProgress | null;

  open(): Promise<void>;
  closed(): void;
  setServerText(text: string): void;
  setKeyText(text: string): void;
  connect(): Promise<void>;
  changeConnection(): void;
  loadProjects(): Promise<void>;
  select(id: string): void;
  setSearch(text: string): void;
  setDestination(folder: string): void;
  startImport(): Promise<void>;
  choose(index: number): void;
  openExisting(): Promise<void>;
  replaceExisting(): Promise<void>;
  importAsCopy(): Promise<void>;
  /** Ends the running download; nothing is left of it. */
  cancelImport(): Promise<void>;
}

/**
 * Where an import goes until the user chooses: where new projects go, "Lumora"
 * in the desktop's documents folder (the host lists it last), or "" without one.
 */
export async function defaultImportDestination(): Promise<string> {
  return (await hostProductFolders()).at(-1) ?? '';
}

/** Newest first; equal stamps keep the server's order. */
export function sortProjects(projects: ScrivoraProject[]): ScrivoraProject[] {
  return projects
    .map((p, i) => [p, i] as const)
    .sort(([a, i], [b, j]) => b.lastModified - a.lastModified || i - j)
    .map(([p]) => p);
}

export function filterProjects(projects: ScrivoraProject[], search: string): ScrivoraProject[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return projects;
  return projects.filter((p) => p.name.toLowerCase().includes(needle));
}

export function createImportStore(deps: () => ImportDeps, connections = syncConnectionStore()) {
  return createStore<ImportState>((set, get) => {
    let generation = 0;
    const live = (g: number) => g === generation;
    const d = () => deps();
    const notifier = () => d().notify ?? defaultNotify;
    const selected = () => get().projects?.find((p) => p.id === get().selectedId) ?? null;
    let running: SyncOperation | null = null;

    const opened = async (folder: string) => {
      try {
        await d().onImported(folder);
      } catch (error) {
        notifier().error(d().t('sync.openFailed'), { description: errorText(error) });
      }
    };

    const download = async () => {
      const { connection, destination } = get();
      const project = selected();
      if (!connection || !project || !destination) return;
      const g = generation;
      set({ view: 'importing', importingName: project.name, replacing: false, progress: null });
      running = newOperation();
      try {
        const result = await SyncClient.downloadProject(
          connection,
          project.id,
          destination,
          (progress) => {
            if (live(g)) set({ progress });
          },
          running,
        );
        if (!live(g)) return;
        notifier().success(d().t('sync.importDone', { name: result.projectName }));
        d().close();
        await opened(result.folder);
      } catch (error) {
        if (!live(g)) return;
        if (isCancelled(error)) notifier().info(d().t('sync.cancelled'));
        else notifier().error(d().t('sync.importFailed'), { description: importErrorText(error, d().t) });
        set({ view: 'choose', importingName: null, progress: null });
      }
    };

    return {
      view: 'connect',
      connection: null,
      serverText: '',
      keyText: '',
      connecting: false,
      error: null,
      projects: null,
      loading: false,
      loadError: null,
      selectedId: null,
      search: '',
      destination: '',
      candidates: [],
      chosen: 0,
      importingName: null,
      replacing: false,
      progress: null,

      async open() {
        const g = ++generation;
        set({
          error: null,
          projects: null,
          loadError: null,
          loading: false,
          selectedId: null,
          search: '',
          candidates: [],
          chosen: 0,
          importingName: null,
          progress: null,
          connecting: false,
        });
        const connection = await connections.getState().load();
        if (!live(g)) return;
        set({
          connection,
          view: connection ? 'choose' : 'connect',
          serverText: connection?.serverUrl ?? '',
          keyText: connection?.apiKey ?? '',
        });
        if (!get().destination) {
          const destination = d().lastProjectFolder() || (await d().defaultDestination().catch(() => ''));
          if (live(g) && !get().destination) set({ destination });
        }
        if (connection && live(g)) await get().loadProjects();
      },

      closed() {
        generation++;
      },

      setServerText: (serverText) => set({ serverText, error: null }),
      setKeyText: (keyText) => set({ keyText, error: null }),

      async connect() {
        const serverUrl = normalizeServerUrl(get().serverText);
        const apiKey = get().keyText.trim();
        if (!serverUrl || !apiKey || get().connecting) return;
        const g = generation;
        const connection = { serverUrl, apiKey };
        set({ connecting: true, error: null });
        try {
          const projects = await SyncClient.listProjects(connection);
          await connections.getState().save(connection);
          if (live(g)) set({ connecting: false, connection, projects: sortProjects(projects), view: 'choose' });
        } catch (error) {
          if (live(g)) set({ connecting: false, error: importErrorText(error, d().t) });
        }
      },

      changeConnection: () => set({ connection: null, projects: null, selectedId: null, error: null, loadError: null, view: 'connect' }),

      async loadProjects() {
        const { connection, loading } = get();
        if (!connection || loading) return;
        const g = generation;
        set({ loading: true, loadError: null });
        try {
          const projects = await SyncClient.listProjects(connection);
          if (live(g)) set({ loading: false, projects: sortProjects(projects) });
        } catch (error) {
          if (live(g)) set({ loading: false, loadError: importErrorText(error, d().t) });
        }
      },

      select: (selectedId) => set({ selectedId }),
      setSearch: (search) => set({ search }),
      setDestination: (destination) => set({ destination }),

      async startImport() {
        const { connection, destination, view } = get();
        const project = selected();
        if (!connection || !project || !destination || view !== 'choose') return;
        const g = generation;
        const last = d().lastProjectFolder();
        const searchDirs = last && last !== destination ? [last] : [];
        set({ view: 'checking' });
        let candidates: LocalCandidate[] = [];
        try {
          candidates = await SyncClient.findLocalCopies(connection, project.id, project.name, destination, searchDirs);
        } catch {
          candidates = [];
        }
        if (!live(g)) return;
        if (candidates.length > 0) {
          set({ candidates, chosen: 0, view: 'duplicate' });
          return;
        }
        await download();
      },

      choose: (chosen) => set({ chosen }),

      async openExisting() {
        const candidate = get().candidates[get().chosen];
        if (!candidate) return;
        d().close();
        await opened(candidate.folder);
      },

      async replaceExisting() {
        const { connection, candidates, chosen } = get();
        const candidate = candidates[chosen];
        const project = selected();
        if (!connection || !candidate || !project) return;
        const g = generation;
        set({ view: 'importing', importingName: project.name, replacing: true, progress: null });
        running = newOperation();
        try {
          await SyncClient.redownloadProject(
            connection,
            project.id,
            candidate.folder,
            (progress) => {
              if (live(g)) set({ progress });
            },
            running,
          );
          if (!live(g)) return;
          // The dialog closes at once: the way to what was replaced goes with the notice.
          const folder = candidate.folder;
          notifier().success(d().t(candidate.kind === 'sameProject' ? 'sync.duplicateOverwritten' : 'sync.duplicateReplaced'), {
            description: d().t('sync.keptReplaced'),
            action: { label: d().t('sync.showKept'), onClick: () => void showKeptCopies(folder, 'replaced', notifier(), d().t) },
          });
          d().close();
          await opened(candidate.folder);
        } catch (error) {
          if (!live(g)) return;
          if (isCancelled(error)) notifier().info(d().t('sync.cancelled'));
          else notifier().error(d().t('sync.importFailed'), { description: importErrorText(error, d().t) });
          set({ view: 'duplicate', importingName: null, progress: null });
        }
      },

      importAsCopy: () => download(),

      async cancelImport() {
        if (get().view !== 'importing' || !running) return;
        await SyncClient.cancel(running).catch(() => false);
      },
    };
  });
}
