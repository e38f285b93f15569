// A fake host for the agent's side of the page (chat, review, session tests):
// the project's proposals, sessions and threads, what the page sent, and the
// legacy review's answer, each changeable by a test.
import { afterEach, beforeEach, expect, vi } from 'vitest';
import type { ProposalRecord } from '@/api/types';
import { setNotifierForTests } from '@/lib/notify';
import { createMemoryStorage, setStorageForTests } from '@/lib/storage';
import { chatStore, resetChatModuleForTests } from '@/stores/chat';
import { documentStore } from '@/stores/document';
import { resetProjectLockForTests } from '@/stores/projectLock';
import { resetReviewModuleForTests } from '@/review/reviewStore';
import { createFakeHost, installFakeHost, type FakeHost } from './fakeHost';

export const AGENT_ROOT = '/home/ada/thesis';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

export interface AgentHost {
  host: FakeHost;
  proposals: ProposalRecord[];
  sessions: { projectId: string; id: string; title: string }[];
  sent: Record<string, unknown>[];
  sendReply: (a: Record<string, unknown>) => unknown;
  threads: Record<string, unknown>;
  /** The host's answer to project_review: a value, or thrown when a text. */
  reviewReply: unknown;
  discardReply: () => unknown;
}

/** The current test's fake host and what it was told; replaced for each test. */
export const agent = {} as AgentHost;

/** Starts every agent-side store afresh on a new fake host holding one project. */
function installAgentHost(): void {
  resetChatModuleForTests();
  resetReviewModuleForTests();
  resetProjectLockForTests();
  setStorageForTests(createMemoryStorage());
  setNotifierForTests({ error: () => undefined, warning: () => undefined, info: () => undefined, success: () => undefined });
  Object.assign(agent, {
    proposals: [],
    sessions: [],
    sent: [],
    threads: {},
    reviewReply: { active: false, changes: [] },
    discardReply: () => null,
    sendReply: () => ({ threadId: 'T', turn: { id: 'turn-1' }, proposalId: 'p1' }),
  });
  agent.host = createFakeHost({
    projects: { [AGENT_ROOT]: { 'main.tex': DOC } },
    replies: {
      project_review: () => {
        if (typeof agent.reviewReply === 'string') throw agent.reviewReply;
        return agent.reviewReply;
      },
      project_discard_damaged_review: () => agent.discardReply(),
      proposal_list: () => agent.proposals,
      codex_sessions: () => agent.sessions,
      codex_thread: (a) => {
        const thread = agent.threads[String(a?.threadId)];
        if (!thread) throw 'Unknown session';
        return { thread };
      },
      codex_send: (a) => {
        agent.sent.push(a!);
        return agent.sendReply(a!);
      },
      codex_control: (a) => {
        agent.sent.push({ control: true, ...a });
        return null;
      },
      codex_respond: (a) => {
        agent.sent.push({ respond: true, ...a });
        return null;
      },
    },
  });
  installFakeHost(agent.host);
}

function uninstallAgentHost(): void {
  installFakeHost(null);
  setStorageForTests(null);
  setNotifierForTests(null);
}

/** Each test of the calling file starts on a fresh host, with the project open and its chats restored. */
export function withAgentProject(): void {
  beforeEach(async () => {
    installAgentHost();
    await openAgentProject();
  });
  afterEach(uninstallAgentHost);
}

/** Opens the project and waits for its chats to be restored. */
export async function openAgentProject(): Promise<void> {
  await documentStore.getState().openProject(AGENT_ROOT);
  chatStore.getState().resetForProject(AGENT_ROOT);
  await vi.waitFor(() => expect(chatStore.getState().restoringChats).toBe(false));
}

/** Binds the active tab to a thread, as the host's session message does. */
export function bindActiveTab(threadId = 'T'): void {
  const s = chatStore.getState();
  s.handleEvent({ method: 'lumora/session', params: { projectId: s.projectId, chatId: s.activeTabId, threadId } });
}

export const proposalRecord = (over: Partial<ProposalRecord>): ProposalRecord => ({
  changes: [],
  chatId: null,
  conflicts: [],
  error: null,
  generation: 1,
  id: 'p1',
  parent: null,
  projectId: chatStore.getState().projectId ?? 'x',
  state: 'ready',
  threadId: null,
  turnId: null,
  workspaceId: 'w',
  ...over,
});

export const changedFile = (path: string) => ({ path, kind: 'modified' as const, oldContent: 'a', newContent: 'b', binary: false });
