// Page pictures on whole device pixels. A canvas drawn into a box a little
// smaller than its pixels, or at a fractional position, is resampled by the
// web view, and columns of letters look damaged although the pixels are
// intact (seen at 102 % and 112 %).

export interface Size {
  width: number;
  height: number;
}

/** A page's box in CSS pixels at `scale`, on whole device pixels. */
export function deviceBox(pageWidth: number, pageHeight: number, scale: number, dpr: number): Size {
  return { width: Math.round(pageWidth * scale * dpr) / dpr, height: Math.round(pageHeight * scale * dpr) / dpr };
}

/** How far a picture may differ from its box and still be its exact drawing (the renderer rounds its own way). */
const ROUNDING_PX = 2;

/**
 * The canvas's CSS size: one canvas pixel per device pixel when the picture
 * was drawn for this box; stretched over the box otherwise (a zoom that has
 * not rested yet, or a picture the renderer capped).
 */
export function canvasCssSize(canvas: Size, box: Size, dpr: number): Size {
  const exact = Math.abs(canvas.width - box.width * dpr) <= ROUNDING_PX && Math.abs(canvas.height - box.height * dpr) <= ROUNDING_PX;
  return exact ? { width: canvas.width / dpr, height: canvas.height / dpr } : box;
}

/** The shift, in CSS pixels, that moves a point at (left, top) onto the nearest device pixel. */
export function snapShift(left: number, top: number, dpr: number): { x: number; y: number } {
  const shift = (v: number) => (Math.round(v * dpr) - v * dpr) / dpr;
  return { x: shift(left), y: shift(top) };
}
