// The strip of open chats (shown with more than one), each marked with its
// state, and what those marks say.
import { X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import type { ProposalRecord } from '@/api/types';
import { chatStore, type ChatTab } from '@/stores/chat';

/** The state mark of a tab or session: conflicts, repairing, running, changes ready. */
export function threadMark(proposals: ProposalRecord[], sessionId: string | null, streaming: boolean, withRunning: boolean): string {
  const mine = proposals.filter((p) => (p.threadId ?? null) === sessionId);
  const live = mine.find((p) => p.state !== 'original');
  if (live?.state === 'conflicts') return ' · Conflicts';
  if (withRunning && mine.some((p) => p.state === 'repairing')) return ' · Repairing';
  if (withRunning && streaming) return ' · Running';
  if (mine.length > 0) return ' · Changes ready';
  return '';
}

export interface ChatTabStripProps {
  tabs: ChatTab[];
  activeTabId: string | null;
  proposals: ProposalRecord[];
}

export function ChatTabStrip({ tabs, activeTabId, proposals }: ChatTabStripProps) {
  const { t } = useI18n();
  return (
    <div className="flex shrink-0 gap-1 overflow-x-auto border-b px-2 py-1" role="tablist" aria-label={t('chat.openChats')}>
      {tabs.map((x) => (
        <div key={x.id} className={cn('flex items-center rounded-md text-xs', x.id === activeTabId ? 'bg-accent' : 'hover:bg-accent/50')}>
          <button
            type="button"
            role="tab"
            aria-selected={x.id === activeTabId}
            className="max-w-48 truncate px-2 py-1"
            onClick={() => chatStore.getState().setActiveTab(x.id)}
          >
            {x.title + threadMark(proposals, x.sessionId, x.isStreaming, true)}
          </button>
          <button
            type="button"
            aria-label={t('chat.closeTab', { title: x.title })}
            disabled={x.isStreaming}
            className="rounded p-0.5 text-muted-foreground hover:text-foreground disabled:opacity-40"
            onClick={() => chatStore.getState().closeTab(x.id)}
          >
            <X className="size-3" />
          </button>
        </div>
      ))}
    </div>
  );
}
