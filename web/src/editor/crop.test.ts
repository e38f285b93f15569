import { describe, expect, it } from 'vitest';
import {
  canCrop, cropEncoding, fitPdfScale, keepsDrawnRect, moveRect, naturalRect, resizeRect, spanRect, stepScale, wheelScale,
} from './crop';

const bounds = { w: 400, h: 300 };

describe('image zoom', () => {
  it('steps by a quarter within 0.25 and 4', () => {
    expect(stepScale(3.9, 1)).toBe(4);
    expect(stepScale(4, 1)).toBe(4);
    expect(stepScale(0.3, -1)).toBe(0.25);
    expect(wheelScale(0.3, 5000)).toBe(0.25);
    expect(wheelScale(1, -100)).toBeCloseTo(1.1);
  });
});

describe('crop rectangle', () => {
  it('discards a drawn rectangle under 10 px and keeps points on the image', () => {
    expect(keepsDrawnRect(spanRect({ x: 10, y: 10 }, { x: 15, y: 80 }, bounds))).toBe(false);
    expect(spanRect({ x: 390, y: 290 }, { x: 500, y: -20 }, bounds)).toEqual({ x: 390, y: 0, w: 10, h: 290 });
  });

  it('resizing by the w handle keeps 10 px with the right edge fixed', () => {
    const start = { x: 100, y: 100, w: 50, h: 50 };
    expect(resizeRect(start, 'w', 200, 0, bounds)).toEqual({ x: 140, y: 100, w: 10, h: 50 });
    expect(resizeRect(start, 'ne', 1000, -1000, bounds)).toEqual({ x: 100, y: 0, w: 300, h: 150 });
    expect(resizeRect(start, 'se', -500, -500, bounds)).toEqual({ x: 100, y: 100, w: 10, h: 10 });
  });

  it('moving stays inside the image', () => {
    expect(moveRect({ x: 100, y: 100, w: 50, h: 50 }, 1000, -1000, bounds)).toEqual({ x: 350, y: 0, w: 50, h: 50 });
  });

  it('scales to the natural size per axis and encodes by extension', () => {
    expect(naturalRect({ x: 10, y: 10, w: 100, h: 50 }, { w: 400, h: 300 }, { w: 1000, h: 600 })).toEqual({ x: 25, y: 20, w: 250, h: 100 });
    expect(cropEncoding('photo.JPG')).toEqual({ type: 'image/jpeg', quality: 0.92 });
    expect(cropEncoding('plot.tiff')).toEqual({ type: 'image/png' });
    expect(canCrop('logo.svg')).toBe(false);
  });

  it('fits a PDF page to the pane width within 0.25 and 2', () => {
    expect(fitPdfScale(644, 612)).toBe(1);
    expect(fitPdfScale(4000, 612)).toBe(2);
    expect(fitPdfScale(100, 612)).toBe(0.25);
  });
});
