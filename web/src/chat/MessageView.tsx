// One message of the chat: the user's (or a repair request), the agent's
// reply in Markdown, a notice, or a line of the agent's activity.
import { memo } from 'react';
import { AlertTriangle } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import type { TranslationKey } from '@/i18n/translations';
import { CopyButton } from '@/components/CopyButton';
import { cn } from '@/lib/cn';
import type { ChatMessage } from '@/stores/chat';
import { repairNoteLabels, shownPath, summarizeActivity, type RepairNoteLabels } from './activity';
import { ChatLink } from './ChatLinkMenu';
import { Markdown, openLink } from './Markdown';

// The agent's item states, in the page's language.
const ITEM_STATUS_KEYS: Record<string, TranslationKey> = {
  inProgress: 'chat.statusInProgress',
  completed: 'chat.statusCompleted',
  failed: 'chat.statusFailed',
  declined: 'chat.statusDeclined',
};

function InterruptedMark() {
  const { t } = useI18n();
  return (
    <span className="mt-1 inline-block rounded bg-amber-500/15 px-1.5 text-[11px] text-amber-800 dark:text-amber-300" data-testid="chat-interrupted">
      {t('chat.interrupted')}
    </span>
  );
}

/** The Markdown a message shows (what its tree is parsed from), or null when it shows none. */
export function markdownOf(message: ChatMessage, labels: RepairNoteLabels): string | null {
  if (message.type === 'userMessage') return message.repair ? null : message.text;
  // The agent knows the project as its own copy: its replies read, and copy,
  // with the project's paths.
  if (message.type === 'agentMessage') return shownPath(message.text, labels);
  return null;
}

export const MessageView = memo(function MessageView({ message }: { message: ChatMessage }) {
  const { t } = useI18n();
  if (message.type === 'notice') {
    const outside = message.activity?.kind === 'outsideChange';
    const paths = Array.isArray(message.activity?.paths) ? (message.activity.paths as string[]) : [];
    return (
      <div
        className="flex gap-2 rounded-md border border-amber-500/40 bg-amber-500/5 px-2 py-1.5 text-xs"
        data-testid="chat-message"
        data-type="notice"
        role="note"
      >
        <AlertTriangle className="mt-0.5 size-3.5 shrink-0 text-amber-600 dark:text-amber-400" aria-hidden />
        <div className="min-w-0">
          <p className="break-words">{outside ? t('chat.outsideChange') : message.text}</p>
          {outside && (
            <ul className="mt-0.5 font-mono">
              {paths.map((path) => (
                <li key={path} className="break-all">
                  {path}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    );
  }
  const mark = message.interrupted ? <InterruptedMark /> : null;
  if (message.type === 'userMessage') {
    return (
      <div className="group/message flex items-start justify-end gap-1" data-testid="chat-message" data-type="user" aria-label={t('chat.you')}>
        <CopyButton iconOnly text={message.text} label={t('chat.copyMessage')} className="mt-1 opacity-0 focus:opacity-100 group-hover/message:opacity-100" testId="chat-copy-message" />
        <div className="max-w-[85%] rounded-2xl bg-primary/10 px-3 py-2">
          {message.repair ? (
            <p className="text-sm" data-testid="repair-request">
              {message.repair.length ? t('review.fixRequest', { files: message.repair.join(', ') }) : t('review.fixRequestNoFiles')}
            </p>
          ) : (
            <Markdown text={message.text} />
          )}
          {mark}
        </div>
      </div>
    );
  }
  if (message.type === 'agentMessage') {
    const text = markdownOf(message, repairNoteLabels(t)) as string;
    return (
      <div className={cn('group/message', message.phase === 'commentary' && 'text-muted-foreground')} data-testid="chat-message" data-type="agent" aria-label={t('chat.agent')}>
        <Markdown text={text} />
        {mark}
        <CopyButton iconOnly text={text} label={t('chat.copyMessage')} className="opacity-0 focus:opacity-100 group-hover/message:opacity-100" testId="chat-copy-message" />
      </div>
    );
  }
  const { summary, urls } = summarizeActivity(message.type, message.activity ?? {}, message.text, {
    visitedPage: t('chat.activityVisitedPage'),
    findInPage: t('chat.activityFindInPage'),
    search: t('chat.activitySearch'),
    webSearch: t('chat.activityWebSearch'),
    command: t('chat.activityCommand'),
    exit: t('chat.activityExit'),
    fileChanges: t('chat.activityFileChanges'),
    updatedFiles: t('chat.activityUpdatedFiles'),
    viewedImage: t('chat.activityViewedImage'),
    compacted: t('chat.activityCompacted'),
    ...repairNoteLabels(t),
  });
  return (
    <div className="border-l-2 border-muted-foreground/30 pl-2 text-xs text-muted-foreground" data-testid="chat-message" data-type="activity" aria-label={t('chat.activity')}>
      <p className="break-words">
        {summary}
        {message.status ? ` · ${ITEM_STATUS_KEYS[message.status] ? t(ITEM_STATUS_KEYS[message.status]) : message.status}` : ''}
      </p>
      {mark}
      {urls.map((url) => (
        <ChatLink
          key={url}
          href={url}
          className="block truncate text-primary underline"
          onClick={(e) => {
            e.preventDefault();
            openLink(url);
          }}
        >
          {url}
        </ChatLink>
      ))}
    </div>
  );
});
