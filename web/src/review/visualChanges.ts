// The changed passages of a visual change report, placed on the compiled
// document: merging passages whose boxes overlap into one change, and the
// order the list and the numbered boxes follow.
import type { RegionText } from '@/pdf/geometry';

/** A box of a compiled page with the page text under it. */
export type ReviewRegion = RegionText;

/** Lines of a source file, 1-based, both ends included. */
export interface LineRange {
  start: number;
  end: number;
}

/** One changed passage of a file: its lines before and after, or the surviving line above a deletion. */
export interface ChangeBlock {
  before: LineRange | null;
  after: LineRange | null;
  context: LineRange | null;
}

export type PlacementQuality = 'region' | 'adjacent' | 'unplaced';

export interface VisualChangeItem {
  id: string;
  reviewRevision: string;
  beforeArtifact: string;
  afterArtifact: string;
  path: string;
  label: string;
  ranges: ChangeBlock[];
  before: ReviewRegion[];
  after: ReviewRegion[];
  quality: PlacementQuality;
}

export const PASSAGE_MODIFIED = 'Passage modified';

/** Rectangles on the same page sharing an area; touching edges share none. */
function intersects(a: ReviewRegion, b: ReviewRegion): boolean {
  if (a.page !== b.page) return false;
  const width = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const height = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return width > 0 && height > 0;
}

function overlap(a: readonly ReviewRegion[], b: readonly ReviewRegion[]): boolean {
  return a.some((r) => b.some((s) => intersects(r, s)));
}

function byPosition(a: ReviewRegion, b: ReviewRegion): number {
  return a.page - b.page || a.y - b.y || a.x - b.x;
}

/** The regions of both lists, exact duplicates dropped (the first kept), by page, y, x. */
function joinRegions(first: readonly ReviewRegion[], second: readonly ReviewRegion[]): ReviewRegion[] {
  const out: ReviewRegion[] = [];
  for (const region of [...first, ...second]) {
    const same = (r: ReviewRegion) =>
      r.page === region.page && r.x === region.x && r.y === region.y && r.w === region.w && r.h === region.h;
    if (!out.some(same)) out.push(region);
  }
  return out.sort(byPosition);
}

function merge(kept: VisualChangeItem, next: VisualChangeItem): VisualChangeItem {
  return {
    ...kept,
    label: kept.label === next.label ? kept.label : PASSAGE_MODIFIED,
    ranges: [...kept.ranges, ...next.ranges],
    before: joinRegions(kept.before, next.before),
    after: joinRegions(kept.after, next.after),
    quality: kept.quality === 'region' || next.quality === 'region' ? 'region' : 'adjacent',
  };
}

/**
 * Passages of one file whose boxes in the new document overlap become one
 * change: one box on the page, one entry in the list. A merged entry may
 * overlap another that was kept earlier, so the scan starts again after
 * every merge.
 */
export function mergeOverlappingChanges(items: readonly VisualChangeItem[]): VisualChangeItem[] {
  const result: VisualChangeItem[] = [];
  for (const item of items) {
    let next: VisualChangeItem = { ...item };
    for (let i = 0; i < result.length; ) {
      const kept = result[i]!;
      if (kept.path === next.path && overlap(kept.after, next.after)) {
        next = merge(kept, next);
        result.splice(i, 1);
        i = 0;
      } else {
        i += 1;
      }
    }
    result.push(next);
  }
  return result;
}

/** Reading order of the new document: by the first box's page, y and x; unplaced changes last; then by path. */
export function orderChangeItems(items: readonly VisualChangeItem[]): VisualChangeItem[] {
  const key = (item: VisualChangeItem) => {
    const first = item.after[0];
    return { page: first ? first.page : Number.POSITIVE_INFINITY, y: first?.y ?? 0, x: first?.x ?? 0 };
  };
  return [...items].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    if (ka.page !== kb.page) return ka.page < kb.page ? -1 : 1;
    return ka.y - kb.y || ka.x - kb.x || a.path.localeCompare(b.path);
  });
}
