// Whether the open project takes edits. The agent's turns and the changes
// waiting for review hold it; everything else only asks. It sits below every
// other store, so that asking never pulls the chat or the review in.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

/**
 * What holds the lock: a turn runs (chat), the chats of a newly opened project
 * are being restored (chat), changes wait for review (review), or the opened
 * project's review has not been read yet (review).
 */
export type LockHolder = 'turn' | 'restoring' | 'changes' | 'unread';

export interface ProjectLockState {
  held: Readonly<Record<LockHolder, boolean>>;
  locked: boolean;
}

const free = (): ProjectLockState => ({ held: { turn: false, restoring: false, changes: false, unread: false }, locked: false });

export const projectLockStore = createStore<ProjectLockState>(() => free());

/** Takes (`held` true) or lets go of the lock for one holder. */
export function holdProjectLock(holder: LockHolder, held: boolean): void {
  const s = projectLockStore.getState();
  if (s.held[holder] === held) return;
  const next = { ...s.held, [holder]: held };
  projectLockStore.setState({ held: next, locked: Object.values(next).some(Boolean) });
}

export function isProjectLocked(): boolean {
  return projectLockStore.getState().locked;
}

export function useProjectLocked(): boolean {
  return useStore(projectLockStore, (s) => s.locked);
}

export function resetProjectLockForTests(): void {
  projectLockStore.setState(free());
}
