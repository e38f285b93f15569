import { describe, expect, it } from 'vitest';
import {
  cropGeometry,
  dedupeAndSortRegions,
  internalHref,
  INVALID_RENDER_DIMENSIONS,
  normalizeLine,
  overlaps,
  placeAfterSwap,
  regionText,
  renderScale,
  samePageSizes,
  thumbnailScale,
} from './geometry';
import { pdfFingerprint } from './docCache';

describe('render scale', () => {
  it.each([
    ['A4 at dpi 144', 595, 842, 2, 2],
    ['A4 at dpi 720 is capped to four million pixels', 595, 842, 10, Math.sqrt(4e6 / (595 * 842))],
    ['a very wide page is capped at 4096 px', 10000, 100, 5, 4096 / 10000],
  ])('%s', (_name, w, h, s, expected) => {
    expect(renderScale(w, h, s)).toBeCloseTo(expected, 9);
  });

  it('gives 1190 × 1684 pixels for A4 at scale 2 and about 1681 × 2379 at scale 10', () => {
    expect([Math.round(595 * renderScale(595, 842, 2)), Math.round(842 * renderScale(595, 842, 2))]).toEqual([1190, 1684]);
    const capped = renderScale(595, 842, 10);
    expect(Math.round(595 * capped)).toBe(1681);
    expect(Math.round(842 * capped)).toBe(2379);
  });

  it.each([[0, 842, 1], [595, -1, 1], [595, 842, 0], [595, 842, Number.NaN], [Infinity, 842, 1]])(
    'refuses %s × %s at %s',
    (w, h, s) => expect(() => renderScale(w, h, s)).toThrow(INVALID_RENDER_DIMENSIONS),
  );

  it('renders a thumbnail at twice its display width', () => {
    expect(thumbnailScale(600, 300)).toBe(1);
  });
});

describe('region geometry', () => {
  it.each([
    // region, scale, pixels, CSS size
    ['a 200 × 50 passage', { x: 100, y: 20, w: 200, h: 50 }, 2, [416, 116], [208, 58]],
    ['a 574 × 28 line keeps its aspect', { x: 10, y: 300, w: 574, h: 28 }, 2, [1164, 96], [582, 48]],
    ['a 26 × 26 symbol gets context', { x: 300, y: 300, w: 26, h: 26 }, 2, [336, 96], [168, 48]],
    ['a poster page is drawn at less than twice', { x: 0, y: 0, w: 1400, h: 2000 }, 3200 / 2008, [2245, 3201], [1409, 2009]],
  ] as const)('crops %s', (_name, region, scale, pixels, css) => {
    const { scale: s, box, display } = cropGeometry(region);
    expect(s).toBeCloseTo(scale, 6);
    expect([box[2] - box[0], box[3] - box[1]]).toEqual(pixels);
    expect(display.w).toBeCloseTo(css[0], 0);
    expect(display.h).toBeCloseTo(css[1], 0);
  });

  it('does not count touching edges as overlap', () => {
    expect(overlaps({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 5, h: 5 })).toBe(false);
    expect(overlaps({ x: 0, y: 0, w: 10, h: 10 }, { x: 9.5, y: 9.5, w: 5, h: 5 })).toBe(true);
  });

  it('keeps the first of two regions within a point and orders by page, y, x', () => {
    const out = dedupeAndSortRegions([
      { page: 2, x: 5, y: 5, w: 10, h: 10, text: 'b' },
      { page: 1, x: 50, y: 20, w: 10, h: 10, text: 'c' },
      { page: 1, x: 10, y: 20, w: 10, h: 10, text: 'a' },
      { page: 1, x: 10.5, y: 20.5, w: 10, h: 10, text: 'dup' },
    ]);
    expect(out.map((r) => r.text)).toEqual(['a', 'c', 'b']);
  });

  it('cuts region text at 1200 characters', () => {
    const line = (text: string) => ({ bbox: { x: 0, y: 0, w: 100, h: 10 }, wmode: 0, x: 0, y: 8, text, font: { name: '', family: '', size: 12, weight: 'normal', style: 'normal' } });
    const page = { blocks: [{ type: 'text' as const, bbox: { x: 0, y: 0, w: 100, h: 10 }, lines: [line('x'.repeat(1000)), line('y'.repeat(1000))] }] };
    expect(regionText(page, { x: 0, y: 0, w: 50, h: 5 })).toHaveLength(1200);
    expect(regionText(undefined, { x: 0, y: 0, w: 50, h: 5 })).toBe('');
  });
});

describe('text and links', () => {
  it('takes line text and font from the spans, with defaults', () => {
    const line = normalizeLine({
      bbox: { x: 1, y: 2, w: 3, h: 4 },
      spans: [{ font: { name: 'Times' }, chars: [{ c: 'a', origin: { x: 1, y: 5 } }, { c: 'b' }] }, { chars: [{ c: 'c' }] }],
    });
    expect(line).toMatchObject({ text: 'abc', y: 5, x: 1, wmode: 0 });
    expect(line.font).toEqual({ name: 'Times', family: '', size: 12, weight: 'normal', style: 'normal' });
    expect(normalizeLine({ bbox: { x: 0, y: 10, w: 5, h: 4 } })).toMatchObject({ text: '', y: 14 });
  });

  it.each([
    ['a page index', '#x', 2, '#page=3'],
    ['an object with a page', '#x', { page: 0 }, '#page=1'],
    ['anything else', '#nowhere', null, '#nowhere'],
  ])('resolves %s', (_name, uri, resolved, href) => expect(internalHref(uri, resolved)).toBe(href));
});

describe('fingerprint', () => {
  it('lists short buffers whole and samples long ones', () => {
    expect(pdfFingerprint(new Uint8Array([1, 2, 3]))).toBe('3:1,2,3');
    const a = new Uint8Array(64).fill(7);
    const b = new Uint8Array(64).fill(7);
    b[20] = 9; // outside every sample
    expect(pdfFingerprint(a)).toBe(pdfFingerprint(b));
  });
});

describe('the place kept when a new document replaces the shown one', () => {
  const a4 = { width: 595, height: 842 };
  it.each([
    ['a recompile with the same page sizes keeps the exact scroll position, whatever page was remembered', { currentPage: 1, remembered: 1, samePages: true }, { kind: 'stay' }],
    ['a recompile that changed the pages goes to the page the reader was on, not the remembered one', { currentPage: 3, remembered: 1, samePages: false }, { kind: 'page', page: 3 }],
    ['the first document of a viewer goes to the page remembered for it', { currentPage: null, remembered: 4, samePages: false }, { kind: 'page', page: 4 }],
    ['the first document with nothing remembered stays at the top', { currentPage: null, samePages: false }, { kind: 'stay' }],
  ] as const)('%s', (_name, shown, expected) => {
    expect(placeAfterSwap(shown)).toEqual(expected);
  });

  it('compares page sizes within a hundredth of a point', () => {
    expect(samePageSizes([a4, a4], [a4, { width: 595.004, height: 842 }])).toBe(true);
    expect(samePageSizes([a4], [a4, a4])).toBe(false);
    expect(samePageSizes([a4], [{ width: 612, height: 792 }])).toBe(false);
  });
});
