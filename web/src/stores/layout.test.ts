import { describe, expect, it } from 'vitest';
import {
  collapsedSizePercent,
  editorChatDefaultSize,
  sidebarDefaultPercent,
  sidebarMinPercent,
  smoothstep,
  withCodeVisible,
  withPdfVisible,
} from './layout';

describe('collapsed sidebar strip', () => {
  it.each([
    [1000, 4.8],
    [200, 18],
    [3000, 2.5],
    [0, 8],
  ])('a row %s px wide gives %s %%', (width, pct) => {
    expect(collapsedSizePercent(width)).toBeCloseTo(pct, 10);
  });
});

describe('open sidebar width', () => {
  it.each([
    // width, minimum, starting size: 180 px at least, between 10 and 25 %
    [800, 22.5, 22.5],
    [1000, 18, 18],
    [1200, 15, 15],
    [1400, 180 / 14, 15],
    [2400, 10, 15],
    [600, 25, 25],
    [0, 10, 15],
  ])('a row %s px wide: minimum %s %%, starting at %s %%', (width, min, start) => {
    expect(sidebarMinPercent(width)).toBeCloseTo(min, 10);
    expect(sidebarDefaultPercent(width)).toBeCloseTo(start, 10);
  });

  it('the middle pane takes what the sidebar and the PDF pane leave', () => {
    expect(editorChatDefaultSize(true, 22.5)).toBe(35);
    expect(editorChatDefaultSize(false, 22.5)).toBe(77.5);
  });
});

describe('pane visibility', () => {
  it('hiding the PDF pane while the code is hidden shows the code', () => {
    expect(withPdfVisible({ codeVisible: false, pdfVisible: true }, false)).toEqual({ codeVisible: true, pdfVisible: false });
  });
  it('hiding the code while the PDF pane is hidden shows the PDF pane', () => {
    expect(withCodeVisible({ codeVisible: true, pdfVisible: false }, false)).toEqual({ codeVisible: false, pdfVisible: true });
  });
  it('otherwise changes only the one pane', () => {
    expect(withPdfVisible({ codeVisible: true, pdfVisible: true }, false)).toEqual({ codeVisible: true, pdfVisible: false });
    expect(withCodeVisible({ codeVisible: false, pdfVisible: true }, true)).toEqual({ codeVisible: true, pdfVisible: true });
  });
  it('the middle pane takes the PDF pane\'s share when it is hidden', () => {
    expect(editorChatDefaultSize(true)).toBe(42.5);
    expect(editorChatDefaultSize(false)).toBe(85);
  });
});

describe('animation ease', () => {
  it.each([
    [0, 0],
    [0.5, 0.5],
    [1, 1],
    [0.25, 0.15625],
    [2, 1],
  ])('s(%s) = %s', (p, s) => {
    expect(smoothstep(p)).toBeCloseTo(s, 10);
  });
});
