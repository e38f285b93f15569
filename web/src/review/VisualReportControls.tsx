// The PDF pane's parts of the visual change report: the "Changes" switch,
// the counter with the list toggle and previous/next, the status lines under
// the toolbar, and the numbered boxes drawn over a page.
import { PanelRight } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Tooltip, TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { settingsStore, useSettings } from '@/stores/settings';
import type { VisualReport } from '@/api/types';
import type { VisualChangeItem } from './visualChanges';

export function VisualReportSwitch() {
  const { t } = useI18n();
  const on = useSettings((s) => s.visualChangeReports);
  return (
    <Tooltip content={t('pdf.visualReportsHint')}>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={t('pdf.visualReports')}
        onClick={() => settingsStore().getState().setVisualChangeReports(!on)}
        className={cn('flex h-7 items-center gap-1.5 rounded-md px-1.5 text-xs hover:bg-accent', on ? 'text-foreground' : 'text-muted-foreground')}
        data-testid="visual-reports-switch"
      >
        <span className={cn('size-2 rounded-full', on ? 'bg-amber-500' : 'bg-input')} />
        <span className="hidden @[44rem]:inline">{t('review.changes')}</span>
      </button>
    </Tooltip>
  );
}

interface NavProps {
  items: VisualChangeItem[];
  shown: boolean;
  listOpen: boolean;
  onToggleList: () => void;
  onStep: (step: 1 | -1) => void;
}

export function VisualReportNav({ items, shown, listOpen, onToggleList, onStep }: NavProps) {
  const { t } = useI18n();
  return (
    <>
      <span className="shrink-0 px-1 text-xs tabular-nums text-amber-700 dark:text-amber-400" data-testid="visual-change-count">
        {items.length} changes
      </span>
      {shown && (
        <TooltipIconButton label={t('pdf.reviewPanel')} aria-pressed={listOpen} onClick={onToggleList} data-testid="visual-review-panel">
          <PanelRight />
        </TooltipIconButton>
      )}
      <TooltipIconButton label={t('editor.prevChange')} disabled={items.length === 0} onClick={() => onStep(-1)} data-testid="visual-prev">
        ↑
      </TooltipIconButton>
      <TooltipIconButton label={t('editor.nextChange')} disabled={items.length === 0} onClick={() => onStep(1)} data-testid="visual-next">
        ↓
      </TooltipIconButton>
    </>
  );
}

/** The status line under the toolbar: preparing, or the report's error with what it means. */
export function VisualReportStatus({ metadata }: { metadata: VisualReport }) {
  const { t } = useI18n();
  if (metadata.state === 'preparing') {
    return (
      <div className="shrink-0 border-b bg-amber-500/5 px-3 py-1 text-xs text-muted-foreground" data-testid="visual-status">
        {t('pdf.preparingVisual')}
      </div>
    );
  }
  if (!metadata.error) return null;
  const explanation =
    metadata.state === 'stale'
      ? t('pdf.visualStale')
      : metadata.before
        ? t('pdf.visualUntilCompile')
        : t('pdf.visualNoBaseline');
  return (
    <div className="shrink-0 whitespace-pre-wrap break-words border-b bg-amber-500/5 px-3 py-1 text-xs text-amber-800 dark:text-amber-300" data-testid="visual-status">
      {metadata.error}
      {'\n'}
      {explanation}
    </div>
  );
}

interface OverlayProps {
  page: number;
  items: VisualChangeItem[];
  selected: string | null;
  scale: number;
  onSelect: (id: string) => void;
}

/** Amber boxes over the page's changed passages, each with its numbered button. */
export function VisualOverlay({ page, items, selected, scale, onSelect }: OverlayProps) {
  return (
    <>
      {items.flatMap((item, index) =>
        item.after
          .filter((r) => r.page === page)
          .map((r, i) => {
            const chosen = item.id === selected;
            return (
              <div
                key={`${item.id}-${i}`}
                className={cn(
                  'pointer-events-none absolute rounded-sm border-2',
                  chosen ? 'border-amber-600 bg-amber-500/25' : 'border-amber-500/80 bg-amber-400/10',
                )}
                style={{ left: r.x * scale, top: r.y * scale, width: r.w * scale, height: r.h * scale }}
                data-testid="visual-box"
                data-number={index + 1}
              >
                <button
                  type="button"
                  className={cn(
                    'pointer-events-auto absolute -left-6 -top-0.5 flex h-5 min-w-5 items-center justify-center rounded-full px-1 text-[10px] font-semibold text-white shadow',
                    chosen ? 'bg-amber-700' : 'bg-amber-500',
                  )}
                  aria-label={`Change ${index + 1}: ${item.label}`}
                  aria-pressed={chosen}
                  onClick={(e) => {
                    e.stopPropagation();
                    onSelect(item.id);
                  }}
                  data-testid="visual-box-number"
                >
                  {index + 1}
                </button>
              </div>
            );
          }),
      )}
    </>
  );
}
