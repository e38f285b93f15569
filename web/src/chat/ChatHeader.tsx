// The chat panel's header: the agent and its connection state (which folds
// the panel), a new chat, the stored sessions, the connection dialog and the
// active session's options.
import { DropdownMenu } from 'radix-ui';
import { ChevronDown, History as HistoryIcon, MoreHorizontal, Plug, Plus } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import type { ProposalRecord } from '@/api/types';
import { chatStore, type ChatTab } from '@/stores/chat';
import { setChatError } from './chatError';
import { threadMark } from './ChatTabStrip';
import type { ChatSessions } from './useChatSessions';

export interface ChatHeaderProps {
  expanded: boolean;
  setExpanded(expanded: boolean | ((expanded: boolean) => boolean)): void;
  /** The agent is retrying its model, ready, or needs a connection. */
  retrying: boolean;
  agentReady: boolean;
  proposals: ProposalRecord[];
  locked: boolean;
  tab: ChatTab;
  chats: ChatSessions;
  onOpenConnection(): void;
}

export function ChatHeader({ expanded, setExpanded, retrying, agentReady, proposals, locked, tab, chats, onOpenConnection }: ChatHeaderProps) {
  const { t } = useI18n();
  return (
    <div className="flex shrink-0 items-center gap-1 border-b px-2 py-1">
      <button
        type="button"
        className="flex items-center gap-1.5 rounded px-1.5 py-0.5 text-sm font-medium hover:bg-accent"
        aria-expanded={expanded}
        aria-controls="codex-chat-content"
        onClick={() => setExpanded((v) => !v)}
        data-testid="chat-toggle"
      >
        {t('chat.agent')}
        <span
          className={cn('size-2 rounded-full', retrying ? 'bg-amber-500' : agentReady ? 'bg-green-500' : 'bg-muted-foreground/40')}
          title={retrying ? t('chat.retrying') : agentReady ? t('chat.connected') : t('chat.connectionNeeded')}
          data-testid="chat-status-dot"
          data-state={retrying ? 'retrying' : agentReady ? 'ready' : 'needed'}
        />
        <ChevronDown className={cn('size-3.5 transition-transform', !expanded && '-rotate-90')} />
      </button>
      <span className="flex-1" />
      <TooltipIconButton
        label={t('chat.newChat')}
        onClick={() => {
          chatStore.getState().createTab();
          setExpanded(true);
        }}
        data-testid="chat-new"
      >
        <Plus />
      </TooltipIconButton>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={t('chat.previousChats')} className="text-muted-foreground" data-testid="chat-previous">
            <HistoryIcon />
          </Button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" className="z-50 max-h-80 min-w-56 overflow-auto rounded-md border bg-popover p-1 text-sm shadow-md">
            {chats.sessions.length === 0 ? (
              <DropdownMenu.Item disabled className="px-2 py-1.5 text-muted-foreground">
                {t('chat.noPreviousChats')}
              </DropdownMenu.Item>
            ) : (
              chats.sessions.map((x) => (
                <DropdownMenu.Item
                  key={x.id}
                  className="cursor-default truncate rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                  onSelect={() => {
                    setExpanded(true);
                    chatStore.getState().resumeSession(x.id, x.title).catch(setChatError);
                  }}
                >
                  {x.title + threadMark(proposals, x.id, false, false)}
                </DropdownMenu.Item>
              ))
            )}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <TooltipIconButton label={t('setup.codexConnection')} onClick={onOpenConnection} data-testid="chat-connection">
        <Plug />
      </TooltipIconButton>
      {tab.sessionId && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <Button variant="ghost" size="icon-sm" aria-label={t('chat.options')} className="text-muted-foreground">
              <MoreHorizontal />
            </Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="end" className="z-50 min-w-40 rounded-md border bg-popover p-1 text-sm shadow-md">
              <DropdownMenu.Item
                className="rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                onSelect={chats.startRename}
              >
                {t('chat.rename')}
              </DropdownMenu.Item>
              <DropdownMenu.Separator className="my-1 h-px bg-border" />
              <DropdownMenu.Item disabled={locked} className="rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent" onSelect={() => void chats.threadAction('archive')}>
                {t('chat.archive')}
              </DropdownMenu.Item>
              <DropdownMenu.Item
                disabled={locked}
                className="rounded px-2 py-1.5 text-destructive outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent"
                onSelect={() => chats.setDeleteOpen(true)}
              >
                {t('chat.delete')}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
    </div>
  );
}
