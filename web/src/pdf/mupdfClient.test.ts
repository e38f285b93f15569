// The worker client, the document cache and the drawing of a new build ahead of
// the viewer, over a fake worker that runs the real MuPDF methods in this process
// after a delay, like the module worker does.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as mupdf from 'mupdf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPixelBufferPool, createWorkerMethods } from './workerMethods';
import { transferablesOf } from './protocol';
import { createMupdfClient, setMupdfWorkerFactoryForTests, timeoutText, type WorkerLike } from './mupdfClient';
import { clearDocumentCache, documentCacheSizeForTests, lookupDocument, openDocument, openDocumentId } from './docCache';
import { pdfRevision, rememberPdfRevision, toArrayBuffer } from './revision';
import { PAGE_PAINTED_MARK } from './paintImage';
import { notePageHidden, notePageShown, prerenderDocument, takePrerendered } from './prerender';

const fixture = () => new Uint8Array(readFileSync(fileURLToPath(new URL('./__fixtures__/sample.pdf', import.meta.url))));

interface FakeWorker extends WorkerLike {
  posted: unknown[][];
  transfers: Transferable[][];
  ready(): void;
  /** Answers of these methods are held back (to test time-outs). */
  silent: Set<string>;
}

function fakeWorker({ autoReady = true } = {}): FakeWorker {
  const methods = createWorkerMethods(mupdf) as unknown as Record<string, (...a: unknown[]) => unknown>;
  const w: FakeWorker = {
    posted: [],
    transfers: [],
    silent: new Set(),
    onmessage: null,
    onerror: null,
    terminate: () => undefined,
    ready: () => w.onmessage?.({ data: ['INIT', 0, Object.keys(methods)] } as MessageEvent),
    postMessage(message, transfer = []) {
      const [method, callId, args] = message as [string, number, unknown[]];
      w.posted.push(message as unknown[]);
      w.transfers.push(transfer);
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

  it('tells how the worker got its engine once it is up', () => {
    for (const load of ['parts', 'whole', undefined] as const) {
      const worker = fakeWorker({ autoReady: false });
      const client = createMupdfClient(worker);
      expect(client.engineLoad()).toBeNull();
      worker.onmessage?.({ data: ['INIT', 0, [], load] } as MessageEvent);
      expect(client.engineLoad()).toBe(load ?? null);
    }
  });

  it('once the worker is up, posts in the caller\'s task and moves pixels handed back', async () => {
    const worker = fakeWorker();
    const client = createMupdfClient(worker);
    const id = await client.openDocument(fixture());
    const before = worker.posted.length;
    const drawing = client.drawPage(id, 0, 72);
    expect(worker.posted).toHaveLength(before + 1); // no wait for a later task
    const image = await drawing;
    client.releasePixels(image);
    expect(worker.posted.at(-1)?.[0]).toBe('releasePixels');
    expect(worker.transfers.at(-1)).toEqual([image.data.buffer]);
    const posted = worker.posted.length;
    client.releasePixels({ width: 0, height: 0, data: new Uint8ClampedArray(0) });
    expect(worker.posted).toHaveLength(posted); // nothing to hand back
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

describe('pixel buffers', () => {
  it('keeps spare buffers by size, within its count and byte limits, oldest out first', () => {
    const pool = createPixelBufferPool(2, 100);
    const a = new ArrayBuffer(40);
    const b = new ArrayBuffer(40);
    const c = new ArrayBuffer(30);
    pool.give(a);
    pool.give(b);
    pool.give(c); // three buffers: the oldest goes
    expect(pool.spareBytes).toBe(70);
    expect(pool.take(40)).toBe(b);
    expect(pool.take(40)).not.toBe(a); // a fresh one
    pool.give(new ArrayBuffer(101)); // larger than the whole pool
    pool.give(new ArrayBuffer(0));
    expect(pool.spareBytes).toBe(30);
    pool.give(new ArrayBuffer(80)); // over the byte limit: c goes
    expect(pool.spareBytes).toBe(80);
    expect(pool.take(30).byteLength).toBe(30);
  });

  it('moves every drawn page of an opening and nothing else', () => {
    const one = { width: 1, height: 1, data: new Uint8ClampedArray(4) };
    const two = { width: 1, height: 1, data: new Uint8ClampedArray(4) };
    expect(transferablesOf({ docId: 1, pageSizes: [], drawn: [one, null, two] })).toEqual([one.data.buffer, two.data.buffer]);
    expect(transferablesOf({ docId: 1, pageSizes: [] })).toEqual([]);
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

  it('opens bytes once for callers that ask together, drawing the pages the first one asked for', async () => {
    let worker!: FakeWorker;
    setMupdfWorkerFactoryForTests(() => (worker = fakeWorker()));
    const bytes = fixture();
    rememberPdfRevision(bytes, await pdfRevision(bytes.slice()));
    await openDocument(fixture(), 'warm-up'); // the worker is up
    const before = worker.posted.length;
    const first = openDocument(bytes, undefined, [{ pageIndex: 1, dpi: 72 }]);
    // The revision is known: the request left in this task.
    expect(worker.posted.slice(before).map((m) => m[0])).toEqual(['openForView']);
    const second = openDocument(toArrayBuffer(bytes));
    const [a, b] = await Promise.all([first, second]);
    expect(b.docId).toBe(a.docId);
    expect(worker.posted.slice(before).map((m) => m[0])).toEqual(['openForView']);
    expect(a.pageSizes).toHaveLength(2);
    expect(a.drawn).toHaveLength(1);
    expect(a.drawn![0]!.width).toBe(Math.ceil(595.28)); // page 2 at 72 dpi, rounded outwards
    expect(openDocumentId(bytes)).toBe(a.docId);
    expect(openDocumentId(fixture())).toBeUndefined(); // revision unknown
    const again = await openDocument(bytes, undefined, [{ pageIndex: 0, dpi: 72 }]);
    expect(again.cacheHit).toBe(true);
    expect(again.drawn).toBeUndefined(); // an open document draws nothing ahead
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

describe('a new build drawn ahead of the viewer', () => {
  let worker!: FakeWorker;
  beforeEach(async () => {
    setMupdfWorkerFactoryForTests(() => (worker = fakeWorker()));
    await clearDocumentCache();
    vi.stubGlobal(
      'ImageData',
      class {
        constructor(
          public data: Uint8ClampedArray,
          public width: number,
          public height: number,
        ) {}
      },
    );
  });
  afterEach(() => {
    setMupdfWorkerFactoryForTests(null);
    vi.unstubAllGlobals();
  });

  const fakeCanvas = (width: number, height: number) => {
    const painted: ImageData[] = [];
    const canvas = { isConnected: true, width, height, getContext: () => ({ putImageData: (image: ImageData) => painted.push(image) }) };
    return { canvas: canvas as unknown as HTMLCanvasElement, painted };
  };
  // Two builds of the same document: the second differs in one byte of its ID.
  const builds = async () => {
    const old = fixture();
    const next = fixture();
    const text = new TextDecoder('latin1').decode(next);
    const at = text.indexOf('/ID');
    next[at + 6] = next[at + 6] === 0x41 ? 0x42 : 0x41;
    rememberPdfRevision(old, await pdfRevision(old.slice()));
    rememberPdfRevision(next, await pdfRevision(next.slice()));
    return { old, next, oldDoc: (await openDocument(old)).docId };
  };

  it('paints the page in view over the old picture and hands the drawing to the viewer once', async () => {
    const { old, next, oldDoc } = await builds();
    const page = fakeCanvas(Math.ceil(595.28), Math.ceil(841.89));
    const elsewhere = fakeCanvas(10, 10);
    notePageShown(0, { dpi: 72, docId: oldDoc, canvas: page.canvas });
    notePageShown(1, { dpi: 72, docId: oldDoc + 100, canvas: elsewhere.canvas }); // another viewer's document
    const before = worker.posted.length;
    performance.clearMarks(PAGE_PAINTED_MARK);
    await prerenderDocument(next, old);
    const requests = worker.posted.slice(before);
    expect(requests.map((m) => m[0])).toEqual(['openForView']);
    expect(requests[0]![2]).toEqual([expect.anything(), 'application/pdf', [{ pageIndex: 0, dpi: 72 }]]);
    const newDoc = openDocumentId(next)!;
    expect(newDoc).not.toBe(oldDoc);
    expect(page.painted).toHaveLength(1);
    expect(elsewhere.painted).toHaveLength(0);
    const mark = performance.getEntriesByName(PAGE_PAINTED_MARK).at(-1) as PerformanceMark;
    expect(mark.detail).toEqual({ docId: newDoc, pageIndex: 0, dpi: 72 });
    const taken = takePrerendered(newDoc, 0, 72);
    expect((await taken)!.data).toBe(page.painted[0]!.data);
    expect(takePrerendered(newDoc, 0, 72)).toBeUndefined();
    expect(takePrerendered(newDoc, 1, 72)).toBeUndefined();
    notePageHidden(0, page.canvas);
    notePageHidden(1, elsewhere.canvas);
  });

  it('draws but does not paint a page whose size changed, and draws nothing for a build not in view', async () => {
    const { old, next, oldDoc } = await builds();
    const page = fakeCanvas(300, 400);
    notePageShown(0, { dpi: 72, docId: oldDoc, canvas: page.canvas });
    await prerenderDocument(next, fixture()); // the bytes in view are not known as open
    expect(worker.posted.map((m) => m[0])).not.toContain('openForView');
    await prerenderDocument(next, old);
    expect(page.painted).toHaveLength(0);
    const drawing = takePrerendered(openDocumentId(next)!, 0, 72);
    expect((await drawing)!.width).toBe(Math.ceil(595.28));
    notePageHidden(0, page.canvas);
    notePageHidden(0, page.canvas);
  });
});
