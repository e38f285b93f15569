// The worker's methods on the real MuPDF engine (WebAssembly in Node), on a
// small PDF made by pdflatex: two A4 pages, an internal and an outside link.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as mupdf from 'mupdf';
import { beforeAll, describe, expect, it } from 'vitest';
import { createWorkerMethods, UNKNOWN_DOCUMENT, type WorkerMethods } from './workerMethods';
import type { TextBlock } from './geometry';

const fixture = () => new Uint8Array(readFileSync(fileURLToPath(new URL('./__fixtures__/sample.pdf', import.meta.url))));

function pngSize(png: Uint8Array): [number, number] {
  expect(Array.from(png.subarray(1, 4))).toEqual([0x50, 0x4e, 0x47]); // "PNG"
  const view = new DataView(png.buffer, png.byteOffset);
  return [view.getUint32(16), view.getUint32(20)];
}

describe('MuPDF worker methods', () => {
  let m: WorkerMethods;
  let doc: number;
  beforeAll(() => {
    m = createWorkerMethods(mupdf);
    doc = m.openDocument(fixture().buffer);
  });

  it('measures both A4 pages', () => {
    expect(m.countPages(doc)).toBe(2);
    const sizes = m.getAllPageSizes(doc);
    expect(sizes).toHaveLength(2);
    for (const s of sizes) {
      expect(s.width).toBeCloseTo(595.28, 1);
      expect(s.height).toBeCloseTo(841.89, 1);
    }
    expect(m.getPageSize(doc, 1)).toEqual(sizes[1]);
  });

  it('draws a page to opaque RGBA pixels at the requested dpi', () => {
    const image = m.drawPage(doc, 0, 144);
    expect(image.width).toBe(Math.round(595.28 * 2));
    expect(image.data.length).toBe(image.width * image.height * 4);
    expect(image.data[3]).toBe(255);
    expect(image.data[0]).toBe(255); // the page's white corner
    expect(() => m.drawPage(doc, 0, 0)).toThrow('Invalid PDF render dimensions');
  });

  it('hands back pixels in a buffer of their own that later renders leave alone', () => {
    const first = m.drawPage(doc, 0, 72);
    // Exactly the picture's bytes: moving them to the page takes nothing of the engine's memory.
    expect(first.data.byteOffset).toBe(0);
    expect(first.data.buffer.byteLength).toBe(first.width * first.height * 4);
    const inked = first.data.findIndex((v, i) => i % 4 !== 3 && v < 128);
    expect(inked).toBeGreaterThan(0); // the text is in the copy
    const kept = first.data.slice();
    m.drawPage(doc, 1, 144);
    m.drawPage(doc, 0, 72);
    expect(Buffer.from(first.data.buffer).equals(Buffer.from(kept.buffer))).toBe(true);
  });

  it('draws the next page into pixels the page handed back, and never into pixels still held', () => {
    const first = m.drawPage(doc, 0, 72);
    const held = m.drawPage(doc, 0, 72);
    expect(held.data.buffer).not.toBe(first.data.buffer);
    const firstBuffer = first.data.buffer;
    m.releasePixels(first.data);
    const next = m.drawPage(doc, 1, 72);
    expect(next.data.buffer).toBe(firstBuffer); // same size: the spare one is used
    expect(Buffer.from(next.data.buffer).equals(Buffer.from(held.data.buffer))).toBe(false); // page 2, not page 1
    const other = m.drawPage(doc, 0, 73);
    expect(other.data.buffer).not.toBe(held.data.buffer);
    expect(other.data.length).toBe(other.width * other.height * 4);
  });

  it('opens, measures and draws the pages asked for in one request', () => {
    const opened = m.openForView(fixture(), 'application/pdf', [
      { pageIndex: 1, dpi: 72 },
      { pageIndex: 5, dpi: 72 },
      { pageIndex: 0, dpi: 0 },
    ]);
    expect(opened.pageSizes).toEqual(m.getAllPageSizes(opened.docId));
    const [second, missing, failed] = opened.drawn;
    expect(missing).toBeNull();
    expect(failed).toBeNull(); // the page asks again and reports its own error
    const alone = m.drawPage(opened.docId, 1, 72);
    expect(second!.width).toBe(alone.width);
    expect(Buffer.from(second!.data.buffer).equals(Buffer.from(alone.data.buffer))).toBe(true);
    m.closeDocument(opened.docId);
    expect(() => m.openForView(new Uint8Array([1, 2, 3]), 'application/pdf', [])).toThrow();
  });

  it('finds the known lines with their positions', () => {
    const lines = (m.getPageText(doc, 0).blocks as TextBlock[]).filter((b) => b.type === 'text').flatMap((b) => b.lines);
    const alpha = lines.find((l) => l.text.includes('Alpha line of the first page.'));
    expect(alpha).toBeDefined();
    // 2 cm margin: the line starts near 56.7 points from the left, in the top part of the page.
    expect(alpha!.x).toBeGreaterThan(50);
    expect(alpha!.x).toBeLessThan(65);
    expect(alpha!.y).toBeGreaterThan(alpha!.bbox.y);
    expect(alpha!.y).toBeLessThanOrEqual(alpha!.bbox.y + alpha!.bbox.h + 0.01);
    expect(alpha!.font.size).toBeGreaterThanOrEqual(11);
  });

  it('resolves the internal link to page 2 and keeps the outside address', () => {
    const links = m.getPageLinks(doc, 0);
    expect(links.find((l) => !l.isExternal)?.href).toBe('#page=2');
    const outside = links.find((l) => l.isExternal);
    expect(outside?.href).toBe('https://example.org/lumora');
    expect(outside!.w).toBeGreaterThan(0);
    expect(outside!.h).toBeGreaterThan(0);
  });

  it('renders a thumbnail twice its display width', () => {
    const [w] = pngSize(m.renderThumbnail(doc, 0, 210));
    expect(w).toBe(420);
  });

  it('reads region text and crops a region with its margin', () => {
    const texts = m.reviewRegions(doc, [
      { page: 2, x: 40, y: 40, w: 500, h: 60 },
      { page: 1, x: 40, y: 40, w: 500, h: 30 },
      { page: 9, x: 0, y: 0, w: 10, h: 10 },
      { page: 1, x: 0, y: 0, w: 0, h: 10 },
    ]);
    expect(texts.map((t) => t.page)).toEqual([1, 2, 9]);
    expect(texts[0]!.text).toContain('Alpha line');
    expect(texts[1]!.text).toContain('Beta line');
    expect(texts[2]!.text).toBe('');
    // A region narrower than the least crop is shown with context: 160 points wide, plus the margins.
    expect(pngSize(m.reviewCrop(doc, { page: 1, x: 10, y: 20, w: 100, h: 50 }))).toEqual([336, 116]);
  });

  it('refuses unknown documents and ignores closing them', () => {
    expect(() => m.countPages(9999)).toThrow(UNKNOWN_DOCUMENT);
    expect(() => m.closeDocument(9999)).not.toThrow();
    const other = m.openDocument(fixture());
    expect(other).toBeGreaterThan(doc);
    m.closeDocument(other);
    expect(() => m.countPages(other)).toThrow(UNKNOWN_DOCUMENT);
  });
});

// Real material nobody here wrote: a manual that TeX Live ships, when installed.
const MANUAL = '/usr/share/doc/texlive-doc/latex/biblatex/biblatex.pdf';
describe.skipIf(!existsSync(MANUAL))('MuPDF worker methods on a TeX Live manual', () => {
  it('measures every page, resolves its table of contents and reads its text', () => {
    const m = createWorkerMethods(mupdf);
    const doc = m.openDocument(new Uint8Array(readFileSync(MANUAL)));
    const count = m.countPages(doc);
    expect(count).toBeGreaterThan(100);
    expect(m.getAllPageSizes(doc).every((s) => s.width > 0 && s.height > 0)).toBe(true);
    const internal = [0, 1, 2, 3].flatMap((p) => m.getPageLinks(doc, p)).filter((l) => !l.isExternal);
    expect(internal.length).toBeGreaterThan(10);
    for (const link of internal) {
      const page = Number(/^#page=(\d+)$/.exec(link.href)?.[1]);
      expect(page).toBeGreaterThanOrEqual(1);
      expect(page).toBeLessThanOrEqual(count);
    }
    const text = (m.getPageText(doc, 0).blocks as TextBlock[]).filter((b) => b.type === 'text').flatMap((b) => b.lines.map((l) => l.text)).join(' ');
    expect(text).toMatch(/biblatex/i);
    m.closeDocument(doc);
  });
});
