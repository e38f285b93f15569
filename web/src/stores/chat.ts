// The agent chat of the open project: its tabs (each bound to at most one
// agent thread), their messages and drafts, running turns and the agent's
// pending requests. A running turn holds the project lock. Prompts, steering,
// interrupts and answers go out through the host; every "codex-event" message
// is folded in here. What the turns leave for review is the review store's
// (src/review/reviewStore.ts).
import { createStore } from 'zustand/vanilla';
import { BackendApi, listenEvent } from '@/entry/commands';
import type { ProposalRecord } from '@/api/types';
import { errorText } from '@/lib/errors';
import { errorKind } from '@/lib/host';
import { notify } from '@/lib/notify';
import { readItem, StorageKey, writeItem } from '@/lib/storage';
import { legacyPending, reviewStore } from '@/review/reviewStore';
import { compileStore } from './compile';
import { documentStore } from './document';
import { resolveRootFile } from './documentLogic';
import { holdProjectLock } from './projectLock';
import { settingsStore } from './settings';

/** Context handed to the agent with a prompt: a labelled part of a file (a selection, a PDF region). */
export interface ChatAttachment {
  label: string;
  filePath: string;
  selectedText: string;
  imageDataUrl?: string;
  chatId?: string;
}

export interface ChatMessage {
  id: string;
  type: string;
  /** The turn was stopped after this, its last message. */
  interrupted?: boolean;
  /** A request to repair a proposal: its conflicting files; shown as one line, not as the prompt. */
  repair?: string[];
  status?: string;
  phase?: string;
  activity?: Record<string, unknown>;
  text: string;
}

/** A turn the agent is retrying (the model out of reach): its words and the cause. */
export interface RetryStatus {
  message: string;
  details: string | null;
}

export interface ChatTab {
  id: string;
  title: string;
  projectPath: string | null;
  sessionId: string | null;
  turnId: string | null;
  messages: ChatMessage[];
  isStreaming: boolean;
  error: string | null;
  draft: string;
  /** Shown in place of "Agent is working…" while the agent retries. */
  retry: RetryStatus | null;
  /** Stop was pressed before the turn had an id: it is stopped once it has one. */
  stopRequested: boolean;
}

/** A request of the agent that waits for the user's answer, exactly as received. */
export interface AgentRequest {
  id: string | number;
  method: string;
  params: Record<string, unknown>;
}

export interface ChatState {
  restoringChats: boolean;
  tabs: ChatTab[];
  activeTabId: string;
  error: string | null;
  /** The kind the host named for `error`; read it through `failureKind`. */
  errorKind: { error: string; kind: string } | null;
  isStreaming: boolean;
  projectId: string | null;
  activeProjectPath: string | null;
  requests: AgentRequest[];
  selectedModel: string;
  effortLevel: string;
  pendingInitialPrompt: string | null;
  pendingAttachments: ChatAttachment[];

  resetForProject(root: string | null): void;
  createTab(): string;
  newSession(): void;
  setActiveTab(tabId: string): void;
  closeTab(tabId: string): void;
  resumeSession(threadId: string, title: string): Promise<void>;
  sendPrompt(text: string, attachment?: ChatAttachment): Promise<void>;
  cancelExecution(): Promise<void>;
  respond(request: AgentRequest, result: unknown): Promise<void>;
  handleEvent(message: unknown): void;
  addPendingAttachment(attachment: ChatAttachment): void;
  requestPinnedContextRemoval(labels: string[]): void;
  setPendingInitialPrompt(prompt: string | null): void;
  consumePendingInitialPrompt(): string | null;
  setDraft(tabId: string, draft: string): void;
}

export const FLUSH_DELAY_MS = 32;
export const TITLE_LENGTH = 70;
export const TEXTS = {
  restoreChats: 'Could not restore chats: ',
  restoreConversation: 'Could not restore conversation: ',
  legacyReview: 'Resolve the legacy project review before starting a proposal.',
  openProject: 'Open a project first',
  saveFailed: 'Save failed. Resolve unsaved files before running the agent.',
  activeTurn: 'This project has an active turn.',
  disconnected: 'Agent disconnected. Reconnect and resume the session; the prompt was not retried.',
  unsupported: 'Agent requested an unsupported interaction: ',
} as const;

const uuid = (): string => globalThis.crypto.randomUUID();

export function newChatTab(projectPath: string | null = null): ChatTab {
  return {
    id: uuid(),
    title: 'New Chat',
    projectPath,
    sessionId: null,
    turnId: null,
    messages: [],
    isStreaming: false,
    error: null,
    draft: '',
    retry: null,
    stopRequested: false,
  };
}

type Params = Record<string, unknown>;
const isObject = (v: unknown): v is Params => typeof v === 'object' && v !== null && !Array.isArray(v);
const present = (v: unknown) => v !== null && v !== undefined;

/** The agent's streamed pieces, by their exact method, and the kind of message each grows. */
export const DELTA_KINDS: Readonly<Record<string, string>> = {
  'item/agentMessage/delta': 'agentMessage',
  'item/reasoning/summaryTextDelta': 'reasoning',
  'item/reasoning/textDelta': 'reasoning',
  'item/commandExecution/outputDelta': 'commandExecution',
  'item/plan/delta': 'plan',
};

/**
 * The words of a turn's failure. The agent passes a model service's error
 * body on as it came; its own message is what the user reads.
 */
export function failureText(message: string): string {
  try {
    const body = JSON.parse(message) as unknown;
    if (isObject(body) && isObject(body.error) && typeof body.error.message === 'string') return body.error.message;
  } catch {
    // Not JSON: the message as it is.
  }
  return message;
}

/**
 * The status a retrying turn shows, "Reconnecting… 2/5: <what went wrong>":
 * the agent's progress words in the page's language, then the cause.
 */
export function retryLine(retry: RetryStatus, reconnecting: (status: string) => string): string {
  const progress = /^Reconnecting\.\.\.\s*(.*)$/.exec(retry.message);
  const head = progress ? reconnecting(progress[1]).trim() : retry.message;
  return retry.details ? `${head}: ${retry.details}` : head;
}

/** A note of the host or the agent in a tab's conversation: a warning, or changes made outside the workspace. */
export function noticeMessage(kind: 'warning' | 'outsideChange', text: string, paths: string[] = []): ChatMessage {
  return { id: `notice-${uuid()}`, type: 'notice', text, activity: { kind, paths } };
}

/** The chat message of an agent item. */
// The host's repair prompt begins so; after "Diagnostics: " it carries a JSON
// record with the conflicting files. Only the agent needs the details.
const REPAIR_PROMPT_START = 'Repair the proposal against the refreshed main document';
const REPAIR_DIAGNOSTICS = 'Diagnostics: ';

/** The conflicting files of a repair prompt, or null for any other text. */
export function repairConflicts(text: string): string[] | null {
  if (!text.includes(REPAIR_PROMPT_START)) return null;
  const at = text.indexOf(REPAIR_DIAGNOSTICS);
  try {
    const record = at >= 0 ? (JSON.parse(text.slice(at + REPAIR_DIAGNOSTICS.length)) as unknown) : null;
    const conflicts = isObject(record) && Array.isArray(record.conflicts) ? record.conflicts : [];
    return conflicts.map(String);
  } catch {
    return [];
  }
}

/** The line a repair request reads as in the history's record of prompts. */
export function repairSummary(conflicts: string[]): string {
  return conflicts.length ? `Resolve the conflicts in ${conflicts.join(', ')}` : 'Resolve the conflicts';
}

export function itemToMessage(item: Params): ChatMessage {
  const type = String(item.type ?? '');
  const message: ChatMessage = { id: String(item.id ?? ''), type, text: '' };
  if (present(item.status)) message.status = String(item.status);
  if (present(item.phase)) message.phase = String(item.phase);
  if (type !== 'agentMessage' && type !== 'userMessage' && type !== 'reasoning') message.activity = item;
  let text: unknown = [item.text, item.aggregatedOutput, item.command].find(present);
  if (!present(text) && Array.isArray(item.content)) {
    text = item.content.map((c) => (isObject(c) && present(c.text) ? String(c.text) : '')).join('\n');
  }
  if (!present(text)) text = JSON.stringify(present(item.changes) ? item.changes : present(item.summary) ? item.summary : item, null, 2);
  message.text = String(text);
  const repair = type === 'userMessage' ? repairConflicts(message.text) : null;
  if (repair) {
    message.repair = repair;
    message.text = repairSummary(repair);
  }
  return message;
}

/** The list with `message` put in place of the one it replaces, at the end. */
export function upsertMessage(messages: ChatMessage[], message: ChatMessage): ChatMessage[] {
  let replaced = messages.find((m) => m.id === message.id);
  if (!replaced && message.type === 'userMessage') replaced = messages.find((m) => m.id.startsWith('pending-user-'));
  const next = messages.filter((m) => m !== replaced && m.id !== message.id);
  next.push(replaced && message.type === 'userMessage' ? { ...message, text: replaced.text } : message);
  return next;
}

/** The bracket line and quoted text of an attachment in a prompt. */
export function attachmentContext(a: ChatAttachment): string {
  return `[${a.label}; project file: ${a.filePath}]\n${a.selectedText}`;
}

// --- persisted tab list -------------------------------------------------------

interface StoredTabs {
  activeTabId: string;
  tabs: { id: string; title: string; sessionId: string | null; draft: string }[];
}

export function readChatTabs(root: string): StoredTabs | null {
  const raw = readItem(StorageKey.chatTabsPrefix + root);
  if (raw === null) return null;
  try {
    const value = JSON.parse(raw) as unknown;
    if (!isObject(value) || typeof value.activeTabId !== 'string' || !Array.isArray(value.tabs) || value.tabs.length === 0) return null;
    const ok = value.tabs.every(
      (t) =>
        isObject(t) &&
        typeof t.id === 'string' &&
        typeof t.title === 'string' &&
        typeof t.draft === 'string' &&
        (t.sessionId === null || typeof t.sessionId === 'string'),
    );
    return ok ? (value as unknown as StoredTabs) : null;
  } catch {
    return null;
  }
}

function writeChatTabs(root: string, record: StoredTabs): void {
  const text = JSON.stringify(record);
  const key = StorageKey.chatTabsPrefix + root;
  if (readItem(key) !== text) writeItem(key, text);
}

// --- module state -----------------------------------------------------------

interface BufferedDelta {
  tabId: string;
  sessionId: string | null;
  projectId: string | null;
  item: { id: string; type: string; text: string };
}

let restoreGeneration = 0;
const sendsInFlight = new Set<string>();
const deltaBuffer = new Map<string, BufferedDelta>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let subscriptions: Promise<void> | null = null;
// Stops a tab's turn; set when the store is made.
let stopTurn: (tabId: string) => Promise<void> = async () => undefined;

const review = () => reviewStore.getState();

/** Subscribes the store to the agent's messages and the review event, once per page. */
export function ensureAgentSubscriptions(): Promise<void> {
  if (!subscriptions) {
    subscriptions = (async () => {
      await BackendApi.agent.subscribe((payload) => chatStore.getState().handleEvent(payload));
      await listenEvent<{ projectId?: string }>('project-review', (e) => {
        if (e.payload?.projectId && e.payload.projectId === chatStore.getState().projectId) {
          void review().refreshReview().catch(() => undefined);
        }
      });
    })().catch((error) => {
      subscriptions = null;
      throw error;
    });
  }
  return subscriptions;
}

function cancelFlush(): void {
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
}

/** Folds the buffered streamed text into the tabs in one update; unchanged tabs keep their identity. */
export function flushDeltas(): void {
  cancelFlush();
  if (deltaBuffer.size === 0) return;
  const entries = [...deltaBuffer.values()];
  deltaBuffer.clear();
  chatStore.setState((s) => {
    let changed = false;
    const tabs = s.tabs.map((tab) => {
      const mine = entries.filter((e) => e.projectId === s.projectId && e.tabId === tab.id && e.sessionId === tab.sessionId);
      if (mine.length === 0) return tab;
      changed = true;
      const messages = [...tab.messages];
      for (const e of mine) {
        const at = messages.findIndex((m) => m.id === e.item.id);
        if (at >= 0) messages[at] = { ...messages[at], text: messages[at].text + e.item.text };
        else messages.push({ ...e.item });
      }
      return { ...tab, messages };
    });
    return changed ? { tabs } : s;
  });
}

const patchTab = (tabs: ChatTab[], id: string, patch: Partial<ChatTab>) => tabs.map((t) => (t.id === id ? { ...t, ...patch } : t));

type ChatFields = { [K in keyof ChatState as ChatState[K] extends (...args: never[]) => unknown ? never : K]: ChatState[K] };

function initialFields(): ChatFields {
  const tab = newChatTab();
  return {
    restoringChats: false,
    tabs: [tab],
    activeTabId: tab.id,
    error: null,
    errorKind: null,
    isStreaming: false,
    projectId: null,
    activeProjectPath: null,
    requests: [],
    selectedModel: '',
    effortLevel: 'xhigh',
    pendingInitialPrompt: null,
    pendingAttachments: [],
  };
}

/** The kind of the store's error, when the host named one: a kind applies only to the error it came with. */
export function failureKind(state: Pick<ChatState, 'error' | 'errorKind'>): string | undefined {
  return state.errorKind && state.errorKind.error === state.error ? state.errorKind.kind : undefined;
}

/** The store's error fields for a failure: its text, and the kind the host named for it. */
export function failureFields(error: unknown): Pick<ChatState, 'error' | 'errorKind'> {
  const text = errorText(error);
  const kind = errorKind(error);
  return { error: text, errorKind: kind ? { error: text, kind } : null };
}

export const chatStore = createStore<ChatState>((set, get) => {

  const tabError = (tabId: string, error: string | null, stopStreaming = false) =>
    set((s) => {
      const patch: Partial<ChatTab> = { error };
      if (stopStreaming) patch.isStreaming = false;
      const tabs = patchTab(s.tabs, tabId, patch);
      if (s.activeTabId !== tabId) return { tabs };
      return stopStreaming ? { tabs, error, isStreaming: false } : { tabs, error };
    });

  // Stop always ends the turn: when the agent cannot stop it (it runs no such
  // turn any more), the host has ended the chat's proposal and the tab ends
  // its turn here, with the agent's words.
  stopTurn = async (tabId: string) => {
    const s = get();
    const tab = s.tabs.find((t) => t.id === tabId);
    if (!s.projectId || !tab?.sessionId || !tab.turnId) return;
    set((st) => ({ tabs: patchTab(st.tabs, tabId, { stopRequested: false }) }));
    try {
      await BackendApi.agent.control(s.projectId, tab.sessionId, tab.turnId, null);
    } catch (error) {
      set((st) => ({ tabs: patchTab(st.tabs, tabId, { retry: null }) }));
      tabError(tabId, errorText(error), true);
      set({ error: errorText(error) });
      await review()
        .refreshReview()
        .catch(() => undefined);
    }
  };

  const readThread = async (projectId: string, threadId: string): Promise<ChatMessage[]> => {
    const result = (await BackendApi.agent.thread(projectId, threadId, 'read')) as { thread?: { turns?: { items?: Params[] }[] } };
    const turns = result?.thread?.turns ?? [];
    return turns.flatMap((turn) => (turn?.items ?? []).map((item) => itemToMessage(item)));
  };

  const streamingFromProposals = (tabs: ChatTab[], proposals: ProposalRecord[]) =>
    tabs.map((tab) => {
      const p = proposals.find((q) => (q.state === 'running' || q.state === 'repairing') && (q.threadId ?? null) === tab.sessionId);
      return p ? { ...tab, isStreaming: true, turnId: p.turnId ?? null } : tab;
    });

  return {
    ...initialFields(),

    resetForProject(root) {
      const generation = ++restoreGeneration;
      deltaBuffer.clear();
      cancelFlush();
      const stored = root ? readChatTabs(root) : null;
      const fresh = newChatTab(root);
      review().reset(root !== null);
      set({
        restoringChats: root !== null,
        tabs: [fresh],
        activeTabId: fresh.id,
        activeProjectPath: root,
        projectId: null,
        requests: [],
        error: null,
        isStreaming: false,
      });
      if (root === null) return;
      const current = () => generation === restoreGeneration;
      void (async () => {
        try {
          const project = await BackendApi.projects.register(root);
          await ensureAgentSubscriptions();
          const sessions = await BackendApi.agent.sessions(project.id);
          let candidates: StoredTabs['tabs'] = stored?.tabs ?? [];
          if (!stored && sessions.length > 0) {
            candidates = [{ id: uuid(), title: sessions[0].title, sessionId: sessions[0].id, draft: '' }];
          }
          const known = new Set(sessions.map((s) => s.id));
          candidates = candidates.filter((c) => !c.sessionId || known.has(c.sessionId));
          const restored = await Promise.all(
            candidates.map(async (c) => {
              const tab: ChatTab = { ...newChatTab(root), ...c, projectPath: root };
              if (!c.sessionId) return tab;
              try {
                tab.messages = await readThread(project.id, c.sessionId);
              } catch (error) {
                tab.error = TEXTS.restoreConversation + errorText(error);
              }
              return tab;
            }),
          );
          if (!current()) return;
          const tabs = restored.length > 0 ? restored : [fresh];
          const active = tabs.find((t) => t.id === stored?.activeTabId) ?? tabs[0];
          set({ tabs, activeTabId: active.id, projectId: project.id, error: active.error });
          await review().refreshReview();
          if (!current()) return;
          set((s) => {
            const next = streamingFromProposals(s.tabs, review().proposals);
            return {
              tabs: next,
              restoringChats: false,
              isStreaming: next.find((t) => t.id === s.activeTabId)?.isStreaming ?? false,
            };
          });
        } catch (error) {
          if (current()) set({ restoringChats: false, error: TEXTS.restoreChats + errorText(error) });
        }
      })();
    },

    createTab() {
      if (get().restoringChats) return get().activeTabId;
      const tab = newChatTab(get().activeProjectPath);
      set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id, error: null, isStreaming: false }));
      return tab.id;
    },

    newSession() {
      get().createTab();
    },

    setActiveTab(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (tab) set({ activeTabId: tab.id, error: tab.error, isStreaming: tab.isStreaming });
    },

    closeTab(tabId) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === tabId);
      if (s.restoringChats || !tab || tab.isStreaming) return;
      let tabs = s.tabs.filter((t) => t.id !== tabId);
      if (tabs.length === 0) tabs = [newChatTab(s.activeProjectPath)];
      set({ tabs, activeTabId: tabs[0].id, error: tabs[0].error, isStreaming: tabs[0].isStreaming });
    },

    async resumeSession(threadId, title) {
      if (get().restoringChats) return;
      await ensureAgentSubscriptions();
      const root = documentStore.getState().projectRoot;
      if (!root) return;
      const existing = get().tabs.find((t) => t.sessionId === threadId);
      if (existing) {
        get().setActiveTab(existing.id);
        return;
      }
      const project = await BackendApi.projects.register(root);
      const messages = await readThread(project.id, threadId);
      const tab: ChatTab = { ...newChatTab(root), sessionId: threadId, title: title || 'Chat', messages };
      set((s) => {
        const only = s.tabs.length === 1 ? s.tabs[0] : null;
        const blank = only && !only.sessionId && only.messages.length === 0 && only.draft === '';
        return {
          projectId: project.id,
          tabs: blank ? [tab] : [...s.tabs, tab],
          activeTabId: tab.id,
          error: null,
          isStreaming: false,
        };
      });
      await review().refreshReview();
      const p = review().proposals.find((q) => q.threadId === threadId && (q.state === 'running' || q.state === 'repairing'));
      if (p) {
        set((s) => ({
          tabs: patchTab(s.tabs, tab.id, { isStreaming: true, turnId: p.turnId ?? null }),
          isStreaming: s.activeTabId === tab.id ? true : s.isStreaming,
        }));
      }
    },

    async sendPrompt(text, attachment) {
      if (get().restoringChats) return;
      try {
        await ensureAgentSubscriptions();
      } catch (error) {
        set({ error: errorText(error) });
        return;
      }
      const s = get();
      const tab = s.tabs.find((t) => t.id === s.activeTabId);
      if (!tab) return;
      if (tab.isStreaming) {
        if (!s.projectId || !tab.sessionId || !tab.turnId) return;
        const prompt = attachment ? `${attachmentContext(attachment)}\n\n${text}` : text;
        try {
          await BackendApi.agent.control(s.projectId, tab.sessionId, tab.turnId, prompt);
        } catch (error) {
          set({ error: errorText(error) });
          // A steer that did not reach the agent goes back to the input with its error.
          set((st) => ({ tabs: patchTab(st.tabs, tab.id, { draft: st.tabs.find((t) => t.id === tab.id)?.draft || text }) }));
        }
        return;
      }
      if (legacyPending(review().review)) {
        set({ error: TEXTS.legacyReview });
        return;
      }
      const docs = documentStore;
      const root = docs.getState().projectRoot;
      if (!root) {
        set({ error: TEXTS.openProject });
        return;
      }
      if (sendsInFlight.has(tab.id)) return;
      sendsInFlight.add(tab.id);
      const pinned = s.pendingAttachments.filter((a) => !a.chatId || a.chatId === tab.id);
      try {
        await docs.getState().saveAllFiles();
        if (docs.getState().files.some((f) => f.isDirty)) throw TEXTS.saveFailed;
        const project = await BackendApi.projects.register(root);
        set({ projectId: project.id });
        await review().refreshReview();
        if (review().review.active) throw TEXTS.activeTurn;

        const d = docs.getState();
        const activeFile = d.files.find((f) => f.id === d.activeFileId);
        const used = [...pinned, ...(attachment ? [attachment] : [])];
        const parts = [
          activeFile ? `[Open file: ${activeFile.relativePath}]` : '',
          ...used.map(attachmentContext),
          text,
        ].filter((part) => part !== '');
        const composed = parts.join('\n\n');
        // A repair request shows as one line; its details go to the agent alone.
        const repair = repairConflicts(text);
        const shown = repair ? repairSummary(repair) : text;

        set((st) => ({
          isStreaming: true,
          error: null,
          pendingAttachments: st.pendingAttachments.filter((a) => a.chatId && a.chatId !== tab.id),
          tabs: st.tabs.map((t) =>
            t.id !== tab.id
              ? t
              : {
                  ...t,
                  isStreaming: true,
                  error: null,
                  // The new turn's id comes with its start: Stop must not aim at the last one.
                  turnId: null,
                  projectPath: root,
                  title: t.sessionId ? t.title : shown.slice(0, TITLE_LENGTH),
                  messages: [...t.messages, { id: `pending-user-${uuid()}`, type: 'userMessage', text: shown, ...(repair ? { repair } : {}) }],
                },
          ),
        }));

        const mainDocument = mainDocumentFor(d);
        const current = get();
        const result = await BackendApi.agent.send(
          project.id,
          current.tabs.find((t) => t.id === tab.id)?.sessionId ?? null,
          composed,
          current.selectedModel,
          current.effortLevel,
          used.map((a) => a.imageDataUrl).filter((u): u is string => Boolean(u)),
          mainDocument,
          shown,
          tab.id,
        );
        await review().refreshReview();
        const turnId = isObject(result?.turn) && present(result.turn.id) ? String(result.turn.id) : null;
        set((st) => ({ tabs: patchTab(st.tabs, tab.id, { sessionId: result.threadId, turnId }) }));
        if (get().tabs.find((t) => t.id === tab.id)?.stopRequested) await stopTurn(tab.id);
      } catch (error) {
        set((st) => ({ tabs: patchTab(st.tabs, tab.id, { stopRequested: false, retry: null }) }));
        tabError(tab.id, errorText(error), true);
        await review()
          .refreshReview()
          .catch(() => undefined);
      } finally {
        sendsInFlight.delete(tab.id);
      }
    },

    async cancelExecution() {
      const s = get();
      const tab = s.tabs.find((t) => t.id === s.activeTabId);
      if (!tab?.isStreaming) return;
      // A turn without an id yet (its start still on its way) is stopped as
      // soon as it has one.
      if (!s.projectId || !tab.sessionId || !tab.turnId) {
        set((st) => ({ tabs: patchTab(st.tabs, tab.id, { stopRequested: true }) }));
        return;
      }
      await stopTurn(tab.id);
    },

    async respond(request, result) {
      if (!present(request.id)) return;
      try {
        await BackendApi.agent.respond(request.id, result);
        set((s) => ({ requests: s.requests.filter((r) => r.id !== request.id) }));
      } catch (error) {
        set({ error: errorText(error) });
      }
    },

    handleEvent(raw) {
      if (!isObject(raw)) return;
      const method = String(raw.method ?? '');
      const params: Params = isObject(raw.params) ? raw.params : {};
      const deltaKind = DELTA_KINDS[method];
      const isDelta = deltaKind !== undefined;
      if (!isDelta) flushDeltas();
      const s = get();

      if (method === 'lumora/proposal') {
        if (params.projectId === s.projectId) void review().refreshReview().catch(() => undefined);
        return;
      }
      if (method === 'connection/closed') {
        set((st) => ({
          isStreaming: false,
          requests: [],
          // The host's reason when it ended the connection itself (an agent line over its limit).
          error: typeof params.error === 'string' ? params.error : TEXTS.disconnected,
          tabs: st.tabs.map((t) => (t.isStreaming || t.retry ? { ...t, isStreaming: false, retry: null, stopRequested: false } : t)),
        }));
        void review().refreshReview().catch(() => undefined);
        return;
      }
      if (method === 'lumora/session') {
        // A thread of null unbinds the tab: the turn that bound it was refused.
        if (params.projectId === s.projectId) {
          const sessionId = typeof params.threadId === 'string' ? params.threadId : null;
          set((st) => ({ tabs: patchTab(st.tabs, String(params.chatId), sessionId ? { sessionId } : { sessionId, turnId: null }) }));
        }
        return;
      }
      if (method === 'serverRequest/resolved') {
        set((st) => ({ requests: st.requests.filter((r) => r.id !== params.requestId) }));
        return;
      }
      if (method === 'lumora/unsupportedRequest') {
        set({ error: TEXTS.unsupported + String(params.method ?? '') });
        return;
      }
      if (method === 'warning' && !present(params.threadId)) {
        notify.warning(String(params.message ?? ''));
        return;
      }
      const threadId = params.threadId;
      const tab = s.tabs.find((t) => t.sessionId !== null && t.sessionId === threadId);
      if (!tab) return;
      const append = (message: ChatMessage) =>
        set((st) => ({ tabs: st.tabs.map((t) => (t.id === tab.id ? { ...t, messages: upsertMessage(t.messages, message) } : t)) }));
      // The model's output ends a retrying status (the user's own message, which
      // the agent echoes as an item, is no sign of it).
      const item = isObject(params.item) ? params.item : null;
      const progress = isDelta || method.startsWith('turn/') || (method.startsWith('item/') && item?.type !== 'userMessage');
      if (tab.retry && progress) {
        set((st) => ({ tabs: patchTab(st.tabs, tab.id, { retry: null }) }));
      }

      if (present(raw.id)) {
        const request = { id: raw.id as string | number, method, params };
        set((st) => ({ requests: [...st.requests.filter((r) => r.id !== request.id), request] }));
        return;
      }
      if (method === 'turn/started') {
        const turn = isObject(params.turn) ? params.turn : {};
        set((st) => ({ tabs: patchTab(st.tabs, tab.id, { turnId: present(turn.id) ? String(turn.id) : null, isStreaming: true }) }));
        if (tab.stopRequested) void stopTurn(tab.id);
        return;
      }
      if (method === 'error') {
        const error = isObject(params.error) ? params.error : {};
        const message = String(error.message ?? '');
        if (params.willRetry === true) {
          const details = typeof error.additionalDetails === 'string' && error.additionalDetails ? error.additionalDetails : null;
          set((st) => ({ tabs: patchTab(st.tabs, tab.id, { retry: { message, details } }) }));
        } else {
          tabError(tab.id, failureText(message));
        }
        return;
      }
      if (method === 'warning') {
        append(noticeMessage('warning', String(params.message ?? '')));
        return;
      }
      if (method === 'lumora/outsideChange') {
        const paths = Array.isArray(params.paths) ? params.paths.map(String) : [];
        append(noticeMessage('outsideChange', paths.join('\n'), paths));
        return;
      }
      if (method === 'item/started' || method === 'item/completed') {
        if (!isObject(params.item)) return;
        const message = itemToMessage(params.item);
        set((st) => ({
          tabs: st.tabs.map((t) => (t.id === tab.id ? { ...t, messages: upsertMessage(t.messages, message) } : t)),
        }));
        return;
      }
      if (isDelta) {
        const kind = deltaKind;
        const itemId = String(params.itemId ?? '');
        const delta = typeof params.delta === 'string' ? params.delta : '';
        const key = JSON.stringify([tab.id, itemId]);
        const entry = deltaBuffer.get(key);
        if (entry) entry.item.text += delta;
        else deltaBuffer.set(key, { tabId: tab.id, sessionId: tab.sessionId, projectId: s.projectId, item: { id: itemId, type: kind, text: delta } });
        if (flushTimer === null) flushTimer = setTimeout(flushDeltas, FLUSH_DELAY_MS);
        return;
      }
      if (method === 'turn/plan/updated') {
        const plan = Array.isArray(params.plan) ? params.plan : [];
        const text = plan.map((p) => (isObject(p) ? `${String(p.status ?? '')}: ${String(p.step ?? '')}` : '')).join('\n');
        const message: ChatMessage = { id: `plan-${String(params.turnId ?? '')}`, type: 'plan', text };
        set((st) => ({
          tabs: st.tabs.map((t) => (t.id === tab.id ? { ...t, messages: upsertMessage(t.messages, message) } : t)),
        }));
        return;
      }
      if (method === 'turn/completed') {
        const turn = isObject(params.turn) ? params.turn : {};
        const failure = isObject(turn.error) && present(turn.error.message) ? failureText(String(turn.error.message)) : null;
        const stopped = turn.status === 'interrupted';
        set((st) => {
          const messages = st.tabs.find((t) => t.id === tab.id)?.messages ?? [];
          const tabs = patchTab(st.tabs, tab.id, {
            isStreaming: false,
            error: failure,
            retry: null,
            stopRequested: false,
            ...(stopped && messages.length > 0 ? { messages: [...messages.slice(0, -1), { ...messages[messages.length - 1], interrupted: true }] } : {}),
          });
          const requests = st.requests.filter((r) => r.params?.threadId !== threadId);
          return st.activeTabId === tab.id ? { tabs, requests, isStreaming: false, error: failure } : { tabs, requests };
        });
        void (async () => {
          try {
            await review().refreshReview();
            await documentStore.getState().refreshFiles();
          } catch (error) {
            set({ error: errorText(error) });
          }
        })();
      }
    },

    addPendingAttachment(attachment) {
      set((s) => ({ pendingAttachments: [...s.pendingAttachments, attachment] }));
    },

    requestPinnedContextRemoval(labels) {
      set((s) => ({ pendingAttachments: s.pendingAttachments.filter((a) => !labels.includes(a.label)) }));
    },

    setPendingInitialPrompt(prompt) {
      set({ pendingInitialPrompt: prompt });
    },

    consumePendingInitialPrompt() {
      const prompt = get().pendingInitialPrompt;
      set({ pendingInitialPrompt: null });
      return prompt;
    },

    setDraft(tabId, draft) {
      set((s) => ({ tabs: patchTab(s.tabs, tabId, { draft }) }));
    },
  };
});

/** The project-relative main document for visual change reports, when they are on. */
function mainDocumentFor(d: { files: { id: string; relativePath: string; type: string }[]; activeFileId: string }): string | null {
  if (!settingsStore().getState().visualChangeReports) return null;
  const active = d.files.find((f) => f.id === d.activeFileId);
  const id = active?.type === 'tex' ? resolveRootFile(active.id, d.files as never) : compileStore.currentPdfRootId();
  if (!id) return null;
  return d.files.find((f) => f.id === id)?.relativePath ?? null;
}

// The tab list of the open project is kept keystroke by keystroke; messages
// come back from the agent's thread.
// A running turn and a restore hold the project lock; the review follows the
// chat's project.
chatStore.subscribe((s) => {
  holdProjectLock('turn', s.tabs.some((t) => t.isStreaming));
  holdProjectLock('restoring', s.restoringChats);
  review().setProjectId(s.projectId);
});

chatStore.subscribe((s) => {
  if (!s.activeProjectPath || !s.projectId || s.restoringChats) return;
  writeChatTabs(s.activeProjectPath, {
    activeTabId: s.activeTabId,
    tabs: s.tabs.map((t) => ({ id: t.id, title: t.title, sessionId: t.sessionId, draft: t.draft })),
  });
});

export function resetChatModuleForTests(): void {
  restoreGeneration++;
  sendsInFlight.clear();
  deltaBuffer.clear();
  cancelFlush();
  subscriptions = null;
  chatStore.setState(initialFields());
}
