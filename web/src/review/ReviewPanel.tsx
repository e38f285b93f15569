// The strip between the editor and the chat in which the agent's changes are
// kept, discarded or repaired before they reach the project, file by file.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { ChevronDown } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Tooltip } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { ProposalsApi } from '@/entry/commands';
import { decodeUtf8Strict, formatSize } from '@/lib/bytes';
import { ErrorKind } from '@/lib/host';
import { chatStore, failureKind, newChatTab } from '@/stores/chat';
import { decideProposal, discardDamagedReview, keepAllReview, reloadReview, resolveReview, useActiveProposal } from '@/session/session';
import { reviewStore, useReview } from './reviewStore';
import type { ChangeEntry, ProposalFile, ProposalRecord } from '@/api/types';
import { ReviewDiffClient } from './diffClient';
import type { DiffRow } from './diffCore';
import { ConflictFile, type Resolution } from './ConflictFile';

export const ROW_HEIGHT = 20;
const OVERSCAN = 5;
const DRAWN_ROWS = 24;

/** The first row drawn for a scroll offset, and how many. */
export function rowWindow(scrollTop: number, count: number): { first: number; drawn: number } {
  const first = Math.max(0, Math.min(Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN, count - 1));
  return { first, drawn: Math.min(DRAWN_ROWS, Math.max(0, count - first)) };
}

const CHANGE_KIND_KEYS = { added: 'review.kindAdded', deleted: 'review.kindDeleted', modified: 'review.kindModified' } as const;

export function proposalStateKey(state: string) {
  if (state === 'conflicts') return 'review.stateConflicts' as const;
  if (state === 'repairing') return 'review.stateRepairing' as const;
  if (state === 'running') return 'review.stateRunning' as const;
  // Also an application a crash cut off, until it is finished or retried.
  if (state === 'applying') return 'review.stateApplying' as const;
  if (state === 'interrupted') return 'review.stateInterrupted' as const;
  return 'review.stateChangesReady' as const;
}

/** Past this a change is not read to be compared here: its text would not fit a diff worth reading. */
export const LARGEST_COMPARED_BYTES = 16 * 1024 * 1024;

/** How a change is shown when opened: as a diff, as an asset, or by its size alone. */
export function changeShape(change: ChangeEntry): 'text' | 'binary' | 'tooLarge' {
  if (change.binary) return 'binary';
  if (change.large && Math.max(change.oldSize ?? 0, change.newSize ?? 0) > LARGEST_COMPARED_BYTES) return 'tooLarge';
  return 'text';
}

/** One side of a proposal's file, as `proposal_read` answers it: its bytes, or null where the side lacks it. */
export type SideReader = (side: 'base' | 'result') => Promise<number[] | null>;

/**
 * The two texts of a change to compare: as the listing carries them, or, for
 * a change the listing left out for its size, read from each side on demand.
 */
export async function changeTexts(change: ChangeEntry, read?: SideReader): Promise<{ before: string; after: string }> {
  if (!change.large || !read) return { before: change.oldContent ?? '', after: change.newContent ?? '' };
  const text = (bytes: number[] | null) => (bytes ? decodeUtf8Strict(Uint8Array.from(bytes)) : '');
  const [before, after] = await Promise.all([read('base'), read('result')]);
  return { before: text(before), after: text(after) };
}

function proposalSideReader(proposal: ProposalRecord, path: string): SideReader {
  return async (side) => ((await ProposalsApi.operate(proposal, 'read', { path, side })) as ProposalFile).bytes;
}

interface RowProps {
  change: ChangeEntry;
  /** The proposal the change belongs to: a large change is read from it when opened. */
  proposal?: ProposalRecord;
  expanded: boolean;
  toggle: () => void;
  disabled: boolean;
  pending: boolean;
  decide: (path: string, undo: boolean) => void;
  showActions?: boolean;
}

export function FileChangeRow({ change, proposal, expanded, toggle, disabled, pending, decide, showActions = true }: RowProps) {
  const { t } = useI18n();
  const before = change.oldContent ?? '';
  const after = change.newContent ?? '';
  const [result, setResult] = useState<{ before: string; after: string; rows: DiffRow[] } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [scroll, setScroll] = useState(0);
  const viewport = useRef<HTMLDivElement>(null);

  const shape = changeShape(change);
  useEffect(() => {
    if (!expanded || shape !== 'text') {
      setResult(null);
      return;
    }
    setError(null);
    setScroll(0);
    if (viewport.current) viewport.current.scrollTop = 0;
    const controller = new AbortController();
    changeTexts(change, proposal && proposalSideReader(proposal, change.path))
      .then((texts) => ReviewDiffClient.diffRows(texts.before, texts.after, controller.signal))
      .then(
        (rows) => {
          if (!controller.signal.aborted) setResult({ before, after, rows });
        },
        (e) => {
          if (!controller.signal.aborted) setError(String(e));
        },
      );
    return () => controller.abort();
    // The entry's fields, not its identity: a listing refreshed with the same change keeps its diff.
  }, [expanded, shape, change.large, change.path, before, after, proposal?.id, proposal?.generation]);

  const usable = result && result.before === before && result.after === after ? result.rows : null;
  const kind = t(CHANGE_KIND_KEYS[change.kind]);
  const emptyNote = change.kind === 'modified' ? t('review.metadataChanged') : t('review.emptyFile', { kind });
  const { first, drawn } = rowWindow(scroll, usable?.length ?? 0);

  return (
    <div className="border-b last:border-b-0" data-testid="review-file" data-path={change.path}>
      <button type="button" className="flex w-full items-center gap-1.5 px-2 py-1 text-left text-xs hover:bg-accent/50" aria-expanded={expanded} onClick={toggle}>
        <ChevronDown className={cn('size-3.5 shrink-0 transition-transform', !expanded && '-rotate-90')} />
        <span className="min-w-0 flex-1 truncate font-mono" title={change.path}>
          {change.path}
        </span>
        <span className="shrink-0 text-muted-foreground">{kind}</span>
      </button>
      {expanded &&
        (shape === 'binary' ? (
          <p className="px-6 pb-1 text-xs text-muted-foreground">{t('review.binaryFile', { kind })}</p>
        ) : shape === 'tooLarge' ? (
          <p className="px-6 pb-1 text-xs text-muted-foreground">
            {t('review.tooLargeToShow', { size: formatSize(Math.max(change.oldSize ?? 0, change.newSize ?? 0)) })}
          </p>
        ) : (
          <div
            ref={viewport}
            className="max-h-[240px] overflow-auto font-mono text-xs"
            aria-label={t('review.changesTo', { path: change.path })}
            onScroll={(e) => setScroll(e.currentTarget.scrollTop)}
            data-testid="review-diff"
          >
            {error ? (
              <p role="alert" className="px-3 py-1 text-destructive">
                {error}
              </p>
            ) : !usable ? (
              <p className="px-3 py-1 text-muted-foreground">{t('review.loadingChanges')}</p>
            ) : usable.length === 0 ? (
              <p className="px-3 py-1 text-muted-foreground">{emptyNote}</p>
            ) : (
              <div className="relative min-w-max" style={{ height: usable.length * ROW_HEIGHT }}>
                <div className="absolute left-0 right-0" style={{ top: first * ROW_HEIGHT }}>
                  {usable.slice(first, first + drawn).map((row, i) => (
                    <div
                      key={first + i}
                      className={cn(
                        'flex h-5 items-center whitespace-pre',
                        row.kind === 'removed' && 'bg-red-500/10 text-red-700 dark:text-red-400',
                        row.kind === 'added' && 'bg-green-500/10 text-green-700 dark:text-green-400',
                        (row.kind === 'context' || row.kind === 'gap') && 'text-muted-foreground',
                      )}
                      data-kind={row.kind}
                    >
                      <span className="w-12 shrink-0 pr-2 text-right opacity-60">{row.number ?? ''}</span>
                      <span className="w-4 shrink-0">{row.kind === 'added' ? '+' : row.kind === 'removed' ? '−' : ''}</span>
                      <span>{row.text || ' '}</span>
                    </div>
                  ))}
                </div>
              </div>
            )}
          </div>
        ))}
      {showActions && (
        <div className="sticky bottom-0 flex justify-end gap-1 bg-background px-2 py-1" role="group" aria-label={t('review.reviewPath', { path: change.path })}>
          <Tooltip content={t('review.undoAllTo', { path: change.path })}>
            <Button size="sm" variant="outline" className="h-6 text-xs" disabled={disabled} onClick={() => decide(change.path, true)}>
              {t('common.undo')}
            </Button>
          </Tooltip>
          <Tooltip content={t('review.keepAllTo', { path: change.path })}>
            <Button size="sm" className="h-6 bg-green-600 text-xs text-white hover:bg-green-700" disabled={disabled} onClick={() => decide(change.path, false)}>
              {pending ? '…' : t('review.keep')}
            </Button>
          </Tooltip>
        </div>
      )}
    </div>
  );
}

function ProposalReviewSection({ proposal }: { proposal: ProposalRecord }) {
  const { t } = useI18n();
  const error = useStore(chatStore, (s) => s.error);
  const [busy, setBusy] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const running = ['running', 'repairing', 'applying'].includes(proposal.state);
  const conflicts = proposal.conflicts ?? [];
  // The user's choice per conflicting file, for this generation of the proposal.
  const [choices, setChoices] = useState<{ key: string; of: Record<string, Resolution> }>({ key: '', of: {} });
  const choiceKey = `${proposal.id}:${proposal.generation}`;
  const chosen = choices.key === choiceKey ? choices.of : {};
  const unsettled = conflicts.filter((path) => !chosen[path]);
  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="max-h-[18rem] overflow-auto border-t bg-muted/30 text-sm" aria-label={t('review.proposalAria')} data-testid="proposal-review" data-state={proposal.state}>
      <div className="sticky top-0 z-10 flex flex-wrap items-center gap-2 bg-muted/80 px-2 py-1.5 backdrop-blur">
        <span className="font-medium" data-testid="proposal-state">
          {t(proposalStateKey(proposal.state))}
        </span>
        <span className="text-xs text-muted-foreground">{t('review.changedFiles', { count: proposal.changes.length })}</span>
        <span className="flex-1" />
        {proposal.changes.length > 0 && (
          <Tooltip content={t('review.keepAllFromChat')}>
            <Button
              size="sm"
              className="h-7 bg-green-600 text-white hover:bg-green-700"
              disabled={busy || running || proposal.state === 'invalid' || unsettled.length > 0}
              onClick={() => void act(() => decideProposal('apply', conflicts.length > 0 ? { resolutions: chosen } : {}))}
              data-testid="proposal-keep"
            >
              {busy ? '…' : t('review.keep')}
            </Button>
          </Tooltip>
        )}
        <Button size="sm" variant="outline" className="h-7" disabled={busy || running} onClick={() => void act(() => decideProposal('discard'))} data-testid="proposal-discard">
          {t('review.discardChanges')}
        </Button>
        {conflicts.length > 0 && (
          <Button
            size="sm"
            variant="outline"
            className="h-7"
            disabled={busy || running}
            onClick={() => void act(() => decideProposal('repair'))}
            data-testid="proposal-repair"
          >
            {t('review.fixWithAgent')}
          </Button>
        )}
      </div>
      <div className="flex flex-col gap-1 px-2">
        {conflicts.length > 0 && (
          <p role="alert" className="text-xs text-destructive" data-testid="proposal-conflicts">
            {t('review.conflictsAlert', { files: conflicts.join(', ') })} {t('review.conflictsChoose')}
          </p>
        )}
        {proposal.error && (
          <p role="alert" className="text-xs text-destructive" data-testid="proposal-retained-error">
            {t('review.errorRetained', { error: proposal.error })}
          </p>
        )}
        {proposal.state === 'applying' && (
          <Button
            size="sm"
            variant="outline"
            className="h-7 self-start"
            disabled={busy}
            data-testid="proposal-recover"
            onClick={() =>
              void act(async () => {
                await ProposalsApi.operate(proposal, 'recover');
                await reviewStore.getState().refreshReview();
              })
            }
          >
            {t('review.retryInterrupted')}
          </Button>
        )}
        {error && (
          <p role="alert" className="text-xs text-destructive" data-testid="proposal-error">
            {error}
          </p>
        )}
      </div>
      {conflicts.length > 0 && (
        <div className="bg-muted/20" data-testid="proposal-conflict-files">
          {conflicts.map((path) => (
            <ConflictFile
              key={path}
              proposal={proposal}
              path={path}
              choice={chosen[path]}
              disabled={busy || running}
              choose={(choice) => setChoices({ key: choiceKey, of: { ...chosen, [path]: choice } })}
            />
          ))}
        </div>
      )}
      <div className="bg-background">
        {proposal.changes.map((c) => (
          <FileChangeRow
            key={c.path}
            change={c}
            proposal={proposal}
            expanded={expanded === c.path}
            toggle={() => setExpanded((p) => (p === c.path ? null : c.path))}
            disabled={busy || running}
            pending={false}
            decide={() => undefined}
            showActions={false}
          />
        ))}
      </div>
    </section>
  );
}

type Pending = null | { path: string } | 'keep-all' | 'reload';

function LegacyReviewSection() {
  const { t } = useI18n();
  const review = useReview((s) => s.review);
  const error = useStore(chatStore, (s) => s.error);
  const reloadable = useStore(chatStore, (s) => failureKind(s) === ErrorKind.changedOnDisk);
  const [pending, setPending] = useState<Pending>(null);
  const [expanded, setExpanded] = useState<string | null | undefined>(undefined);
  if (review.damaged) return <DamagedReviewSection />;
  if (review.active || review.changes.length === 0) return null;
  const open = expanded === undefined ? review.changes[0].path : expanded;
  const run = async (mark: Pending, work: () => Promise<void>) => {
    if (pending) return;
    setPending(mark);
    try {
      await work();
    } finally {
      setPending(null);
    }
  };
  return (
    <section className="max-h-[18rem] overflow-auto border-t text-sm" aria-label={t('review.changes')} data-testid="legacy-review">
      {error && reloadable && (
        <div role="alert" className="flex items-center gap-2 px-2 py-1 text-xs text-destructive">
          <span className="flex-1">{error}</span>
          <button type="button" className="underline" disabled={pending !== null} onClick={() => void run('reload', () => reloadReview())}>
            {t('review.reloadFromDisk')}
          </button>
        </div>
      )}
      {review.changes.length > 1 && (
        <div className="flex justify-end px-2 py-1">
          <Button size="sm" className="h-7" disabled={pending !== null} onClick={() => void run('keep-all', () => keepAllReview())}>
            {pending === 'keep-all' ? t('review.keepingAll') : t('review.keepAll')}
          </Button>
        </div>
      )}
      {review.changes.map((c) => (
        <FileChangeRow
          key={c.path}
          change={c}
          expanded={open === c.path}
          toggle={() => setExpanded(open === c.path ? null : c.path)}
          disabled={pending !== null}
          pending={typeof pending === 'object' && pending?.path === c.path}
          decide={(path, undo) => void run({ path }, () => resolveReview(path, undo))}
        />
      ))}
    </section>
  );
}

// A stored review that cannot be read still locks the project: its changes are
// on disk but can no longer be kept or undone one by one, so the user may move
// it away (after confirming) to go on working.
function DamagedReviewSection() {
  const { t } = useI18n();
  const reason = useReview((s) => s.review.damaged);
  const error = useStore(chatStore, (s) => s.error);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const discard = async () => {
    setBusy(true);
    try {
      await discardDamagedReview();
    } finally {
      setBusy(false);
      setConfirming(false);
    }
  };
  return (
    <section className="border-t bg-amber-500/10 px-2 py-1.5 text-sm" aria-label={t('review.changes')} data-testid="damaged-review">
      <div role="alert" className="flex flex-col gap-1">
        <span className="font-medium">{t('review.damagedTitle')}</span>
        <span className="text-xs text-muted-foreground">{t('review.damagedBody')}</span>
        <span className="break-all font-mono text-xs text-muted-foreground" data-testid="damaged-review-reason">
          {reason}
        </span>
        {error && (
          <span className="text-xs text-destructive" data-testid="damaged-review-error">
            {error}
          </span>
        )}
      </div>
      <div className="flex justify-end pt-1">
        <Button size="sm" variant="outline" className="h-7" disabled={busy} onClick={() => setConfirming(true)} data-testid="damaged-review-move">
          {t('review.moveDamaged')}
        </Button>
      </div>
      <Dialog open={confirming} onOpenChange={(next) => !next && !busy && setConfirming(false)}>
        <DialogContent title={t('review.moveDamagedTitle')} description={t('review.moveDamagedDescription')} showClose={!busy} closeLabel={t('common.close')} testId="damaged-review-dialog">
          <DialogFooter>
            <Button type="button" variant="outline" disabled={busy} onClick={() => setConfirming(false)}>
              {t('common.cancel')}
            </Button>
            <Button type="button" variant="destructive" disabled={busy} onClick={() => void discard()} data-testid="damaged-review-confirm">
              {busy ? t('review.movingDamaged') : t('review.moveDamagedConfirm')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}

function UnresolvedProposalsBar() {
  const { t } = useI18n();
  const proposals = useReview((s) => s.proposals);
  const tabs = useStore(chatStore, (s) => s.tabs);
  if (proposals.length === 0) return null;
  const count = proposals.filter((p) => p.state !== 'original').length;
  const recover = (chatId: string) => {
    const s = chatStore.getState();
    if (!s.tabs.some((x) => x.id === chatId)) {
      const tab = { ...newChatTab(s.activeProjectPath), ...s.tabs[0], id: chatId, title: t('review.recoveredProposal'), sessionId: null, isStreaming: false, messages: [] };
      chatStore.setState({ tabs: [...s.tabs, tab] });
    }
    chatStore.getState().setActiveTab(chatId);
  };
  return (
    <div className="flex flex-wrap items-center gap-2 border-t bg-amber-500/10 px-2 py-1 text-xs" data-testid="unresolved-proposals">
      <span data-testid="unresolved-count">{t('review.unresolvedProposals', { count })}</span>
      {proposals
        .filter((p) => p.chatId && !p.threadId)
        .map((p) => (
          <button key={p.id} type="button" className="underline" onClick={() => recover(p.chatId!)} data-testid="recover-interrupted-chat">
            {t('review.recoverInterruptedChat')}
          </button>
        ))}
      {/* A proposal whose chat is not open still locks the project: offer its chat, where it can be kept or discarded. */}
      {proposals
        .filter((p) => p.threadId && p.state !== 'original' && !tabs.some((x) => x.sessionId === p.threadId))
        .map((p) => (
          <button
            key={`open-${p.id}`}
            type="button"
            className="underline"
            onClick={() => chatStore.getState().resumeSession(p.threadId!, '').catch((e) => chatStore.setState({ error: String(e) }))}
            data-testid="open-proposal-chat"
          >
            {t('review.openProposalChat')}
          </button>
        ))}
    </div>
  );
}

export function ReviewPanel() {
  const proposal = useActiveProposal();
  return (
    <div className="shrink-0" data-testid="review-panel">
      <UnresolvedProposalsBar />
      {proposal ? <ProposalReviewSection proposal={proposal} /> : <LegacyReviewSection />}
    </div>
  );
}
