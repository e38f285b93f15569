import { describe, expect, it } from 'vitest';
import {
  ESTIMATED_HEIGHT,
  aheadOrder,
  coverRange,
  growRange,
  anchorAt,
  anchoredTop,
  entryHeight,
  placeAt,
  storeSizes,
  topOfPlace,
  cachedHeight,
  estimatedHeight,
  heightCache,
  indexAt,
  itemHeights,
  layoutOffsets,
  nearBottom,
  storeHeight,
  visibleRange,
} from './virtualList';

// Five messages of 100, 50, 200, 25 and 125 px: tops 0, 100, 150, 350, 375; 500 in all.
const five = layoutOffsets([100, 50, 200, 25, 125]);

describe('offsets of the chat list', () => {
  it.each([
    [[], [0]],
    [[40], [0, 40]],
    [[100, 50, 200, 25, 125], [0, 100, 150, 350, 375, 500]],
  ])('heights %j give offsets %j', (heights, offsets) => {
    expect(layoutOffsets(heights)).toEqual(offsets);
  });

  it.each([
    [-30, 0],
    [0, 0],
    [99.5, 0],
    [100, 1],
    [349, 2],
    [360, 3],
    [499, 4],
    [5000, 4],
  ])('position %d lies in item %d', (y, index) => {
    expect(indexAt(five, y)).toBe(index);
  });
});

describe('the messages mounted for a view', () => {
  it.each([
    // top, height, overscan → first, last (exclusive)
    [0, 100, 0, 0, 2],
    [120, 50, 0, 1, 3],
    [160, 100, 0, 2, 3],
    [160, 200, 0, 2, 4],
    [160, 100, 100, 0, 4],
    [160, 100, 1000, 0, 5],
    // Past the end means the bottom: the last view's worth of messages.
    [Number.POSITIVE_INFINITY, 140, 0, 3, 5],
    [1e9, 100, 0, 4, 5],
    // A view taller than the list shows it all.
    [0, 900, 0, 0, 5],
    // Not laid out yet (no height): the bottom item and the overscan.
    [Number.POSITIVE_INFINITY, 0, 0, 4, 5],
  ])('top %d, height %d, overscan %d mounts %d..%d', (top, height, overscan, first, last) => {
    expect(visibleRange(five, top, height, overscan)).toEqual({ first, last });
  });

  it('mounts nothing of an empty list', () => {
    expect(visibleRange([0], 0, 300, 100)).toEqual({ first: 0, last: 0 });
  });

  it('mounts a few dozen of 2,000 messages', () => {
    const offsets = layoutOffsets(Array.from({ length: 2000 }, (_, i) => 60 + (i % 7) * 20));
    const { first, last } = visibleRange(offsets, 100_000, 400);
    expect(last - first).toBeGreaterThan(5);
    expect(last - first).toBeLessThan(40);
    expect(offsets[first]).toBeLessThanOrEqual(100_000 - 800 + 200);
    expect(offsets[last]).toBeGreaterThanOrEqual(100_000 + 400 + 800);
  });
});

describe('the reader keeps their place', () => {
  it.each([
    // scrollTop → anchor
    [0, { index: 0, within: 0 }],
    [130, { index: 1, within: 30 }],
    [360, { index: 3, within: 10 }],
    [480, { index: 4, within: 105 }],
  ])('view at %d is anchored at %j', (top, anchor) => {
    expect(anchorAt(five, top)).toEqual(anchor);
    expect(anchoredTop(five, anchor)).toBe(top);
  });

  it.each([
    // A message above the anchor was measured taller: the view moves down by as much.
    ['item above grows', [100, 90, 200, 25, 125], { index: 2, within: 20 }, 190 + 20],
    // A message below changed: nothing moves.
    ['item below grows', [100, 50, 200, 25, 400], { index: 2, within: 20 }, 150 + 20],
    // The anchored message itself grew: its top stays where it was on screen.
    ['anchored item grows', [100, 50, 600, 25, 125], { index: 2, within: 20 }, 150 + 20],
  ])('%s', (_, heights, anchor, top) => {
    expect(anchoredTop(layoutOffsets(heights), anchor)).toBe(top);
  });

  it('revealing 60 earlier messages keeps the anchored message on screen', () => {
    // Anchored 30 px into the 70th message (index 9 of the last 60 of 70 shown).
    const all = Array.from({ length: 70 }, (_, i) => 50 + (i % 3) * 10);
    const before = layoutOffsets(all.slice(10));
    const top = anchoredTop(before, { index: 9, within: 30 });
    const anchor = anchorAt(before, top);
    const after = layoutOffsets(all);
    // The same message is now index 19; the view moves down by the height revealed above it.
    const revealed = after[10];
    expect(anchoredTop(after, { index: anchor.index + 10, within: anchor.within })).toBe(top + revealed);
  });

  it('an anchor past the end of a list that shrank lands on its last item', () => {
    expect(anchoredTop(five, { index: 9, within: 5 })).toBe(380);
    expect(anchoredTop([0], { index: 3, within: 5 })).toBe(0);
  });

  it.each([
    [953, 400, 1400, 48, true],
    [952, 400, 1400, 48, false],
    [100, 400, 1400, 48, false],
    [0, 400, 300, 48, true],
  ])('scrollTop %d of %d in %d (within %d) follows the bottom: %s', (top, client, total, distance, near) => {
    expect(nearBottom(top, client, total, distance)).toBe(near);
  });
});

describe('heights cached per message and width', () => {
  it('measures per width, estimates with the mean of what was measured', () => {
    const cache = heightCache();
    expect(estimatedHeight(cache, 400)).toBe(ESTIMATED_HEIGHT);
    expect(storeHeight(cache, 400, 'a', 100)).toBe(true);
    expect(storeHeight(cache, 400, 'a', 100)).toBe(false);
    expect(storeHeight(cache, 400, 'b', 50)).toBe(true);
    expect(storeHeight(cache, 400.4, 'b', 60)).toBe(true);
    expect(cachedHeight(cache, 400, 'b')).toBe(60);
    expect(estimatedHeight(cache, 400)).toBe(80);
    // Another width knows nothing yet.
    expect(cachedHeight(cache, 300, 'a')).toBeUndefined();
    expect(itemHeights(cache, 300, ['a', 'c'])).toEqual([ESTIMATED_HEIGHT, ESTIMATED_HEIGHT]);
    expect(itemHeights(cache, 400, ['a', 'c', 'b'])).toEqual([100, 80, 60]);
  });

  it('estimates a message by the measured ones of its kind', () => {
    const cache = heightCache();
    storeSizes(cache, 400, [
      { id: 'u1', kind: 'userMessage', height: 40 },
      { id: 'a1', kind: 'agentMessage', height: 300 },
      { id: 'a2', kind: 'agentMessage', height: 200 },
    ]);
    expect(estimatedHeight(cache, 400, 'userMessage')).toBe(40);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(250);
    // A kind never measured falls back on every message's mean.
    expect(estimatedHeight(cache, 400, 'commandExecution')).toBe(180);
    expect(itemHeights(cache, 400, ['u2', 'a3', 'c1', 'a1'], ['userMessage', 'agentMessage', 'commandExecution', 'agentMessage'])).toEqual([40, 250, 180, 300]);
    // Measured again as another kind: counted once, under its new kind.
    expect(storeHeight(cache, 400, 'a2', 200, 'userMessage')).toBe(false);
    expect(estimatedHeight(cache, 400, 'userMessage')).toBe(120);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(300);
    expect(estimatedHeight(cache, 400)).toBe(180);
  });

  it('calls a new message as tall as its estimate no change: the offsets already hold it', () => {
    const cache = heightCache();
    expect(storeHeight(cache, 400, 'a1', ESTIMATED_HEIGHT, 'agentMessage')).toBe(false);
    expect(storeHeight(cache, 400, 'a2', 235.25, 'agentMessage')).toBe(true);
    expect(storeSizes(cache, 400, [{ id: 'u1', kind: 'userMessage', height: 50 }])).toBe(true);
    // The next of each kind comes out as its kind's mean: nothing moves.
    expect(storeSizes(cache, 400, [{ id: 'u2', kind: 'userMessage', height: 50 }, { id: 'a3', kind: 'agentMessage', height: (ESTIMATED_HEIGHT + 235.25) / 2 }])).toBe(false);
    expect(storeSizes(cache, 400, [{ id: 'u3', kind: 'userMessage', height: 50 }, { id: 'a4', kind: 'agentMessage', height: 300 }])).toBe(true);
    expect(cachedHeight(cache, 400, 'u2')).toBe(50);
  });

  it("keeps a draft's height for its place but out of the estimates", () => {
    const cache = heightCache();
    storeSizes(cache, 400, [
      { id: 'a1', kind: 'agentMessage', height: 200 },
      { id: 'a2', kind: 'agentMessage', height: 300, draft: true },
    ]);
    expect(cachedHeight(cache, 400, 'a2')).toBe(300);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(200);
    expect(estimatedHeight(cache, 400)).toBe(200);
    // Parsed at the same height: the place stays, the estimates count it now.
    expect(storeSizes(cache, 400, [{ id: 'a2', kind: 'agentMessage', height: 300 }])).toBe(false);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(250);
    // Parsed first, shown as a draft again (a streamed answer grew): out of the estimates.
    expect(storeSizes(cache, 400, [{ id: 'a1', kind: 'agentMessage', height: 260, draft: true }])).toBe(true);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(300);
    // Only drafts measured: the fixed guess.
    const drafts = heightCache();
    storeHeight(drafts, 400, 'd', 500, 'agentMessage', false);
    expect(estimatedHeight(drafts, 400, 'agentMessage')).toBe(ESTIMATED_HEIGHT);
  });

  it('forgets the oldest height of a full width from its kind too', () => {
    const cache = heightCache();
    storeHeight(cache, 400, 'tall', 1000, 'agentMessage');
    for (let i = 0; i < 20_000; i++) storeHeight(cache, 400, 'n' + i, 10, 'userMessage');
    expect(cachedHeight(cache, 400, 'tall')).toBeUndefined();
    expect(estimatedHeight(cache, 400)).toBe(10);
    expect(estimatedHeight(cache, 400, 'agentMessage')).toBe(10);
  });

  it('keeps the last four widths', () => {
    const cache = heightCache();
    for (const width of [100, 200, 300, 400, 500]) storeHeight(cache, width, 'a', width);
    expect(cachedHeight(cache, 100, 'a')).toBeUndefined();
    expect(cachedHeight(cache, 200, 'a')).toBe(200);
    expect(cachedHeight(cache, 500, 'a')).toBe(500);
  });
});

describe('a place by message', () => {
  const ids = ['a', 'b', 'c', 'd', 'e'];
  const indexOf = (list: string[]) => new Map(list.map((id, i) => [id, i]));

  it('is taken and put back from the offsets alone', () => {
    expect(placeAt(ids, five, 360)).toEqual({ id: 'd', within: 10 });
    expect(topOfPlace(indexOf(ids), five, { id: 'd', within: 10 })).toBe(360);
    expect(placeAt([], [0], 50)).toBeNull();
    expect(topOfPlace(indexOf(ids), five, { id: 'gone', within: 0 })).toBeNull();
  });

  it('holds through a reveal above and the measures that follow it', () => {
    const cache = heightCache();
    storeSizes(cache, 400, ids.map((id, i) => ({ id, height: [100, 50, 200, 25, 125][i] })));
    const place = placeAt(ids, layoutOffsets(itemHeights(cache, 400, ids)), 160) as { id: string; within: number };
    expect(place).toEqual({ id: 'c', within: 10 });
    // Two earlier messages revealed: estimated first, then measured by the observer.
    const all = ['y', 'z', ...ids];
    const estimated = layoutOffsets(itemHeights(cache, 400, all));
    expect(topOfPlace(indexOf(all), estimated, place)).toBe(2 * 100 + 160);
    expect(storeSizes(cache, 400, [{ id: 'y', height: 30 }, { id: 'z', height: 70 }])).toBe(true);
    expect(storeSizes(cache, 400, [{ id: 'y', height: 30 }])).toBe(false);
    expect(topOfPlace(indexOf(all), layoutOffsets(itemHeights(cache, 400, all)), place)).toBe(30 + 70 + 160);
  });

  it('reads a height from the observer entry, measuring only without a border box', () => {
    let asked = 0;
    const measure = () => (asked++, 42);
    expect(entryHeight({ borderBoxSize: [{ blockSize: 57.5 }] }, measure)).toBe(57.5);
    expect(asked).toBe(0);
    expect(entryHeight({}, measure)).toBe(42);
    expect(asked).toBe(1);
  });

  it.each([
    // mounted, needed (what the view shows), wanted (with its margins) → mounted after the move
    ['the view within what is mounted', { first: 1, last: 4 }, { first: 2, last: 3 }, { first: 0, last: 5 }, { first: 1, last: 4 }],
    ['a step down overlapping it', { first: 0, last: 2 }, { first: 1, last: 3 }, { first: 0, last: 4 }, { first: 0, last: 3 }],
    ['a step down next to it, the far end let go', { first: 0, last: 2 }, { first: 2, last: 3 }, { first: 1, last: 4 }, { first: 1, last: 3 }],
    ['a jump', { first: 0, last: 1 }, { first: 3, last: 5 }, { first: 2, last: 5 }, { first: 3, last: 5 }],
    ['nothing mounted yet', { first: 0, last: 0 }, { first: 3, last: 5 }, { first: 1, last: 5 }, { first: 3, last: 5 }],
  ])('after %s, mounts %j + %j within %j as %j', (_, mounted, needed, wanted, next) => {
    expect(coverRange(mounted, needed, wanted)).toEqual(next);
  });

  it.each([
    // mounted, wanted, budget (px per end) → mounted after one step
    [{ first: 2, last: 3 }, { first: 0, last: 5 }, 60, { first: 0, last: 5 }],
    [{ first: 2, last: 3 }, { first: 0, last: 5 }, 10, { first: 1, last: 4 }],
    [{ first: 2, last: 3 }, { first: 2, last: 5 }, 10, { first: 2, last: 4 }],
    [{ first: 0, last: 5 }, { first: 1, last: 3 }, 10, { first: 1, last: 3 }],
    [{ first: 0, last: 1 }, { first: 3, last: 5 }, 10, { first: 3, last: 5 }],
    [{ first: 1, last: 4 }, { first: 1, last: 4 }, 10, { first: 1, last: 4 }],
  ])('grows %j toward %j by %d px a step: %j', (mounted, wanted, budget, next) => {
    expect(growRange(five, mounted, wanted, budget)).toEqual(next);
  });

  it.each([
    // near, mounted → order (nearest last)
    [{ first: 0, last: 10 }, { first: 4, last: 6 }, [0, 9, 1, 8, 2, 7, 3, 6]],
    [{ first: 2, last: 6 }, { first: 4, last: 6 }, [2, 3]],
    [{ first: 3, last: 5 }, { first: 3, last: 5 }, []],
  ])('parses %j ahead of %j in the order %j', (near, mounted, order) => {
    expect(aheadOrder(near, mounted)).toEqual(order);
  });
});
