import { describe, expect, it, vi } from 'vitest';
import type { ProposalRecord } from '@/api/types';
import { chatStore, TEXTS } from '@/stores/chat';
import { isProjectLocked, projectLockStore } from '@/stores/projectLock';
import { agent, bindActiveTab, changedFile, proposalRecord, withAgentProject } from '@/test/agentHost';
import { activeProposal, changesPending, reviewStore, settledWithoutChanges } from './reviewStore';

const r = () => reviewStore.getState();
const chat = () => chatStore.getState();

withAgentProject();

describe('the review store', () => {
  it('picks the active chat proposal by thread or chat id, never an original one', () => {
    const owners = { tabs: [{ id: 'c', sessionId: 'T' }], activeTabId: 'c' };
    expect(activeProposal([proposalRecord({ threadId: 'T', state: 'original' })], owners)).toBeNull();
    expect(activeProposal([proposalRecord({ threadId: 'T' })], owners)?.id).toBe('p1');
    expect(activeProposal([proposalRecord({ id: 'p2', chatId: 'c' })], owners)?.id).toBe('p2');
    expect(activeProposal([proposalRecord({ threadId: 'U' })], owners)).toBeNull();
  });

  it('follows the chat\'s project', async () => {
    expect(r().projectId).toBe(chat().projectId);
    chat().resetForProject(null);
    expect(r().projectId).toBeNull();
  });

  it('collapses a burst of review events into at most two fetches', async () => {
    await r().refreshReview();
    const before = agent.host.callsOf('project_review').length;
    for (let i = 0; i < 10; i++) agent.host.emit('project-review', { projectId: chat().projectId });
    await vi.waitFor(async () => {
      await r().refreshReview();
      expect(agent.host.callsOf('project_review').length - before).toBeLessThanOrEqual(3);
    });
    expect(agent.host.callsOf('project_review').length - before).toBeGreaterThanOrEqual(1);
  });

  it('drops a late review answer after a project switch', async () => {
    agent.proposals = [proposalRecord({})];
    const late = r().refreshReview();
    chat().resetForProject(null);
    await late;
    expect(r().proposals).toEqual([]);
    expect(isProjectLocked()).toBe(false);
  });

  it('holds the project from its opening until its review was read', async () => {
    chat().resetForProject(null);
    let answer: (value: unknown) => void = () => undefined;
    agent.reviewReply = new Promise((resolve) => (answer = resolve));
    chat().resetForProject('/home/ada/thesis');
    expect(projectLockStore.getState().held).toMatchObject({ unread: true, restoring: true });
    await vi.waitFor(() => expect(agent.host.callsOf('project_review').length).toBeGreaterThan(0));
    answer({ active: false, changes: [] });
    await vi.waitFor(() => expect(chat().restoringChats).toBe(false));
    expect(isProjectLocked()).toBe(false);
  });

  it.each([
    ['nothing pending', {}, false],
    ['an active review', { active: true }, true],
    ['a pending change', { changes: [changedFile('a.tex')] }, true],
    ['a damaged review', { damaged: 'Corrupt review blob' }, true],
    ['a proposal', { proposals: 1 }, true],
  ])('counts as changes waiting: %s', (_name, over: { active?: boolean; changes?: ReturnType<typeof changedFile>[]; damaged?: string; proposals?: number }, pending) => {
    const review = { active: over.active ?? false, changes: over.changes ?? [], damaged: over.damaged ?? null };
    const proposals = over.proposals ? [proposalRecord({})] : [];
    expect(changesPending(review, proposals)).toBe(pending);
    reviewStore.setState({ review, proposals });
    expect(projectLockStore.getState().held.changes).toBe(pending);
  });

  it('shows a review that cannot be read as damaged, locked, and refuses to send', async () => {
    agent.reviewReply = 'Cannot read review blob: No such file or directory';
    await r().refreshReview();
    expect(r().review).toEqual({ active: false, changes: [], damaged: 'Cannot read review blob: No such file or directory' });
    expect(isProjectLocked()).toBe(true);
    chat().setDraft(chat().activeTabId, 'Go on');
    await chat().sendPrompt('Go on');
    expect(chat().error).toBe(TEXTS.legacyReview);
    expect(agent.sent).toEqual([]);
  });

  it('discards a settled proposal without changes at once and keeps the project editable', async () => {
    bindActiveTab('T');
    agent.proposals = [proposalRecord({ threadId: 'T', state: 'ready' })];
    await r().refreshReview();
    expect(r().proposals).toEqual([]);
    expect(isProjectLocked()).toBe(false);
    const discards = agent.host.callsOf('project_service').filter((c) => c.args?.operation === 'proposal_discard');
    expect(discards.map((c) => c.args?.args)).toEqual([{ proposalId: 'p1', generation: 1 }]);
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
