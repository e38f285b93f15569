// The thirteen methods of the MuPDF worker over a loaded MuPDF module. Kept apart
// from the worker's message loop so the same code runs under Vitest in Node.
import type * as Mupdf from 'mupdf';
import {
  cropGeometry,
  dedupeAndSortRegions,
  internalHref,
  isUsableRegion,
  normalizeTextPage,
  regionText,
  renderScale,
  thumbnailScale,
  type PageSize,
  type Region,
  type RegionText,
  type TextPage,
} from './geometry';

export const METHOD_NAMES = [
  'openDocument',
  'closeDocument',
  'countPages',
  'getPageSize',
  'getAllPageSizes',
  'drawPage',
  'getPageText',
  'getPageLinks',
  'renderThumbnail',
  'reviewRegions',
  'reviewCrop',
  'releasePixels',
  'openForView',
] as const;
export type MethodName = (typeof METHOD_NAMES)[number];

export const UNKNOWN_DOCUMENT = 'Unknown document';

/** Pixels of a rendered page, RGBA, row by row. */
export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** A page to draw as a document opens, and what came of it. */
export interface PageToDraw {
  pageIndex: number;
  dpi: number;
}

export interface OpenedForView {
  docId: number;
  pageSizes: PageSize[];
  /** One per page asked for: its pixels, or null when it does not exist or failed to draw. */
  drawn: Array<RgbaImage | null>;
}

export interface PageLink {
  x: number;
  y: number;
  w: number;
  h: number;
  href: string;
  isExternal: boolean;
}

type MupdfModule = typeof Mupdf;
type Doc = Mupdf.Document;
type Page = Mupdf.Page;

/** The pixel box of page bounds scaled by `scale`, rounded outwards as MuPDF rounds its own. */
export function pixelBox(bounds: readonly number[], scale: number): [number, number, number, number] {
  const [x0, y0, x1, y1] = bounds.map((v) => v * scale) as [number, number, number, number];
  return [Math.floor(x0 + 0.001), Math.floor(y0 + 0.001), Math.ceil(x1 - 0.001), Math.ceil(y1 - 0.001)];
}

/**
 * Spare pixel buffers the page has handed back after painting. Copying a page into a buffer
 * that is already mapped costs a plain memory copy; a fresh one of several megabytes costs
 * its page faults and a garbage collection now and then, which took longer than drawing.
 */
export interface PixelBufferPool {
  take(byteLength: number): ArrayBuffer;
  give(buffer: ArrayBuffer): void;
  readonly spareBytes: number;
}

export const POOL_MAX_BUFFERS = 4;
export const POOL_MAX_BYTES = 96 * 1024 * 1024;

export function createPixelBufferPool(maxBuffers = POOL_MAX_BUFFERS, maxBytes = POOL_MAX_BYTES): PixelBufferPool {
  const spare: ArrayBuffer[] = [];
  let spareBytes = 0;
  return {
    take(byteLength) {
      const at = spare.findIndex((b) => b.byteLength === byteLength);
      if (at < 0) return new ArrayBuffer(byteLength);
      const [buffer] = spare.splice(at, 1);
      spareBytes -= byteLength;
      return buffer!;
    },
    give(buffer) {
      if (buffer.byteLength === 0 || buffer.byteLength > maxBytes) return;
      spare.push(buffer);
      spareBytes += buffer.byteLength;
      // The oldest go first: a zoom change leaves buffers of a size nobody asks for.
      while (spare.length > maxBuffers || spareBytes > maxBytes) spareBytes -= spare.shift()!.byteLength;
    },
    get spareBytes() {
      return spareBytes;
    },
  };
}

/**
 * A copy of pixels that live in the engine's memory, in a buffer of their own (one that can
 * move to the page), taken from `pool` when one of the right size is spare. Copied with `set`
 * between arrays of the same element type: building a typed array from a view on the
 * engine's growable memory goes element by element and costs tens of times more.
 */
export function copyPixels(pixels: Uint8ClampedArray, pool: PixelBufferPool): Uint8ClampedArray {
  const copy = new Uint8ClampedArray(pool.take(pixels.byteLength));
  copy.set(pixels);
  return copy;
}

export function createWorkerMethods(mupdf: MupdfModule) {
  const docs = new Map<number, Doc>();
  const pool = createPixelBufferPool();
  let nextId = 1;

  const doc = (docId: number): Doc => {
    const d = docs.get(docId);
    if (!d) throw new Error(`${UNKNOWN_DOCUMENT} ${docId}`);
    return d;
  };

  /** Loads a page for one call and always releases it. */
  const withPage = <T>(docId: number, pageIndex: number, body: (page: Page) => T): T => {
    const page = doc(docId).loadPage(pageIndex);
    try {
      return body(page);
    } finally {
      page.destroy();
    }
  };

  const sizeOf = (page: Page): PageSize => {
    const [x0, y0, x1, y1] = page.getBounds();
    return { width: x1 - x0, height: y1 - y0 };
  };

  const render = (page: Page, desiredScale: number): Mupdf.Pixmap => {
    const { width, height } = sizeOf(page);
    const scale = renderScale(width, height, desiredScale);
    return page.toPixmap(mupdf.Matrix.scale(scale, scale), mupdf.ColorSpace.DeviceRGB, false, true);
  };

  /** Runs the whole page, scaled, into a white pixmap covering exactly `box`; only what lies inside lands. */
  const drawOnWhite = <T>(page: Page, scale: number, box: [number, number, number, number], alpha: boolean, read: (pix: Mupdf.Pixmap) => T): T => {
    const pix = new mupdf.Pixmap(mupdf.ColorSpace.DeviceRGB, box, alpha);
    try {
      pix.clear(255);
      const device = new mupdf.DrawDevice(mupdf.Matrix.scale(scale, scale), pix);
      try {
        page.run(device, mupdf.Matrix.identity);
        device.close();
      } finally {
        device.destroy();
      }
      return read(pix);
    } finally {
      pix.destroy();
    }
  };

  const textOf = (page: Page): TextPage => {
    const text = page.toStructuredText('preserve-whitespace');
    try {
      return normalizeTextPage(JSON.parse(text.asJSON()));
    } finally {
      text.destroy();
    }
  };

  const methods = {
    openDocument(data: ArrayBuffer | Uint8Array, magic = 'application/pdf'): number {
      const d = mupdf.Document.openDocument(data instanceof Uint8Array ? data : new Uint8Array(data), magic);
      const id = nextId++;
      docs.set(id, d);
      return id;
    },
    closeDocument(docId: number): void {
      const d = docs.get(docId);
      if (!d) return;
      docs.delete(docId);
      d.destroy();
    },
    countPages: (docId: number): number => doc(docId).countPages(),
    getPageSize: (docId: number, pageIndex: number): PageSize => withPage(docId, pageIndex, sizeOf),
    getAllPageSizes(docId: number): PageSize[] {
      const count = doc(docId).countPages();
      const sizes: PageSize[] = [];
      for (let i = 0; i < count; i++) sizes.push(withPage(docId, i, sizeOf));
      return sizes;
    },
    drawPage(docId: number, pageIndex: number, dpi: number): RgbaImage {
      return withPage(docId, pageIndex, (page) => {
        const { width, height } = sizeOf(page);
        const scale = renderScale(width, height, dpi / 72);
        // Drawn straight into opaque RGBA over white: the same picture as an RGB render with
        // alpha set to 255 afterwards, without a pass over every pixel in script. The pixels
        // are copied out of the engine's memory; the copy then moves to the page.
        return drawOnWhite(page, scale, pixelBox(page.getBounds(), scale), true, (pix) => ({
          width: pix.getWidth(),
          height: pix.getHeight(),
          data: copyPixels(pix.getPixels(), pool),
        }));
      });
    },
    /**
     * Opens a document, measures its pages and draws the pages given, in one request: a new
     * build reaches the screen without waiting for the page's thread between the steps.
     */
    openForView(data: ArrayBuffer | Uint8Array, magic: string, pages: PageToDraw[]): OpenedForView {
      const docId = methods.openDocument(data, magic);
      let pageSizes: PageSize[];
      try {
        pageSizes = methods.getAllPageSizes(docId);
      } catch (error) {
        methods.closeDocument(docId);
        throw error;
      }
      const drawn = pages.map(({ pageIndex, dpi }) => {
        if (pageIndex < 0 || pageIndex >= pageSizes.length) return null;
        try {
          return methods.drawPage(docId, pageIndex, dpi);
        } catch {
          return null; // the page asks again and reports its own error
        }
      });
      return { docId, pageSizes, drawn };
    },
    /** Takes back the pixels of a drawn page once the page has painted them, for the next draw. */
    releasePixels(data: Uint8ClampedArray | ArrayBuffer): void {
      const buffer = data instanceof ArrayBuffer ? data : data.buffer;
      if (buffer instanceof ArrayBuffer) pool.give(buffer);
    },
    getPageText: (docId: number, pageIndex: number): TextPage => withPage(docId, pageIndex, textOf),
    getPageLinks(docId: number, pageIndex: number): PageLink[] {
      const d = doc(docId);
      return withPage(docId, pageIndex, (page) => {
        const links = page.getLinks();
        try {
          return links.map((link) => {
            const [x0, y0, x1, y1] = link.getBounds();
            const uri = link.getURI() ?? '';
            const external = typeof link.isExternal === 'function' ? link.isExternal() : uri.startsWith('http');
            let href = uri;
            if (!external) {
              try {
                href = internalHref(uri, d.resolveLink(link));
              } catch {
                href = uri;
              }
            }
            return { x: x0, y: y0, w: x1 - x0, h: y1 - y0, href, isExternal: external };
          });
        } finally {
          for (const link of links) link.destroy();
        }
      });
    },
    renderThumbnail(docId: number, pageIndex: number, width: number): Uint8Array {
      return withPage(docId, pageIndex, (page) => {
        const pix = render(page, thumbnailScale(sizeOf(page).width, width));
        try {
          return pix.asPNG();
        } finally {
          pix.destroy();
        }
      });
    },
    reviewRegions(docId: number, regions: Region[]): RegionText[] {
      const count = doc(docId).countPages();
      const pages = new Map<number, TextPage>();
      for (const r of regions) {
        if (r.page >= 1 && r.page <= count && !pages.has(r.page)) pages.set(r.page, methods.getPageText(docId, r.page - 1));
      }
      const texts: RegionText[] = [];
      for (const r of regions) {
        if (!isUsableRegion(r)) continue;
        texts.push({ page: r.page, x: r.x, y: r.y, w: r.w, h: r.h, text: regionText(pages.get(r.page), r) });
      }
      return dedupeAndSortRegions(texts);
    },
    reviewCrop(docId: number, region: Region): Uint8Array {
      return withPage(docId, region.page - 1, (page) => {
        const { scale, box } = cropGeometry(region);
        return drawOnWhite(page, scale, box, false, (pix) => pix.asPNG());
      });
    },
  } satisfies Record<MethodName, (...args: never[]) => unknown>;
  return methods;
}

export type WorkerMethods = ReturnType<typeof createWorkerMethods>;
