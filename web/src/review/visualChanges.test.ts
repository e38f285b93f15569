import { describe, expect, it } from 'vitest';

import {
  mergeOverlappingChanges,
  orderChangeItems,
  type ChangeBlock,
  type ReviewRegion,
  type VisualChangeItem,
} from './visualChanges';

const region = (page: number, x: number, y: number, w = 10, h = 10, text = ''): ReviewRegion => ({ page, x, y, w, h, text });
const block = (start: number): ChangeBlock => ({ before: null, after: { start, end: start }, context: null });

function item(id: string, path: string, after: ReviewRegion[], extra: Partial<VisualChangeItem> = {}): VisualChangeItem {
  return {
    id,
    reviewRevision: 'rev',
    beforeArtifact: 'b',
    afterArtifact: 'a',
    path,
    label: 'Passage added',
    ranges: [block(Number(id.replace(/\D/g, '')) || 1)],
    before: [],
    after,
    quality: 'region',
    ...extra,
  };
}

describe('mergeOverlappingChanges', () => {
  const cases: { name: string; items: VisualChangeItem[]; ids: string[][] }[] = [
    {
      name: 'overlapping boxes of one file merge',
      items: [item('i1', 'a.tex', [region(1, 0, 0)]), item('i2', 'a.tex', [region(1, 5, 5)])],
      ids: [['i1', '2']],
    },
    {
      name: 'touching edges do not merge',
      items: [item('i1', 'a.tex', [region(1, 0, 0)]), item('i2', 'a.tex', [region(1, 10, 0)]), item('i3', 'a.tex', [region(1, 0, 10)])],
      ids: [['i1', '1'], ['i2', '1'], ['i3', '1']],
    },
    {
      name: 'other files and other pages stay apart',
      items: [item('i1', 'a.tex', [region(1, 0, 0)]), item('i2', 'b.tex', [region(1, 0, 0)]), item('i3', 'a.tex', [region(2, 0, 0)])],
      ids: [['i1', '1'], ['i2', '1'], ['i3', '1']],
    },
    {
      name: 'a merge that reaches an earlier entry takes it in too',
      items: [
        item('i1', 'a.tex', [region(1, 0, 0)]),
        item('i2', 'a.tex', [region(1, 30, 0)]),
        item('i3', 'a.tex', [region(1, 5, 0, 30)]),
      ],
      ids: [['i2', '3']],
    },
    {
      name: 'changes without boxes never merge',
      items: [item('i1', 'a.tex', []), item('i2', 'a.tex', [])],
      ids: [['i1', '1'], ['i2', '1']],
    },
  ];
  it.each(cases)('$name', ({ items, ids }) => {
    const merged = mergeOverlappingChanges(items);
    expect(merged.map((m) => [m.id, String(m.ranges.length)])).toEqual(ids);
  });

  it('keeps the earlier entry and joins regions, labels and quality', () => {
    const kept = item('i1', 'a.tex', [region(1, 5, 20), region(1, 0, 0)], {
      label: 'Passage deleted',
      quality: 'adjacent',
      before: [region(1, 0, 0)],
    });
    const next = item('i2', 'a.tex', [region(1, 0, 0), region(1, 1, 1)], {
      afterArtifact: 'other',
      before: [region(1, 0, 0), region(2, 0, 0)],
    });
    const [merged, ...rest] = mergeOverlappingChanges([kept, next]);
    expect(rest).toEqual([]);
    expect(merged).toMatchObject({ id: 'i1', afterArtifact: 'a', label: 'Passage modified', quality: 'region' });
    expect(merged!.after).toEqual([region(1, 0, 0), region(1, 1, 1), region(1, 5, 20)]);
    expect(merged!.before).toEqual([region(1, 0, 0), region(2, 0, 0)]);
    expect(merged!.ranges).toEqual([...kept.ranges, ...next.ranges]);
    // Equal labels stay; two adjacent placements stay adjacent.
    const same = mergeOverlappingChanges([
      item('i1', 'a.tex', [region(1, 0, 0)], { quality: 'adjacent' }),
      item('i2', 'a.tex', [region(1, 1, 1)], { quality: 'adjacent' }),
    ]);
    expect(same[0]).toMatchObject({ label: 'Passage added', quality: 'adjacent' });
    // The inputs are left as they were.
    expect(kept.after).toEqual([region(1, 5, 20), region(1, 0, 0)]);
  });
});

describe('orderChangeItems', () => {
  it('follows the first box: page, then y, then x; unplaced last; then the path', () => {
    const items = [
      item('unplaced-b', 'b.tex', [], { quality: 'unplaced' }),
      item('p2', 'a.tex', [region(2, 0, 0)]),
      item('p1-low', 'a.tex', [region(1, 0, 50)]),
      item('p1-right', 'a.tex', [region(1, 40, 10)]),
      item('p1-left-b', 'b.tex', [region(1, 0, 10)]),
      item('p1-left-a', 'a.tex', [region(1, 0, 10)]),
      item('unplaced-a', 'a.tex', [], { quality: 'unplaced' }),
    ];
    expect(orderChangeItems(items).map((i) => i.id)).toEqual([
      'p1-left-a',
      'p1-left-b',
      'p1-right',
      'p1-low',
      'p2',
      'unplaced-a',
      'unplaced-b',
    ]);
  });
});
