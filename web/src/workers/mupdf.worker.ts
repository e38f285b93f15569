// The one MuPDF worker of the page: loads the engine, announces its methods
// with INIT, then answers each request with exactly one RESULT or ERROR.
import * as mupdf from 'mupdf';
import { createWorkerMethods, METHOD_NAMES } from '@/pdf/workerMethods';
import { transferablesOf, type WorkerRequest } from '@/pdf/protocol';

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

scope.postMessage(['INIT', 0, [...METHOD_NAMES]]);
