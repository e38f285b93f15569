// The open project's session: what opening or closing a project starts and
// ends beyond its files (the chats with their review, the history), and what
// follows a review decision that changes the project's files (they are read
// again and the document compiled anew). It is the one module that ties the
// stores together; it sits above all of them, and none imports it.
import { useStore } from 'zustand';
import type { ProposalRecord } from '@/api/types';
import { BackendApi, ProposalsApi } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';
import { compilePipeline } from '@/pdf/compilePipeline';
import { activeProposal, reviewStore, type LegacyReview, type ProposalAction } from '@/review/reviewStore';
import { chatStore, failureFields } from '@/stores/chat';
import { compileStore } from '@/stores/compile';
import { documentStore } from '@/stores/document';
import { historyStore } from '@/stores/history';
import { isProjectLocked } from '@/stores/projectLock';

const log = createLogger('session');

export const SESSION_TEXTS = {
  keptNoHistory: 'Changes kept, but history could not be saved: ',
  appliedNoHistory: 'Changes applied, but history could not be saved: ',
} as const;

const chat = () => chatStore.getState();
const review = () => reviewStore.getState();

async function loadHistory(root: string): Promise<void> {
  try {
    await historyStore.init(root);
    await historyStore.loadSnapshots(root);
  } catch (error) {
    log.error('Failed to initialize history', { error: errorText(error) });
  }
}

let stopSession: (() => void) | null = null;

/**
 * Follows the document store from now on, starting with the project open
 * now: a project opened (or reopened) loads its history and restores its
 * chats and review; a project closed leaves the chats and review empty. The
 * workspace's chunk starts it as it loads, so the history is set up before
 * the workspace's first compile. Returns the function that stops following.
 */
export function startSession(): () => void {
  if (stopSession) return stopSession;
  const unsubscribe = documentStore.subscribe((next, prev) => {
    if (next.opened !== prev.opened && next.projectRoot) void loadHistory(next.projectRoot);
    if (next.projectRoot !== prev.projectRoot) chat().resetForProject(next.projectRoot);
  });
  const open = documentStore.getState().projectRoot;
  if (open) {
    void loadHistory(open);
    chat().resetForProject(open);
  }
  stopSession = () => {
    unsubscribe();
    stopSession = null;
  };
  return stopSession;
}

/** When the files the agent changed are compiled: `when` asked after they were read. */
interface Recompile {
  when(): boolean;
  /** No compile target: the PDF shown is cleared. */
  clearWithoutTarget: boolean;
}

/**
 * The agent's changes reached the project's files: they are read again and,
 * when `recompile` says so, the document shown is compiled anew (not while a
 * review is active, nor once the user has left the project).
 */
async function agentChangedFiles(sameProject: () => boolean, recompile: Recompile | null): Promise<void> {
  await documentStore.getState().refreshFiles();
  if (!recompile?.when() || !sameProject() || review().review.active) return;
  const from = compileStore.currentPdfRootId() ?? documentStore.getState().activeFileId;
  await compilePipeline.compileAndStore(from, recompile.clearWithoutTarget);
}

// A review action failed: show the review as it now is, then the failure,
// unless the user has moved to another project meanwhile.
async function reviewFailed(projectId: string, error: unknown): Promise<void> {
  if (chat().projectId !== projectId) return;
  await review()
    .refreshReview()
    .catch(() => undefined);
  if (chat().projectId === projectId) chatStore.setState(failureFields(error));
}

/** Reads the legacy review again from the project's files. */
export async function reloadReview(): Promise<void> {
  const projectId = chat().projectId;
  if (!projectId || review().review.active) return;
  try {
    const result = (await BackendApi.review.refresh(projectId)) as LegacyReview | null;
    if (chat().projectId !== projectId) return;
    review().setLegacyReview({ active: Boolean(result?.active), changes: result?.changes ?? [], revision: result?.revision ?? null });
    chatStore.setState({ error: null });
    await agentChangedFiles(() => true, null);
  } catch (error) {
    if (chat().projectId === projectId) chatStore.setState(failureFields(error));
  }
}

/** Keeps (or with `undo` reverts) changed files of the legacy review. */
export async function resolveReview(pathOrPaths: string | string[], undo: boolean): Promise<void> {
  const projectId = chat().projectId;
  const paths = Array.isArray(pathOrPaths) ? pathOrPaths : [pathOrPaths];
  if (!projectId || paths.length === 0) return;
  chatStore.setState({ error: null });
  const root = documentStore.getState().projectRoot;
  const same = () => chat().projectId === projectId && documentStore.getState().projectRoot === root;
  try {
    const result = await BackendApi.review.resolveBatch(projectId, paths, undo, review().review.revision ?? null);
    if (result?.historyWarning && chat().projectId === projectId) notify.warning(SESSION_TEXTS.keptNoHistory + result.historyWarning);
    await review().refreshReview();
    if (!same()) return;
    await agentChangedFiles(same, { when: () => !undo || !isProjectLocked(), clearWithoutTarget: true });
  } catch (error) {
    await reviewFailed(projectId, error);
  }
}

export async function keepAllReview(): Promise<void> {
  const legacy = review().review;
  if (legacy.active) return;
  await resolveReview(
    legacy.changes.map((c) => c.path),
    false,
  );
}

/** Moves a review that cannot be read out of the way. */
export async function discardDamagedReview(): Promise<void> {
  const projectId = chat().projectId;
  if (!projectId || !review().review.damaged) return;
  chatStore.setState({ error: null });
  try {
    await BackendApi.review.discardDamaged(projectId);
    await review().refreshReview();
    if (chat().projectId !== projectId) return;
    await agentChangedFiles(() => true, null);
  } catch (error) {
    await reviewFailed(projectId, error);
  }
}

/** The active chat's proposal now. */
export function currentActiveProposal(): ProposalRecord | null {
  return activeProposal(review().proposals, chat());
}

/** The active chat's proposal, for a view; it renders again only when that changes. */
export function useActiveProposal(): ProposalRecord | null {
  const proposals = useStore(reviewStore, (s) => s.proposals);
  const activeTabId = useStore(chatStore, (s) => s.activeTabId);
  const sessionId = useStore(chatStore, (s) => s.tabs.find((t) => t.id === s.activeTabId)?.sessionId ?? null);
  return activeProposal(proposals, { tabs: [{ id: activeTabId, sessionId }], activeTabId });
}

/**
 * Applies, discards or repairs the active chat's proposal. `extra`: arguments
 * of the operation beyond the proposal (the conflicts' resolutions of an
 * apply). A repair goes on as a turn in the proposal's chat; an apply is read
 * back and compiled.
 */
export async function decideProposal(action: ProposalAction, extra: Record<string, unknown> = {}): Promise<void> {
  const proposal = currentActiveProposal();
  if (!proposal) return;
  const sameProject = () => chat().projectId === proposal.projectId;
  try {
    const result = (await ProposalsApi.operate(proposal, action, extra)) as { historyWarning?: string | null; prompt?: string; conflicts?: string[] } | null;
    await review().refreshReview();
    if (result?.historyWarning) notify.warning(SESSION_TEXTS.appliedNoHistory + result.historyWarning);
    if (action === 'repair' && result?.prompt && sameProject()) {
      const owner = chat().tabs.find((t) => (proposal.threadId && t.sessionId === proposal.threadId) || t.id === proposal.chatId);
      if (owner) chat().setActiveTab(owner.id);
      await chat().sendPrompt(result.prompt);
    }
    if (action === 'apply' && !result?.conflicts?.length && sameProject()) {
      await agentChangedFiles(sameProject, { when: () => true, clearWithoutTarget: false });
    }
  } catch (error) {
    chatStore.setState(failureFields(error));
  }
}
