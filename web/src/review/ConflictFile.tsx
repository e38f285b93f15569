// One conflicting file of a proposal: the text before the agent, the user's
// text in the project now and the agent's, with the lines both changed marked,
// and the user's choice of which side to keep.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { ProposalsApi } from '@/entry/commands';
import type { ProposalFile, ProposalRecord } from '@/api/types';
import { ReviewDiffClient } from './diffClient';
import type { ChangeBlock, LineRange } from './diffCore';

export type ConflictSide = 'base' | 'main' | 'result';
export type Resolution = 'mine' | 'agent';

export interface ConflictTexts {
  base: string | null;
  main: string | null;
  result: string | null;
}

/** Lines of the base both sides changed: the conflicting regions, as base line ranges. */
export function conflictingLines(mine: ChangeBlock[], agent: ChangeBlock[]): LineRange[] {
  const ranges = (blocks: ChangeBlock[]) => blocks.map((b) => b.before ?? b.context).filter((r): r is LineRange => r !== null);
  const out: LineRange[] = [];
  for (const a of ranges(mine))
    for (const b of ranges(agent)) {
      const start = Math.max(a.start, b.start);
      const end = Math.min(a.end, b.end);
      if (start <= end) out.push({ start, end });
    }
  return out;
}

/** The lines of `side` that differ from the base (the `after` ranges of its blocks). */
function changedLines(blocks: ChangeBlock[]): LineRange[] {
  return blocks.map((b) => b.after).filter((r): r is LineRange => r !== null);
}

const inRanges = (n: number, ranges: LineRange[]) => ranges.some((r) => n >= r.start && n <= r.end);

async function readSide(proposal: ProposalRecord, path: string, side: ConflictSide): Promise<string | null> {
  const file = (await ProposalsApi.operate(proposal, 'read', { path, side })) as ProposalFile;
  return file.bytes ? new TextDecoder().decode(new Uint8Array(file.bytes)) : null;
}

function TextColumn({ title, text, marked, tone, testId }: { title: string; text: string | null; marked: LineRange[]; tone: string; testId: string }) {
  const { t } = useI18n();
  return (
    <div className="flex min-w-0 flex-col rounded border bg-background" data-testid={testId}>
      <div className="border-b px-2 py-0.5 text-[11px] font-medium text-muted-foreground">{title}</div>
      <div className="max-h-[180px] overflow-auto font-mono text-xs">
        {text === null ? (
          <p className="px-2 py-1 italic text-muted-foreground">{t('review.conflictNoFile')}</p>
        ) : (
          text.split('\n').map((line, i) => (
            <div key={i} className={cn('flex whitespace-pre', inRanges(i + 1, marked) && tone)} data-marked={inRanges(i + 1, marked) || undefined}>
              <span className="w-8 shrink-0 pr-1 text-right opacity-50">{i + 1}</span>
              <span>{line || ' '}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}

export function ConflictFile({
  proposal,
  path,
  choice,
  choose,
  disabled,
}: {
  proposal: ProposalRecord;
  path: string;
  choice: Resolution | undefined;
  choose: (choice: Resolution) => void;
  disabled: boolean;
}) {
  const { t } = useI18n();
  const [texts, setTexts] = useState<ConflictTexts | null>(null);
  const [marks, setMarks] = useState<{ base: LineRange[]; main: LineRange[]; result: LineRange[] }>({ base: [], main: [], result: [] });
  const [error, setError] = useState<string | null>(null);

  // The list is refreshed often; the texts are read again only for another generation.
  const current = useRef(proposal);
  current.current = proposal;
  useEffect(() => {
    const proposal = current.current;
    const controller = new AbortController();
    setTexts(null);
    setError(null);
    void (async () => {
      try {
        const [base, main, result] = await Promise.all((['base', 'main', 'result'] as const).map((side) => readSide(proposal, path, side)));
        if (controller.signal.aborted) return;
        setTexts({ base, main, result });
        const [mine, agent] = await Promise.all([
          ReviewDiffClient.diffBlocks(base ?? '', main ?? '', controller.signal),
          ReviewDiffClient.diffBlocks(base ?? '', result ?? '', controller.signal),
        ]);
        if (!controller.signal.aborted) setMarks({ base: conflictingLines(mine, agent), main: changedLines(mine), result: changedLines(agent) });
      } catch (e) {
        if (!controller.signal.aborted) setError(String(e));
      }
    })();
    return () => controller.abort();
  }, [proposal.id, proposal.generation, path]);

  return (
    <div className="flex flex-col gap-1 border-b px-2 py-1.5" data-testid="conflict-file" data-path={path} data-choice={choice ?? ''}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-mono text-xs" title={path}>
          {path}
        </span>
        <div role="radiogroup" aria-label={t('review.reviewPath', { path })} className="flex gap-1">
          {(['mine', 'agent'] as const).map((value) => (
            <Button
              key={value}
              size="sm"
              variant={choice === value ? 'default' : 'outline'}
              className="h-6 text-xs"
              role="radio"
              aria-checked={choice === value}
              disabled={disabled}
              onClick={() => choose(value)}
              data-testid={value === 'mine' ? 'conflict-keep-mine' : 'conflict-keep-agent'}
            >
              {value === 'mine' ? t('review.keepMine') : t('review.keepAgents')}
            </Button>
          ))}
        </div>
      </div>
      {error ? (
        <p role="alert" className="text-xs text-destructive">
          {error}
        </p>
      ) : !texts ? (
        <p className="text-xs text-muted-foreground">{t('review.loadingChanges')}</p>
      ) : (
        <div className="grid grid-cols-1 gap-1 sm:grid-cols-3">
          <TextColumn title={t('review.conflictBase')} text={texts.base} marked={marks.base} tone="bg-amber-500/20" testId="conflict-base" />
          <TextColumn title={t('review.conflictMine')} text={texts.main} marked={marks.main} tone="bg-sky-500/15" testId="conflict-mine" />
          <TextColumn title={t('review.conflictAgent')} text={texts.result} marked={marks.result} tone="bg-green-500/15" testId="conflict-agent" />
        </div>
      )}
    </div>
  );
}
