// One page of the viewer: a canvas painted from the worker's raw pixels, a
// transparent text layer that makes the text selectable, a layer of link areas
// and an optional overlay. The old picture stays on the canvas until the new
// one is painted, so a recompile or a zoom never shows a blank page.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createLogger } from '@/entry/log';
import { useI18n } from '@/i18n/I18nProvider';
import type { TextBlock, TextPage } from './geometry';
import { getMupdfClient } from './mupdfClient';
import { PAGE_PAINTED_MARK, paintImage } from './paintImage';
import { notePageHidden, notePageShown, takePrerendered } from './prerender';
import { canvasCssSize, deviceBox, snapShift, type Size } from './pixels';
import type { PageLink } from './workerMethods';

const log = createLogger('mupdf-page');

export const RENDER_SETTLE_MS = 260;
export const APP_VISIBILITY_RESTORED = 'app-visibility-restored';

export interface PdfPageProps {
  docId: number;
  pageIndex: number;
  scale: number;
  pageWidth: number;
  pageHeight: number;
  isVisible: boolean;
  overlay?: ReactNode;
  /** Called after each paint of a new picture (the benchmark's repaint mark). */
  onPainted?: (pageIndex: number) => void;
  /** Changes when the viewer's area is resized, which may move the page by a fraction of a pixel. */
  layoutTick?: number;
}

interface RenderRequest {
  docId: number;
  dpi: number;
  gen: number;
  /** The scale and pixel ratio the picture is drawn for. */
  scale: number;
  dpr: number;
}

function useDevicePixelRatio(): number {
  const [dpr, setDpr] = useState(() => window.devicePixelRatio || 1);
  useEffect(() => {
    const read = () => setDpr(window.devicePixelRatio || 1);
    const media = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    media.addEventListener('change', read);
    window.addEventListener('resize', read);
    window.addEventListener('focus', read);
    window.addEventListener(APP_VISIBILITY_RESTORED, read);
    return () => {
      media.removeEventListener('change', read);
      window.removeEventListener('resize', read);
      window.removeEventListener('focus', read);
      window.removeEventListener(APP_VISIBILITY_RESTORED, read);
    };
  }, []);
  return dpr;
}

/** The scale a page is drawn at: at once for a new document or page, otherwise after the zoom has rested. */
function useRenderScale(scale: number, docId: number, pageIndex: number, isVisible: boolean): number {
  const [renderScale, setRenderScale] = useState(scale);
  const identity = useRef({ docId, pageIndex });
  useEffect(() => {
    if (identity.current.docId !== docId || identity.current.pageIndex !== pageIndex) {
      identity.current = { docId, pageIndex };
      setRenderScale(scale);
      return;
    }
    if (!isVisible || scale === renderScale) return;
    const timer = setTimeout(() => setRenderScale(scale), RENDER_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [scale, docId, pageIndex, isVisible, renderScale]);
  return renderScale;
}

function PdfPageInner({ docId, pageIndex, scale, pageWidth, pageHeight, isVisible, overlay, onPainted, layoutTick }: PdfPageProps) {
  const { t } = useI18n();
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const dpr = useDevicePixelRatio();
  const renderScale = useRenderScale(scale, docId, pageIndex, isVisible);
  const [restoredTick, setRestoredTick] = useState(0);
  const [text, setText] = useState<{ key: string; page: TextPage } | null>(null);
  const [links, setLinks] = useState<{ key: string; links: PageLink[] } | null>(null);
  const generation = useRef(0);
  const running = useRef(false);
  const waiting = useRef<RenderRequest | null>(null);
  // What the canvas holds: its pixel size and the scale and pixel ratio it was drawn for.
  const [painted, setPainted] = useState<(Size & { scale: number; dpr: number }) | null>(null);
  const onPaintedRef = useRef(onPainted);
  onPaintedRef.current = onPainted;

  useEffect(() => {
    const bump = () => setRestoredTick((n) => n + 1);
    window.addEventListener(APP_VISIBILITY_RESTORED, bump);
    return () => window.removeEventListener(APP_VISIBILITY_RESTORED, bump);
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    return () => notePageHidden(pageIndex, canvas);
  }, [pageIndex]);

  // Rendering: one request in the worker per page; only the latest waiting one runs next.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const gen = ++generation.current;
    if (!isVisible || docId === 0) {
      canvas.width = 0;
      canvas.height = 0;
      setPainted(null);
      notePageHidden(pageIndex, canvas);
      return;
    }
    const run = (request: RenderRequest) => {
      running.current = true;
      (takePrerendered(request.docId, pageIndex, request.dpi) ?? getMupdfClient().drawPage(request.docId, pageIndex, request.dpi))
        .then(
          (image) => {
            const current = request.gen === generation.current ? canvasRef.current : null;
            if (!paintImage(current, image)) return;
            setPainted({ width: image.width, height: image.height, scale: request.scale, dpr: request.dpr });
            notePageShown(pageIndex, { dpi: request.dpi, docId: request.docId, canvas: current! });
            performance.mark(PAGE_PAINTED_MARK, { detail: { docId: request.docId, pageIndex, dpi: request.dpi } });
            onPaintedRef.current?.(pageIndex);
          },
          (error) => {
            if (request.gen === generation.current) log.error(`Render error page ${pageIndex}`, { error: String(error) });
          },
        )
        .finally(() => {
          running.current = false;
          const next = waiting.current;
          waiting.current = null;
          if (next && next.gen === generation.current) run(next);
        });
    };
    const request = { docId, dpi: renderScale * 72 * dpr, gen, scale: renderScale, dpr };
    if (running.current) waiting.current = request;
    else run(request);
  }, [docId, pageIndex, renderScale, dpr, isVisible, restoredTick]);

  // Text and links, once per document and page.
  const fetchKey = `${docId}:${pageIndex}`;
  useEffect(() => {
    if (!isVisible || docId === 0) return;
    let live = true;
    if (text?.key !== fetchKey) {
      getMupdfClient()
        .getPageText(docId, pageIndex)
        .then((page) => live && setText({ key: fetchKey, page }), () => undefined);
    }
    if (links?.key !== fetchKey) {
      getMupdfClient()
        .getPageLinks(docId, pageIndex)
        .then((l) => live && setLinks({ key: fetchKey, links: l }), () => undefined);
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fetchKey, isVisible]);

  // The page on whole device pixels; its picture at one canvas pixel per
  // device pixel once drawn for this zoom, moved onto the pixel grid.
  const { width, height } = deviceBox(pageWidth, pageHeight, scale, dpr);
  const exact = painted !== null && painted.scale === scale && painted.dpr === dpr;
  const canvasSize = exact ? canvasCssSize(painted, { width, height }, dpr) : { width, height };
  const pageRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const page = pageRef.current;
    const canvas = canvasRef.current;
    if (!page || !canvas) return;
    const r = page.getBoundingClientRect();
    const shift = snapShift(r.left, r.top, dpr);
    canvas.style.transform = shift.x || shift.y ? `translate(${shift.x}px, ${shift.y}px)` : '';
  }, [dpr, width, height, layoutTick, painted]);
  const pageLinks = links?.key === fetchKey ? links.links : [];
  return (
    <div
      ref={pageRef}
      className="mupdf-page relative shrink-0 overflow-hidden bg-white shadow-lg"
      data-page-number={pageIndex + 1}
      data-testid="pdf-page"
      style={{ width, height }}
    >
      <canvas ref={canvasRef} className="absolute left-0 top-0 block" style={canvasSize} data-testid="pdf-canvas" />
      {text?.key === fetchKey && <TextLayer page={text.page} width={pageWidth} height={pageHeight} />}
      {pageLinks.length > 0 && (
        <div className="mupdf-link-layer pointer-events-none absolute inset-0">
          {pageLinks.map((link, i) => (
            <a
              key={i}
              href={link.href}
              data-external={link.isExternal ? 'true' : undefined}
              className="pointer-events-auto absolute block cursor-pointer"
              style={{
                left: `${(link.x / pageWidth) * 100}%`,
                top: `${(link.y / pageHeight) * 100}%`,
                width: `${(link.w / pageWidth) * 100}%`,
                height: `${(link.h / pageHeight) * 100}%`,
              }}
            >
              <span className="sr-only">{t('pdf.link')}</span>
            </a>
          ))}
        </div>
      )}
      {overlay && <div className="pointer-events-none absolute inset-0">{overlay}</div>}
    </div>
  );
}

function TextLayer({ page, width, height }: { page: TextPage; width: number; height: number }) {
  const lines = page.blocks.filter((b): b is TextBlock => (b as TextBlock).type === 'text').flatMap((b) => b.lines);
  return (
    <svg
      className="mupdf-text-layer absolute inset-0 h-full w-full"
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="none"
      style={{ cursor: 'text' }}
    >
      {lines.map((line, i) => (
        <text
          key={i}
          x={line.bbox.x}
          y={line.y}
          fontSize={line.font.size}
          fontFamily={line.font.family || line.font.name || 'serif'}
          textLength={line.bbox.w > 0 ? line.bbox.w : undefined}
          lengthAdjust="spacingAndGlyphs"
          fill="transparent"
          style={{ whiteSpace: 'pre' }}
        >
          {line.text}
        </text>
      ))}
    </svg>
  );
}

export const PdfPage = memo(PdfPageInner);
