// Up to five documents kept open in the worker, keyed by the PDF's revision
// (or an explicit artifact id), so showing the same PDF again needs no reopening.
import { createLogger } from '@/entry/log';
import type { PageSize } from './geometry';
import { getMupdfClient, onWorkerReplaced } from './mupdfClient';
import { pdfRevision } from './revision';

const log = createLogger('pdf-doc-cache');

export const DOC_CACHE_LIMIT = 5;

interface Entry {
  docId: number;
  pageSizes: PageSize[];
  lastAccess: number;
}

export interface CachedDocument {
  docId: number;
  pageSizes: PageSize[];
  cacheHit: boolean;
}

type Bytes = Uint8Array | ArrayBuffer;

const entries = new Map<string, Entry>();
// Ties of lastAccess go to the earliest inserted; a counter keeps the order strict.
let clock = 0;
const now = () => {
  clock = Math.max(clock + 1, Date.now());
  return clock;
};

/** The cheap sampled key of the bytes (length and 24 sampled bytes); kept for callers that only need a hint. */
export function pdfFingerprint(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n < 16) return `${n}:${Array.from(bytes).join(',')}`;
  const mid = Math.floor(n / 2) - 4;
  const group = (from: number) => Array.from(bytes.subarray(from, from + 8)).join(',');
  return `${n}:${group(0)}|${group(mid)}|${group(n - 8)}`;
}

async function keyOf(bytes: Bytes, key?: string): Promise<string> {
  return key ?? (await pdfRevision(bytes));
}

export async function lookupDocument(bytes: Bytes, key?: string): Promise<CachedDocument | undefined> {
  const entry = entries.get(await keyOf(bytes, key));
  if (!entry) return undefined;
  entry.lastAccess = now();
  return { docId: entry.docId, pageSizes: entry.pageSizes, cacheHit: true };
}

export async function openDocument(bytes: Bytes, key?: string): Promise<CachedDocument> {
  const k = await keyOf(bytes, key);
  const hit = entries.get(k);
  if (hit) {
    hit.lastAccess = now();
    return { docId: hit.docId, pageSizes: hit.pageSizes, cacheHit: true };
  }
  const client = getMupdfClient();
  if (entries.size >= DOC_CACHE_LIMIT) {
    let oldest: [string, Entry] | undefined;
    for (const item of entries) if (!oldest || item[1].lastAccess < oldest[1].lastAccess) oldest = item;
    if (oldest) {
      const size = entries.size;
      entries.delete(oldest[0]);
      log.debug(`Evicted doc ${oldest[1].docId} (cache size was ${size})`);
      await client.closeDocument(oldest[1].docId).catch(() => undefined);
    }
  }
  log.debug(`Cache miss, opening document (${Math.round(bytes.byteLength / 1024)} KB)`);
  // The copy moves to the worker; the caller's bytes stay usable.
  const copy = bytes instanceof ArrayBuffer ? bytes.slice(0) : bytes.slice().buffer;
  const docId = await client.openDocument(copy);
  let pageSizes: PageSize[];
  try {
    pageSizes = await client.getAllPageSizes(docId);
  } catch (error) {
    // A document whose pages cannot be measured is of no use: do not leak it.
    await client.closeDocument(docId).catch(() => undefined);
    throw error;
  }
  entries.set(k, { docId, pageSizes, lastAccess: now() });
  log.info(`Opened doc ${docId}: ${pageSizes.length} pages, cache size=${entries.size}`);
  return { docId, pageSizes, cacheHit: false };
}

export async function clearDocumentCache(): Promise<void> {
  const all = [...entries.values()];
  entries.clear();
  if (all.length === 0) {
    log.info('Cleared doc cache (0 documents closed)');
    return;
  }
  const client = getMupdfClient();
  await Promise.all(all.map((e) => client.closeDocument(e.docId).catch(() => undefined)));
  log.info(`Cleared doc cache (${all.length} documents closed)`);
}

// A replaced worker knows none of the cached ids: forget them.
onWorkerReplaced(() => entries.clear());

export function documentCacheSizeForTests(): number {
  return entries.size;
}
