// Why the editor takes no typing right now, so it can say so in place rather
// than drop keystrokes without a word.
import type { ChatState } from '@/stores/chat';
import type { TranslationKey } from '@/i18n/translations';

export type ReadOnlyReason = 'not-utf8' | 'agent-turn' | 'changes-waiting' | 'restoring';

export const READ_ONLY_TEXT: Record<ReadOnlyReason, TranslationKey> = {
  'not-utf8': 'editor.readOnlyEncoding',
  'agent-turn': 'editor.readOnlyAgentTurn',
  'changes-waiting': 'editor.readOnlyChangesWaiting',
  restoring: 'editor.readOnlyRestoring',
};

/** The first reason that holds: the file itself, then what locks the project. */
export function readOnlyReason(
  file: { readOnly?: boolean } | null | undefined,
  chat: Pick<ChatState, 'locked' | 'restoringChats' | 'tabs' | 'proposals' | 'review'>,
): ReadOnlyReason | null {
  if (file?.readOnly) return 'not-utf8';
  if (!chat.locked) return null;
  if (chat.tabs.some((t) => t.isStreaming)) return 'agent-turn';
  if (chat.proposals.length > 0 || chat.review.active || chat.review.changes.length > 0 || chat.review.damaged) return 'changes-waiting';
  return chat.restoringChats ? 'restoring' : 'agent-turn';
}
