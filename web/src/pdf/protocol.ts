// The wire format between the page and the MuPDF worker: every message is
// [tag or method, call id, payload].
import type { MethodName } from './workerMethods';

export type WorkerRequest = [method: MethodName | string, callId: number, args: unknown[]];
/** How the worker got the engine's compiled module: in parts, or in one piece by the engine's own loader. */
export type EngineLoad = 'parts' | 'whole';
export type WorkerReply =
  | ['INIT', 0, string[], EngineLoad?]
  | ['RESULT', number, unknown]
  | ['ERROR', number, { name: string; message: string }];

const isBuffer = (v: unknown): v is ArrayBuffer => typeof ArrayBuffer !== 'undefined' && v instanceof ArrayBuffer;

/**
 * The byte buffers of a value that move instead of being copied: a buffer, a byte array's
 * buffer, an image's pixels, the pixels of the pages drawn as a document opened.
 */
export function transferablesOf(value: unknown): Transferable[] {
  if (value && typeof value === 'object' && 'drawn' in value && Array.isArray((value as { drawn: unknown }).drawn)) {
    return (value as { drawn: unknown[] }).drawn.flatMap((image) => (image ? transferablesOf(image) : []));
  }
  if (isBuffer(value)) return [value];
  if (ArrayBuffer.isView(value)) return isBuffer(value.buffer) ? [value.buffer] : [];
  if (value && typeof value === 'object' && 'data' in value && ArrayBuffer.isView((value as { data: unknown }).data)) {
    const buffer = ((value as { data: ArrayBufferView }).data).buffer;
    return isBuffer(buffer) ? [buffer] : [];
  }
  return [];
}
