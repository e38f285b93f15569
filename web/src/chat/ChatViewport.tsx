// The chat's scrolling viewport: the empty state, the messages, the turn's
// progress or its retries, and the agent's requests for this tab.
import type { RefObject } from 'react';
import { Loader2, RefreshCw } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { retryLine, type ChatState, type ChatTab } from '@/stores/chat';
import { ApprovalCard } from './ApprovalCard';
import { ChatLinkMenu } from './ChatLinkMenu';
import { MessageList } from './MessageList';

export interface ChatViewportProps {
  viewport: RefObject<HTMLDivElement | null>;
  stick: RefObject<boolean>;
  tab: ChatTab;
  activeTabId: string | null;
  restoring: boolean;
  tabRequests: ChatState['requests'];
}

export function ChatViewport({ viewport, stick, tab, activeTabId, restoring, tabRequests }: ChatViewportProps) {
  const { t } = useI18n();
  return (
    <ChatLinkMenu>
      <div
        ref={viewport}
        // Its size is the panel's, never its content's: a message mounted or
        // grown inside lays out and repaints the chat alone.
        className="min-h-0 flex-1 overflow-y-auto px-3 py-2 [contain:strict] [overflow-anchor:none]"
        data-testid="chat-viewport"
      >
        {!restoring && tab.messages.length === 0 && (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-center" data-testid="chat-empty">
            <p className="font-medium">{t('chat.emptyTitle')}</p>
            <p className="text-sm text-muted-foreground">{t('chat.emptyHint')}</p>
          </div>
        )}
        {restoring && <p className="text-sm text-muted-foreground">{t('chat.restoring')}</p>}
        <MessageList key={activeTabId} messages={tab.messages} viewport={viewport} stick={stick} />
        {tab.isStreaming && !tab.retry && (
          <p className="mt-2 flex items-center gap-2 text-sm text-muted-foreground" data-testid="chat-working">
            <Loader2 className="size-4 animate-spin" /> {t('chat.working')}
          </p>
        )}
        {tab.isStreaming && tab.retry && (
          <p className="mt-2 flex items-start gap-2 text-sm text-amber-700 dark:text-amber-400" role="status" data-testid="chat-retrying">
            <RefreshCw className="mt-0.5 size-4 shrink-0 animate-spin" />
            <span className="break-words">{retryLine(tab.retry, (status) => t('chat.reconnecting', { status }))}</span>
          </p>
        )}
        {tabRequests.map((r) => (
          <ApprovalCard key={String(r.id)} request={r} />
        ))}
      </div>
    </ChatLinkMenu>
  );
}
