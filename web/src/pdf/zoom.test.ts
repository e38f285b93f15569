import { describe, expect, it } from 'vitest';
import {
  anchoredScroll,
  clampScale,
  fitScale,
  isPinch,
  keyZoomTarget,
  nearestPage,
  wheelZoomFactor,
  wheelZooms,
  zoomLabel,
} from './zoom';

const wheel = (over: Partial<Parameters<typeof wheelZoomFactor>[0]>) => ({
  deltaX: 0, deltaY: 0, deltaZ: 0, deltaMode: 0, ctrlKey: true, metaKey: false, altKey: false, ...over,
});

describe('zoom input', () => {
  it.each([
    ['a wheel notch down in lines', wheel({ deltaY: 3, deltaMode: 1, metaKey: true }), false, 1 / 1.16],
    ['a wheel notch up in lines', wheel({ deltaY: -3, deltaMode: 1 }), false, 1.16],
    ['a pinch of -10', wheel({ deltaY: -10 }), true, Math.exp(0.12)],
    ['a pinch of -100 is capped', wheel({ deltaY: -100 }), true, 1.28],
    ['a pixel wheel of 100', wheel({ deltaY: 100 }), false, Math.exp(-0.125)],
    ['no vertical delta', wheel({}), false, 1],
  ])('%s', (_n, e, pinch, factor) => expect(wheelZoomFactor(e, pinch)).toBeCloseTo(factor, 6));

  it('takes a Ctrl wheel in pixels without held keys as a pinch, and ignores Alt', () => {
    expect(isPinch(wheel({ deltaY: -4 }), false, false)).toBe(true);
    expect(isPinch(wheel({ deltaY: -4 }), true, false)).toBe(false);
    expect(isPinch(wheel({ deltaY: -4, deltaMode: 1 }), false, false)).toBe(false);
    expect(wheelZooms(wheel({ altKey: true }))).toBe(false);
    expect(wheelZooms(wheel({ ctrlKey: false }))).toBe(false);
  });

  it('steps with keys and stays within 0.25..4', () => {
    expect(clampScale(keyZoomTarget('+', 3.9)!)).toBe(4);
    expect(keyZoomTarget('-', 1)).toBe(0.75);
    expect(keyZoomTarget('0', 3)).toBe(1);
    expect(keyZoomTarget('x', 3)).toBeNull();
    expect(clampScale(0.1)).toBe(0.25);
  });
});

describe('anchor and fit', () => {
  it('keeps the word under the pointer: the same PDF point lands on the same screen point', () => {
    const page = { left: 16, top: 500 };
    const anchor = { x: 300, y: 200 };
    // At scale 1 the point (284, 180) of the page sat under the anchor with the view scrolled to (0, 480).
    const pdf = { x: (0 + anchor.x - page.left) / 1, y: (480 + anchor.y - page.top) / 1 };
    const after = anchoredScroll(page, pdf, 2, anchor);
    expect(page.left + pdf.x * 2 - after.left).toBe(anchor.x);
    expect(page.top + pdf.y * 2 - after.top).toBe(anchor.y);
  });

  it('finds the nearest page, the first on ties', () => {
    const pages = [
      { pageNumber: 1, top: 0, bottom: 100, left: 0 },
      { pageNumber: 2, top: 120, bottom: 220, left: 0 },
    ];
    expect(nearestPage(pages, 50)?.pageNumber).toBe(1);
    expect(nearestPage(pages, 110)?.pageNumber).toBe(1);
    expect(nearestPage(pages, 119)?.pageNumber).toBe(2);
    expect(nearestPage([], 5)).toBeUndefined();
  });

  it('fits width and height with a 32 px margin and labels the menu', () => {
    expect(fitScale('fit-width', { width: 627, height: 500 }, { width: 595, height: 842 })).toBeCloseTo(1, 9);
    expect(fitScale('fit-height', { width: 100, height: 10 }, { width: 595, height: 842 })).toBe(0.25);
    expect(zoomLabel('fit-width', 1, 'Fit width', 'Fit height')).toBe('Fit width');
    expect(zoomLabel(null, 1.234, 'Fit width', 'Fit height')).toBe('123%');
  });
});
