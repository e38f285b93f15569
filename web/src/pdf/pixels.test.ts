import { describe, expect, it } from 'vitest';
import { canvasCssSize, deviceBox, snapShift } from './pixels';

describe('page pixels', () => {
  // A US Letter page, 612 × 792 points.
  it.each([
    [1.02, 1, { width: 624, height: 808 }],
    [1.12, 1, { width: 685, height: 887 }],
    [1.12, 2, { width: 685.5, height: 887 }],
    [1.25, 1.5, { width: 765.3333333333334, height: 990 }],
  ])('puts a page at %f × dpr %f on whole device pixels', (scale, dpr, box) => {
    const size = deviceBox(612, 792, scale, dpr);
    expect(size).toEqual(box);
    expect(Number.isInteger(Math.round(size.width * dpr * 1e6) / 1e6)).toBe(true);
  });

  it('shows a picture drawn for its box at one canvas pixel per device pixel, and stretches any other', () => {
    const box = deviceBox(612, 792, 1.12, 1);
    // The renderer's own rounding: one pixel wider than the box.
    expect(canvasCssSize({ width: 686, height: 887 }, box, 1)).toEqual({ width: 686, height: 887 });
    expect(canvasCssSize({ width: 1372, height: 1774 }, { width: 686, height: 887 }, 2)).toEqual({ width: 686, height: 887 });
    // Drawn at the previous zoom: stretched until the new one is drawn.
    expect(canvasCssSize({ width: 624, height: 808 }, box, 1)).toEqual(box);
  });

  it('moves a fractional position onto the nearest device pixel', () => {
    expect(snapShift(100.25, 20.5, 1)).toEqual({ x: -0.25, y: 0.5 });
    expect(snapShift(100.25, 20.75, 2)).toEqual({ x: 0.25, y: 0.25 });
    expect(snapShift(7, 9, 1)).toEqual({ x: 0, y: 0 });
  });
});
