// The page's single client of the MuPDF worker: numbers calls, waits for INIT,
// moves byte buffers to the worker and gives every call 30 seconds.
import { createLogger } from '@/entry/log';
import type { PageSize, Region, RegionText, TextPage } from './geometry';
import { transferablesOf, type EngineLoad, type WorkerReply } from './protocol';
import type { MethodName, OpenedForView, PageLink, PageToDraw, RgbaImage } from './workerMethods';

const log = createLogger('mupdf-worker');

export const CALL_TIMEOUT_MS = 30_000;
export const timeoutText = (method: string, limit = CALL_TIMEOUT_MS) =>
  `MuPDF worker timeout: ${method} took longer than ${limit}ms`;

/** What the client needs of a worker (a real module worker, or a fake in tests). */
export interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
}

interface Pending {
  method: string;
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

export interface MupdfWorkerClient {
  openDocument(data: ArrayBuffer | Uint8Array, magic?: string): Promise<number>;
  closeDocument(docId: number): Promise<void>;
  countPages(docId: number): Promise<number>;
  getPageSize(docId: number, pageIndex: number): Promise<PageSize>;
  getAllPageSizes(docId: number): Promise<PageSize[]>;
  drawPage(docId: number, pageIndex: number, dpi: number): Promise<RgbaImage>;
  getPageText(docId: number, pageIndex: number): Promise<TextPage>;
  getPageLinks(docId: number, pageIndex: number): Promise<PageLink[]>;
  renderThumbnail(docId: number, pageIndex: number, width: number): Promise<Uint8Array>;
  reviewRegions(docId: number, regions: Region[]): Promise<RegionText[]>;
  reviewCrop(docId: number, region: Region): Promise<Uint8Array>;
  /** Hands a drawn page's pixels back to the worker once painted; `image.data` is unusable afterwards. */
  releasePixels(image: RgbaImage): void;
  openForView(data: ArrayBuffer | Uint8Array, pages: PageToDraw[], magic?: string): Promise<OpenedForView>;
  /** How the worker got its engine, once it is up. */
  engineLoad(): EngineLoad | null;
  destroy(): void;
}

export function createMupdfClient(worker: WorkerLike, onFatal: () => void = () => undefined): MupdfWorkerClient {
  const pending = new Map<number, Pending>();
  let nextCallId = 1;
  let markReady!: () => void;
  let isReady = false;
  const ready = new Promise<void>((resolve) => (markReady = resolve)).then(() => {
    isReady = true;
  });

  let engine: EngineLoad | null = null;

  worker.onmessage = (event: MessageEvent) => {
    const [tag, callId, payload, load] = event.data as WorkerReply;
    if (tag === 'INIT') {
      engine = load ?? null;
      // In one piece, the engine's 10 MB stopped the page while it arrived.
      if (engine === 'whole') log.warn('The PDF engine could not be fetched in parts');
      else log.info('Worker initialized');
      markReady();
      return;
    }
    const call = pending.get(callId);
    if (!call) return; // timed out earlier
    pending.delete(callId);
    clearTimeout(call.timer);
    if (tag === 'RESULT') call.resolve(payload);
    else {
      const { name, message } = payload as { name: string; message: string };
      call.reject(new Error(`${name}: ${message}`));
    }
  };
  worker.onerror = (event) => {
    const message = (event as ErrorEvent).message ?? 'worker error';
    log.error('Worker fatal error', { message });
    onFatal();
  };

  // Once the worker is up a request is posted at once, in the caller's task: a new build's
  // document starts opening before the page's own rendering work for it.
  const call = <T>(method: MethodName, args: unknown[]): Promise<T> => (isReady ? send<T>(method, args) : ready.then(() => send<T>(method, args)));
  const send = <T>(method: MethodName, args: unknown[]): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const callId = nextCallId++;
      const timer = setTimeout(() => {
        if (!pending.delete(callId)) return;
        reject(new Error(timeoutText(method)));
      }, CALL_TIMEOUT_MS);
      pending.set(callId, { method, resolve: resolve as (v: unknown) => void, reject, timer });
      const transfer = args.flatMap((a) => (a instanceof ArrayBuffer || ArrayBuffer.isView(a) ? transferablesOf(a) : []));
      worker.postMessage([method, callId, args], transfer);
    });

  return {
    openDocument: (data, magic = 'application/pdf') => call('openDocument', [data, magic]),
    closeDocument: (docId) => call('closeDocument', [docId]),
    countPages: (docId) => call('countPages', [docId]),
    getPageSize: (docId, pageIndex) => call('getPageSize', [docId, pageIndex]),
    getAllPageSizes: (docId) => call('getAllPageSizes', [docId]),
    drawPage: (docId, pageIndex, dpi) => call('drawPage', [docId, pageIndex, dpi]),
    getPageText: (docId, pageIndex) => call('getPageText', [docId, pageIndex]),
    getPageLinks: (docId, pageIndex) => call('getPageLinks', [docId, pageIndex]),
    renderThumbnail: (docId, pageIndex, width) => call('renderThumbnail', [docId, pageIndex, width]),
    reviewRegions: (docId, regions) => call('reviewRegions', [docId, regions]),
    reviewCrop: async (docId, region) => {
      const started = performance.now();
      const png = await call<Uint8Array>('reviewCrop', [docId, region]);
      log.debug('Visual crop rendered', { durationMs: Math.round(performance.now() - started), bytes: png.byteLength });
      return png;
    },
    releasePixels: (image) => {
      if (image.data.byteLength === 0) return;
      call('releasePixels', [image.data]).catch(() => undefined);
    },
    openForView: (data, pages, magic = 'application/pdf') => call('openForView', [data, magic, pages]),
    engineLoad: () => engine,
    destroy: () => worker.terminate(),
  };
}

type WorkerFactory = () => WorkerLike;

/** A new instance of the page's MuPDF worker module (the benchmark's bare baseline makes its own). */
export const createMupdfWorker: WorkerFactory = () =>
  new Worker(new URL('../workers/mupdf.worker.ts', import.meta.url), { type: 'module', name: 'mupdf-worker' }) as unknown as WorkerLike;

const defaultFactory = createMupdfWorker;
let factory: WorkerFactory = defaultFactory;
let instance: MupdfWorkerClient | null = null;
const fatalListeners = new Set<() => void>();

/** The page's client, created with its worker on first use; a fatal worker error makes the next access start afresh. */
export function getMupdfClient(): MupdfWorkerClient {
  if (instance) return instance;
  const created = createMupdfClient(factory(), () => {
    if (instance === created) instance = null;
    for (const listener of fatalListeners) listener();
  });
  instance = created;
  return created;
}

/** Called when a fatal error replaces the worker (the document cache forgets its ids). */
export function onWorkerReplaced(listener: () => void): () => void {
  fatalListeners.add(listener);
  return () => fatalListeners.delete(listener);
}

export function setMupdfWorkerFactoryForTests(next: WorkerFactory | null): void {
  instance?.destroy();
  instance = null;
  factory = next ?? defaultFactory;
}
