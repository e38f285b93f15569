// Why the editor takes no typing right now, so it can say so in place rather
// than drop keystrokes without a word.
import type { ProjectLockState } from '@/stores/projectLock';
import type { TranslationKey } from '@/i18n/translations';

export type ReadOnlyReason = 'not-utf8' | 'agent-turn' | 'changes-waiting' | 'restoring';

export const READ_ONLY_TEXT: Record<ReadOnlyReason, TranslationKey> = {
  'not-utf8': 'editor.readOnlyEncoding',
  'agent-turn': 'editor.readOnlyAgentTurn',
  'changes-waiting': 'editor.readOnlyChangesWaiting',
  restoring: 'editor.readOnlyRestoring',
};

/** The first reason that holds: the file itself, then what locks the project. */
export function readOnlyReason(file: { readOnly?: boolean } | null | undefined, lock: ProjectLockState): ReadOnlyReason | null {
  if (file?.readOnly) return 'not-utf8';
  if (!lock.locked) return null;
  if (lock.held.turn) return 'agent-turn';
  if (lock.held.changes) return 'changes-waiting';
  return lock.held.restoring ? 'restoring' : 'agent-turn';
}
