import { describe, expect, it } from 'vitest';

import { nearestToLine } from './forwardSearch';

describe('nearestToLine', () => {
  const box = (line: number, page: number, y: number) => ({ file: 'a.tex', line, page, x: 0, y, w: 1, h: 1 });
  it.each([
    ['the requested line itself', [box(12, 1, 0), box(10, 2, 0), box(11, 1, 0)], 10, [10, 2]],
    ['the nearest line when the requested one has no box', [box(12, 1, 0), box(11, 3, 0)], 10, [11, 3]],
    ['on equal distance the earlier page, then the higher box', [box(11, 2, 5), box(11, 1, 90), box(11, 1, 40)], 10, [11, 1]],
  ] as const)('%s', (_name, boxes, line, [wantLine, wantPage]) => {
    const found = nearestToLine(boxes, line);
    expect([found?.line, found?.page]).toEqual([wantLine, wantPage]);
  });
  it('picks the higher of two boxes on one page', () => expect(nearestToLine([box(10, 1, 90), box(10, 1, 40)], 10)?.y).toBe(40));
  it('none without boxes', () => expect(nearestToLine([], 3)).toBeNull());
});

describe('wholeLine', () => {
  it("spans a heading's number and title, and leaves out a footnote of the same line", () => {
    const number = { file: 'a.tex', line: 4, page: 1, x: 100, y: 200, w: 10, h: 12 };
    const title = { ...number, x: 130, y: 199, w: 200, h: 14 };
    const footnote = { ...number, y: 700, w: 300, h: 8 };
    const other = { ...number, line: 5, x: 0, w: 600 };
    expect(nearestToLine([number, title, footnote, other], 4)).toEqual({ ...number, x: 100, y: 199, w: 230, h: 14 });
  });
});
