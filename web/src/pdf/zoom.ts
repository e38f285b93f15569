// Pure zoom rules of the PDF viewer and pane: limits, wheel and pinch factors,
// the anchor that keeps the point under the pointer in place, fit scales.

export const MIN_SCALE = 0.25;
export const MAX_SCALE = 4;
export const SCALE_EPSILON = 0.001;
export const ZOOM_PRESETS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;

export function clampScale(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaZ: number;
  /** 0 pixels, 1 lines, 2 pages (WheelEvent.deltaMode). */
  deltaMode: number;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** A trackpad pinch arrives as a Ctrl wheel in pixels that no held key produced. */
export function isPinch(e: WheelInput, controlHeld: boolean, metaHeld: boolean): boolean {
  return e.ctrlKey && !e.metaKey && !controlHeld && !metaHeld && e.deltaMode === 0 && Math.abs(e.deltaX) < 1 && e.deltaZ === 0;
}

/** The factor one wheel event asks for; 1 means nothing. */
export function wheelZoomFactor(e: WheelInput, pinch: boolean): number {
  if (e.deltaY === 0) return 1;
  if (!pinch && e.deltaMode !== 0) return e.deltaY < 0 ? 1.16 : 1 / 1.16;
  const k = pinch ? 0.012 : 0.00125;
  const m = pinch ? 1.28 : 1.22;
  const f = Math.exp(-e.deltaY * k);
  if (!Number.isFinite(f) || f <= 0) return 1;
  return Math.min(m, Math.max(1 / m, f));
}

/** Whether a wheel event zooms: Cmd or Ctrl held, Alt not. */
export function wheelZooms(e: WheelInput): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey;
}

/** Ctrl/Cmd with =, + or - steps by 0.25; with 0 resets to 1. */
export function keyZoomTarget(key: string, scale: number): number | null {
  if (key === '=' || key === '+') return scale + 0.25;
  if (key === '-') return scale - 0.25;
  if (key === '0') return 1;
  return null;
}

export interface PageBox {
  pageNumber: number;
  top: number;
  bottom: number;
  left: number;
}

/** The page vertically nearest to y (0 inside it), the first on ties. */
export function nearestPage(pages: readonly PageBox[], y: number): PageBox | undefined {
  let best: PageBox | undefined;
  let bestDistance = Infinity;
  for (const p of pages) {
    const d = y >= p.top && y <= p.bottom ? 0 : Math.min(Math.abs(y - p.top), Math.abs(y - p.bottom));
    if (d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best;
}

/** Scroll offsets that put the PDF point (pdfX, pdfY) of a page back under the anchor after a scale change. */
export function anchoredScroll(
  page: { left: number; top: number },
  pdf: { x: number; y: number },
  scale: number,
  anchorInView: { x: number; y: number },
): { left: number; top: number } {
  return { left: page.left + pdf.x * scale - anchorInView.x, top: page.top + pdf.y * scale - anchorInView.y };
}

export type FitMode = 'fit-width' | 'fit-height' | null;

export function fitScale(mode: Exclude<FitMode, null>, viewer: { width: number; height: number }, page: { width: number; height: number }): number {
  return clampScale(mode === 'fit-width' ? (viewer.width - 32) / page.width : (viewer.height - 32) / page.height);
}

export function zoomLabel(mode: FitMode, scale: number, fitWidth: string, fitHeight: string): string {
  if (mode === 'fit-width') return fitWidth;
  if (mode === 'fit-height') return fitHeight;
  return `${Math.round(scale * 100)}%`;
}
