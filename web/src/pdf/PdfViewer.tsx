// The only way the page shows a whole PDF: a column of lazily drawn pages in a
// scroll area. Zoom is the caller's; the viewer turns wheel, pinch and key
// input into requested scales anchored at the pointer, reports the current
// page, double-clicks, selections and captures, and follows links.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import { Loader2 } from 'lucide-react';
import { createLogger } from '@/entry/log';
import { useI18n } from '@/i18n/I18nProvider';
import { ask, openWithSystem } from '@/lib/shell';
import { errorText } from '@/lib/errors';
import { pdfMemory } from '@/stores/pdf';
import { lookupDocument, openDocument } from './docCache';
import { placeAfterSwap, samePageSizes, type PageSize } from './geometry';
import { APP_VISIBILITY_RESTORED, PdfPage } from './PdfPage';
import { anchoredScroll, clampScale, isPinch, keyZoomTarget, nearestPage, SCALE_EPSILON, wheelZoomFactor, wheelZooms } from './zoom';

const log = createLogger('pdf-viewer');

export const PAGE_TOP_OFFSET = 16;
export const BOX_TOP_OFFSET = 60;
export const CURRENT_PAGE_THRESHOLD = 50;
export const SELECTION_DELAY_MS = 300;
export const MIN_CAPTURE_PX = 10;
export const RESTORE_FRAMES = 30;
export const HIGHLIGHT_MS = 1600;

export interface SourceBoxLike {
  page: number;
  x: number;
  y: number;
  w?: number;
  h?: number;
}

export interface TextSelection {
  text: string;
  pageNumber: number;
  position: { top: number; left: number };
  pdfX: number;
  pdfY: number;
}

export interface Capture {
  dataUrl: string;
  pageNumber: number;
  pdfX: number;
  pdfY: number;
}

export interface PdfViewerProps {
  data: ArrayBuffer;
  artifactId?: string;
  scale: number;
  rootFileId?: string;
  isActive?: boolean;
  sourceLocation?: SourceBoxLike | null;
  selectedRegion?: SourceBoxLike | null;
  renderOverlay?: (pageNumber: number) => ReactNode;
  captureMode?: boolean;
  scrollToPageRef?: MutableRefObject<((page: number) => void) | null>;
  onScaleChange?: (scale: number) => void;
  onLoadSuccess?: (pageCount: number) => void;
  onError?: (message: string) => void;
  onFirstPageSize?: (width: number, height: number) => void;
  onContainerResize?: (width: number, height: number) => void;
  onCurrentPageChange?: (page: number) => void;
  onPageClick?: (page: number, x: number, y: number) => void;
  /** A click on a line of the text layer: its text and the point clicked, in points. */
  onTextClick?: (text: string, page: number, x: number, y: number) => void;
  onSynctexClick?: (page: number, x: number, y: number) => void;
  onTextSelect?: (selection: TextSelection | null) => void;
  onCapture?: (capture: Capture) => void;
  onCancelCapture?: () => void;
  /** A new document's visible pages have been painted (measured by the benchmark). */
  onPainted?: (pageIndex: number) => void;
}

const isPdfHeader = (bytes: Uint8Array) =>
  bytes.length >= 5 && bytes[0] === 0x25 && bytes[1] === 0x50 && bytes[2] === 0x44 && bytes[3] === 0x46;

interface PendingAnchor {
  nextScale: number;
  clientX: number;
  clientY: number;
  page: { pageNumber: number; pdfX: number; pdfY: number } | null;
  fallbackX: number;
  fallbackY: number;
  ratio: number;
}

export function PdfViewer(props: PdfViewerProps) {
  const { data, artifactId, scale, rootFileId, isActive = true, captureMode = false } = props;
  const { t } = useI18n();
  const scrollRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const [doc, setDoc] = useState<{ docId: number; pageSizes: PageSize[] }>({ docId: 0, pageSizes: [] });
  const [loading, setLoading] = useState(true);
  const [visible, setVisible] = useState<Set<number>>(new Set());
  const [visibilityTick, setVisibilityTick] = useState(0);
  const [highlight, setHighlight] = useState<SourceBoxLike | null>(null);
  // Bumped when the area's size changes: pages move and put their pictures back on the pixel grid.
  const [layoutTick, setLayoutTick] = useState(0);
  const loadGeneration = useRef(0);
  const firstLoaded = useRef(false);
  const committedScale = useRef(scale);
  const currentScale = useRef(scale);
  const anchor = useRef<PendingAnchor | null>(null);
  const keysHeld = useRef({ control: false, meta: false });
  const propsRef = useRef(props);
  propsRef.current = props;

  const pageElement = (n: number) =>
    scrollRef.current?.querySelector<HTMLElement>(`.mupdf-page[data-page-number="${n}"]`) ?? null;

  const currentPage = useCallback((area: HTMLElement | null = scrollRef.current): number => {
    if (!area) return 1;
    const top = area.getBoundingClientRect().top;
    for (const el of area.querySelectorAll<HTMLElement>('.mupdf-page')) {
      if (el.getBoundingClientRect().bottom - top > CURRENT_PAGE_THRESHOLD) return Number(el.dataset.pageNumber);
    }
    return 1;
  }, []);

  // A jump to a page (a link, the page buttons) names the page it shows: near
  // the end of a document the page cannot scroll up to the top, and the page
  // before it would still count as the current one.
  const jump = useRef<{ page: number; top: number } | null>(null);
  const jumpTo = useCallback((page: number, top: number, smooth: boolean) => {
    const area = scrollRef.current;
    if (!area) return;
    jump.current = { page, top };
    area.scrollTo({ top, behavior: smooth ? 'smooth' : 'auto' });
  }, []);
  const shownPage = useCallback(
    (area: HTMLElement | null = scrollRef.current): number => {
      const target = jump.current;
      if (area && target) {
        const goal = Math.min(target.top, area.scrollHeight - area.clientHeight);
        if (Math.abs(area.scrollTop - goal) <= 2) return target.page;
      }
      return currentPage(area);
    },
    [currentPage],
  );

  const scrollToPage = useCallback(
    (n: number, smooth = false) => {
      const area = scrollRef.current;
      const el = pageElement(n);
      if (!area || !el) return;
      jumpTo(n, area.scrollTop + el.getBoundingClientRect().top - area.getBoundingClientRect().top - PAGE_TOP_OFFSET, smooth);
    },
    [jumpTo],
  );

  /** Retries for up to 30 frames until the page exists, then releases the pinned height. */
  const restorePage = useCallback(
    (n: number) => {
      let frames = 0;
      const step = () => {
        const el = pageElement(n);
        if (el && el.getBoundingClientRect().height > 0) {
          scrollToPage(n);
          if (contentRef.current) contentRef.current.style.minHeight = '';
          return;
        }
        if (++frames >= RESTORE_FRAMES || !scrollRef.current) {
          if (contentRef.current) contentRef.current.style.minHeight = '';
          return;
        }
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    },
    [scrollToPage],
  );

  // Loading a document whenever the bytes or the artifact id change.
  const shownDocId = useRef(0);
  const shownSizes = useRef<PageSize[]>([]);
  useEffect(() => {
    const gen = ++loadGeneration.current;
    const key = rootFileId;
    const bytes = new Uint8Array(data);
    const p = () => propsRef.current;
    if (!isPdfHeader(bytes)) {
      log.error('Invalid PDF data: missing %PDF- header', { length: bytes.length, firstBytes: Array.from(bytes.subarray(0, 16)) });
      setLoading(false);
      p().onError?.(t('pdf.invalidData'));
      return;
    }
    const show = (found: { docId: number; pageSizes: PageSize[] }) => {
      shownDocId.current = found.docId;
      shownSizes.current = found.pageSizes;
      setDoc({ docId: found.docId, pageSizes: found.pageSizes });
      setLoading(false);
      if (!firstLoaded.current && found.pageSizes[0]) p().onFirstPageSize?.(found.pageSizes[0].width, found.pageSizes[0].height);
      firstLoaded.current = true;
      p().onLoadSuccess?.(found.pageSizes.length);
    };
    // The page to go to once the new pages are laid out, or nowhere; the pinned height is released either way.
    const settle = (opened: { docId: number; pageSizes: PageSize[] }, current: number | null) => {
      const place = placeAfterSwap({
        currentPage: current,
        remembered: key ? pdfMemory.rememberedPage(key) : undefined,
        samePages: samePageSizes(shownSizes.current, opened.pageSizes),
      });
      show(opened);
      if (place.kind === 'page') restorePage(place.page);
      else if (contentRef.current) contentRef.current.style.minHeight = '';
    };
    void (async () => {
      const hit = await lookupDocument(data, artifactId);
      if (gen !== loadGeneration.current) return;
      // The document already shown: the reader stays where they are.
      if (hit && shownDocId.current !== 0 && hit.docId === shownDocId.current) return;
      let current: number | null = null;
      if (firstLoaded.current && shownDocId.current !== 0) {
        // Keep the place: the page to come back to, and the height, so the scroll position survives the swap.
        current = currentPage();
        if (contentRef.current) contentRef.current.style.minHeight = `${contentRef.current.scrollHeight}px`;
      }
      // A document opened ahead (the pages drawn before the viewer asked) is placed as one opened now.
      if (hit) {
        settle(hit, current);
        return;
      }
      if (!firstLoaded.current) setLoading(true);
      try {
        const opened = await openDocument(data, artifactId);
        if (gen !== loadGeneration.current) return;
        settle(opened, current);
      } catch (error) {
        if (gen !== loadGeneration.current) return;
        setLoading(false);
        if (contentRef.current) contentRef.current.style.minHeight = '';
        p().onError?.(errorText(error));
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data, artifactId]);

  // Page memory: the page current when this viewer leaves a document key.
  useEffect(() => {
    const key = rootFileId;
    // The element as it was: by the time this cleanup runs the ref may be cleared.
    const area = scrollRef.current;
    return () => {
      if (key && area) pdfMemory.rememberPage(key, currentPage(area));
    };
  }, [rootFileId, currentPage]);

  // Visibility band: two heights of the scroll area above and below.
  useEffect(() => {
    const area = scrollRef.current;
    if (!area || !isActive || doc.pageSizes.length === 0) return;
    const observer = new IntersectionObserver(
      (entries) => {
        setVisible((prev) => {
          const next = new Set(prev);
          for (const e of entries) {
            const n = Number((e.target as HTMLElement).dataset.pageNumber);
            if (e.isIntersecting) next.add(n);
            else next.delete(n);
          }
          return next;
        });
      },
      { root: area, rootMargin: '200% 0px 200% 0px' },
    );
    area.querySelectorAll('.mupdf-page').forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, [doc.pageSizes, isActive, visibilityTick]);

  useEffect(() => {
    const bump = () => setVisibilityTick((n) => n + 1);
    window.addEventListener(APP_VISIBILITY_RESTORED, bump);
    return () => window.removeEventListener(APP_VISIBILITY_RESTORED, bump);
  }, []);

  // Size of the scroll area.
  useEffect(() => {
    const area = scrollRef.current;
    if (!area) return;
    const observer = new ResizeObserver(() => {
      propsRef.current.onContainerResize?.(area.clientWidth, area.clientHeight);
      setLayoutTick((n) => n + 1);
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  // Current page and the end of a selection, on scroll.
  useEffect(() => {
    const area = scrollRef.current;
    if (!area || !isActive) return;
    let frame = 0;
    const report = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => propsRef.current.onCurrentPageChange?.(shownPage()));
    };
    const onScroll = () => {
      report();
      propsRef.current.onTextSelect?.(null);
    };
    // The reader's own scrolling ends a jump's claim on the counter.
    const userScroll = () => (jump.current = null);
    const inputs = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;
    for (const input of inputs) area.addEventListener(input, userScroll, { passive: true });
    area.addEventListener('scroll', onScroll, { passive: true });
    report();
    return () => {
      area.removeEventListener('scroll', onScroll);
      for (const input of inputs) area.removeEventListener(input, userScroll);
      cancelAnimationFrame(frame);
    };
  }, [isActive, shownPage]);

  // An inactive viewer keeps its scroll position for when it comes back.
  const savedScroll = useRef(0);
  useEffect(() => {
    const area = scrollRef.current;
    if (!area) return;
    if (!isActive) {
      savedScroll.current = area.scrollTop;
      return;
    }
    if (savedScroll.current > 0) {
      const top = savedScroll.current;
      requestAnimationFrame(() => area.scrollTo({ top }));
    }
  }, [isActive]);

  useEffect(() => {
    if (!props.scrollToPageRef) return;
    props.scrollToPageRef.current = (n) => scrollToPage(n);
  }, [props.scrollToPageRef, scrollToPage]);

  // Scrolling to a box: its top edge 60 px below the top of the area, marked briefly.
  const scrollToBox = useCallback((box: SourceBoxLike) => {
    const area = scrollRef.current;
    const el = pageElement(box.page);
    if (!area || !el) return;
    const top =
      area.scrollTop + el.getBoundingClientRect().top - area.getBoundingClientRect().top + box.y * currentScale.current - BOX_TOP_OFFSET;
    area.scrollTo({ top });
  }, []);

  useEffect(() => {
    const box = props.sourceLocation;
    if (!box || doc.pageSizes.length === 0) return;
    scrollToBox(box);
    setHighlight({ ...box });
    const timer = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [props.sourceLocation, doc.pageSizes, scrollToBox]);

  const region = props.selectedRegion;
  useEffect(() => {
    if (region && doc.pageSizes.length > 0) scrollToBox(region);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [region?.page, region?.x, region?.y, doc.pageSizes, scrollToBox]);

  // Zoom requests, anchored at the pointer (or the centre of the area).
  const requestScale = useCallback((requested: number, clientX?: number, clientY?: number) => {
    const onScaleChange = propsRef.current.onScaleChange;
    if (!onScaleChange) return;
    const next = clampScale(requested);
    if (Math.abs(next - currentScale.current) < SCALE_EPSILON) return;
    const area = scrollRef.current;
    if (!area || currentScale.current <= 0 || committedScale.current <= 0) {
      onScaleChange(next);
      return;
    }
    const rect = area.getBoundingClientRect();
    const x = clientX ?? rect.left + rect.width / 2;
    const y = clientY ?? rect.top + rect.height / 2;
    const boxes = [...area.querySelectorAll<HTMLElement>('.mupdf-page')].map((el) => {
      const r = el.getBoundingClientRect();
      return { pageNumber: Number(el.dataset.pageNumber), top: r.top, bottom: r.bottom, left: r.left };
    });
    const near = nearestPage(boxes, y);
    anchor.current = {
      nextScale: next,
      clientX: x,
      clientY: y,
      page: near ? { pageNumber: near.pageNumber, pdfX: (x - near.left) / committedScale.current, pdfY: (y - near.top) / committedScale.current } : null,
      fallbackX: area.scrollLeft + x - rect.left,
      fallbackY: area.scrollTop + y - rect.top,
      ratio: next / committedScale.current,
    };
    currentScale.current = next;
    onScaleChange(next);
  }, []);

  useLayoutEffect(() => {
    committedScale.current = scale;
    currentScale.current = scale;
    const a = anchor.current;
    const area = scrollRef.current;
    if (!a || !area || Math.abs(a.nextScale - scale) >= SCALE_EPSILON) return;
    anchor.current = null;
    const rect = area.getBoundingClientRect();
    const inView = { x: a.clientX - rect.left, y: a.clientY - rect.top };
    const el = a.page ? pageElement(a.page.pageNumber) : null;
    if (a.page && el) {
      const r = el.getBoundingClientRect();
      const page = { left: area.scrollLeft + r.left - rect.left, top: area.scrollTop + r.top - rect.top };
      const to = anchoredScroll(page, { x: a.page.pdfX, y: a.page.pdfY }, scale, inView);
      area.scrollLeft = to.left;
      area.scrollTop = to.top;
    } else {
      area.scrollLeft = a.fallbackX * a.ratio - inView.x;
      area.scrollTop = a.fallbackY * a.ratio - inView.y;
    }
  }, [scale]);

  // Wheel and pinch (on the window, so the page-wide zoom guard never sees them), gestures and touch.
  useEffect(() => {
    if (!isActive) return;
    let pendingFactor = 1;
    let pendingAt: { x: number; y: number } | null = null;
    let frame = 0;
    const onWheel = (e: WheelEvent) => {
      const area = scrollRef.current;
      if (!area || !wheelZooms(e)) return;
      const rect = area.getBoundingClientRect();
      const inside =
        (e.target instanceof Node && area.contains(e.target)) ||
        (e.clientX >= rect.left && e.clientX <= rect.right && e.clientY >= rect.top && e.clientY <= rect.bottom);
      if (!inside) return;
      e.preventDefault();
      const factor = wheelZoomFactor(e, isPinch(e, keysHeld.current.control, keysHeld.current.meta));
      if (Math.abs(factor - 1) < 0.0001) return;
      pendingFactor *= factor;
      pendingAt = { x: e.clientX, y: e.clientY };
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const target = clampScale(currentScale.current * pendingFactor);
        pendingFactor = 1;
        requestScale(target, pendingAt?.x, pendingAt?.y);
      });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Control') keysHeld.current.control = e.type === 'keydown';
      if (e.key === 'Meta') keysHeld.current.meta = e.type === 'keydown';
    };
    const onBlur = () => (keysHeld.current = { control: false, meta: false });
    window.addEventListener('wheel', onWheel, { passive: false });
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('wheel', onWheel);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
      window.removeEventListener('blur', onBlur);
      cancelAnimationFrame(frame);
    };
  }, [isActive, requestScale]);

  const touch = useRef<{ distance: number; scale: number } | null>(null);
  const gesture = useRef<number | null>(null);
  useEffect(() => {
    const area = scrollRef.current;
    if (!area) return;
    const onGestureStart = () => (gesture.current = currentScale.current);
    const onGestureChange = (e: Event) => {
      const g = e as Event & { scale?: number; clientX?: number; clientY?: number };
      if (gesture.current === null) return;
      e.preventDefault();
      requestScale(gesture.current * (g.scale ?? 1), g.clientX, g.clientY);
    };
    const onGestureEnd = () => (gesture.current = null);
    area.addEventListener('gesturestart', onGestureStart);
    area.addEventListener('gesturechange', onGestureChange);
    area.addEventListener('gestureend', onGestureEnd);
    return () => {
      area.removeEventListener('gesturestart', onGestureStart);
      area.removeEventListener('gesturechange', onGestureChange);
      area.removeEventListener('gestureend', onGestureEnd);
    };
  }, [requestScale]);

  const distance = (e: React.TouchEvent) => {
    const [a, b] = [e.touches[0]!, e.touches[1]!];
    return Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);
  };

  // Link clicks never navigate the web view.
  const onClickCapture = (e: React.MouseEvent) => {
    const anchorEl = (e.target as HTMLElement).closest('.mupdf-link-layer a') as HTMLAnchorElement | null;
    if (!anchorEl) return;
    e.preventDefault();
    e.stopPropagation();
    const href = anchorEl.getAttribute('href') ?? '';
    const at = href.indexOf('#page=');
    if (at >= 0) {
      const n = Number.parseInt(href.slice(at + 6), 10);
      const el = pageElement(n);
      if (el && scrollRef.current) {
        const area = scrollRef.current;
        jumpTo(n, area.scrollTop + el.getBoundingClientRect().top - area.getBoundingClientRect().top, true);
      }
      return;
    }
    if (/^(https?:|mailto:)/.test(href)) {
      void ask(`${t('pdf.openInBrowser')}\n${href}`, { title: t('pdf.externalLink'), kind: 'info', okLabel: t('common.open'), cancelLabel: t('common.cancel') }).then(
        (yes) => {
          if (yes) void openWithSystem(href);
        },
      );
    }
  };

  const pageAt = (target: EventTarget | null): HTMLElement | null => (target as HTMLElement | null)?.closest?.('.mupdf-page') ?? null;

  const onDoubleClick = (e: React.MouseEvent) => {
    if (captureMode) return;
    const el = pageAt(e.target);
    if (!el) return;
    const r = el.getBoundingClientRect();
    props.onSynctexClick?.(Number(el.dataset.pageNumber), (e.clientX - r.left) / scale, (e.clientY - r.top) / scale);
  };

  // Selections: read 300 ms after the mouse is released; a new press cancels the wait.
  const selectionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onMouseUp = () => {
    if (captureMode) return;
    if (selectionTimer.current) clearTimeout(selectionTimer.current);
    selectionTimer.current = setTimeout(() => {
      const sel = window.getSelection();
      const text = sel?.toString().trim() ?? '';
      const startNode = sel && sel.rangeCount > 0 ? sel.getRangeAt(0).startContainer : null;
      const startEl = startNode ? (startNode.nodeType === 1 ? (startNode as Element) : startNode.parentElement) : null;
      const layer = startEl?.closest('.mupdf-text-layer');
      if (text.length < 2 || !layer || !scrollRef.current?.contains(layer)) {
        propsRef.current.onTextSelect?.(null);
        return;
      }
      const pageEl = layer.closest('.mupdf-page') as HTMLElement | null;
      const rect = sel!.getRangeAt(0).getBoundingClientRect();
      const pageRect = pageEl?.getBoundingClientRect();
      propsRef.current.onTextSelect?.({
        text,
        pageNumber: pageEl ? Number(pageEl.dataset.pageNumber) : 1,
        position: { top: rect.bottom, left: rect.left },
        pdfX: pageRect ? (rect.left - pageRect.left) / scale : 0,
        pdfY: pageRect ? (rect.top - pageRect.top) / scale : 0,
      });
    }, SELECTION_DELAY_MS);
  };

  const onClick = (e: React.MouseEvent) => {
    if (captureMode) return;
    const textEl = (e.target as Element).closest?.('.mupdf-text-layer text');
    const text = textEl?.textContent?.trim() ?? '';
    const el = pageAt(e.target);
    if (textEl && el && text.length > 2) {
      const r = el.getBoundingClientRect();
      props.onTextClick?.(text, Number(el.dataset.pageNumber), (e.clientX - r.left) / scale, (e.clientY - r.top) / scale);
    }
    if (el && !(window.getSelection()?.toString() ?? '')) {
      const r = el.getBoundingClientRect();
      props.onPageClick?.(Number(el.dataset.pageNumber), (e.clientX - r.left) / scale, (e.clientY - r.top) / scale);
    }
  };

  // Region capture.
  const [drag, setDrag] = useState<{ page: number; x0: number; y0: number; x1: number; y1: number } | null>(null);
  useEffect(() => {
    if (!captureMode) {
      setDrag(null);
      return;
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setDrag((d) => {
        if (!d) propsRef.current.onCancelCapture?.();
        return null;
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [captureMode]);

  const finishCapture = () => {
    const d = drag;
    setDrag(null);
    if (!d || !props.onCapture) return;
    if (Math.abs(d.x1 - d.x0) < MIN_CAPTURE_PX || Math.abs(d.y1 - d.y0) < MIN_CAPTURE_PX) return;
    const el = pageElement(d.page);
    const canvas = el?.querySelector('canvas');
    if (!el || !canvas) return;
    const r = el.getBoundingClientRect();
    const left = Math.max(0, Math.min(d.x0, d.x1) - r.left);
    const top = Math.max(0, Math.min(d.y0, d.y1) - r.top);
    const width = Math.min(Math.abs(d.x1 - d.x0), r.width - left);
    const height = Math.min(Math.abs(d.y1 - d.y0), r.height - top);
    if (width <= 0 || height <= 0) return;
    const sx = canvas.width / r.width;
    const sy = canvas.height / r.height;
    const out = document.createElement('canvas');
    out.width = Math.max(1, Math.round(width * sx));
    out.height = Math.max(1, Math.round(height * sy));
    out.getContext('2d')?.drawImage(canvas, left * sx, top * sy, width * sx, height * sy, 0, 0, out.width, out.height);
    props.onCapture({ dataUrl: out.toDataURL('image/png'), pageNumber: d.page, pdfX: left / scale, pdfY: top / scale });
  };

  const active = isActive;
  return (
    <div
      ref={scrollRef}
      tabIndex={-1}
      data-local-zoom-shortcuts="true"
      data-testid="pdf-viewer"
      data-active={active || undefined}
      data-doc-id={doc.docId || undefined}
      data-artifact-id={artifactId}
      className="relative h-full w-full overflow-auto outline-none"
      style={{ cursor: captureMode ? 'crosshair' : undefined, touchAction: captureMode ? 'none' : undefined }}
      onMouseDown={(e) => {
        scrollRef.current?.focus({ preventScroll: true });
        if (selectionTimer.current) clearTimeout(selectionTimer.current);
        if (captureMode) {
          const el = pageAt(e.target);
          if (el) {
            e.preventDefault();
            setDrag({ page: Number(el.dataset.pageNumber), x0: e.clientX, y0: e.clientY, x1: e.clientX, y1: e.clientY });
          }
        }
      }}
      onMouseMove={(e) => captureMode && drag && setDrag({ ...drag, x1: e.clientX, y1: e.clientY })}
      onMouseUp={() => (captureMode ? finishCapture() : onMouseUp())}
      onClickCapture={onClickCapture}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onKeyDown={(e) => {
        if (!(e.ctrlKey || e.metaKey)) return;
        const target = keyZoomTarget(e.key, currentScale.current);
        if (target === null) return;
        e.preventDefault();
        requestScale(target);
      }}
      onTouchStart={(e) => {
        if (e.touches.length >= 2) touch.current = { distance: distance(e), scale: currentScale.current };
      }}
      onTouchMove={(e) => {
        if (!touch.current || e.touches.length < 2) return;
        const [a, b] = [e.touches[0]!, e.touches[1]!];
        requestScale(touch.current.scale * (distance(e) / touch.current.distance), (a.clientX + b.clientX) / 2, (a.clientY + b.clientY) / 2);
      }}
      onTouchEnd={() => (touch.current = null)}
      onTouchCancel={() => (touch.current = null)}
    >
      {loading && doc.docId === 0 ? (
        <div className="flex h-full items-center justify-center gap-2 text-sm text-muted-foreground" data-testid="pdf-loading">
          <Loader2 className="size-4 animate-spin" />
          {t('pdf.loading')}
        </div>
      ) : (
        <div ref={contentRef} className="flex w-max min-w-full flex-col items-center gap-4 p-4" data-testid="pdf-pages">
          {doc.pageSizes.map((size, i) => (
            <div key={i} className="mb-4">
              <PdfPage
                docId={doc.docId}
                pageIndex={i}
                scale={scale}
                pageWidth={size.width}
                pageHeight={size.height}
                isVisible={active && visible.has(i + 1)}
                onPainted={props.onPainted}
                layoutTick={layoutTick}
                overlay={
                  <>
                    {active && visible.has(i + 1) && props.renderOverlay?.(i + 1)}
                    {highlight && highlight.page === i + 1 && (
                      <div
                        data-testid="pdf-source-highlight"
                        className="absolute rounded-sm bg-yellow-300/40 ring-2 ring-yellow-500/70 transition-opacity"
                        style={{
                          left: (highlight.x - 2) * scale,
                          top: (highlight.y - 2) * scale,
                          width: ((highlight.w ?? size.width - highlight.x) + 4) * scale,
                          height: ((highlight.h ?? 12) + 4) * scale,
                        }}
                      />
                    )}
                  </>
                }
              />
            </div>
          ))}
        </div>
      )}
      {drag && (
        <div
          className="pointer-events-none fixed z-50 border-2 border-primary bg-primary/10"
          style={{
            left: Math.min(drag.x0, drag.x1),
            top: Math.min(drag.y0, drag.y1),
            width: Math.abs(drag.x1 - drag.x0),
            height: Math.abs(drag.y1 - drag.y0),
          }}
        />
      )}
    </div>
  );
}
