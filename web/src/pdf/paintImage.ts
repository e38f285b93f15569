// Painting a page the worker drew, shared by the viewer, the template preview and the
// pages drawn ahead of a new build.
import { getMupdfClient } from './mupdfClient';
import type { RgbaImage } from './workerMethods';

/** Marked at each paint of a page's new picture (bench/pdf measures up to it). */
export const PAGE_PAINTED_MARK = 'lumora:page-painted';

/**
 * Resizes `canvas` to the image and paints it in one task (the browser never shows the
 * cleared canvas). Unless `keep`, the pixels then go back to the worker for its next draw,
 * also when there is no canvas to paint on.
 */
export function paintImage(canvas: HTMLCanvasElement | null, image: RgbaImage, keep = false): boolean {
  try {
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return false;
    if (canvas.width !== image.width) canvas.width = image.width;
    if (canvas.height !== image.height) canvas.height = image.height;
    ctx.putImageData(new ImageData(image.data as Uint8ClampedArray<ArrayBuffer>, image.width, image.height), 0, 0);
    return true;
  } finally {
    if (!keep) getMupdfClient().releasePixels(image);
  }
}
