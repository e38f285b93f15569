// One review difference per worker: {before, after[, blocks]} in, one reply out.
import { diffBlocks, diffRows } from '@/review/diffCore';

self.onmessage = (event: MessageEvent<{ before: string; after: string; blocks?: unknown }>) => {
  const { before, after, blocks } = event.data;
  try {
    self.postMessage(blocks ? { blocks: diffBlocks(before, after) } : { rows: diffRows(before, after) });
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
