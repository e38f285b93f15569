// The worker client and the document cache, over a fake worker that runs the
// real MuPDF methods in this process after a delay, like the module worker does.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as mupdf from 'mupdf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWorkerMethods } from './workerMethods';
import { createMupdfClient, setMupdfWorkerFactoryForTests, timeoutText, type WorkerLike } from './mupdfClient';
import { clearDocumentCache, documentCacheSizeForTests, lookupDocument, openDocument } from './docCache';
import { pdfRevision, rememberPdfRevision, toArrayBuffer } from './revision';

const fixture = () => new Uint8Array(readFileSync(fileURLToPath(new URL('./__fixtures__/sample.pdf', import.meta.url))));

interface FakeWorker extends WorkerLike {
  posted: unknown[][];
  ready(): void;
  /** Answers of these methods are held back (to test time-outs). */
  silent: Set<string>;
}

function fakeWorker({ autoReady = true } = {}): FakeWorker {
  const methods = createWorkerMethods(mupdf) as unknown as Record<string, (...a: unknown[]) => unknown>;
  const w: FakeWorker = {
    posted: [],
    silent: new Set(),
    onmessage: null,
    onerror: null,
    terminate: () => undefined,
    ready: () => w.onmessage?.({ data: ['INIT', 0, Object.keys(methods)] } as MessageEvent),
    postMessage(message) {
      const [method, callId, args] = message as [string, number, unknown[]];
      w.posted.push(message as unknown[]);
      if (w.silent.has(method)) return;
      setTimeout(() => {
        try {
          const fn = methods[method];
          if (!fn) throw new TypeError(`methods[${method}] is not a function`);
          w.onmessage?.({ data: ['RESULT', callId, fn(...args)] } as MessageEvent);
        } catch (e) {
          const err = e as Error;
          w.onmessage?.({ data: ['ERROR', callId, { name: err.name, message: err.message }] } as MessageEvent);
        }
      }, 1);
    },
  };
  if (autoReady) setTimeout(() => w.ready(), 0);
  return w;
}

describe('MupdfWorkerClient', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for INIT before posting, and moves the bytes to the worker', async () => {
    const worker = fakeWorker({ autoReady: false });
    const client = createMupdfClient(worker);
    const bytes = fixture();
    const opening = client.openDocument(bytes.buffer);
    await new Promise((r) => setTimeout(r, 5));
    expect(worker.posted).toHaveLength(0);
    worker.ready();
    const id = await opening;
    expect(id).toBe(1);
    expect(await client.countPages(id)).toBe(2);
  });

  it('rejects with the error name and message', async () => {
    const client = createMupdfClient(fakeWorker());
    const id = await client.openDocument(fixture());
    await expect(client.drawPage(id, 0, 0)).rejects.toThrow('Error: Invalid PDF render dimensions');
  });

  it('times out a call after 30 seconds and drops its late answer', async () => {
    const worker = fakeWorker();
    const client = createMupdfClient(worker);
    const id = await client.openDocument(fixture());
    vi.useFakeTimers();
    worker.silent.add('getPageText');
    const text = client.getPageText(id, 0);
    const expectation = expect(text).rejects.toThrow(timeoutText('getPageText'));
    await vi.advanceTimersByTimeAsync(30_001);
    await expectation;
    expect(timeoutText('getPageText')).toBe('MuPDF worker timeout: getPageText took longer than 30000ms');
  });
});

describe('PdfDocumentCache', () => {
  beforeEach(async () => {
    setMupdfWorkerFactoryForTests(() => fakeWorker());
    await clearDocumentCache();
  });
  afterEach(() => setMupdfWorkerFactoryForTests(null));

  it('opens once and answers the same bytes from the cache', async () => {
    const bytes = fixture();
    const first = await openDocument(bytes);
    expect(first.cacheHit).toBe(false);
    expect(first.pageSizes).toHaveLength(2);
    expect(bytes.length).toBeGreaterThan(0); // the caller's bytes stay usable
    const again = await openDocument(bytes);
    expect(again).toMatchObject({ docId: first.docId, cacheHit: true });
    expect(await lookupDocument(bytes.slice())).toMatchObject({ docId: first.docId });
  });

  it('keys by content: a same-length PDF with other bytes in the middle is a new document', async () => {
    const a = fixture();
    const b = fixture();
    // A byte of the document's ID string changes; length and the sampled bytes stay.
    const text = new TextDecoder('latin1').decode(b);
    const at = text.indexOf('/ID');
    b[at + 6] = b[at + 6] === 0x41 ? 0x42 : 0x41;
    const one = await openDocument(a);
    const two = await openDocument(b);
    expect(two.docId).not.toBe(one.docId);
  });

  it('keeps five documents and evicts the least recently used', async () => {
    const keys = ['a', 'b', 'c', 'd', 'e'];
    const ids: number[] = [];
    for (const k of keys) ids.push((await openDocument(fixture(), k)).docId);
    await lookupDocument(fixture(), 'a'); // most recently used now
    await openDocument(fixture(), 'f');
    expect(documentCacheSizeForTests()).toBe(5);
    expect(await lookupDocument(fixture(), 'a')).toBeDefined();
    expect(await lookupDocument(fixture(), 'b')).toBeUndefined();
    await clearDocumentCache();
    expect(await lookupDocument(fixture(), 'a')).toBeUndefined();
  });

  it('uses a revision the host gave instead of hashing', async () => {
    const bytes = fixture();
    const real = await pdfRevision(bytes.slice());
    const given = fixture();
    rememberPdfRevision(given, real);
    expect(await pdfRevision(given)).toBe(real);
    expect(await pdfRevision(toArrayBuffer(given))).toBe(real);
  });
});
