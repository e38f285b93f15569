// The agent chat under the editor: connection state, chat tabs, stored
// sessions, the messages of the active tab, the agent's requests and the
// composer. All state lives in the chat store; the panel keeps view state,
// each concern in its own hook, and only composes.
import { useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import { chatStore, type ChatState, type ChatTab } from '@/stores/chat';
import { useFilePaths } from '@/stores/document';
import { projectLockStore, useProjectLocked } from '@/stores/projectLock';
import { useReview } from '@/review/reviewStore';
import { readOnlyReason } from '@/editor/readOnly';
import { useAgentStatus } from './agentStatus';
import { ChatComposer } from './ChatComposer';
import { ChatDialogs } from './ChatDialogs';
import { ChatHeader } from './ChatHeader';
import { ChatTabStrip } from './ChatTabStrip';
import { ChatViewport } from './ChatViewport';
import { useAgentConnection } from './useAgentConnection';
import { useAttachFiles } from './useAttachFiles';
import { useChatScroll } from './useChatScroll';
import { useChatSessions } from './useChatSessions';
import { useComposerHeight } from './useComposerHeight';

const useChat = <T,>(selector: (s: ChatState) => T) => useStore(chatStore, selector);

export function ChatPanel({ fill = false }: { fill?: boolean }) {
  const { t } = useI18n();
  const tabs = useChat((s) => s.tabs);
  const activeTabId = useChat((s) => s.activeTabId);
  const restoring = useChat((s) => s.restoringChats);
  const storeError = useChat((s) => s.error);
  const locked = useProjectLocked();
  const lockReason = useStore(projectLockStore, (lock) => readOnlyReason(null, lock));
  const review = useReview((s) => s.review);
  const proposals = useReview((s) => s.proposals);
  const requests = useChat((s) => s.requests);
  const projectId = useChat((s) => s.projectId);
  const isStreaming = useChat((s) => s.isStreaming);
  // The agent cannot reach its model: the dot says so, not "connected".
  const retrying = useChat((s) => s.tabs.some((t) => t.isStreaming && t.retry !== null));
  const selectedModel = useChat((s) => s.selectedModel);
  const effortLevel = useChat((s) => s.effortLevel);
  const pending = useChat((s) => s.pendingAttachments);
  const agentReady = useAgentStatus((s) => s.status) === 'ready';
  const models = useAgentStatus((s) => s.models);
  const paths = useFilePaths();

  const [expanded, setExpanded] = useState(true);
  const { connectionOpen, setConnectionOpen } = useAgentConnection();
  const tab = tabs.find((x) => x.id === activeTabId) as ChatTab;
  const chats = useChatSessions(projectId, isStreaming, tab);
  const { stick, viewport } = useChatScroll([tab.messages, requests, expanded, activeTabId], activeTabId);
  const height = useComposerHeight(tab.draft, expanded);
  const attach = useAttachFiles(height.input);

  const legacyPending = (!review.active && review.changes.length > 0) || Boolean(review.damaged);
  const model = models.find((m) => m.model === selectedModel) ?? models.find((m) => m.isDefault);
  const canSend = !restoring && tab.draft.trim() !== '' && !legacyPending && agentReady && !attach.addingFiles;
  const shownAttachments = pending.filter((a) => !a.chatId || a.chatId === activeTabId);
  const tabRequests = requests.filter((r) => tab.sessionId && r.params?.threadId === tab.sessionId);

  const send = () => {
    if (!canSend) return;
    const text = tab.draft;
    chatStore.getState().setDraft(tab.id, '');
    stick.current = true;
    void chatStore.getState().sendPrompt(text);
  };
  const error = storeError ?? tab.error;

  return (
    <section
      // Open, its height is the column's to give: contained, a change inside
      // (a message shown, the composer grown) lays out and repaints the panel
      // alone instead of the whole window beside it.
      className={cn('flex min-h-0 flex-col border-t bg-background', expanded && (fill ? 'flex-1' : 'h-[min(28rem,55%)]'), expanded && '[contain:strict]')}
      aria-label={t('chat.codexChat')}
      data-testid="chat-panel"
    >
      <ChatHeader
        expanded={expanded}
        setExpanded={setExpanded}
        retrying={retrying}
        agentReady={agentReady}
        proposals={proposals}
        locked={locked}
        tab={tab}
        chats={chats}
        onOpenConnection={() => setConnectionOpen(true)}
      />

      {expanded && (
        <div id="codex-chat-content" className="flex min-h-0 flex-1 flex-col">
          {tabs.length > 1 && <ChatTabStrip tabs={tabs} activeTabId={activeTabId} proposals={proposals} />}
          <ChatViewport viewport={viewport} stick={stick} tab={tab} activeTabId={activeTabId} restoring={restoring} tabRequests={tabRequests} />
          {error && (
            <p role="alert" className="shrink-0 whitespace-pre-wrap break-words border-t bg-destructive/5 px-3 py-1.5 text-xs text-destructive" data-testid="chat-error">
              {error}
            </p>
          )}
          <ChatComposer
            tab={tab}
            restoring={restoring}
            legacyPending={legacyPending}
            locked={locked}
            lockReason={lockReason}
            agentReady={agentReady}
            canSend={canSend}
            send={send}
            height={height}
            attach={attach}
            paths={paths}
            pending={pending}
            shownAttachments={shownAttachments}
            models={models}
            model={model}
            selectedModel={selectedModel}
            effortLevel={effortLevel}
            onOpenConnection={() => setConnectionOpen(true)}
          />
        </div>
      )}
      <ChatDialogs connectionOpen={connectionOpen} setConnectionOpen={setConnectionOpen} chats={chats} />
    </section>
  );
}
