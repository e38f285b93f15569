// The side column beside a proposal's result build: for every changed file,
// crops of its passages in the base build and in the result build.
import { useEffect, useState } from 'react';
import type { ProposalBuild, ProposalRecord } from '@/api/types';
import { ProposalsApi } from '@/entry/commands';
import { useI18n } from '@/i18n/I18nProvider';
import { getMupdfClient } from '@/pdf/mupdfClient';
import { ReviewDiffClient } from './diffClient';
import { RegionCrop } from './RegionCrop';
import { failureText, runProposalReport, type ProposalReport } from './visualReport';

interface Props {
  proposal: ProposalRecord;
  main: string;
  result: { bytes: Uint8Array; build: ProposalBuild };
}

export function ProposalVisualReport({ proposal, main, result }: Props) {
  const { t } = useI18n();
  const [report, setReport] = useState<ProposalReport | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setReport(null);
    setError(null);
    const controller = new AbortController();
    const mupdf = getMupdfClient();
    const opened: number[] = [];
    runProposalReport(
      {
        compileBase: (p, mainFile) => ProposalsApi.operate(p, 'compile', { mainFile, side: 'base' }) as Promise<ProposalBuild>,
        openDocument: (bytes) => mupdf.openDocument(bytes),
        closeDocument: (doc) => mupdf.closeDocument(doc),
        reviewRegions: (doc, boxes) => mupdf.reviewRegions(doc, boxes),
        diffBlocks: (before, after, signal) => ReviewDiffClient.diffBlocks(before, after, signal),
      },
      proposal,
      main,
      result,
      controller.signal,
      (doc) => opened.push(doc),
    ).then(
      (done) => !controller.signal.aborted && done && setReport(done),
      (failure) => !controller.signal.aborted && setError(failureText(failure)),
    );
    return () => {
      controller.abort();
      for (const doc of opened) void mupdf.closeDocument(doc).catch(() => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [proposal.id, proposal.generation, main, result]);

  // Nothing to compare yet (or at all): the column stays out of the PDF's way.
  if (!error && (!report || report.cards.length === 0))
    return <div hidden data-testid="proposal-visual-report" data-empty="true" data-state={report ? 'empty' : 'preparing'} />;
  return (
    <section
      aria-label={t('review.proposalReportAria')}
      className="flex h-full flex-col gap-2 overflow-auto border-l bg-background p-2 text-xs"
      data-testid="proposal-visual-report"
    >
      <h3 className="font-semibold">{t('review.proposalReportTitle')}</h3>
      {error ? (
        <div role="alert" className="whitespace-pre-wrap break-words rounded border border-destructive/40 bg-destructive/5 p-2 text-destructive">
          {error}
        </div>
      ) : (
        report?.cards.map((card) => (
          <div key={card.path} className="flex flex-col gap-1 rounded-md border bg-card p-2" data-testid="proposal-visual-card">
            <span className="truncate font-mono text-muted-foreground" title={card.path}>
              {card.path}
            </span>
            <div className="flex flex-col gap-2">
              <div className="flex flex-col gap-1" data-testid="proposal-crops-before">
                <span className="font-medium text-muted-foreground">{t('review.before')}</span>
                {card.before.length
                  ? card.before.map((r, i) => <RegionCrop key={i} doc={report.docs.before} region={r} />)
                  : <span className="text-muted-foreground">{t('review.noMappedBaseline')}</span>}
              </div>
              <div className="flex flex-col gap-1" data-testid="proposal-crops-after">
                <span className="font-medium text-muted-foreground">{t('review.after')}</span>
                {card.after.length
                  ? card.after.map((r, i) => <RegionCrop key={i} doc={report.docs.after} region={r} />)
                  : <span className="text-muted-foreground">{t('review.noMappedResult')}</span>}
              </div>
            </div>
          </div>
        ))
      )}
    </section>
  );
}
