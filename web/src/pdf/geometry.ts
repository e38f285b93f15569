// Pure page geometry of the PDF worker: render-scale caps, region text and
// crops, link targets and text-page normalisation. Everything here is in PDF
// points from the top-left corner of the page's crop box.

export const INVALID_RENDER_DIMENSIONS = 'Invalid PDF render dimensions';
export const MAX_RENDER_PIXELS = 4_000_000;
export const MAX_RENDER_SIDE = 4096;
export const REGION_TEXT_LIMIT = 1200;
export const CROP_MARGIN = 4;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PageSize {
  width: number;
  height: number;
}

export function samePageSizes(a: readonly PageSize[], b: readonly PageSize[]): boolean {
  return a.length === b.length && a.every((p, i) => Math.abs(p.width - b[i]!.width) < 0.01 && Math.abs(p.height - b[i]!.height) < 0.01);
}

/** Where the reader is put when a viewer shows a new document: where they were, or the top of a page. */
export type SwapPlace = { kind: 'stay' } | { kind: 'page'; page: number };

/**
 * A recompile keeps the reader where they are: the exact scroll position when
 * the pages kept their sizes, else the page they were on. Only a viewer that
 * showed nothing yet goes to the page remembered for its document.
 */
export function placeAfterSwap(shown: { currentPage: number | null; remembered?: number; samePages: boolean }): SwapPlace {
  if (shown.currentPage === null) return shown.remembered ? { kind: 'page', page: shown.remembered } : { kind: 'stay' };
  return shown.samePages ? { kind: 'stay' } : { kind: 'page', page: shown.currentPage };
}

export interface Region extends Rect {
  page: number;
}

export interface RegionText extends Region {
  text: string;
}

const usable = (n: number) => Number.isFinite(n) && n > 0;

/** Pixels per point for a page of w × h points at the desired scale, capped so a page never exceeds ~4 MP or 4096 px a side. */
export function renderScale(width: number, height: number, desired: number): number {
  if (!usable(width) || !usable(height) || !usable(desired)) throw new Error(INVALID_RENDER_DIMENSIONS);
  return Math.min(desired, Math.sqrt(MAX_RENDER_PIXELS / (width * height)), MAX_RENDER_SIDE / width, MAX_RENDER_SIDE / height);
}

/** The scale of a thumbnail `width` CSS pixels wide: twice that, for sharp display. */
export function thumbnailScale(pageWidth: number, width: number): number {
  return (2 * width) / pageWidth;
}

/** Scale and pixel box of a region crop: the region with a 4-point margin, at most 2× and 560 × 800 px. */
/** The least a crop shows, in points: a small region is shown with context around it. */
export const CROP_MIN_WIDTH = 160;
export const CROP_MIN_HEIGHT = 40;
/** Pixels per point a crop is drawn at, sharp on displays of twice the density; less for very large regions. */
export const CROP_SCALE = 2;
const CROP_MAX_PIXELS_WIDE = 2400;
const CROP_MAX_PIXELS_HIGH = 3200;

/** The region grown about its centre to the least crop size, kept off negative coordinates. */
export function cropContext(region: Rect): Rect {
  const w = Math.max(region.w, CROP_MIN_WIDTH);
  const h = Math.max(region.h, CROP_MIN_HEIGHT);
  const x = Math.max(0, region.x - (w - region.w) / 2);
  const y = Math.max(0, region.y - (h - region.h) / 2);
  return { x, y, w, h };
}

/**
 * The scale and pixel box a crop is drawn with, and its display size in CSS
 * pixels (one per point): the crop is drawn at the resolution it is shown at,
 * never scaled up.
 */
export function cropGeometry(region: Rect): { scale: number; box: [number, number, number, number]; display: { w: number; h: number } } {
  const r = cropContext(region);
  const m = CROP_MARGIN;
  const t = Math.min(CROP_SCALE, CROP_MAX_PIXELS_WIDE / (r.w + 2 * m), CROP_MAX_PIXELS_HIGH / (r.h + 2 * m));
  const box: [number, number, number, number] = [
    Math.floor((r.x - m) * t),
    Math.floor((r.y - m) * t),
    Math.ceil((r.x + r.w + m) * t),
    Math.ceil((r.y + r.h + m) * t),
  ];
  return { scale: t, box, display: { w: (box[2] - box[0]) / t, h: (box[3] - box[1]) / t } };
}

/** Both intersections strictly longer than zero: touching edges do not overlap. */
export function overlaps(a: Rect, b: Rect): boolean {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0;
}

export function isUsableRegion(r: Rect): boolean {
  return [r.x, r.y, r.w, r.h].every(Number.isFinite) && r.w > 0 && r.h > 0;
}

/** Drops regions within 1 point of one already kept on the same page, then orders by page, y, x. */
export function dedupeAndSortRegions<T extends Region>(regions: readonly T[]): T[] {
  const kept: T[] = [];
  for (const r of regions) {
    const near = kept.some(
      (k) => k.page === r.page && Math.abs(k.x - r.x) < 1 && Math.abs(k.y - r.y) < 1 && Math.abs(k.w - r.w) < 1 && Math.abs(k.h - r.h) < 1,
    );
    if (!near) kept.push(r);
  }
  return kept.sort((a, b) => a.page - b.page || a.y - b.y || a.x - b.x);
}

export interface TextLine {
  bbox: Rect;
  wmode: number;
  x: number;
  y: number;
  text: string;
  font: { name: string; family: string; size: number; weight: string; style: string };
}

export interface TextBlock {
  type: 'text';
  bbox: Rect;
  lines: TextLine[];
}

export interface TextPage {
  blocks: (TextBlock | Record<string, unknown>)[];
}

/** The text of every line of `page` that overlaps `region`, joined with spaces and cut to 1200 characters. */
export function regionText(page: TextPage | undefined, region: Rect): string {
  if (!page) return '';
  const parts: string[] = [];
  for (const block of page.blocks) {
    if ((block as TextBlock).type !== 'text') continue;
    for (const line of (block as TextBlock).lines) if (overlaps(line.bbox, region)) parts.push(line.text);
  }
  return parts.join(' ').slice(0, REGION_TEXT_LIMIT);
}

// The library's JSON form of structured text, loosely typed: every field may be missing.
interface RawFont {
  name?: string;
  family?: string;
  weight?: string;
  style?: string;
  size?: number;
}
interface RawSpan {
  font?: RawFont;
  size?: number;
  chars?: { c?: string; origin?: { x?: number; y?: number } }[];
}
interface RawLine {
  bbox?: Partial<Rect>;
  wmode?: number;
  x?: number;
  y?: number;
  text?: unknown;
  font?: RawFont;
  spans?: RawSpan[];
}
interface RawBlock {
  type?: string;
  bbox?: Partial<Rect>;
  lines?: RawLine[];
}

const rect = (r: Partial<Rect> | undefined): Rect => ({ x: r?.x ?? 0, y: r?.y ?? 0, w: r?.w ?? 0, h: r?.h ?? 0 });
const orText = (v: string | undefined, fallback: string) => (v ? v : fallback);

export function normalizeLine(line: RawLine): TextLine {
  const bbox = rect(line.bbox);
  const spans = line.spans ?? [];
  const first = spans[0];
  let text: string;
  let font: TextLine['font'];
  let y: number | undefined;
  if (spans.length > 0 && first) {
    text = spans.map((s) => (s.chars ?? []).map((ch) => ch.c ?? '').join('')).join('');
    font = {
      name: orText(first.font?.name, ''),
      family: orText(first.font?.family, ''),
      size: first.size ? first.size : 12,
      weight: orText(first.font?.weight, 'normal'),
      style: orText(first.font?.style, 'normal'),
    };
    y = first.chars?.[0]?.origin?.y;
  } else {
    text = typeof line.text === 'string' ? line.text : '';
    const f = line.font ?? {};
    font = {
      name: f.name ?? '',
      family: f.family ?? '',
      size: f.size ?? 12,
      weight: f.weight ?? 'normal',
      style: f.style ?? 'normal',
    };
    y = line.y;
  }
  return { bbox, wmode: line.wmode ?? 0, x: bbox.x, y: y ?? bbox.y + bbox.h, text, font };
}

/** The library's structured-text JSON with text blocks normalised line by line; other blocks pass through. */
export function normalizeTextPage(json: { blocks?: RawBlock[] } | null | undefined): TextPage {
  const blocks = (json?.blocks ?? []).map((b) => {
    if (b.type !== 'text') return b as Record<string, unknown>;
    return { type: 'text' as const, bbox: rect(b.bbox), lines: (b.lines ?? []).map(normalizeLine) };
  });
  return { blocks };
}

/** The href of an internal link resolved to a page index (0-based): "#page=" and the 1-based page. */
export function internalHref(uri: string, resolved: unknown): string {
  if (typeof resolved === 'number' && Number.isFinite(resolved)) return `#page=${resolved + 1}`;
  if (resolved && typeof resolved === 'object' && typeof (resolved as { page?: unknown }).page === 'number') {
    return `#page=${(resolved as { page: number }).page + 1}`;
  }
  return uri;
}
