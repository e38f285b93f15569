// The pane's kept viewers: one per recently shown document, the shown one
// active and the others hidden with their scroll positions. Only the active
// viewer reports to the pane and takes its search, selection and capture.
import { ErrorBoundary } from 'react-error-boundary';
import { AlertTriangle } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { compileStore } from '@/stores/compile';
import type { ProposalBuildRecord } from '@/review/proposalBuild';
import type { VisualChangeReport } from '@/review/useVisualChangeReport';
import { VisualOverlay } from '@/review/VisualReportControls';
import { itemAtPoint } from '@/review/visualReport';
import { PdfViewer, type Capture, type TextSelection } from './PdfViewer';
import { toArrayBuffer } from './revision';
import type { KeptViewers as Kept } from './useKeptViewers';
import type { PageNavigation } from './usePageNavigation';
import type { PdfCapture } from './useCapture';
import type { PdfSearch } from './usePdfSearch';
import type { PdfZoom } from './usePdfZoom';
import type { VisualReportPane } from './useVisualReportPane';

export interface KeptViewersProps {
  kept: Kept;
  /** The shown document's key. */
  shownKey: string | null;
  shownBuild: ProposalBuildRecord | null;
  visual: VisualChangeReport;
  visualPane: VisualReportPane;
  zoom: PdfZoom;
  pages: PageNavigation;
  search: PdfSearch;
  capture: PdfCapture;
  onTextSelect(selection: TextSelection | null): void;
  compile(force?: boolean): void;
}

export function KeptViewers({ kept, shownKey, shownBuild, visual, visualPane, zoom, pages, search, capture, onTextSelect, compile }: KeptViewersProps) {
  const { t } = useI18n();
  const { scale } = zoom;
  const { selectItem, selectedItem } = visualPane;
  const { onTextClick, onSynctexClick, sourceBox, proposalBox } = search;
  return kept.mounted.map((k) => {
    const isActive = k === shownKey;
    const bytes = isActive && visual.active ? visual.bytes : kept.bytesByKey.get(k);
    if (!bytes) return null;
    return (
      <div key={k} className={cn('absolute inset-0', !isActive && 'invisible pointer-events-none')}>
        <ErrorBoundary
          fallback={
            <div className="flex h-full flex-col items-center justify-center gap-2 text-sm">
              <AlertTriangle className="size-6 text-destructive" />
              {t('pdf.viewerCrashed')}
              <Button size="sm" onClick={() => compile(true)}>
                {t('pdf.recompile')}
              </Button>
            </div>
          }
        >
          <PdfViewer
            data={toArrayBuffer(bytes)}
            scale={scale}
            rootFileId={k}
            isActive={isActive}
            artifactId={isActive ? (visual.active ? (visual.metadata.after ?? undefined) : shownBuild?.build.artifactId) : undefined}
            {...(isActive
              ? {
                  onError: (m: string) => compileStore.getState().setLoadError(m),
                  onLoadSuccess: pages.setPageCount,
                  onScaleChange: zoom.setViewerScale,
                  onTextClick: (text: string, p: number, x: number, y: number) => void onTextClick(text, p, x, y),
                  onSynctexClick: (p: number, x: number, y: number) => void onSynctexClick(p, x, y),
                  onTextSelect,
                  onFirstPageSize: zoom.setFirstPage,
                  onContainerResize: zoom.setViewerSize,
                  onCurrentPageChange: pages.setCurrentPage,
                  scrollToPageRef: pages.scrollToPageRef,
                  captureMode: capture.captureMode,
                  onCapture: (cap: Capture) => void capture.onCapture(cap),
                  onCancelCapture: () => capture.setCaptureMode(false),
                  sourceLocation: shownBuild ? proposalBox : sourceBox,
                  ...(visual.active
                    ? {
                        renderOverlay: (page: number) => (
                          <VisualOverlay page={page} items={visual.items} selected={visual.selected} scale={scale} onSelect={selectItem} />
                        ),
                        selectedRegion: selectedItem?.after[0] ?? null,
                        onPageClick: (page: number, x: number, y: number) => {
                          const hit = itemAtPoint(visual.items, page, x, y);
                          if (hit) selectItem(hit.id);
                        },
                      }
                    : {}),
                }
              : {})}
          />
        </ErrorBoundary>
      </div>
    );
  });
}
