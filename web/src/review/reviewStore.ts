// What waits for the user's review in the open project: the agent's proposals
// and the legacy project review. It holds the project lock while either has
// changes pending, and from a project's opening until its review was first
// read. The decisions that change the project's files (apply, keep, undo) and
// what follows them live in the session (src/session/session.ts).
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { BackendApi, ProposalsApi } from '@/entry/commands';
import type { ChangeEntry, ProposalRecord } from '@/api/types';
import { errorText } from '@/lib/errors';
import { runCoalesced } from '@/lib/coalesce';
import { holdProjectLock } from '@/stores/projectLock';

export interface LegacyReview {
  active: boolean;
  changes: ChangeEntry[];
  revision?: string | null;
  /** Why the stored review could not be read; it still locks the project until it is moved away. */
  damaged?: string | null;
}

export type ProposalAction = 'apply' | 'discard' | 'repair';

export interface ReviewState {
  /** The project the review belongs to (the chat's project, which sets it). */
  projectId: string | null;
  proposals: ProposalRecord[];
  review: LegacyReview;
  /** The project was opened and its review not read yet. */
  unread: boolean;

  /** Starts over for another project (`opening`: one is being opened). */
  reset(opening: boolean): void;
  setProjectId(projectId: string | null): void;
  refreshReview(): Promise<void>;
  /** Puts a legacy review the host read again in place. */
  setLegacyReview(review: LegacyReview): void;
}

export const EMPTY_REVIEW: LegacyReview = { active: false, changes: [] };

/** A finished turn's proposal with nothing in it (a repair waiting for its turn is not one). */
export function settledWithoutChanges(p: ProposalRecord): boolean {
  return (p.state === 'ready' || p.state === 'interrupted') && p.changes.length === 0 && !p.parent && (p.conflicts ?? []).length === 0 && !p.error;
}

/** Whether a legacy review is pending. */
export function legacyPending(review: LegacyReview): boolean {
  return review.active || review.changes.length > 0 || Boolean(review.damaged);
}

/** Whether changes wait for review: a legacy review or any proposal. */
export function changesPending(review: LegacyReview, proposals: readonly ProposalRecord[]): boolean {
  return legacyPending(review) || proposals.length > 0;
}

/** The chat a proposal is looked up for: its tabs and the active one. */
export interface ProposalOwners {
  tabs: readonly { id: string; sessionId: string | null }[];
  activeTabId: string;
}

/** The active chat's proposal: of its thread or of its chat id, never one in state "original". */
export function activeProposal(proposals: readonly ProposalRecord[], chat: ProposalOwners): ProposalRecord | null {
  const tab = chat.tabs.find((t) => t.id === chat.activeTabId);
  return proposals.find((p) => p.state !== 'original' && ((tab?.sessionId && p.threadId === tab.sessionId) || p.chatId === chat.activeTabId)) ?? null;
}

// A host without legacy project reviews answers that it has no such command:
// the project then simply has none.
const NO_LEGACY_REVIEW = 'Command project_review not found';

// A review file that exists but cannot be read (a corrupt or missing blob, an
// unknown format) comes back as its error: it still locks the project, and the
// review panel offers to move it away.
async function legacyReview(projectId: string): Promise<{ view: LegacyReview | null } | { damaged: string }> {
  try {
    return { view: (await BackendApi.review.get(projectId)) as LegacyReview | null };
  } catch (error) {
    if (error === NO_LEGACY_REVIEW) return { view: null };
    return { damaged: errorText(error) };
  }
}

type ReviewFields = Pick<ReviewState, 'projectId' | 'proposals' | 'review' | 'unread'>;
const initialFields = (): ReviewFields => ({ projectId: null, proposals: [], review: EMPTY_REVIEW, unread: false });

export const reviewStore = createStore<ReviewState>((set, get) => ({
  ...initialFields(),

  reset(opening) {
    set({ ...initialFields(), unread: opening });
  },

  setProjectId(projectId) {
    if (get().projectId !== projectId) set({ projectId });
  },

  refreshReview() {
    const projectId = get().projectId;
    if (!projectId) return Promise.resolve();
    return runCoalesced(`review:${projectId}`, async () => {
      if (get().projectId !== projectId) return;
      const [review, proposals] = await Promise.all([legacyReview(projectId), ProposalsApi.list(projectId)]);
      if (get().projectId !== projectId) return;
      const legacy: LegacyReview =
        'damaged' in review
          ? { ...EMPTY_REVIEW, damaged: review.damaged }
          : {
              active: Boolean(review.view?.active),
              changes: (review.view?.changes ?? []) as ChangeEntry[],
              revision: review.view?.revision ?? null,
            };
      // A settled turn that changed nothing leaves nothing to review: it is
      // discarded at once rather than keeping the project locked.
      const empty = proposals.filter(settledWithoutChanges);
      const live = proposals.filter((p) => !empty.includes(p));
      set({ review: legacy, proposals: live, unread: false });
      for (const p of empty) await ProposalsApi.operate(p, 'discard').catch(() => undefined);
    });
  },

  setLegacyReview(review) {
    set({ review, unread: false });
  },
}));

reviewStore.subscribe((s) => {
  holdProjectLock('changes', changesPending(s.review, s.proposals));
  holdProjectLock('unread', s.unread);
});

export function useReview<T>(selector: (s: ReviewState) => T): T {
  return useStore(reviewStore, selector);
}

export function resetReviewModuleForTests(): void {
  reviewStore.setState(initialFields());
}
