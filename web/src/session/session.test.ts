import { describe, expect, it, vi } from 'vitest';
import { reviewStore } from '@/review/reviewStore';
import { ErrorKind, HostError } from '@/lib/host';
import { chatStore, failureKind } from '@/stores/chat';
import { documentStore } from '@/stores/document';
import { isProjectLocked } from '@/stores/projectLock';
import { agent, AGENT_ROOT, bindActiveTab, proposalRecord, withAgentProject } from '@/test/agentHost';
import { decideProposal, discardDamagedReview, resolveReview, startSession } from './session';

const r = () => reviewStore.getState();
const chat = () => chatStore.getState();

withAgentProject();

describe('the session', () => {
  it('restores the chats and loads the history of a project opened, and empties them when it closes', async () => {
    const stop = startSession();
    try {
      documentStore.getState().closeProject();
      expect(chat()).toMatchObject({ activeProjectPath: null, projectId: null, restoringChats: false });
      const historyInits = () => agent.host.callsOf('project_service').filter((c) => c.args?.operation === 'history_init').length;
      const inits = historyInits();
      await documentStore.getState().openProject(AGENT_ROOT);
      expect(chat()).toMatchObject({ activeProjectPath: AGENT_ROOT, restoringChats: true });
      expect(isProjectLocked()).toBe(true);
      await vi.waitFor(() => expect(chat().restoringChats).toBe(false));
      expect(isProjectLocked()).toBe(false);
      // A reopen of the same folder (after a rename inside it) loads the history again.
      await documentStore.getState().openProject(AGENT_ROOT);
      await vi.waitFor(() => expect(historyInits()).toBe(inits + 2));
    } finally {
      stop();
    }
  });

  it('moves a damaged review away and unlocks the project', async () => {
    agent.reviewReply = 'Corrupt review blob';
    await r().refreshReview();
    agent.discardReply = () => {
      agent.reviewReply = { active: false, changes: [] };
      return null;
    };
    await discardDamagedReview();
    expect(agent.host.callsOf('project_discard_damaged_review').map((c) => c.args)).toEqual([{ projectId: chat().projectId }]);
    expect(r().review).toEqual({ active: false, changes: [], revision: null });
    expect(isProjectLocked()).toBe(false);
    expect(chat().error).toBeNull();
  });

  it('keeps a damaged review that could not be moved, with the reason shown', async () => {
    agent.reviewReply = 'Corrupt review blob';
    await r().refreshReview();
    agent.discardReply = () => {
      throw 'Permission denied';
    };
    await discardDamagedReview();
    expect(r().review.damaged).toBe('Corrupt review blob');
    expect(isProjectLocked()).toBe(true);
    expect(chat().error).toBe('Permission denied');
  });

  it('asks nothing of the host when the review is readable', async () => {
    await r().refreshReview();
    await discardDamagedReview();
    expect(agent.host.callsOf('project_discard_damaged_review')).toEqual([]);
  });

  it('applies, discards and repairs the active proposal with its generation', async () => {
    bindActiveTab('T');
    agent.proposals = [proposalRecord({ threadId: 'T', generation: 4, changes: [{ binary: false, kind: 'added', newContent: 'x', oldContent: null, path: 'a.tex' }] })];
    await r().refreshReview();
    const ops: string[] = [];
    agent.host.failNext('project_service', 'Proposal is busy or changed');
    await decideProposal('apply');
    expect(chat().error).toBe('Proposal is busy or changed');
    for (const action of ['discard', 'repair'] as const) {
      const calls = agent.host.callsOf('project_service').length;
      await decideProposal(action);
      const call = agent.host.callsOf('project_service').slice(calls).find((c) => String(c.args?.operation).startsWith('proposal_'));
      ops.push(`${call?.args?.operation} ${JSON.stringify(call?.args?.args)}`);
    }
    expect(ops).toEqual([
      'proposal_discard {"proposalId":"p1","generation":4}',
      'proposal_repair {"proposalId":"p1","generation":4}',
    ]);
  });
  it('knows a file changed on disk by the kind the host names, never by the text', async () => {
    agent.reviewReply = { active: false, changes: [{ path: 'a.tex', kind: 'modified', oldContent: '', newContent: 'x', binary: false }] };
    await r().refreshReview();
    const text = 'File changed on disk: a.tex. Refresh the review before accepting.';
    agent.host.failNext('project_resolve_review_batch', new HostError(text, ErrorKind.changedOnDisk));
    await resolveReview('a.tex', false);
    expect(chat().error).toBe(text);
    expect(failureKind(chat())).toBe(ErrorKind.changedOnDisk);
    // A later error of its own has no kind, and the same words without one name none.
    chatStore.setState({ error: 'Proposal is busy or changed' });
    expect(failureKind(chat())).toBeUndefined();
    agent.host.failNext('project_resolve_review_batch', text);
    await resolveReview('a.tex', false);
    expect(chat().error).toBe(text);
    expect(failureKind(chat())).toBeUndefined();
  });
});
