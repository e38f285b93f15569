// Geometry of the image viewer: its zoom steps and the crop rectangle, in
// pixels of the displayed image.

export const SCALE_MIN = 0.25;
export const SCALE_MAX = 4;
export const SCALE_STEP = 0.25;
export const SCALE_CHOICES = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;
export const WHEEL_ZOOM_FACTOR = 0.001;
export const MIN_CROP = 10;

export const clampScale = (scale: number) => Math.min(SCALE_MAX, Math.max(SCALE_MIN, scale));
export const stepScale = (scale: number, direction: 1 | -1) => clampScale(scale + direction * SCALE_STEP);
/** Ctrl+wheel: minus the vertical delta times 0.001. */
export const wheelScale = (scale: number, deltaY: number) => clampScale(scale - deltaY * WHEEL_ZOOM_FACTOR);

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  w: number;
  h: number;
}
export interface Rect extends Point, Size {}
export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampPoint(p: Point, bounds: Size): Point {
  return { x: clamp(p.x, 0, bounds.w), y: clamp(p.y, 0, bounds.h) };
}

/** The rectangle between the start point and the pointer, both kept on the image. */
export function spanRect(start: Point, pointer: Point, bounds: Size): Rect {
  const a = clampPoint(start, bounds);
  const b = clampPoint(pointer, bounds);
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
}

/** A newly drawn rectangle narrower or lower than the minimum is discarded. */
export const keepsDrawnRect = (r: Rect) => r.w >= MIN_CROP && r.h >= MIN_CROP;

export function moveRect(start: Rect, dx: number, dy: number, bounds: Size): Rect {
  return { ...start, x: clamp(start.x + dx, 0, bounds.w - start.w), y: clamp(start.y + dy, 0, bounds.h - start.h) };
}

/**
 * Moves the edges a handle names; edges stay on the image and the size at
 * least the minimum, the opposite edge staying put when a limit is reached.
 */
export function resizeRect(start: Rect, handle: Handle, dx: number, dy: number, bounds: Size): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left = clamp(left + dx, 0, right - MIN_CROP);
  if (handle.includes('e')) right = clamp(right + dx, left + MIN_CROP, bounds.w);
  if (handle.includes('n')) top = clamp(top + dy, 0, bottom - MIN_CROP);
  if (handle.includes('s')) bottom = clamp(bottom + dy, top + MIN_CROP, bounds.h);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

/** The rectangle in the image's own pixels: scaled by natural over displayed size, per axis, rounded. */
export function naturalRect(r: Rect, displayed: Size, natural: Size): Rect {
  const sx = natural.w / displayed.w;
  const sy = natural.h / displayed.h;
  return { x: Math.round(r.x * sx), y: Math.round(r.y * sy), w: Math.round(r.w * sx), h: Math.round(r.h * sy) };
}

/** The encoding of a cropped image, chosen by the file name's extension. */
export function cropEncoding(name: string): { type: string; quality?: number } {
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  if (ext === 'jpg' || ext === 'jpeg') return { type: 'image/jpeg', quality: 0.92 };
  if (ext === 'webp') return { type: 'image/webp' };
  if (ext === 'bmp') return { type: 'image/bmp' };
  return { type: 'image/png' };
}

export const canCrop = (name: string) => !name.toLowerCase().endsWith('.svg');

/** The PDF view's fit-to-width scale: (pane width − 32) over the page width, between 0.25 and 2. */
export const fitPdfScale = (paneWidth: number, pageWidth: number) => clamp((paneWidth - 32) / pageWidth, 0.25, 2);
