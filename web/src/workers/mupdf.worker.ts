// The one MuPDF worker of the page: loads the engine, announces its methods
// with INIT, then answers each request with exactly one RESULT or ERROR.
// The package exports only its module, so its engine is named by its path.
import engineUrl from '../../node_modules/mupdf/dist/mupdf-wasm.wasm?url';
import { createWorkerMethods, METHOD_NAMES } from '@/pdf/workerMethods';
import { fetchInParts } from '@/pdf/fetchInParts';
import { transferablesOf, type EngineLoad, type WorkerRequest } from '@/pdf/protocol';

/** Small enough that handing one part to the page stays within a frame. */
const ENGINE_PART_BYTES = 512 * 1024;

let engineLoad: EngineLoad = 'parts';
try {
  // The engine's loader takes the compiled module's bytes from here.
  (globalThis as { $libmupdf_wasm_Module?: { wasmBinary: Uint8Array } }).$libmupdf_wasm_Module = {
    wasmBinary: await fetchInParts(engineUrl, ENGINE_PART_BYTES),
  };
} catch {
  // The engine's loader then fetches the file itself, in one piece.
  engineLoad = 'whole';
}
const mupdf = await import('mupdf');

const methods = createWorkerMethods(mupdf) as unknown as Record<string, (...args: unknown[]) => unknown>;
const scope = self as unknown as {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
};

scope.onmessage = (event) => {
  const [method, callId, args] = event.data;
  try {
    const fn = methods[method];
    if (typeof fn !== 'function') throw new TypeError(`methods[${JSON.stringify(method)}] is not a function`);
    const value = fn(...(args ?? []));
    scope.postMessage(['RESULT', callId, value], transferablesOf(value));
  } catch (error) {
    const e = error instanceof Error ? error : new Error(String(error));
    scope.postMessage(['ERROR', callId, { name: e.name, message: e.message }]);
  }
};

scope.postMessage(['INIT', 0, [...METHOD_NAMES], engineLoad]);
