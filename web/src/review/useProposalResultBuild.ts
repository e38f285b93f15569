// The PDF pane's view of the active chat's proposal: its result compiled for
// the pane's main file, built by itself once the proposal settles and again
// for every new generation, from the page-wide cache of proposalBuild.ts.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import type { ProposalBuild, ProposalRecord } from '@/api/types';
import { ProposalsApi } from '@/entry/commands';
import { errorText } from '@/lib/notify';
import { chatStore } from '@/stores/chat';
import { useActiveProposal } from '@/session/session';
import { reviewStore } from './reviewStore';
import { documentStore, onForgetProjectPaths, useDocument } from '@/stores/document';
import {
  answerWanted,
  buildRecord,
  builtFor,
  cleanBuilds,
  needsBuild,
  proposalBuildKey,
  proposalBuilds,
  rememberBuild,
  type BuildAttempt,
  type ProposalBuildRecord,
} from './proposalBuild';

// Everyone showing a build re-renders when the cache changes.
let cacheVersion = 0;
const cacheListeners = new Set<() => void>();
function cacheChanged(): void {
  cacheVersion += 1;
  for (const listener of [...cacheListeners]) listener();
}
const subscribeCache = (listener: () => void) => {
  cacheListeners.add(listener);
  return () => cacheListeners.delete(listener);
};

onForgetProjectPaths(() => {
  proposalBuilds.clear();
  cacheChanged();
});

// Builds of proposals that went away (or of another project) are dropped.
let lastCleaned: unknown[] = [];
function cleanWhenChanged(): void {
  const projectId = documentStore.getState().projectId;
  const { proposals } = reviewStore.getState();
  if (lastCleaned[0] === projectId && lastCleaned[1] === proposals) return;
  lastCleaned = [projectId, proposals];
  const before = proposalBuilds.size;
  cleanBuilds(proposalBuilds, projectId, proposals);
  if (proposalBuilds.size !== before) cacheChanged();
}
reviewStore.subscribe(cleanWhenChanged);
documentStore.subscribe(cleanWhenChanged);

export interface ProposalResultBuild {
  proposal: ProposalRecord | null;
  artifact: ProposalBuildRecord | null;
  current: boolean;
  /** The active tab's title (or "Chat") once a build exists; null means "Main document". */
  label: string | null;
  key: string | null;
  compile: () => void;
  busy: boolean;
  error: string | null;
}

export function useProposalResultBuild(main: string | null): ProposalResultBuild {
  const projectId = useDocument((s) => s.projectId);
  const chosen = useActiveProposal();
  const tabId = useStore(chatStore, (s) => s.activeTabId);
  const tabTitle = useStore(chatStore, (s) => s.tabs.find((t) => t.id === s.activeTabId)?.title ?? null);
  useSyncExternalStore(subscribeCache, () => cacheVersion);
  const [attempts, setAttempts] = useState<Map<string, BuildAttempt>>(() => new Map());

  const proposal = chosen && chosen.projectId === projectId ? chosen : null;
  const key = proposal && main ? proposalBuildKey(projectId, proposal, tabId, main) : null;
  const record = key && proposal ? proposalBuilds.get(key) : undefined;
  const attempt = key ? attempts.get(key) : undefined;

  const setAttempt = useCallback((k: string, next: BuildAttempt) => {
    setAttempts((m) => new Map(m).set(k, next));
  }, []);

  const compile = useCallback(() => {
    if (!proposal || !main || !key) return;
    if (attempts.get(key)?.busy) return;
    const asked = { projectId: proposal.projectId, proposal };
    setAttempt(key, { proposalId: proposal.id, generation: proposal.generation, busy: true, error: null });
    void (async () => {
      let error: string | null = null;
      try {
        const build = (await ProposalsApi.operate(proposal, 'compile', { mainFile: main, side: 'result' })) as ProposalBuild;
        if (answerWanted(asked, documentStore.getState().projectId, reviewStore.getState().proposals)) {
          rememberBuild(proposalBuilds, key, buildRecord(proposal, main, build));
          cacheChanged();
        }
      } catch (failure) {
        error = errorText(failure);
      }
      setAttempt(key, { proposalId: proposal.id, generation: proposal.generation, busy: false, error });
    })();
  }, [proposal, main, key, attempts, setAttempt]);

  // Builds by itself once the proposal settles, and for every new generation.
  const wanted = needsBuild(proposal, main, record, attempt);
  useEffect(() => {
    if (wanted) compile();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, key, proposal?.id, proposal?.generation, proposal?.state, attempt?.busy]);

  return useMemo(
    () => ({
      proposal,
      artifact: proposal ? (record ?? null) : null,
      current: !!proposal && builtFor(record, proposal),
      label: proposal && record ? tabTitle || 'Chat' : null,
      key,
      compile,
      busy: attempt?.busy ?? false,
      error: attempt?.error ?? null,
    }),
    [proposal, record, tabTitle, key, compile, attempt],
  );
}
