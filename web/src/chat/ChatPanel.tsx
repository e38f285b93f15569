// The agent chat under the editor: connection state, chat tabs, stored
// sessions, the messages of the active tab, the agent's requests and the
// composer. All state lives in the chat store; the panel keeps view state.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useStore } from 'zustand';
import { DropdownMenu, Popover } from 'radix-ui';
import { AlertTriangle, ArrowDown, ChevronDown, History as HistoryIcon, Loader2, MoreHorizontal, Paperclip, Plus, Plug, RefreshCw, Send, Square, Upload, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import type { TranslationKey } from '@/i18n/translations';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { BackendApi } from '@/entry/commands';
import { errorText } from '@/lib/errors';
import { cn } from '@/lib/cn';
import { chatStore, ensureAgentSubscriptions, retryLine, type ChatMessage, type ChatState, type ChatTab } from '@/stores/chat';
import { projectLockStore, useProjectLocked } from '@/stores/projectLock';
import { useReview } from '@/review/reviewStore';
import { documentStore, useDocument } from '@/stores/document';
import { openDialog } from '@/lib/shell';
import type { ProposalRecord } from '@/api/types';
import { readOnlyReason } from '@/editor/readOnly';
import { agentStatusStore, useAgentStatus } from './agentStatus';
import { AgentSetupPanel } from './AgentSetupPanel';
import { ApprovalCard } from './ApprovalCard';
import { LinkWithCopyMenu } from './LinkWithCopyMenu';
import { CopyButton } from '@/components/CopyButton';
import { Markdown, openLink } from './Markdown';
import { markdownClient } from './markdownClient';
import { continueMarkdownList, repairNoteLabels, shownPath, summarizeActivity, type RepairNoteLabels } from './activity';
import { attachFromComputer } from './upload';
import { OVERSCAN, aheadOrder, entryHeight, heightCache, itemHeights, layoutOffsets, nearBottom, placeAt, storeSizes, topOfPlace, visibleRange, type Place, type SlotSize } from './virtualList';

export const MESSAGE_WINDOW = 60;
/** Pixels beyond each edge of the viewport whose messages are parsed ahead. */
const AHEAD = OVERSCAN * 3;
const STICK_DISTANCE = 48;
const MIN_INPUT = 56;
const AUTO_INPUT_MAX = 128;

const useChat = <T,>(selector: (s: ChatState) => T) => useStore(chatStore, selector);
const setError = (error: unknown) => chatStore.setState({ error: errorText(error) });

/** The state mark of a tab or session: conflicts, repairing, running, changes ready. */
function threadMark(proposals: ProposalRecord[], sessionId: string | null, streaming: boolean, withRunning: boolean): string {
  const mine = proposals.filter((p) => (p.threadId ?? null) === sessionId);
  const live = mine.find((p) => p.state !== 'original');
  if (live?.state === 'conflicts') return ' · Conflicts';
  if (withRunning && mine.some((p) => p.state === 'repairing')) return ' · Repairing';
  if (withRunning && streaming) return ' · Running';
  if (mine.length > 0) return ' · Changes ready';
  return '';
}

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
function markdownOf(message: ChatMessage, labels: RepairNoteLabels): string | null {
  if (message.type === 'userMessage') return message.repair ? null : message.text;
  // The agent knows the project as its own copy: its replies read, and copy,
  // with the project's paths.
  if (message.type === 'agentMessage') return shownPath(message.text, labels);
  return null;
}

const MessageView = memo(function MessageView({ message }: { message: ChatMessage }) {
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
    <div className="rounded-md border-l-2 border-muted-foreground/30 pl-2 text-xs text-muted-foreground" data-testid="chat-message" data-type="activity" aria-label={t('chat.activity')}>
      <p className="break-words">
        {summary}
        {message.status ? ` · ${ITEM_STATUS_KEYS[message.status] ? t(ITEM_STATUS_KEYS[message.status]) : message.status}` : ''}
      </p>
      {mark}
      {urls.map((url) => (
        <LinkWithCopyMenu
          key={url}
          href={url}
          className="block truncate text-primary underline"
          onClick={(e) => {
            e.preventDefault();
            openLink(url);
          }}
        >
          {url}
        </LinkWithCopyMenu>
      ))}
    </div>
  );
});

// Measured message heights, kept across tabs and remounts.
const heights = heightCache();

/**
 * The tab's messages: the last 60 at first, 60 more per request, the view held
 * in place meanwhile. Only the messages near the viewport are mounted; the rest
 * are spacers of their measured (or estimated) height, and the reader's place
 * is kept as a message and how far into it the view starts, which survives
 * heights changing above it. While `stick` holds the view follows the bottom.
 *
 * Heights come from a ResizeObserver's entries, after the platform's own
 * layout; the place is taken and put back from the offsets alone. So a frame
 * asks for no layout of its own unless the view has to move.
 */
function MessageList({
  messages,
  viewport,
  stick,
}: {
  messages: ChatMessage[];
  viewport: React.RefObject<HTMLDivElement | null>;
  stick: React.RefObject<boolean>;
}) {
  const { t } = useI18n();
  const shown = useMemo(() => messages.filter((m) => m.type !== 'reasoning'), [messages]);
  const [first, setFirst] = useState<number | null>(null);
  useEffect(() => {
    if (first === null && shown.length > 0) setFirst(Math.max(0, shown.length - MESSAGE_WINDOW));
  }, [first, shown.length]);
  const start = first ?? Math.max(0, shown.length - MESSAGE_WINDOW);
  const items = useMemo(() => shown.slice(start), [shown, start]);

  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  // Bumped whenever a measured height changes, so the offsets are taken again.
  const [measured, setMeasured] = useState(0);
  // The view over the list: the place it starts at (none: the bottom) and its height. By
  // message, so messages revealed or measured above it leave what is mounted alone.
  const [view, setView] = useState<{ place: Place | null; height: number }>({ place: null, height: 0 });
  const place = useRef<Place | null>(null);
  // The scroll position the place was taken at or last put the view at: any
  // other means the reader (or a script) scrolled, and that place wins.
  const placedAt = useRef<number | null>(null);
  // The list's top in the viewport's content, below what precedes it there.
  const listTop = useRef(0);
  // Scrolled away from the newest messages: offer the way back.
  const [away, setAway] = useState(false);

  const ids = useMemo(() => items.map((m) => m.id), [items]);
  const indexOf = useMemo(() => new Map(ids.map((id, i) => [id, i])), [ids]);
  const offsets = useMemo(() => layoutOffsets(itemHeights(heights, width, ids)), [ids, width, measured]);
  const viewTop = (view.place && topOfPlace(indexOf, offsets, view.place)) ?? Number.POSITIVE_INFINITY;
  const range = visibleRange(offsets, viewTop, view.height);

  // Everything the handlers below need of the latest render.
  const latest = useRef({ ids, offsets, range, width });
  latest.current = { ids, offsets, range, width };

  const readListTop = () => {
    const el = viewport.current;
    const content = box.current;
    if (el && content) listTop.current = content.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
  };

  /** Takes the reader's place at `scrollTop` from the offsets (which match what the page shows). */
  const remember = (scrollTop: number, list = latest.current.ids, at = latest.current.offsets, top = listTop.current) => {
    place.current = placeAt(list, at, scrollTop - top);
    placedAt.current = scrollTop;
  };

  /** Mounts what the view from `scrollTop` shows; with `now`, before this frame paints. */
  const follow = (el: HTMLElement, scrollTop: number, now: boolean) => {
    const { ids: list, offsets: at, range: mounted } = latest.current;
    const top = scrollTop - listTop.current;
    const wanted = visibleRange(at, top, el.clientHeight);
    if (wanted.first === mounted.first && wanted.last === mounted.last) return;
    const next = { place: placeAt(list, at, top), height: el.clientHeight };
    if (now) flushSync(() => setView(next));
    else setView(next);
  };

  // After messages or heights changed: the view back at the bottom or at the
  // reader's place, moved within the same update so no frame shows it jump.
  const before = useRef<{ ids: string[] | null; offsets: number[] | null; listTop: number }>({ ids: null, offsets: null, listTop: 0 });
  useLayoutEffect(() => {
    const el = viewport.current;
    const was = before.current;
    if (!el || !box.current || (was.ids === ids && was.offsets === offsets)) return;
    // What precedes the list (the reveal button, the empty state) goes with the messages.
    if (was.ids !== ids) readListTop();
    before.current = { ids, offsets, listTop: listTop.current };
    if (stick.current) {
      el.scrollTop = el.scrollHeight;
      placedAt.current = el.scrollTop;
      follow(el, placedAt.current, false);
      return;
    }
    if (!place.current) {
      // Never placed (the view left the bottom before any message showed): the place is where it is.
      remember(el.scrollTop);
      follow(el, el.scrollTop, false);
      return;
    }
    const known = placedAt.current;
    const target = () => (place.current ? topOfPlace(indexOf, offsets, place.current) : null);
    let want = target();
    if (want === null || (known !== null && Math.abs(listTop.current + want - known) < 1)) return;
    // A scroll of the reader's not reported yet: their place, in the layout it was made in.
    const now = el.scrollTop;
    if (known === null || Math.abs(now - known) >= 1) {
      if (was.ids && was.offsets) remember(now, was.ids, was.offsets, was.listTop);
      want = target();
      if (want === null) return;
    }
    if (Math.abs(now - (listTop.current + want)) >= 1) el.scrollTop = listTop.current + want;
    placedAt.current = el.scrollTop;
    follow(el, placedAt.current, false);
  });

  // The Markdown of the messages the next scroll reaches, parsed before they mount.
  useEffect(() => {
    const labels = repairNoteLabels(t);
    const near = visibleRange(offsets, viewTop, view.height, AHEAD);
    const texts = aheadOrder(near, range).map((i) => markdownOf(items[i], labels));
    markdownClient.prefetch(texts.filter((text): text is string => text !== null));
  }, [items, offsets, viewTop, view.height, range.first, range.last, t]);

  // One observer for the viewport, the list and every mounted message.
  const observer = useRef<ResizeObserver | null>(null);
  const onResize = (entries: ResizeObserverEntry[]) => {
    const el = viewport.current;
    const content = box.current;
    if (!el || !content) return;
    // Layout is fresh here, so these reads cost nothing.
    readListTop();
    let w = latest.current.width;
    let viewResized = false;
    const sizes: SlotSize[] = [];
    for (const entry of entries) {
      const target = entry.target as HTMLElement;
      if (target === content) w = Math.round(entry.contentRect.width);
      else if (target === el) viewResized = true;
      else if (target.dataset.id !== undefined) sizes.push({ id: target.dataset.id, height: entryHeight(entry, () => target.getBoundingClientRect().height) });
    }
    const widthChanged = w !== latest.current.width;
    if (widthChanged) {
      // Messages whose height the new width left alone report nothing.
      const reported = new Set(sizes.map((size) => size.id));
      for (const child of content.children) {
        const id = (child as HTMLElement).dataset.id;
        if (id !== undefined && !reported.has(id)) sizes.push({ id, height: child.getBoundingClientRect().height });
      }
    }
    if (storeSizes(heights, w, sizes) || widthChanged) {
      // The layout effect puts the view back.
      flushSync(() => {
        setWidth(w);
        setMeasured((n) => n + 1);
      });
    } else if (viewResized && stick.current) {
      el.scrollTop = el.scrollHeight;
      placedAt.current = el.scrollTop;
    }
    if (viewResized) follow(el, el.scrollTop, true);
  };
  const observe = () => (observer.current ??= new ResizeObserver((entries) => onResize(entries)));
  const observeSlot = useCallback((slot: HTMLDivElement | null) => {
    if (!slot) return;
    const o = observe();
    o.observe(slot);
    return () => o.unobserve(slot);
  }, []);

  useEffect(() => {
    const el = viewport.current;
    const content = box.current;
    if (!el || !content) return;
    const o = observe();
    o.observe(content);
    o.observe(el);
    for (const child of content.children) if ((child as HTMLElement).dataset.id !== undefined) o.observe(child);
    const onScroll = () => {
      const top = el.scrollTop;
      // Only a scroll away from where the list put the view is the reader's:
      // the echo of our own move may come after content grew below it.
      if (placedAt.current === null || Math.abs(top - placedAt.current) >= 1) {
        stick.current = nearBottom(top, el.clientHeight, el.scrollHeight, STICK_DISTANCE);
        setAway(!stick.current);
        remember(top);
      }
      // Mounted before this frame paints, so no blank space shows.
      follow(el, top, true);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      o.disconnect();
      observer.current = null;
    };
  }, [viewport, stick]);

  return (
    <div className="flex flex-col" data-testid="chat-messages">
      {start > 0 && (
        <Button
          size="sm"
          variant="ghost"
          className="self-center text-xs"
          onClick={() => {
            const el = viewport.current;
            if (el && !stick.current && (place.current === null || placedAt.current !== el.scrollTop)) remember(el.scrollTop);
            setFirst(Math.max(0, start - MESSAGE_WINDOW));
          }}
          data-testid="chat-show-earlier"
        >
          {t('chat.showEarlier', { count: start })}
        </Button>
      )}
      <div ref={box}>
        <div style={{ height: offsets[range.first] }} />
        {items.slice(range.first, range.last).map((m) => (
          <div key={m.id} ref={observeSlot} data-id={m.id} className="pt-3">
            <MessageView message={m} />
          </div>
        ))}
        <div style={{ height: offsets[items.length] - offsets[range.last] }} />
      </div>
      {away && items.length > 0 && (
        <div className="pointer-events-none sticky bottom-0 z-10 h-0">
          <Button
            size="sm"
            variant="secondary"
            className="pointer-events-auto absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full text-xs shadow-md"
            onClick={() => {
              const el = viewport.current;
              stick.current = true;
              setAway(false);
              if (el) el.scrollTop = el.scrollHeight;
            }}
            data-testid="chat-jump-latest"
          >
            <ArrowDown className="size-3.5" /> {t('chat.jumpToLatest')}
          </Button>
        </div>
      )}
    </div>
  );
}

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
  const files = useDocument((s) => s.files);

  const [expanded, setExpanded] = useState(true);
  const [connectionOpen, setConnectionOpen] = useState(false);
  // Another view asked for the agent (Fix with Chat) while it is not ready.
  const setupRequests = useAgentStatus((s) => s.setupRequests);
  const seenSetupRequests = useRef(setupRequests);
  useEffect(() => {
    if (setupRequests === seenSetupRequests.current) return;
    seenSetupRequests.current = setupRequests;
    setConnectionOpen(true);
  }, [setupRequests]);
  const [sessions, setSessions] = useState<{ id: string; title: string }[]>([]);
  const [renameOpen, setRenameOpen] = useState(false);
  const [renameText, setRenameText] = useState('');
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [attachOpen, setAttachOpen] = useState(false);
  const [addingFiles, setAddingFiles] = useState(false);
  const [search, setSearch] = useState('');
  const [manualHeight, setManualHeight] = useState<number | null>(null);
  const stick = useRef(true);
  const viewport = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);

  const tab = tabs.find((x) => x.id === activeTabId) as ChatTab;
  const legacyPending = (!review.active && review.changes.length > 0) || Boolean(review.damaged);
  const model = models.find((m) => m.model === selectedModel) ?? models.find((m) => m.isDefault);
  const canSend = !restoring && tab.draft.trim() !== '' && !legacyPending && agentReady && !addingFiles;
  const shownAttachments = pending.filter((a) => !a.chatId || a.chatId === activeTabId);
  const tabRequests = requests.filter((r) => tab.sessionId && r.params?.threadId === tab.sessionId);

  useEffect(() => {
    ensureAgentSubscriptions().catch(setError);
    void agentStatusStore.getState().checkStatus();
  }, []);

  useEffect(() => {
    if (!projectId) {
      setSessions([]);
      return;
    }
    let stale = false;
    BackendApi.agent
      .sessions(projectId)
      .then((list) => !stale && setSessions(list.map((x) => ({ id: x.id, title: x.title }))))
      .catch((e) => !stale && setError(e));
    return () => {
      stale = true;
    };
  }, [projectId, isStreaming]);

  useLayoutEffect(() => {
    const el = viewport.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [tab.messages, requests, expanded, activeTabId]);

  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    if (manualHeight !== null) {
      el.style.height = `${manualHeight}px`;
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(AUTO_INPUT_MAX, Math.max(MIN_INPUT, el.scrollHeight))}px`;
  }, [tab.draft, expanded, manualHeight]);

  const send = () => {
    if (!canSend) return;
    const text = tab.draft;
    chatStore.getState().setDraft(tab.id, '');
    stick.current = true;
    void chatStore.getState().sendPrompt(text);
  };

  const threadAction = async (action: 'rename' | 'archive' | 'delete', title?: string) => {
    if (!projectId || !tab.sessionId) return;
    try {
      await BackendApi.agent.thread(projectId, tab.sessionId, action, title);
      if (action === 'rename' && title) {
        chatStore.setState((s) => ({ tabs: s.tabs.map((x) => (x.id === tab.id ? { ...x, title } : x)) }));
        setSessions((list) => list.map((x) => (x.id === tab.sessionId ? { ...x, title } : x)));
        setRenameOpen(false);
      } else {
        const gone = tab.sessionId;
        chatStore.getState().closeTab(tab.id);
        setSessions((list) => list.filter((x) => x.id !== gone));
        setDeleteOpen(false);
      }
    } catch (e) {
      setError(e);
    }
  };

  const clampHeight = (h: number) => {
    const parent = input.current?.closest('[data-composer]')?.parentElement?.parentElement;
    const max = parent ? parent.clientHeight * 0.7 : 400;
    return Math.max(MIN_INPUT, Math.min(h, Math.max(MIN_INPUT, max)));
  };

  const pinFile = (path: string) => {
    if (!chatStore.getState().pendingAttachments.some((a) => a.filePath === path)) {
      chatStore.getState().addPendingAttachment({ label: path, filePath: path, selectedText: '' });
    }
  };

  const uploadFromComputer = async () => {
    setAttachOpen(false);
    setAddingFiles(true);
    try {
      await attachFromComputer(
        {
          choose: async () => {
            const chosen = await openDialog({ title: t('chat.attachFilesTitle'), multiple: true });
            return chosen === null ? null : Array.isArray(chosen) ? chosen : [chosen];
          },
          root: () => documentStore.getState().projectRoot,
          importFiles: (paths, folder) => documentStore.getState().importFiles(paths, folder),
          pin: pinFile,
        },
        t('chat.filesChanged'),
      );
      input.current?.focus();
    } catch (e) {
      setError(e);
    } finally {
      setAddingFiles(false);
    }
  };

  const hint = (() => {
    if (addingFiles) return <span>{t('chat.addingFiles')}</span>;
    if (legacyPending) return <span>{t('chat.keepPendingChanges')}</span>;
    if (locked) return <span data-testid="chat-lock-hint">{t(lockReason === 'changes-waiting' ? 'chat.editingPausedForReview' : 'chat.editingPaused')}</span>;
    if (!agentReady)
      return (
        <button type="button" className="underline" onClick={() => setConnectionOpen(true)} data-testid="chat-connect">
          {t('chat.connectToStart')}
        </button>
      );
    return <span>{t('chat.contextIncluded')}</span>;
  })();

  const error = storeError ?? tab.error;
  const matching = files.filter((f) => f.relativePath.toLowerCase().includes(search.toLowerCase()));

  return (
    <section
      className={cn('flex min-h-0 flex-col border-t bg-background', expanded && (fill ? 'flex-1' : 'h-[min(28rem,55%)]'))}
      aria-label={t('chat.codexChat')}
      data-testid="chat-panel"
    >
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
              {sessions.length === 0 ? (
                <DropdownMenu.Item disabled className="px-2 py-1.5 text-muted-foreground">
                  {t('chat.noPreviousChats')}
                </DropdownMenu.Item>
              ) : (
                sessions.map((x) => (
                  <DropdownMenu.Item
                    key={x.id}
                    className="cursor-default truncate rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                    onSelect={() => {
                      setExpanded(true);
                      chatStore.getState().resumeSession(x.id, x.title).catch(setError);
                    }}
                  >
                    {x.title + threadMark(proposals, x.id, false, false)}
                  </DropdownMenu.Item>
                ))
              )}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <TooltipIconButton label={t('setup.codexConnection')} onClick={() => setConnectionOpen(true)} data-testid="chat-connection">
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
                  onSelect={() => {
                    setRenameText(tab.title);
                    setRenameOpen(true);
                  }}
                >
                  {t('chat.rename')}
                </DropdownMenu.Item>
                <DropdownMenu.Separator className="my-1 h-px bg-border" />
                <DropdownMenu.Item disabled={locked} className="rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent" onSelect={() => void threadAction('archive')}>
                  {t('chat.archive')}
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  disabled={locked}
                  className="rounded px-2 py-1.5 text-destructive outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent"
                  onSelect={() => setDeleteOpen(true)}
                >
                  {t('chat.delete')}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        )}
      </div>

      {expanded && (
        <div id="codex-chat-content" className="flex min-h-0 flex-1 flex-col">
          {tabs.length > 1 && (
            <div className="flex shrink-0 gap-1 overflow-x-auto border-b px-2 py-1" role="tablist" aria-label={t('chat.openChats')}>
              {tabs.map((x) => (
                <div key={x.id} className={cn('flex items-center rounded-md text-xs', x.id === activeTabId ? 'bg-accent' : 'hover:bg-accent/50')}>
                  <button
                    type="button"
                    role="tab"
                    aria-selected={x.id === activeTabId}
                    className="max-w-48 truncate px-2 py-1"
                    onClick={() => {
                      stick.current = true;
                      chatStore.getState().setActiveTab(x.id);
                    }}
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
          )}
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
          {error && (
            <p role="alert" className="shrink-0 whitespace-pre-wrap break-words border-t bg-destructive/5 px-3 py-1.5 text-xs text-destructive" data-testid="chat-error">
              {error}
            </p>
          )}
          <div className="shrink-0 border-t px-2 pb-2 pt-1" data-composer>
            <div
              role="separator"
              aria-label={t('chat.resizeInput')}
              title={t('chat.resizeInputHint')}
              tabIndex={0}
              className="mx-auto mb-1 h-1 w-10 cursor-ns-resize rounded bg-border"
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                const startY = e.clientY;
                const startH = input.current?.offsetHeight ?? MIN_INPUT;
                const move = (ev: PointerEvent) => setManualHeight(clampHeight(startH + startY - ev.clientY));
                const up = () => {
                  window.removeEventListener('pointermove', move);
                  window.removeEventListener('pointerup', up);
                };
                window.addEventListener('pointermove', move);
                window.addEventListener('pointerup', up);
              }}
              onKeyDown={(e) => {
                const h = input.current?.offsetHeight ?? MIN_INPUT;
                if (e.key === 'ArrowUp') setManualHeight(clampHeight(h + 24));
                if (e.key === 'ArrowDown') setManualHeight(clampHeight(h - 24));
              }}
              onDoubleClick={() => setManualHeight(null)}
            />
            {shownAttachments.length > 0 && (
              <div className="mb-1 flex flex-wrap gap-1">
                {shownAttachments.map((a) => (
                  <span key={a.label} title={a.filePath} className="flex items-center gap-1 rounded-md border bg-muted/50 px-1.5 py-0.5 text-xs" data-testid="chat-attachment">
                    {a.imageDataUrl ? <img src={a.imageDataUrl} alt={t('chat.attachedCapture')} className="h-5 w-auto rounded" /> : <Paperclip className="size-3" />}
                    {a.label.split('/').pop()}
                    <button type="button" aria-label={t('chat.removeAttachment', { label: a.label })} onClick={() => chatStore.getState().requestPinnedContextRemoval([a.label])}>
                      <X className="size-3" />
                    </button>
                  </span>
                ))}
              </div>
            )}
            <textarea
              ref={input}
              rows={2}
              aria-label={t('chat.messageCodex')}
              disabled={restoring}
              value={tab.draft}
              placeholder={tab.isStreaming ? t('chat.guideCurrentTurn') : legacyPending ? t('chat.keepPendingChanges') : t('chat.askCodex')}
              onChange={(e) => chatStore.getState().setDraft(tab.id, e.target.value)}
              onKeyDown={(e) => {
                if (e.nativeEvent.isComposing || e.key !== 'Enter') return;
                if (e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
                  const el = e.currentTarget;
                  const edit = continueMarkdownList(el.value, el.selectionStart, el.selectionEnd);
                  if (!edit) return;
                  e.preventDefault();
                  const next = el.value.slice(0, edit.from) + edit.insert + el.value.slice(edit.to);
                  chatStore.getState().setDraft(tab.id, next);
                  const caret = edit.from + edit.insert.length;
                  requestAnimationFrame(() => el.setSelectionRange(caret, caret));
                  return;
                }
                if (!e.shiftKey) {
                  e.preventDefault();
                  send();
                }
              }}
              className="w-full resize-none rounded-md border bg-transparent px-2.5 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/40"
              data-testid="chat-input"
            />
            <div className="mt-1 flex items-center gap-1">
              <Popover.Root open={attachOpen} onOpenChange={setAttachOpen}>
                <Popover.Trigger asChild>
                  <Button variant="ghost" size="icon-sm" aria-label={t('chat.attachFiles')} disabled={locked || addingFiles} className="text-muted-foreground" data-testid="chat-attach">
                    <Paperclip />
                  </Button>
                </Popover.Trigger>
                <Popover.Portal>
                  <Popover.Content align="start" sideOffset={6} className="z-50 flex w-72 flex-col gap-1 rounded-md border bg-popover p-2 text-sm shadow-md">
                    <button
                      type="button"
                      className="flex flex-col items-start rounded px-1.5 py-1 text-left hover:bg-accent"
                      onClick={() => void uploadFromComputer()}
                      data-testid="chat-upload"
                    >
                      <span className="flex items-center gap-1.5 font-medium">
                        <Upload className="size-3.5" />
                        {t('chat.uploadFromComputer')}
                      </span>
                      <span className="text-xs text-muted-foreground">{t('chat.filesCopied')}</span>
                    </button>
                    <Input aria-label={t('chat.searchProjectFiles')} placeholder={t('chat.searchProjectFilesEllipsis')} value={search} onChange={(e) => setSearch(e.target.value)} />
                    <div className="max-h-56 overflow-auto">
                      {matching.length === 0 && <p className="p-1 text-muted-foreground">{t('chat.noMatchingFiles')}</p>}
                      {matching.map((f) => {
                        const attached = pending.some((a) => a.filePath === f.relativePath);
                        return (
                          <button
                            key={f.id}
                            type="button"
                            disabled={attached}
                            className="block w-full truncate rounded px-1.5 py-1 text-left hover:bg-accent disabled:opacity-50"
                            onClick={() => {
                              pinFile(f.relativePath);
                              setAttachOpen(false);
                              input.current?.focus();
                            }}
                          >
                            {attached ? '✓ ' : ''}
                            {f.relativePath}
                          </button>
                        );
                      })}
                    </div>
                  </Popover.Content>
                </Popover.Portal>
              </Popover.Root>
              <select
                aria-label={t('chat.model')}
                value={selectedModel}
                onChange={(e) => chatStore.setState({ selectedModel: e.target.value, effortLevel: '' })}
                className="h-7 max-w-36 rounded-md border bg-transparent px-1 text-xs dark:bg-input/30"
              >
                <option value="">{model?.displayName ?? t('chat.codexDefault')}</option>
                {models.map((m) => (
                  <option key={m.id} value={m.model}>
                    {m.displayName}
                  </option>
                ))}
              </select>
              <select
                aria-label={t('chat.reasoningEffort')}
                value={effortLevel}
                onChange={(e) => chatStore.setState({ effortLevel: e.target.value })}
                className="h-7 max-w-28 rounded-md border bg-transparent px-1 text-xs dark:bg-input/30"
              >
                <option value="">{t('chat.effort')}</option>
                {(model?.supportedReasoningEfforts ?? []).map((x) => (
                  <option key={x.reasoningEffort} value={x.reasoningEffort}>
                    {x.reasoningEffort}
                  </option>
                ))}
              </select>
              <span className="flex-1" />
              {tab.isStreaming && (
                <Button size="sm" variant="outline" onClick={() => void chatStore.getState().cancelExecution()} data-testid="chat-stop">
                  <Square className="size-3" /> {t('chat.stopCodex')}
                </Button>
              )}
              <TooltipIconButton
                label={tab.isStreaming ? t('chat.guideCurrentTurnShort') : t('chat.sendMessage')}
                variant="default"
                disabled={!canSend}
                onClick={send}
                className="text-primary-foreground hover:text-primary-foreground"
                data-testid="chat-send"
              >
                <Send />
              </TooltipIconButton>
            </div>
            <div className="mt-1 flex items-center justify-between gap-2 text-[11px] text-muted-foreground">
              {hint}
              <span className="truncate">{t('chat.composerHint')}</span>
            </div>
          </div>
        </div>
      )}
      <Dialog open={connectionOpen} onOpenChange={setConnectionOpen}>
        <DialogContent title={t('setup.codexConnection')} closeLabel={t('common.close')} className="sm:max-w-lg">
          <AgentSetupPanel onDone={() => setConnectionOpen(false)} />
        </DialogContent>
      </Dialog>
      <Dialog open={renameOpen} onOpenChange={setRenameOpen}>
        <DialogContent title={t('chat.rename')} closeLabel={t('common.close')}>
          <Input
            autoFocus
            value={renameText}
            placeholder={t('chat.chatTitle')}
            onChange={(e) => setRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && renameText.trim()) void threadAction('rename', renameText.trim());
            }}
          />
          <DialogFooter>
            <Button variant="outline" onClick={() => setRenameOpen(false)}>
              {t('common.cancel')}
            </Button>
            <Button disabled={!renameText.trim()} onClick={() => void threadAction('rename', renameText.trim())}>
              {t('common.rename')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <Dialog open={deleteOpen} onOpenChange={setDeleteOpen}>
        <DialogContent title={t('chat.delete')} description={t('chat.deleteConfirm')} closeLabel={t('common.close')}>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleteOpen(false)}>
              {t('common.cancel')}
            </Button>
            <Button variant="destructive" onClick={() => void threadAction('delete')}>
              {t('common.delete')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}
