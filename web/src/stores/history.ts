// The open project's document history: its versions, newest first, paged in
// as the list scrolls, its recording status, and the history operations. One
// project at a time: a generation counter drops answers that belong to a
// project the store has left, a load counter answers that a newer load beat.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { BackendApi, invokeCommand, listenEvent } from '@/entry/commands';
import type { HistoryStatus, SnapshotInfo } from '@/api/types';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';

export const HISTORY_PAGE = 50;

export interface HistoryState {
  projectRoot: string | null;
  projectId: string | null;
  snapshots: SnapshotInfo[];
  status: HistoryStatus | null;
  error: string | null;
  isLoading: boolean;
  hasMore: boolean;
  selectedSnapshotId: string | null;
  isRestoring: boolean;
}

const initial = (): HistoryState => ({
  projectRoot: null,
  projectId: null,
  snapshots: [],
  status: null,
  error: null,
  isLoading: false,
  hasMore: true,
  selectedSnapshotId: null,
  isRestoring: false,
});

export const historyState = createStore<HistoryState>(() => initial());

/** The title of a recording warning's notification (English in every language). */
export const HISTORY_WARNING_PREFIX = 'Git history needs attention: ';
/** One notification per project: a repeated warning replaces it instead of adding one. */
export const historyWarningId = (root: string) => `history-${root}`;

let generation = 0;
let loadSequence = 0;
let subscription: Promise<unknown> | null = null;

function announce(root: string, warning: string | null | undefined): void {
  if (warning) notify.warning(HISTORY_WARNING_PREFIX + warning, { id: historyWarningId(root) });
}

/**
 * A page of versions after those already listed. A version that is listed
 * already (a commit made elsewhere shifted the pages) keeps its place and
 * takes the newer data.
 */
export function appendPage(listed: SnapshotInfo[], page: SnapshotInfo[]): SnapshotInfo[] {
  const fresh = new Map(page.map((s) => [s.id, s]));
  const kept = listed.map((s) => fresh.get(s.id) ?? s);
  const known = new Set(listed.map((s) => s.id));
  const added: SnapshotInfo[] = [];
  for (const s of page) {
    if (known.has(s.id)) continue;
    known.add(s.id);
    added.push(s);
  }
  return [...kept, ...added];
}

function subscribe(): void {
  if (subscription) return;
  subscription = listenEvent<{ projectId?: string; warning?: string | null }>('project-history', (event) => {
    const s = historyState.getState();
    if (!s.projectRoot || event.payload?.projectId !== s.projectId) return;
    announce(s.projectRoot, event.payload?.warning);
    void historyStore.loadSnapshots(s.projectRoot).catch(() => undefined);
  }).catch(() => {
    subscription = null;
  });
}

const current = (root: string, g: number) => generation === g && historyState.getState().projectRoot === root;

export const historyStore = {
  async init(root: string): Promise<void> {
    if (historyState.getState().projectRoot !== root) {
      generation++;
      historyState.setState({ ...initial(), projectRoot: root });
    }
    const g = generation;
    subscribe();
    try {
      const project = await BackendApi.projects.register(root);
      if (generation !== g) return;
      historyState.setState({ projectId: project.id });
      await invokeCommand('history_init', { projectRoot: root });
    } catch (error) {
      if (generation === g) historyState.setState({ error: errorText(error) });
    }
    if (generation === g) await historyStore.loadSnapshots(root);
  },

  async loadSnapshots(root: string): Promise<void> {
    if (historyState.getState().projectRoot !== root) return;
    const g = generation;
    const q = ++loadSequence;
    historyState.setState({ isLoading: true });
    const limit = Math.max(HISTORY_PAGE, historyState.getState().snapshots.length);
    try {
      const [snapshots, status] = await Promise.all([
        invokeCommand('history_list', { projectRoot: root, limit, offset: 0 }),
        invokeCommand('history_status', { projectRoot: root }),
      ]);
      if (!current(root, g) || q !== loadSequence) return;
      // A warning is shown when it appears, and again when it comes back after it had gone.
      const previous = historyState.getState().status?.warning ?? null;
      if (status?.warning && status.warning !== previous) announce(root, status.warning);
      historyState.setState({ snapshots, status, error: null, isLoading: false, hasMore: snapshots.length >= limit });
    } catch (error) {
      if (current(root, g) && q === loadSequence) historyState.setState({ error: errorText(error), isLoading: false });
    }
  },

  async loadMoreSnapshots(root: string): Promise<void> {
    const s = historyState.getState();
    if (s.projectRoot !== root || s.isLoading || !s.hasMore) return;
    const g = generation;
    const q = ++loadSequence;
    historyState.setState({ isLoading: true });
    try {
      const page = await invokeCommand('history_list', { projectRoot: root, limit: HISTORY_PAGE, offset: s.snapshots.length });
      if (!current(root, g) || q !== loadSequence) return;
      historyState.setState((prev) => ({
        snapshots: appendPage(prev.snapshots, page),
        hasMore: page.length >= HISTORY_PAGE,
        isLoading: false,
      }));
    } catch (error) {
      if (current(root, g) && q === loadSequence) historyState.setState({ error: errorText(error), isLoading: false });
    }
  },

  async createSnapshot(root: string, message: string): Promise<SnapshotInfo | null> {
    const snapshot = await invokeCommand('history_snapshot', { projectRoot: root, message });
    if (historyState.getState().projectRoot === root) await historyStore.loadSnapshots(root);
    return snapshot;
  },

  async restoreSnapshot(root: string, snapshotId: string): Promise<SnapshotInfo> {
    historyState.setState({ isRestoring: true });
    try {
      return await invokeCommand('history_restore', { projectRoot: root, snapshotId });
    } finally {
      if (historyState.getState().projectRoot === root) historyState.setState({ isRestoring: false });
      await historyStore.loadSnapshots(root);
    }
  },

  async addLabel(root: string, snapshotId: string, label: string): Promise<void> {
    await invokeCommand('history_add_label', { projectRoot: root, snapshotId, label });
    await historyStore.loadSnapshots(root);
  },

  async removeLabel(root: string, label: string): Promise<void> {
    await invokeCommand('history_remove_label', { projectRoot: root, label });
    await historyStore.loadSnapshots(root);
  },

  async setIncludePrompt(root: string, enabled: boolean): Promise<void> {
    await invokeCommand('history_set_prompt', { projectRoot: root, enabled });
    await historyStore.loadSnapshots(root);
  },

  async retry(root: string): Promise<void> {
    try {
      await invokeCommand('history_retry', { projectRoot: root });
    } finally {
      await historyStore.loadSnapshots(root);
    }
  },

  selectSnapshot(id: string | null): void {
    historyState.setState({ selectedSnapshotId: id });
  },

  reset(): void {
    generation++;
    historyState.setState(initial());
  },
};

export function useHistory<T>(selector: (s: HistoryState) => T): T {
  return useStore(historyState, selector);
}

export function resetHistoryModuleForTests(): void {
  generation++;
  loadSequence = 0;
  subscription = null;
  historyState.setState(initial());
}
