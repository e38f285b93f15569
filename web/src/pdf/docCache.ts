// Up to five documents kept open in the worker, keyed by the PDF's revision
// (or an explicit artifact id), so showing the same PDF again needs no reopening.
import { createLogger } from '@/entry/log';
import type { PageSize } from './geometry';
import { getMupdfClient, onWorkerReplaced } from './mupdfClient';
import { knownPdfRevision, pdfRevision } from './revision';
import type { PageToDraw, RgbaImage } from './workerMethods';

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
  /** For the caller that opened the document with pages to draw: those pages, taken once by that caller. */
  drawn?: Array<RgbaImage | null>;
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

// Documents being opened: a second caller for the same bytes waits for the same opening.
const opening = new Map<string, Promise<CachedDocument>>();

/**
 * The document of these bytes, opened in the worker unless it already is. `draw`: pages the
 * opening draws in the same request when it is the one that opens the document. With the
 * bytes' revision known, the request leaves in the caller's task.
 */
export function openDocument(bytes: Bytes, key?: string, draw: PageToDraw[] = []): Promise<CachedDocument> {
  const known = key ?? knownPdfRevision(bytes);
  if (known !== undefined) return openKeyed(bytes, known, draw);
  return pdfRevision(bytes).then((k) => openKeyed(bytes, k, draw));
}

/** The worker's id of these bytes' document when it is open and their revision is known. */
export function openDocumentId(bytes: Bytes): number | undefined {
  const known = knownPdfRevision(bytes);
  return known === undefined ? undefined : entries.get(known)?.docId;
}

function openKeyed(bytes: Bytes, k: string, draw: PageToDraw[]): Promise<CachedDocument> {
  const hit = entries.get(k);
  if (hit) {
    hit.lastAccess = now();
    return Promise.resolve({ docId: hit.docId, pageSizes: hit.pageSizes, cacheHit: true });
  }
  const pending = opening.get(k);
  if (pending) return pending;
  const opened = openUncached(bytes, k, draw);
  opening.set(k, opened);
  const settle = () => {
    if (opening.get(k) === opened) opening.delete(k);
  };
  opened.then(settle, settle);
  return opened;
}

async function openUncached(bytes: Bytes, k: string, draw: PageToDraw[]): Promise<CachedDocument> {
  const client = getMupdfClient();
  if (entries.size >= DOC_CACHE_LIMIT) {
    let oldest: [string, Entry] | undefined;
    for (const item of entries) if (!oldest || item[1].lastAccess < oldest[1].lastAccess) oldest = item;
    if (oldest) {
      const size = entries.size;
      entries.delete(oldest[0]);
      log.debug(`Evicted doc ${oldest[1].docId} (cache size was ${size})`);
      // The worker answers in order: no need to wait for the close before opening.
      void client.closeDocument(oldest[1].docId).catch(() => undefined);
    }
  }
  log.debug(`Cache miss, opening document (${Math.round(bytes.byteLength / 1024)} KB)`);
  // The copy moves to the worker; the caller's bytes stay usable.
  const copy = bytes instanceof ArrayBuffer ? bytes.slice(0) : bytes.slice().buffer;
  if (draw.length > 0) {
    const { docId, pageSizes, drawn } = await client.openForView(copy, draw);
    entries.set(k, { docId, pageSizes, lastAccess: now() });
    log.info(`Opened doc ${docId}: ${pageSizes.length} pages, ${drawn.filter(Boolean).length} drawn, cache size=${entries.size}`);
    return { docId, pageSizes, cacheHit: false, drawn };
  }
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
  opening.clear();
  if (all.length === 0) {
    log.info('Cleared doc cache (0 documents closed)');
    return;
  }
  const client = getMupdfClient();
  await Promise.all(all.map((e) => client.closeDocument(e.docId).catch(() => undefined)));
  log.info(`Cleared doc cache (${all.length} documents closed)`);
}

// A replaced worker knows none of the cached ids: forget them.
onWorkerReplaced(() => {
  entries.clear();
  opening.clear();
});

export function documentCacheSizeForTests(): number {
  return entries.size;
}
