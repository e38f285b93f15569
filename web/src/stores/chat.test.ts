import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { createMemoryStorage, setStorageForTests, StorageKey } from '@/lib/storage';
import type { ProposalRecord } from '@/api/types';
import { ErrorKind, HostError } from '@/lib/host';
import {
  activeProposal,
  chatStore,
  failureKind,
  failureText,
  FLUSH_DELAY_MS,
  flushDeltas,
  itemToMessage,
  lockedBy,
  resetChatModuleForTests,
  retryLine,
  settledWithoutChanges,
  TEXTS,
  upsertMessage,
} from './chat';
import { documentStore } from './document';

const ROOT = '/home/ada/thesis';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

let host: FakeHost;
let proposals: ProposalRecord[];
let sessions: { projectId: string; id: string; title: string }[];
let sent: Record<string, unknown>[];
let sendReply: (a: Record<string, unknown>) => unknown;
let threads: Record<string, unknown>;
// The host's answer to project_review: a value, or thrown when a text.
let reviewReply: unknown;
let discardReply: () => unknown;
const s = () => chatStore.getState();
const tab = () => s().tabs.find((t) => t.id === s().activeTabId)!;
const settle = () => new Promise((r) => setTimeout(r, 0));

const change = (path: string) => ({ path, kind: 'modified' as const, oldContent: 'a', newContent: 'b', binary: false });

const proposal = (over: Partial<ProposalRecord>): ProposalRecord => ({
  changes: [],
  chatId: null,
  conflicts: [],
  error: null,
  generation: 1,
  id: 'p1',
  parent: null,
  projectId: s().projectId ?? 'x',
  state: 'ready',
  threadId: null,
  turnId: null,
  workspaceId: 'w',
  ...over,
});

async function openProject() {
  await documentStore.getState().openProject(ROOT);
  s().resetForProject(ROOT);
  await vi.waitFor(() => expect(s().restoringChats).toBe(false));
}

/** Binds the active tab to thread T, as the host's session message does. */
function bind(threadId = 'T') {
  s().handleEvent({ method: 'lumora/session', params: { projectId: s().projectId, chatId: s().activeTabId, threadId } });
}

beforeEach(async () => {
  resetChatModuleForTests();
  setStorageForTests(createMemoryStorage());
  setNotifierForTests({ error: () => undefined, warning: () => undefined, info: () => undefined, success: () => undefined });
  proposals = [];
  sessions = [];
  sent = [];
  threads = {};
  reviewReply = { active: false, changes: [] };
  discardReply = () => null;
  sendReply = (a) => ({ threadId: 'T', turn: { id: 'turn-1' }, proposalId: 'p1', ...a && {} });
  host = createFakeHost({
    projects: { [ROOT]: { 'main.tex': DOC } },
    replies: {
      project_review: () => {
        if (typeof reviewReply === 'string') throw reviewReply;
        return reviewReply;
      },
      project_discard_damaged_review: () => discardReply(),
      proposal_list: () => proposals,
      codex_sessions: () => sessions,
      codex_thread: (a) => {
        const thread = threads[String(a?.threadId)];
        if (!thread) throw 'Unknown session';
        return { thread };
      },
      codex_send: (a) => {
        sent.push(a!);
        return sendReply(a!);
      },
      codex_control: (a) => {
        sent.push({ control: true, ...a });
        return null;
      },
      codex_respond: (a) => {
        sent.push({ respond: true, ...a });
        return null;
      },
    },
  });
  installFakeHost(host);
  await openProject();
});

afterEach(() => {
  installFakeHost(null);
  setStorageForTests(null);
  setNotifierForTests(null);
});

describe('agent messages', () => {
  beforeEach(() => bind('T'));

  it('folds streamed deltas into one message per item, at most every 32 ms', async () => {
    vi.useFakeTimers();
    try {
      const before = s();
      for (const delta of ['Hel', 'lo', ' world']) {
        s().handleEvent({ method: 'item/agentMessage/delta', params: { threadId: 'T', itemId: 'a1', delta } });
      }
      // Each by the exact method the agent sends; another method that merely
      // looks like one is no delta.
      s().handleEvent({ method: 'item/reasoning/summaryTextDelta', params: { threadId: 'T', itemId: 'r1', delta: 'thi' } });
      s().handleEvent({ method: 'item/reasoning/textDelta', params: { threadId: 'T', itemId: 'r1', delta: 'nk' } });
      s().handleEvent({ method: 'item/commandExecution/outputDelta', params: { threadId: 'T', itemId: 'c1', delta: 'ls' } });
      s().handleEvent({ method: 'item/plan/delta', params: { threadId: 'T', itemId: 'p1', delta: '1. Read' } });
      expect(s()).toBe(before);
      s().handleEvent({ method: 'item/fileChange/outputDelta', params: { threadId: 'T', itemId: 'f1', delta: 'patched' } });
      s().handleEvent({ method: 'lumora/some/delta', params: { threadId: 'T', itemId: 'x1', delta: 'no' } });
      vi.advanceTimersByTime(FLUSH_DELAY_MS);
      expect(tab().messages.map((m) => [m.id, m.type, m.text])).toEqual([
        ['a1', 'agentMessage', 'Hello world'],
        ['r1', 'reasoning', 'think'],
        ['c1', 'commandExecution', 'ls'],
        ['p1', 'plan', '1. Read'],
      ]);
      // Appending keeps the place; an item/completed replaces and moves to the end.
      s().handleEvent({ method: 'item/agentMessage/delta', params: { threadId: 'T', itemId: 'a1', delta: '!' } });
      s().handleEvent({ method: 'item/completed', params: { threadId: 'T', item: { id: 'a1', type: 'agentMessage', text: 'Final' } } });
      expect(tab().messages.map((m) => [m.id, m.text])).toEqual([
        ['r1', 'think'],
        ['c1', 'ls'],
        ['p1', '1. Read'],
        ['a1', 'Final'],
      ]);
      // A flush with nothing buffered leaves the state as it was.
      const same = s();
      flushDeltas();
      expect(s()).toBe(same);
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops deltas buffered under a binding the tab no longer has', () => {
    s().handleEvent({ method: 'item/agentMessage/delta', params: { threadId: 'T', itemId: 'a1', delta: 'old' } });
    chatStore.setState((st) => ({ tabs: st.tabs.map((t) => ({ ...t, sessionId: 'U' })) }));
    flushDeltas();
    expect(tab().messages).toEqual([]);
  });

  it.each([
    ['agent text', { id: 'i', type: 'agentMessage', text: 'hi', phase: 'commentary' }, { text: 'hi', phase: 'commentary', activity: undefined }],
    ['command output', { id: 'i', type: 'commandExecution', command: 'ls', aggregatedOutput: 'a b', status: 'completed' }, { text: 'a b', status: 'completed' }],
    ['content parts', { id: 'i', type: 'userMessage', content: [{ text: 'one' }, {}, { text: 'two' }] }, { text: 'one\n\ntwo' }],
    ['file changes', { id: 'i', type: 'fileChange', changes: [{ path: 'a.tex' }] }, { text: JSON.stringify([{ path: 'a.tex' }], null, 2) }],
    ['empty text counts', { id: 'i', type: 'agentMessage', text: '', command: 'x' }, { text: '' }],
    ['null phase is left out', { id: 'i', type: 'agentMessage', text: 't', phase: null }, { phase: undefined }],
    [
      'a repair request reads as one line',
      {
        id: 'i',
        type: 'userMessage',
        content: [{ text: '[Open file: main.tex]\n\nRepair the proposal against the refreshed main document in this workspace. Diagnostics: {"conflicts":["main.tex","b.tex"],"intendedChanges":{"main.tex":"whole file"}}' }],
      },
      { text: 'Resolve the conflicts in main.tex, b.tex', repair: ['main.tex', 'b.tex'] },
    ],
    ['an ordinary prompt is no repair', { id: 'i', type: 'userMessage', text: 'Repair the table' }, { text: 'Repair the table', repair: undefined }],
  ])('turns an item into a message: %s', (_name, item, expected) => {
    const message = itemToMessage(item as Record<string, unknown>);
    for (const [key, value] of Object.entries(expected)) expect(message[key as keyof typeof message]).toEqual(value);
    if (item.type !== 'agentMessage' && item.type !== 'userMessage') expect(message.activity).toBe(item);
  });

  it('replaces the local user message but keeps the text as typed', () => {
    const list = [{ id: 'pending-user-1', type: 'userMessage', text: 'as typed' }];
    const next = upsertMessage(list, { id: 'u1', type: 'userMessage', text: '[Open file: main.tex]\n\nas typed' });
    expect(next).toEqual([{ id: 'u1', type: 'userMessage', text: 'as typed' }]);
  });

  it('tracks turns, plans and completion with its failure', async () => {
    s().handleEvent({ method: 'turn/started', params: { threadId: 'T', turn: { id: 'turn-9' } } });
    expect(tab()).toMatchObject({ turnId: 'turn-9', isStreaming: true });
    expect(s().isStreaming).toBe(false);
    s().handleEvent({
      method: 'turn/plan/updated',
      params: { threadId: 'T', turnId: 'turn-9', plan: [{ status: 'completed', step: 'Read' }, { status: 'pending', step: 'Write' }] },
    });
    expect(tab().messages.at(-1)).toEqual({ id: 'plan-turn-9', type: 'plan', text: 'completed: Read\npending: Write' });
    s().handleEvent({ id: 7, method: 'item/commandExecution/requestApproval', params: { threadId: 'T', command: 'rm' } });
    s().handleEvent({ method: 'turn/completed', params: { threadId: 'T', turn: { id: 'turn-9', error: { message: 'Model overloaded' } } } });
    expect(tab()).toMatchObject({ isStreaming: false, error: 'Model overloaded' });
    expect(s()).toMatchObject({ isStreaming: false, error: 'Model overloaded', requests: [] });
    expect(tab().messages.at(-1)?.interrupted).toBeUndefined();
  });

  it('marks the last message of a stopped turn as interrupted', () => {
    s().handleEvent({ method: 'turn/started', params: { threadId: 'T', turn: { id: 'turn-3' } } });
    s().handleEvent({ method: 'item/completed', params: { threadId: 'T', item: { id: 'a1', type: 'agentMessage', text: 'Half an ans' } } });
    s().handleEvent({ method: 'turn/completed', params: { threadId: 'T', turn: { id: 'turn-3', status: 'interrupted', error: null } } });
    expect(tab().messages.at(-1)).toMatchObject({ id: 'a1', text: 'Half an ans', interrupted: true });
  });

  it('shows a retrying turn as a live status, its final error as the turn\'s error, and warnings as notices', async () => {
    const warnings: string[] = [];
    setNotifierForTests({ error: () => undefined, warning: (text: string) => warnings.push(text), info: () => undefined, success: () => undefined });
    s().handleEvent({ method: 'turn/started', params: { threadId: 'T', turn: { id: 'turn-9' } } });
    const retrying = (message: string, details: string | null) => ({
      method: 'error',
      params: { threadId: 'T', turnId: 'turn-9', willRetry: true, error: { message, additionalDetails: details } },
    });
    s().handleEvent(retrying('Reconnecting... 2/5', 'stream disconnected before completion'));
    expect(tab()).toMatchObject({ isStreaming: true, error: null, retry: { message: 'Reconnecting... 2/5', details: 'stream disconnected before completion' } });
    s().handleEvent(retrying('Reconnecting... waiting for network', null));
    expect(tab().retry).toEqual({ message: 'Reconnecting... waiting for network', details: null });
    // The echo of the user's own message is no progress of the model.
    s().handleEvent({ method: 'item/completed', params: { threadId: 'T', item: { id: 'u1', type: 'userMessage', content: [] } } });
    expect(tab().retry).not.toBeNull();
    // Progress ends the status line; the agent got through.
    s().handleEvent({ method: 'item/started', params: { threadId: 'T', item: { id: 'a1', type: 'agentMessage', text: '' } } });
    expect(tab().retry).toBeNull();

    s().handleEvent(retrying('Reconnecting... 5/5', null));
    s().handleEvent({ method: 'error', params: { threadId: 'T', willRetry: false, error: { message: '{"error":{"message":"Quota exceeded"}}' } } });
    expect(tab()).toMatchObject({ isStreaming: true, error: 'Quota exceeded' });
    expect(s().error).toBe('Quota exceeded');
    s().handleEvent({ method: 'turn/completed', params: { threadId: 'T', turn: { id: 'turn-9', status: 'failed', error: { message: 'Quota exceeded' } } } });
    expect(tab()).toMatchObject({ isStreaming: false, retry: null, error: 'Quota exceeded' });

    s().handleEvent({ method: 'warning', params: { threadId: 'T', message: 'Model metadata not found' } });
    s().handleEvent({ method: 'lumora/outsideChange', params: { threadId: 'T', paths: ['/etc/x.tex'] } });
    s().handleEvent({ method: 'warning', params: { threadId: null, message: 'Config has an unknown key' } });
    expect(tab().messages.filter((m) => m.type === 'notice').map((m) => [m.activity?.kind, m.text])).toEqual([
      ['warning', 'Model metadata not found'],
      ['outsideChange', '/etc/x.tex'],
    ]);
    expect(warnings).toEqual(['Config has an unknown key']);
  });

  it.each([
    [{ message: 'Reconnecting... 2/5', details: 'timeout' }, 'Reconnecting… 2/5: timeout'],
    [{ message: 'Reconnecting... waiting for network', details: null }, 'Reconnecting… waiting for network'],
    [{ message: 'Model overloaded', details: 'try later' }, 'Model overloaded: try later'],
  ])('words a retrying status: %j', (retry, line) => {
    expect(retryLine(retry, (status) => `Reconnecting… ${status}`)).toBe(line);
  });

  it.each([
    ['The model refused', 'The model refused'],
    ['{"error":{"message":"Bad request","type":"invalid_request_error"}}', 'Bad request'],
    ['{"detail":"x"}', '{"detail":"x"}'],
  ])('words a turn\'s failure: %s', (message, text) => expect(failureText(message)).toBe(text));

  it('keeps requests of known threads, replaces repeats and drops resolved ones', () => {
    s().handleEvent({ id: 1, method: 'item/fileChange/requestApproval', params: { threadId: 'T' } });
    s().handleEvent({ id: 2, method: 'item/tool/requestUserInput', params: { threadId: 'T' } });
    s().handleEvent({ id: 1, method: 'item/fileChange/requestApproval', params: { threadId: 'T', reason: 'again' } });
    s().handleEvent({ id: 3, method: 'item/fileChange/requestApproval', params: { threadId: 'nobody' } });
    expect(s().requests.map((r) => r.id)).toEqual([2, 1]);
    s().handleEvent({ method: 'serverRequest/resolved', params: { requestId: 2 } });
    expect(s().requests.map((r) => r.id)).toEqual([1]);
  });

  it('ends every running tab when the connection closes', async () => {
    const other = s().createTab();
    s().handleEvent({ method: 'lumora/session', params: { projectId: s().projectId, chatId: other, threadId: 'U' } });
    s().handleEvent({ method: 'turn/started', params: { threadId: 'T', turn: { id: 'a' } } });
    s().handleEvent({ method: 'turn/started', params: { threadId: 'U', turn: { id: 'b' } } });
    s().handleEvent({ id: 1, method: 'item/fileChange/requestApproval', params: { threadId: 'U' } });
    s().handleEvent({ method: 'connection/closed', params: {} });
    expect(s().tabs.map((t) => t.isStreaming)).toEqual([false, false]);
    expect(s()).toMatchObject({ isStreaming: false, requests: [], error: TEXTS.disconnected });
    // A connection the host ended for a reason says why.
    const reason = 'The agent sent a message longer than 64 MB, so Lumora closed the connection.';
    s().handleEvent({ method: 'connection/closed', params: { error: reason } });
    expect(s().error).toBe(reason);
  });

  it('reports unsupported interactions and refreshes the review on its own proposal message', async () => {
    s().handleEvent({ method: 'lumora/unsupportedRequest', params: { method: 'item/weird' } });
    expect(s().error).toBe(`${TEXTS.unsupported}item/weird`);
    proposals = [proposal({ threadId: 'T', state: 'running' })];
    s().handleEvent({ method: 'lumora/proposal', params: { projectId: 'another' } });
    await settle();
    expect(s().proposals).toEqual([]);
    s().handleEvent({ method: 'lumora/proposal', params: { projectId: s().projectId } });
    await vi.waitFor(() => expect(s().proposals).toHaveLength(1));
    expect(s().locked).toBe(true);
  });
});

describe('sending', () => {
  it('starts a turn with the context lines, then binds the tab', async () => {
    s().addPendingAttachment({ label: 'sel', filePath: 'main.tex', selectedText: 'Hi' });
    s().addPendingAttachment({ label: 'other', filePath: 'x.tex', selectedText: 'x', chatId: 'another-tab' });
    await s().sendPrompt('Fix the intro', { label: 'fig', filePath: 'main.tex', selectedText: '', imageDataUrl: 'data:image/png;base64,AA==' });
    expect(sent[0]).toMatchObject({
      threadId: null,
      prompt: '[Open file: main.tex]\n\n[sel; project file: main.tex]\nHi\n\n[fig; project file: main.tex]\n\n\nFix the intro',
      images: ['data:image/png;base64,AA=='],
      historyPrompt: 'Fix the intro',
      chatId: tab().id,
      effort: 'xhigh',
      model: null,
    });
    expect(tab()).toMatchObject({ sessionId: 'T', turnId: 'turn-1', isStreaming: true, title: 'Fix the intro' });
    expect(tab().messages.map((m) => m.text)).toEqual(['Fix the intro']);
    expect(s().pendingAttachments.map((a) => a.label)).toEqual(['other']);
  });

  it('cuts a long first prompt to a 70-character title and ignores a second send in flight', async () => {
    const long = 'x'.repeat(90);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    sendReply = () => gate.then(() => ({ threadId: 'T', turn: { id: 't' }, proposalId: 'p' }));
    const one = s().sendPrompt(long);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    // The tab already streams, without a turn yet: the second prompt is a steer and is dropped.
    await s().sendPrompt('again');
    release();
    await one;
    expect(sent).toHaveLength(1);
    expect(tab().title).toBe('x'.repeat(70));
  });

  it('steers a running turn, and puts a failed steer back in the input', async () => {
    await s().sendPrompt('Start');
    await s().sendPrompt('Shorter please');
    expect(sent[1]).toMatchObject({ control: true, threadId: 'T', turnId: 'turn-1', prompt: 'Shorter please' });
    expect(tab().messages).toHaveLength(1);
    host.failNext('codex_control', 'Turn already finished');
    await s().sendPrompt('Too late');
    expect(s().error).toBe('Turn already finished');
    expect(tab().draft).toBe('Too late');
    await s().cancelExecution();
    expect(sent.at(-1)).toMatchObject({ control: true, prompt: null });
  });

  it('Stop ends the turn, even one the agent no longer runs, and one that has no id yet', async () => {
    await s().sendPrompt('Start');
    expect(tab()).toMatchObject({ isStreaming: true, turnId: 'turn-1' });
    host.failNext('codex_control', 'no active turn to interrupt');
    await s().cancelExecution();
    expect(tab()).toMatchObject({ isStreaming: false, error: 'no active turn to interrupt' });

    // Stopped while the start is on its way: the turn is stopped once it has its id.
    let answer: (value: unknown) => void = () => undefined;
    sendReply = () => new Promise((resolve) => (answer = resolve));
    const sending = s().sendPrompt('Again');
    await vi.waitFor(() => expect(sent.filter((a) => !a.control)).toHaveLength(2));
    await s().cancelExecution();
    expect(sent.some((a) => a.control)).toBe(false);
    answer({ threadId: 'T', turn: { id: 'turn-2' }, proposalId: 'p1' });
    await sending;
    expect(sent.at(-1)).toMatchObject({ control: true, threadId: 'T', turnId: 'turn-2', prompt: null });
  });

  it('a first turn the agent refused leaves the tab unbound', async () => {
    sendReply = () => {
      s().handleEvent({ method: 'lumora/session', params: { projectId: s().projectId, chatId: s().activeTabId, threadId: 'T', proposalId: 'p1' } });
      s().handleEvent({ method: 'lumora/session', params: { projectId: s().projectId, chatId: s().activeTabId, threadId: null, proposalId: null } });
      throw 'Invalid request: data did not match any variant of untagged enum ImageReference';
    };
    await s().sendPrompt('Look at this');
    expect(tab()).toMatchObject({ sessionId: null, turnId: null, isStreaming: false });
    expect(tab().error).toMatch(/ImageReference/);
  });

  it('keeps the prompt visible with the failure and unlocks after a failed send', async () => {
    sendReply = () => {
      throw 'Codex was not found.';
    };
    await s().sendPrompt('Hello');
    expect(tab()).toMatchObject({ isStreaming: false, error: 'Codex was not found.' });
    expect(s().error).toBe('Codex was not found.');
    expect(tab().messages.map((m) => m.text)).toEqual(['Hello']);
    expect(s().locked).toBe(false);
  });

  it('refuses while a legacy review is pending', async () => {
    chatStore.setState({ review: { active: false, changes: [{ path: 'a', kind: 'modified', oldContent: '', newContent: 'x', binary: false }] } });
    await s().sendPrompt('Hello');
    expect(s().error).toBe(TEXTS.legacyReview);
    expect(sent).toEqual([]);
  });

  it('answers a request and keeps it when the answer fails', async () => {
    bind();
    s().handleEvent({ id: 'r1', method: 'item/commandExecution/requestApproval', params: { threadId: 'T' } });
    host.failNext('codex_respond', 'Request expired');
    await s().respond(s().requests[0], { decision: 'accept' });
    expect(s().requests).toHaveLength(1);
    expect(s().error).toBe('Request expired');
    await s().respond(s().requests[0], { decision: 'accept' });
    expect(sent.at(-1)).toMatchObject({ respond: true, id: 'r1', result: { decision: 'accept' } });
    expect(s().requests).toEqual([]);
  });
});

describe('restoring and tabs', () => {
  it('restores stored tabs whose sessions exist, with their conversations', async () => {
    sessions = [
      { projectId: 'x', id: 'T1', title: 'Newest' },
      { projectId: 'x', id: 'T2', title: 'Older' },
    ];
    threads = { T1: { turns: [{ items: [{ id: 'u', type: 'userMessage', text: 'hi' }, { id: 'a', type: 'agentMessage', text: 'hello' }] }] } };
    const record = {
      activeTabId: 'b',
      tabs: [
        { id: 'a', title: 'Gone', sessionId: 'missing', draft: '' },
        { id: 'b', title: 'One', sessionId: 'T1', draft: 'typing' },
        { id: 'c', title: 'Two', sessionId: 'T2', draft: '' },
      ],
    };
    setStorageForTests(createMemoryStorage({ [StorageKey.chatTabsPrefix + ROOT]: JSON.stringify(record) }));
    await openProject();
    expect(s().tabs.map((t) => [t.id, t.draft, t.messages.length, t.error])).toEqual([
      ['b', 'typing', 2, null],
      ['c', '', 0, `${TEXTS.restoreConversation}Unknown session`],
    ]);
    expect(s().activeTabId).toBe('b');
  });

  it('without a stored record restores one tab for the newest session', async () => {
    sessions = [
      { projectId: 'x', id: 'T1', title: 'Newest' },
      { projectId: 'x', id: 'T2', title: 'Older' },
    ];
    threads = { T1: { turns: [] } };
    setStorageForTests(createMemoryStorage());
    await openProject();
    expect(s().tabs.map((t) => [t.title, t.sessionId])).toEqual([['Newest', 'T1']]);
  });

  it('marks a tab whose proposal still runs as streaming after restoring', async () => {
    sessions = [{ projectId: 'x', id: 'T1', title: 'Running' }];
    threads = { T1: { turns: [] } };
    proposals = [proposal({ threadId: 'T1', state: 'running', turnId: 'turn-5' })];
    setStorageForTests(createMemoryStorage());
    await openProject();
    expect(tab()).toMatchObject({ isStreaming: true, turnId: 'turn-5' });
    expect(s()).toMatchObject({ isStreaming: true, locked: true });
  });

  it('closes tabs, never a streaming one, and activates the first', () => {
    const first = s().activeTabId;
    const second = s().createTab();
    s().createTab();
    s().setActiveTab(second);
    chatStore.setState((st) => ({ tabs: st.tabs.map((t) => (t.id === second ? { ...t, isStreaming: true } : t)) }));
    s().closeTab(second);
    expect(s().tabs).toHaveLength(3);
    s().closeTab(s().tabs[2].id);
    expect(s().activeTabId).toBe(first);
    expect(s().tabs).toHaveLength(2);
  });
});

describe('review slice', () => {
  it('picks the active chat proposal by thread or chat id, never an original one', () => {
    const state = { tabs: [{ ...tab(), sessionId: 'T' }], activeTabId: tab().id };
    expect(activeProposal({ ...state, proposals: [proposal({ threadId: 'T', state: 'original' })] })).toBeNull();
    expect(activeProposal({ ...state, proposals: [proposal({ threadId: 'T' })] })?.id).toBe('p1');
    expect(activeProposal({ ...state, proposals: [proposal({ id: 'p2', chatId: tab().id })] })?.id).toBe('p2');
    expect(activeProposal({ ...state, proposals: [proposal({ threadId: 'U' })] })).toBeNull();
  });

  it('collapses a burst of review events into at most two fetches', async () => {
    await s().refreshReview();
    const before = host.callsOf('project_review').length;
    for (let i = 0; i < 10; i++) host.emit('project-review', { projectId: s().projectId });
    await vi.waitFor(async () => {
      await s().refreshReview();
      expect(host.callsOf('project_review').length - before).toBeLessThanOrEqual(3);
    });
    expect(host.callsOf('project_review').length - before).toBeGreaterThanOrEqual(1);
  });

  it('drops a late review answer after a project switch', async () => {
    proposals = [proposal({})];
    const late = s().refreshReview();
    s().resetForProject(null);
    await late;
    expect(s().proposals).toEqual([]);
    expect(s().locked).toBe(false);
  });

  it.each([
    ['nothing pending', {}, false],
    ['an active review', { active: true }, true],
    ['a pending change', { changes: [change('a.tex')] }, true],
    ['a damaged review', { damaged: 'Corrupt review blob' }, true],
    ['a proposal', { proposals: 1 }, true],
    ['a streaming tab', { streaming: true }, true],
  ])('locks the project for %s', (_name, over: { active?: boolean; changes?: ReturnType<typeof change>[]; damaged?: string; proposals?: number; streaming?: boolean }, locked) => {
    const review = { active: over.active ?? false, changes: over.changes ?? [], damaged: over.damaged ?? null };
    expect(lockedBy(review, over.proposals ? [proposal({})] : [], [{ isStreaming: over.streaming ?? false }])).toBe(locked);
  });

  it('shows a review that cannot be read as damaged, locked, and refuses to send', async () => {
    reviewReply = 'Cannot read review blob: No such file or directory';
    await s().refreshReview();
    expect(s().review).toEqual({ active: false, changes: [], damaged: 'Cannot read review blob: No such file or directory' });
    expect(s().locked).toBe(true);
    s().setDraft(tab().id, 'Go on');
    await s().sendPrompt('Go on');
    expect(s().error).toBe(TEXTS.legacyReview);
    expect(sent).toEqual([]);
  });

  it('moves a damaged review away and unlocks the project', async () => {
    reviewReply = 'Corrupt review blob';
    await s().refreshReview();
    discardReply = () => {
      reviewReply = { active: false, changes: [] };
      return null;
    };
    await s().discardDamagedReview();
    expect(host.callsOf('project_discard_damaged_review').map((c) => c.args)).toEqual([{ projectId: s().projectId }]);
    expect(s().review).toEqual({ active: false, changes: [], revision: null });
    expect(s().locked).toBe(false);
    expect(s().error).toBeNull();
  });

  it('keeps a damaged review that could not be moved, with the reason shown', async () => {
    reviewReply = 'Corrupt review blob';
    await s().refreshReview();
    discardReply = () => {
      throw 'Permission denied';
    };
    await s().discardDamagedReview();
    expect(s().review.damaged).toBe('Corrupt review blob');
    expect(s().locked).toBe(true);
    expect(s().error).toBe('Permission denied');
  });

  it('knows a file changed on disk by the kind the host names, never by the text', async () => {
    reviewReply = { active: false, changes: [{ path: 'a.tex', kind: 'modified', oldContent: '', newContent: 'x', binary: false }] };
    await s().refreshReview();
    const text = 'File changed on disk: a.tex. Refresh the review before accepting.';
    host.failNext('project_resolve_review_batch', new HostError(text, ErrorKind.changedOnDisk));
    await s().resolveReview('a.tex', false);
    expect(s().error).toBe(text);
    expect(failureKind(s())).toBe(ErrorKind.changedOnDisk);
    // A later error of its own has no kind, and the same words without one name none.
    chatStore.setState({ error: 'Proposal is busy or changed' });
    expect(failureKind(s())).toBeUndefined();
    host.failNext('project_resolve_review_batch', text);
    await s().resolveReview('a.tex', false);
    expect(s().error).toBe(text);
    expect(failureKind(s())).toBeUndefined();
  });

  it('asks nothing of the host when the review is readable', async () => {
    await s().refreshReview();
    await s().discardDamagedReview();
    expect(host.callsOf('project_discard_damaged_review')).toEqual([]);
  });

  it('applies, discards and repairs the active proposal with its generation', async () => {
    bind('T');
    proposals = [proposal({ threadId: 'T', generation: 4, changes: [{ binary: false, kind: 'added', newContent: 'x', oldContent: null, path: 'a.tex' }] })];
    await s().refreshReview();
    const ops: string[] = [];
    host.failNext('project_service', 'Proposal is busy or changed');
    await s().decideProposal('apply');
    expect(s().error).toBe('Proposal is busy or changed');
    for (const action of ['discard', 'repair'] as const) {
      const calls = host.callsOf('project_service').length;
      await s().decideProposal(action);
      const call = host.callsOf('project_service').slice(calls).find((c) => String(c.args?.operation).startsWith('proposal_'));
      ops.push(`${call?.args?.operation} ${JSON.stringify(call?.args?.args)}`);
    }
    expect(ops).toEqual([
      'proposal_discard {"proposalId":"p1","generation":4}',
      'proposal_repair {"proposalId":"p1","generation":4}',
    ]);
  });
});

describe('a settled turn without changes', () => {
  const record = (patch: Partial<ProposalRecord>): ProposalRecord => ({
    changes: [],
    chatId: 'c',
    conflicts: [],
    error: null,
    generation: 2,
    id: 'p',
    parent: null,
    projectId: 'P',
    state: 'ready',
    threadId: 'T',
    turnId: null,
    workspaceId: 'p',
    ...patch,
  });
  it.each([
    ['ready and empty', {}, true],
    ['interrupted and empty', { state: 'interrupted' }, true],
    ['still running', { state: 'running' }, false],
    ['with a change', { changes: [{ binary: false, kind: 'added', newContent: 'x', oldContent: null, path: 'a.tex' }] }, false],
    ['a repair waiting for its turn', { parent: 'q' }, false],
    ['with an error to show', { error: 'Cannot isolate symbolic link: x' }, false],
  ] as const)('%s: discarded by itself = %s', (_name, patch, discarded) => {
    expect(settledWithoutChanges(record(patch as Partial<ProposalRecord>))).toBe(discarded);
  });
});
