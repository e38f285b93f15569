// Starts one review-diff worker per request, aborts it on demand, and keeps
// the last few display results (4 entries, 8 MiB estimated) by content.
import type { ChangeBlock, DiffRow } from './diffCore';

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: unknown) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export const CACHE_ENTRIES = 4;
export const CACHE_WEIGHT = 8 * 1024 * 1024;
export const ROWS_FAILED = 'Could not compute the review diff';
export const BLOCKS_FAILED = 'Could not compute change ranges';
export const INVALID_RESPONSE = 'Invalid diff response';

const cancelled = () => new DOMException('Cancelled', 'AbortError');

interface CacheEntry {
  before: string;
  after: string;
  rows: DiffRow[];
  weight: number;
}

export function rowsWeight(before: string, after: string, rows: DiffRow[]): number {
  return 2 * (before.length + after.length + rows.reduce((sum, r) => sum + r.text.length + 64, 0));
}

export function createReviewDiffClient(start: () => WorkerLike) {
  const cache: CacheEntry[] = [];

  function run<T>(message: unknown, signal: AbortSignal, failure: string, read: (data: Record<string, unknown>) => T): Promise<T> {
    if (signal.aborted) return Promise.reject(cancelled());
    return new Promise<T>((resolve, reject) => {
      const worker = start();
      const onAbort = () => {
        worker.terminate();
        reject(cancelled());
      };
      signal.addEventListener('abort', onAbort, { once: true });
      const done = () => {
        worker.terminate();
        signal.removeEventListener('abort', onAbort);
      };
      worker.onerror = () => {
        done();
        reject(new Error(failure));
      };
      worker.onmessage = (event) => {
        done();
        try {
          resolve(read((event.data ?? {}) as Record<string, unknown>));
        } catch (error) {
          reject(error);
        }
      };
      try {
        worker.postMessage(message);
      } catch (error) {
        done();
        reject(error);
      }
    });
  }

  return {
    cache,
    async diffRows(before: string, after: string, signal: AbortSignal): Promise<DiffRow[]> {
      if (signal.aborted) throw cancelled();
      const at = cache.findIndex((e) => e.before === before && e.after === after);
      if (at >= 0) {
        const [hit] = cache.splice(at, 1);
        cache.push(hit);
        return hit.rows;
      }
      const rows = await run({ before, after }, signal, ROWS_FAILED, (data) => {
        if (!Array.isArray(data.rows)) throw new Error(typeof data.error === 'string' ? data.error : INVALID_RESPONSE);
        return data.rows as DiffRow[];
      });
      const weight = rowsWeight(before, after, rows);
      if (weight <= CACHE_WEIGHT) {
        cache.push({ before, after, rows, weight });
        while (cache.length > CACHE_ENTRIES || cache.reduce((s, e) => s + e.weight, 0) > CACHE_WEIGHT) cache.shift();
      }
      return rows;
    },
    diffBlocks(before: string, after: string, signal: AbortSignal): Promise<ChangeBlock[]> {
      return run({ before, after, blocks: true }, signal, BLOCKS_FAILED, (data) => {
        if (!Array.isArray(data.blocks)) throw new Error(typeof data.error === 'string' ? data.error : INVALID_RESPONSE);
        return data.blocks as ChangeBlock[];
      });
    },
  };
}

export const ReviewDiffClient = createReviewDiffClient(
  () => new Worker(new URL('../workers/reviewDiff.worker.ts', import.meta.url), { type: 'module', name: 'review-diff' }) as unknown as WorkerLike,
);
