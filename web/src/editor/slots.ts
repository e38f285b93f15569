// The places where the editor uses parts of the page that other modules
// provide (the PDF viewer and the compile pipeline). Each is set once at
// start-up by its owner; while one is unset the editor leaves that place empty.
import type { ComponentType } from 'react';

export interface PdfViewerSlotProps {
  data: ArrayBuffer;
  scale: number;
  /** The first page's size in PDF points, once known. */
  onFirstPageSize?: (size: { width: number; height: number }) => void;
}

export interface CompileApi {
  /** The file to compile for a file id, or null when the project has none. */
  resolveCompileTarget(fileId: string): string | null;
  compileLatex(projectRoot: string, mainFile: string): Promise<Uint8Array>;
  formatCompileError(error: unknown): string;
}

export const editorSlots: { PdfViewer: ComponentType<PdfViewerSlotProps> | null; compile: CompileApi | null } = {
  PdfViewer: null,
  compile: null,
};

export function setPdfViewerComponent(component: ComponentType<PdfViewerSlotProps> | null): void {
  editorSlots.PdfViewer = component;
}

export function setCompileApi(api: CompileApi | null): void {
  editorSlots.compile = api;
}
