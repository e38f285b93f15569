// The list beside the PDF in visual mode: one entry per change in the order
// of the numbered boxes, with text excerpts of both sides, rendered crops on
// request, and keep/undo for the change's file.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { ErrorKind } from '@/lib/host';
import { chatStore, failureKind } from '@/stores/chat';
import { keepAllReview, reloadReview, resolveReview } from '@/session/session';
import { useReview } from './reviewStore';
import { FileChangeRow } from './ReviewPanel';
import { LazyRegionCrop } from './RegionCrop';
import { distinctPages, regionExcerpt, type ReportDocs } from './visualReport';
import type { ReviewRegion, VisualChangeItem } from './visualChanges';

interface Props {
  items: VisualChangeItem[];
  selected: string | null;
  onSelect: (id: string) => void;
  docs: ReportDocs;
}

export function VisualChangeList({ items, selected, onSelect, docs }: Props) {
  const { t } = useI18n();
  const review = useReview((s) => s.review);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reloadable, setReloadable] = useState(false);
  const [diffOpen, setDiffOpen] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector('[data-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setReloadable(false);
    try {
      await action();
      const state = chatStore.getState();
      if (state.error) setError(`Error: ${state.error}`);
      setReloadable(failureKind(state) === ErrorKind.changedOnDisk);
    } finally {
      setBusy(false);
    }
  };
  const keepAll = () => void run(() => keepAllReview());
  const decide = (path: string, undo: boolean) => void run(() => resolveReview(path, undo));
  const reload = async () => {
    setBusy(true);
    try {
      await reloadReview();
      const state = chatStore.getState();
      setError(state.error);
      setReloadable(failureKind(state) === ErrorKind.changedOnDisk);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section
      ref={list}
      aria-label={t('review.visualChanges')}
      className="flex h-full flex-col gap-2 overflow-auto border-l bg-background p-2 text-xs"
      data-testid="visual-change-list"
    >
      {error && (
        <div role="alert" className="flex flex-col gap-1 rounded border border-destructive/40 bg-destructive/5 p-2 text-destructive">
          <span className="whitespace-pre-wrap break-words">{error}</span>
          {reloadable && (
            <Button size="sm" variant="outline" disabled={busy} onClick={() => void reload()}>
              {t('review.reloadFromDisk')}
            </Button>
          )}
        </div>
      )}
      {(review.changes.length > 1 || items.length > 1) && (
        <Button size="sm" variant="outline" disabled={busy} onClick={keepAll} data-testid="visual-keep-all">
          {t('review.keepAll')}
        </Button>
      )}
      {items.map((item, index) => {
        const headsUnplaced = item.quality === 'unplaced' && (index === 0 || items[index - 1]!.quality !== 'unplaced');
        const change = review.changes.find((c) => c.path === item.path);
        return (
          <div key={item.id} className="flex flex-col gap-2">
            {headsUnplaced && <h3 className="pt-1 text-xs font-semibold text-muted-foreground">{t('review.unplaced')}</h3>}
            <ItemEntry
              item={item}
              number={index + 1}
              selected={item.id === selected}
              onSelect={() => onSelect(item.id)}
              docs={docs}
              busy={busy}
              decide={decide}
              diff={
                diffOpen === item.id && change ? (
                  <FileChangeRow
                    change={change}
                    expanded
                    toggle={() => setDiffOpen(null)}
                    disabled={busy}
                    pending={busy}
                    decide={decide}
                    showActions={false}
                  />
                ) : null
              }
              toggleDiff={() => setDiffOpen((open) => (open === item.id ? null : item.id))}
            />
          </div>
        );
      })}
    </section>
  );
}

interface EntryProps {
  item: VisualChangeItem;
  number: number;
  selected: boolean;
  onSelect: () => void;
  docs: ReportDocs;
  busy: boolean;
  decide: (path: string, undo: boolean) => void;
  diff: React.ReactNode;
  toggleDiff: () => void;
}

function ItemEntry({ item, number, selected, onSelect, docs, busy, decide, diff, toggleDiff }: EntryProps) {
  const { t } = useI18n();
  const [crops, setCrops] = useState(false);
  const hasRegions = item.before.length + item.after.length > 0;
  const excerpt = (regions: ReviewRegion[]) =>
    regionExcerpt(regions) || (regions.length ? t('review.seeRenderedCrop') : t('review.noRenderedExcerpt'));
  const where =
    item.quality === 'unplaced'
      ? t('review.locationUnavailable')
      : `${item.quality === 'adjacent' ? `${t('review.markerSurviving')} · ` : ''}${t('review.pagesLabel')} ${distinctPages(item.after).join(', ')}`;

  return (
    <div
      className={cn('flex flex-col gap-1.5 rounded-md border p-2', selected ? 'border-amber-500 bg-amber-500/10' : 'bg-card')}
      data-selected={selected}
      data-testid="visual-change-item"
    >
      <button type="button" className="text-left font-medium hover:underline" onClick={onSelect} aria-pressed={selected}>
        {number}. {item.label}
      </button>
      <span className="truncate font-mono text-muted-foreground" title={item.path}>
        {item.path}
      </span>
      <span className="text-muted-foreground">{where}</span>
      {(['before', 'after'] as const).map((side) => (
        <div key={side} className="flex flex-col gap-0.5">
          <span className="font-semibold">{side === 'before' ? t('review.before') : t('review.after')}</span>
          <span className="line-clamp-4 break-words text-muted-foreground">{excerpt(item[side])}</span>
        </div>
      ))}
      {hasRegions && (
        <button type="button" className="self-start text-primary hover:underline" onClick={() => setCrops((c) => !c)} data-testid="toggle-crops">
          {crops ? t('review.hideCrops') : t('review.showCrops')}
        </button>
      )}
      {crops &&
        (['before', 'after'] as const).map((side) => (
          <div key={side} className="flex flex-col gap-1" data-testid={`crops-${side}`}>
            <span className="font-semibold">{side === 'before' ? t('review.before') : t('review.after')}</span>
            {item[side].map((region, i) => (
              <details key={i} open>
                <summary className="cursor-pointer text-muted-foreground">{t('review.regionLabel', { page: region.page, region: i + 1 })}</summary>
                <LazyRegionCrop doc={docs[side]} region={region} />
              </details>
            ))}
          </div>
        ))}
      <div className="flex flex-wrap gap-1">
        <Button size="sm" variant="outline" className="h-6 text-xs" disabled={busy} onClick={() => decide(item.path, false)}>
          {t('review.keepAllInFile')}
        </Button>
        <Button size="sm" variant="outline" className="h-6 text-xs" disabled={busy} onClick={() => decide(item.path, true)}>
          {t('review.undoAllInFile')}
        </Button>
        <Button size="sm" variant="ghost" className="h-6 text-xs" aria-expanded={!!diff} onClick={toggleDiff}>
          {t('review.sourceDiff')}
        </Button>
      </div>
      {diff}
    </div>
  );
}
