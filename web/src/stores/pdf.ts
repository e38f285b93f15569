// The PDF views' memory for the open project: the page each document key was
// on, and each document's zoom and fit mode. Both, with the worker's document
// cache, are forgotten when the project closes or another one opens.
import type { FitMode } from '@/pdf/zoom';
import { clearDocumentCache } from '@/pdf/docCache';
import { documentStore } from './document';

const pageMemory = new Map<string, number>();
const viewState = new Map<string, { scale: number; fitMode: FitMode }>();

export const pdfMemory = {
  rememberPage: (key: string, page: number) => void pageMemory.set(key, page),
  rememberedPage: (key: string) => pageMemory.get(key),
  rememberView: (key: string, scale: number, fitMode: FitMode) => void viewState.set(key, { scale, fitMode }),
  rememberedView: (key: string) => viewState.get(key),
};

export function clearPageMemory(): void {
  pageMemory.clear();
}

export function clearViewStateMemory(): void {
  viewState.clear();
}

/** Everything PDF views remember about a project. */
export function forgetProjectPdfs(): void {
  clearPageMemory();
  clearViewStateMemory();
  void clearDocumentCache().catch(() => undefined);
}

documentStore.subscribe((next, prev) => {
  if (next.projectRoot !== prev.projectRoot) forgetProjectPdfs();
});
