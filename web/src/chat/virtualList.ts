// The arithmetic of the chat's virtual list: item heights cached per message
// id and list width, offsets as prefix sums, the range of items near the
// viewport, and the anchor that keeps the reader's place when heights above it
// change or earlier messages are revealed.

/** Height assumed for a message never measured at this width and with nothing measured yet. */
export const ESTIMATED_HEIGHT = 96;
/** Pixels mounted beyond each edge of the viewport. */
export const OVERSCAN = 800;
/** Widths kept in the cache (a resized panel returns to earlier widths often). */
const WIDTHS_KEPT = 4;
/** Measured heights kept per width. */
const HEIGHTS_KEPT = 20_000;

interface Tally {
  sum: number;
  count: number;
}

interface Measured {
  height: number;
  kind: string;
  /** Counted toward the estimates: not a draft of the message. */
  counted: boolean;
}

interface WidthHeights {
  byId: Map<string, Measured>;
  all: Tally;
  /** Per kind of message: a note and a long answer differ by far more than they vary among themselves. */
  byKind: Map<string, Tally>;
}

function tally(t: Tally, height: number, sign: 1 | -1) {
  t.sum += sign * height;
  t.count += sign;
}

export interface HeightCache {
  widths: Map<number, WidthHeights>;
}

export const heightCache = (): HeightCache => ({ widths: new Map() });

function heightsAt(cache: HeightCache, width: number, create: boolean): WidthHeights | undefined {
  const key = Math.round(width);
  let entry = cache.widths.get(key);
  if (entry) {
    // Most recently used last, so the oldest width is the first to go.
    cache.widths.delete(key);
    cache.widths.set(key, entry);
  } else if (create) {
    entry = { byId: new Map(), all: { sum: 0, count: 0 }, byKind: new Map() };
    cache.widths.set(key, entry);
    while (cache.widths.size > WIDTHS_KEPT) cache.widths.delete(cache.widths.keys().next().value as number);
  }
  return entry;
}

export function cachedHeight(cache: HeightCache, width: number, id: string): number | undefined {
  return cache.widths.get(Math.round(width))?.byId.get(id)?.height;
}

/** Below this a measured height is the one the list assumed. */
const SAME_HEIGHT = 0.05;

/**
 * Stores a measured height; true when it differs from what the list assumed:
 * the height known, or for a message never measured the estimate of its kind
 * (so a message that came out as tall as guessed costs no new layout). A
 * height not `counted` (a draft of the message) holds its place but stays out
 * of the estimates of others.
 */
export function storeHeight(cache: HeightCache, width: number, id: string, height: number, kind = '', counted = true): boolean {
  const entry = heightsAt(cache, width, true) as WidthHeights;
  const old = entry.byId.get(id);
  if (old?.height === height && old.kind === kind && old.counted === counted) return false;
  const assumed = old?.height ?? estimatedHeight(cache, width, kind);
  if (old) forget(entry, id, old);
  entry.byId.set(id, { height, kind, counted });
  if (counted) {
    tally(entry.all, height, 1);
    let ofKind = entry.byKind.get(kind);
    if (!ofKind) entry.byKind.set(kind, (ofKind = { sum: 0, count: 0 }));
    tally(ofKind, height, 1);
  }
  if (entry.byId.size > HEIGHTS_KEPT) {
    const [oldest, known] = entry.byId.entries().next().value as [string, Measured];
    forget(entry, oldest, known);
  }
  return Math.abs(assumed - height) >= SAME_HEIGHT;
}

function forget(entry: WidthHeights, id: string, known: Measured) {
  entry.byId.delete(id);
  if (!known.counted) return;
  tally(entry.all, known.height, -1);
  const ofKind = entry.byKind.get(known.kind) as Tally;
  tally(ofKind, known.height, -1);
  if (ofKind.count === 0) entry.byKind.delete(known.kind);
}

/**
 * The best guess for a message not measured yet: the mean measured height of
 * its kind at this width, else of every message, else a fixed height.
 */
export function estimatedHeight(cache: HeightCache, width: number, kind?: string): number {
  const entry = cache.widths.get(Math.round(width));
  if (!entry) return ESTIMATED_HEIGHT;
  const ofKind = kind === undefined ? undefined : entry.byKind.get(kind);
  if (ofKind) return ofKind.sum / ofKind.count;
  return entry.all.count > 0 ? entry.all.sum / entry.all.count : ESTIMATED_HEIGHT;
}

/** Heights of the items, measured where known and estimated elsewhere. */
export function itemHeights(cache: HeightCache, width: number, ids: readonly string[], kinds?: readonly string[]): number[] {
  const guesses = new Map<string | undefined, number>();
  const guess = (kind: string | undefined) => {
    let h = guesses.get(kind);
    if (h === undefined) guesses.set(kind, (h = estimatedHeight(cache, width, kind)));
    return h;
  };
  return ids.map((id, i) => cachedHeight(cache, width, id) ?? guess(kinds?.[i]));
}

/** offsets[i] is the top of item i; offsets[n] the total height. */
export function layoutOffsets(heights: readonly number[]): number[] {
  const offsets = new Array<number>(heights.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

/** The item that holds position y (clamped to the list). */
export function indexAt(offsets: readonly number[], y: number): number {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface Range {
  first: number;
  /** One past the last item. */
  last: number;
}

/**
 * The items to mount for a view of the list from `top` with `height` pixels;
 * a top past the end means the view sits at the bottom.
 */
export function visibleRange(offsets: readonly number[], top: number, height: number, overscan = OVERSCAN): Range {
  const n = offsets.length - 1;
  if (n <= 0) return { first: 0, last: 0 };
  const total = offsets[n];
  const from = Math.max(0, Math.min(top, total - height));
  return { first: indexAt(offsets, from - overscan), last: indexAt(offsets, from + height + overscan) + 1 };
}

/**
 * The items to mount once the view moved: `mounted` extended to the items the
 * view itself shows (`needed`), or only those when the two do not touch (a
 * jump), and no further than `wanted` reaches. Mounted items the view still
 * shows stay as they are, and nothing past what the view needs mounts here:
 * the rest of `wanted` follows in later frames (growRange).
 */
export function coverRange(mounted: Range, needed: Range, wanted: Range): Range {
  if (needed.first >= mounted.first && needed.last <= mounted.last) return mounted;
  if (needed.first > mounted.last || needed.last < mounted.first || mounted.last <= mounted.first) return needed;
  return { first: Math.max(Math.min(mounted.first, needed.first), wanted.first), last: Math.min(Math.max(mounted.last, needed.last), wanted.last) };
}

/**
 * One step of filling the view's margins: `mounted` grown toward `wanted` by
 * about `budget` pixels at each end (at least one item), and what lies beyond
 * `wanted` let go. Equal to `mounted` once it spans `wanted`.
 */
export function growRange(offsets: readonly number[], mounted: Range, wanted: Range, budget: number): Range {
  if (mounted.last <= wanted.first || mounted.first >= wanted.last) return wanted;
  let first = Math.max(mounted.first, wanted.first);
  while (first > wanted.first && offsets[mounted.first] - offsets[first] < budget) first--;
  let last = Math.min(mounted.last, wanted.last);
  while (last < wanted.last && offsets[last] - offsets[mounted.last] < budget) last++;
  return { first, last };
}

/**
 * The items of `near` not mounted in `mounted`, farthest from the mounted ones
 * first: the order to prepare them in when the nearest goes last.
 */
export function aheadOrder(near: Range, mounted: Range): number[] {
  const out: number[] = [];
  for (let above = near.first, below = near.last - 1; above < mounted.first || below >= mounted.last; ) {
    if (mounted.first - above >= below - (mounted.last - 1) && above < mounted.first) out.push(above++);
    else if (below >= mounted.last) out.push(below--);
    else out.push(above++);
  }
  return out;
}

/** The place a reader sees: an item and how far into it the view starts. */
export interface Anchor {
  index: number;
  within: number;
}

export function anchorAt(offsets: readonly number[], top: number): Anchor {
  const index = indexAt(offsets, top);
  return { index, within: top - (offsets[index] ?? 0) };
}

/** Where the view must start so that the anchored item shows as it did. */
export function anchoredTop(offsets: readonly number[], anchor: Anchor): number {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  const index = Math.max(0, Math.min(anchor.index, n - 1));
  return offsets[index] + anchor.within;
}

/** Within `distance` pixels of the bottom the view follows new content. */
export function nearBottom(scrollTop: number, clientHeight: number, scrollHeight: number, distance: number): boolean {
  return scrollHeight - scrollTop - clientHeight < distance;
}

/** The reader's place by message: survives messages revealed above or appended below. */
export interface Place {
  id: string;
  within: number;
}

/** The place of a view starting `top` pixels below the list's top. */
export function placeAt(ids: readonly string[], offsets: readonly number[], top: number): Place | null {
  if (ids.length === 0) return null;
  const { index, within } = anchorAt(offsets, top);
  return { id: ids[index], within };
}

/** Where the view must start to show `place` as it was; null when its message is gone. */
export function topOfPlace(indexOf: ReadonlyMap<string, number>, offsets: readonly number[], place: Place): number | null {
  const index = indexOf.get(place.id);
  return index === undefined ? null : anchoredTop(offsets, { index, within: place.within });
}

/** What a ResizeObserver reports of a message slot. */
export interface SlotSize {
  id: string;
  height: number;
  kind?: string;
  /**
   * Shown before its final content (an answer whose Markdown has not
   * arrived shows its raw text, far taller or shorter than the parsed one).
   */
  draft?: boolean;
}

/** Stores the reported heights at `width`; true when any differs from what the list assumed. */
export function storeSizes(cache: HeightCache, width: number, sizes: readonly SlotSize[]): boolean {
  let changed = false;
  for (const { id, height, kind, draft } of sizes) if (storeHeight(cache, width, id, height, kind, !draft)) changed = true;
  return changed;
}

/**
 * A slot's border-box height from its ResizeObserver entry, with no layout
 * asked for; `measure` only where the entry lacks the border box.
 */
export function entryHeight(entry: { borderBoxSize?: ReadonlyArray<{ blockSize: number }> }, measure: () => number): number {
  const box = entry.borderBoxSize?.[0];
  return box ? box.blockSize : measure();
}
