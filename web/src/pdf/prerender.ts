// A new build's pages drawn ahead of the viewer. When a compile's PDF enters the
// page, one request to the worker opens it, measures its pages and draws the pages
// the reader is looking at, while the page's own rendering work for the new build
// runs. Where a drawn page has the same pixel size as the picture it replaces, it is
// painted over it at once; the viewer's page then paints what is ready instead of
// asking the worker again.
import { createLogger } from '@/entry/log';
import { openDocument, openDocumentId } from './docCache';
import { getMupdfClient } from './mupdfClient';
import { PAGE_PAINTED_MARK, paintImage } from './paintImage';
import type { RgbaImage } from './workerMethods';

const log = createLogger('pdf-prerender');

/** At most this many of the pages in view are drawn ahead. */
export const PRERENDER_PAGES = 1;
/** A drawing nobody took by then goes back to the worker. */
export const PRERENDER_KEEP_MS = 5000;

export interface ShownPage {
  dpi: number;
  docId: number;
  canvas: HTMLCanvasElement;
}

const shown = new Map<number, ShownPage>(); // by page index
const ready = new Map<string, Promise<RgbaImage>>();

const keyOf = (docId: number, pageIndex: number, dpi: number) => `${docId}:${pageIndex}:${dpi}`;

/** A page in view was painted; the next build of its document draws it ahead at the same resolution. */
export function notePageShown(pageIndex: number, page: ShownPage): void {
  shown.set(pageIndex, page);
}

export function notePageHidden(pageIndex: number, canvas: HTMLCanvasElement | null): void {
  if (shown.get(pageIndex)?.canvas === canvas) shown.delete(pageIndex);
}

/** The drawing of this page made ahead, if any; whoever takes it paints and releases it. */
export function takePrerendered(docId: number, pageIndex: number, dpi: number): Promise<RgbaImage> | undefined {
  const key = keyOf(docId, pageIndex, dpi);
  const found = ready.get(key);
  if (found) ready.delete(key);
  return found;
}

/**
 * Opens `bytes`, a new build replacing `replacing` in the viewer, and draws the pages in view
 * of the replaced build. Nothing is drawn ahead when the replaced build is not the one in view.
 */
export async function prerenderDocument(bytes: Uint8Array, replacing: Uint8Array | null): Promise<void> {
  const replacedDoc = replacing ? openDocumentId(replacing) : undefined;
  if (replacedDoc === undefined) return;
  const pages = [...shown]
    .filter(([, page]) => page.docId === replacedDoc && page.canvas.isConnected)
    .sort((a, b) => a[0] - b[0])
    .slice(0, PRERENDER_PAGES);
  if (pages.length === 0) return;
  let opened;
  try {
    opened = await openDocument(bytes, undefined, pages.map(([pageIndex, page]) => ({ pageIndex, dpi: page.dpi })));
  } catch (error) {
    // The viewer opens it again and shows the error.
    log.debug('Could not open a new build ahead of the viewer', { error: String(error) });
    return;
  }
  const drawn = opened.drawn;
  opened.drawn = undefined;
  if (opened.cacheHit || !drawn) return;
  const client = getMupdfClient();
  drawn.forEach((image, i) => {
    const [pageIndex, page] = pages[i]!;
    if (!image) return;
    // Same pixel size: the same place on screen; the old picture gives way to the new one now.
    const { canvas } = page;
    if (shown.get(pageIndex) === page && canvas.isConnected && canvas.width === image.width && canvas.height === image.height) {
      paintImage(canvas, image, true);
      performance.mark(PAGE_PAINTED_MARK, { detail: { docId: opened.docId, pageIndex, dpi: page.dpi } });
    }
    const key = keyOf(opened.docId, pageIndex, page.dpi);
    const drawing = Promise.resolve(image);
    ready.set(key, drawing);
    setTimeout(() => {
      if (ready.get(key) !== drawing) return;
      ready.delete(key);
      client.releasePixels(image);
    }, PRERENDER_KEEP_MS);
  });
}
