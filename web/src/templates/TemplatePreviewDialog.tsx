// A template's pages one at a time, then the form that makes a project of it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Dialog as D } from 'radix-ui';
import { ArrowLeft, ChevronLeft, ChevronRight, Loader2, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import { getMupdfClient } from '@/pdf/mupdfClient';
import { paintImage } from '@/pdf/paintImage';
import { templatePreviewLoader } from './previewLoader';
import { templateGalleryStore, useTemplateGallery } from './galleryStore';
import { CreateProjectButton, ProjectFormFields, submitProjectForm, useProjectForm } from './ProjectForm';

const log = createLogger('template-preview');
const PAGE_MARGIN = 48;

type PageSize = { width: number; height: number };

/** The page's drawing scale in the space left after the margins, or null when there is none. */
export function fitScale(space: PageSize, page: PageSize): number | null {
  const w = space.width - PAGE_MARGIN;
  const h = space.height - PAGE_MARGIN;
  if (w <= 0 || h <= 0 || page.width <= 0 || page.height <= 0) return null;
  return Math.min(w / page.width, h / page.height);
}

function PreviewPage({ docId, page, size, loadGeneration, onError }: { docId: number; page: number; size: PageSize; loadGeneration: number; onError: (text: string) => void }) {
  const areaRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawCounter = useRef(0);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    let frame = 0;
    const draw = () => {
      frame = 0;
      const scale = fitScale({ width: area.clientWidth, height: area.clientHeight }, size);
      const canvas = canvasRef.current;
      if (scale === null || !canvas) return;
      canvas.style.width = `${size.width * scale}px`;
      canvas.style.height = `${size.height * scale}px`;
      const mine = ++drawCounter.current;
      getMupdfClient()
        .drawPage(docId, page - 1, scale * 72 * (window.devicePixelRatio || 1))
        .then(
          (image) => {
            if (!paintImage(mine === drawCounter.current ? canvas : null, image)) return;
            canvas.dataset.drawn = String(page);
          },
          (error) => {
            if (mine !== drawCounter.current) return;
            log.warn('render error', { error: errorText(error) });
            onError(errorText(error));
          },
        );
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(draw);
    };
    draw();
    const observer = new ResizeObserver(schedule);
    observer.observe(area);
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      drawCounter.current++;
    };
  }, [docId, page, size, loadGeneration, onError]);

  return (
    <div ref={areaRef} className="flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-muted/40">
      <canvas ref={canvasRef} className="bg-white shadow-lg" data-testid="template-preview-canvas" />
    </div>
  );
}

interface LoadedPreview {
  docId: number;
  sizes: PageSize[];
}

export function TemplatePreviewDialog() {
  const { t } = useI18n();
  const templates = useTemplateGallery((s) => s.templates);
  const previewId = useTemplateGallery((s) => s.previewTemplateId);
  const template = previewId === null ? undefined : templates.find((x) => x.id === previewId);
  const [view, setView] = useState<'preview' | 'details'>('preview');
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<LoadedPreview | null>(null);
  const [page, setPage] = useState(1);
  const [retryTick, setRetryTick] = useState(0);
  const generation = useRef(0);
  const openDoc = useRef<number | null>(null);
  const handle = useProjectForm();
  const { clear } = handle;

  const closeOpenDocument = () => {
    const doc = openDoc.current;
    openDoc.current = null;
    if (doc !== null) void getMupdfClient().closeDocument(doc).catch(() => undefined);
  };

  // A new template starts in the preview view with an empty form.
  useEffect(() => {
    if (!previewId) return;
    setView('preview');
    clear();
  }, [previewId, clear]);

  const retryRef = useRef(false);
  useEffect(() => {
    if (!template) return;
    const mine = ++generation.current;
    const retry = retryRef.current;
    retryRef.current = false;
    setLoading(true);
    setFailure(null);
    setLoaded(null);
    setPage(1);
    (async () => {
      try {
        const bytes = await templatePreviewLoader().loadPdf(template, true, retry);
        if (mine !== generation.current) return;
        closeOpenDocument();
        const client = getMupdfClient();
        const docId = await client.openDocument(bytes);
        if (mine !== generation.current) {
          void client.closeDocument(docId).catch(() => undefined);
          return;
        }
        openDoc.current = docId;
        const sizes = await client.getAllPageSizes(docId);
        if (mine !== generation.current) return;
        setLoaded({ docId, sizes });
        setLoading(false);
      } catch (error) {
        if (mine !== generation.current) return;
        log.warn('load error', { error: errorText(error) });
        setFailure(errorText(error));
        setLoading(false);
      }
    })();
    return () => {
      generation.current++;
      closeOpenDocument();
    };
    // A refresh gives a new record, which loads again; so does "Retry preview".
  }, [template, retryTick]);

  const pageCount = loaded?.sizes.length ?? 0;
  const size = loaded?.sizes[page - 1];
  const landscape = !!size && size.width > size.height;

  useEffect(() => {
    if (view !== 'preview' || pageCount === 0) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft') setPage((p) => Math.max(1, p - 1));
      else if (e.key === 'ArrowRight') setPage((p) => Math.min(pageCount, p + 1));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [view, pageCount]);

  const onDrawError = useCallback((text: string) => setFailure(text), []);

  const close = () => {
    templateGalleryStore().getState().closePreview();
    setView('preview');
    setPage(1);
    setLoaded(null);
    setFailure(null);
    closeOpenDocument();
  };

  const isPrivate = template?.source === 'private';
  const width =
    view === 'details'
      ? 'min(32rem, calc(100vw - 4rem))'
      : landscape
        ? 'min(72rem, calc(100vw - 4rem))'
        : 'min(48rem, calc(100vw - 6rem))';

  return (
    <D.Root open={!!template} onOpenChange={(open) => !open && close()}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-black/40 backdrop-blur-[1px]" />
        <D.Content
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[80vh] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border bg-popover text-popover-foreground shadow-2xl transition-[width] duration-300"
          style={{ width, height: view === 'preview' ? '70vh' : undefined }}
          data-testid="template-preview-dialog"
          data-view={view}
          onOpenAutoFocus={(e) => e.preventDefault()}
        >
          {template && view === 'preview' && (
            <>
              <div className="flex items-start gap-4 border-b px-5 py-4">
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <D.Title className="truncate text-base font-semibold" data-testid="template-preview-title">
                    {template.name}
                  </D.Title>
                  <D.Description className="text-xs text-muted-foreground">
                    {template.description} — {template.documentClass}
                    {template.packages.length > 0 && ` — ${t('templates.packageCount', { count: template.packages.length })}`}
                  </D.Description>
                </div>
                <Button size="sm" onClick={() => setView('details')} data-testid="use-template">
                  {t('templates.useTemplate')}
                </Button>
                <D.Close aria-label={t('common.close')} className="rounded-sm p-1 text-muted-foreground hover:text-foreground">
                  <X className="size-4" />
                </D.Close>
              </div>
              {loading ? (
                <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted-foreground" data-testid="template-preview-loading">
                  <Loader2 className="size-5 animate-spin" />
                  {isPrivate ? t('templates.preparingLocalPreview') : t('templates.loadingPreview')}
                </div>
              ) : failure !== null ? (
                <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 p-6 text-center" data-testid="template-preview-failure">
                  <p className="text-sm font-medium">{t('templates.previewNotAvailable')}</p>
                  {isPrivate ? (
                    <>
                      <pre className="max-h-48 w-full max-w-xl overflow-auto whitespace-pre-wrap rounded-md bg-muted p-3 text-left font-mono text-xs" data-testid="template-preview-error">
                        {failure}
                      </pre>
                      <p className="text-sm text-muted-foreground">{t('templates.canStillUse')}</p>
                      <Button
                        variant="outline"
                        size="sm"
                        onClick={() => {
                          retryRef.current = true;
                          setRetryTick((n) => n + 1);
                        }}
                        data-testid="template-preview-retry"
                      >
                        {t('templates.retryPreview')}
                      </Button>
                    </>
                  ) : (
                    <p className="text-sm text-muted-foreground">{t('templates.bundledPreviewError')}</p>
                  )}
                </div>
              ) : loaded && size ? (
                <PreviewPage docId={loaded.docId} page={page} size={size} loadGeneration={generation.current} onError={onDrawError} />
              ) : (
                <div className="flex-1" />
              )}
              {pageCount > 0 && (
                <div className="flex items-center justify-center gap-3 border-t py-2 text-sm" data-testid="template-preview-pager">
                  <TooltipIconButton label={t('templates.previousPage')} disabled={page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))} data-testid="template-page-previous">
                    <ChevronLeft />
                  </TooltipIconButton>
                  <span className="min-w-16 text-center tabular-nums text-muted-foreground" data-testid="template-page-number">
                    {pageCount === 1 ? t('templates.onePage') : `${page} / ${pageCount}`}
                  </span>
                  <TooltipIconButton label={t('templates.nextPage')} disabled={page >= pageCount} onClick={() => setPage((p) => Math.min(pageCount, p + 1))} data-testid="template-page-next">
                    <ChevronRight />
                  </TooltipIconButton>
                </div>
              )}
            </>
          )}
          {template && view === 'details' && (
            <div className="flex min-h-0 flex-col overflow-y-auto">
              <div className="flex items-start gap-2 border-b px-4 py-3">
                <TooltipIconButton label={t('templates.backToPreview')} onClick={() => setView('preview')} data-testid="back-to-preview">
                  <ArrowLeft />
                </TooltipIconButton>
                <div className="flex min-w-0 flex-1 flex-col gap-0.5 pt-1">
                  <D.Title className="truncate text-base font-semibold">{template.name}</D.Title>
                  <D.Description className="text-xs text-muted-foreground">{template.description}</D.Description>
                </div>
                <D.Close aria-label={t('common.close')} className="mt-1 rounded-sm p-1 text-muted-foreground hover:text-foreground">
                  <X className="size-4" />
                </D.Close>
              </div>
              <div className="flex flex-col gap-5 p-5">
                <ProjectFormFields handle={handle} placeholderKey="templates.folderPlaceholder" descriptionRows={3} focusDelayMs={150} listenToDrops />
                <CreateProjectButton
                  handle={handle}
                  template={template}
                  onCreate={() => void submitProjectForm(handle, template, 'gallery', t, () => templateGalleryStore().getState().closePreview())}
                />
              </div>
            </div>
          )}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

