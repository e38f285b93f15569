// The calls of the history store that opening and saving a document need; the
// history panel itself comes later.
import { invokeCommand } from '@/entry/commands';

export const HISTORY_PAGE = 50;

export const historyStore = {
  init: (projectRoot: string) => invokeCommand('history_init', { projectRoot }),
  loadSnapshots: (projectRoot: string) => invokeCommand('history_list', { projectRoot, limit: HISTORY_PAGE, offset: 0 }),
  createSnapshot: (projectRoot: string, message: string) => invokeCommand('history_snapshot', { projectRoot, message }),
};
