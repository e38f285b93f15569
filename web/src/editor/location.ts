// What the rest of the page may ask of the source editor without loading it:
// where its cursor stands, and to put the cursor on a file and line. The
// editor pane registers its view here while one is shown.
import { documentStore } from '@/stores/document';
import { navigationStore, offsetOfLine as offsetOfZeroBasedColumn } from '@/stores/navigation';

/** The shown editor, as this module needs it (kept free of the editor library). */
export interface EditorHandle {
  fileId: string;
  /** The cursor's 1-based line and column and that line's text. */
  cursor(): { line: number; column: number; lineText: string };
}

let active: EditorHandle | null = null;

export function setActiveEditor(handle: EditorHandle | null): void {
  active = handle;
}

export interface SourceLocation {
  /** Project-relative path of the file. */
  filePath: string;
  /** 1-based. */
  line: number;
  /** 1-based. */
  column: number;
  /** The text of that line as the editor holds it. */
  lineText: string;
}

/** The cursor's file and line in the shown editor, or null when no text file is shown. */
export function currentSourceLocation(): SourceLocation | null {
  if (!active || active.fileId !== documentStore.getState().activeFileId) return null;
  return { filePath: active.fileId, ...active.cursor() };
}

/** The character offset of a 1-based line and column in a text, both limited to what exists. */
export function offsetOfLine(text: string, line: number, column = 1): number {
  return offsetOfZeroBasedColumn(text, Math.floor(line), Math.max(0, Math.floor(column) - 1));
}

/**
 * Shows the project file `filePath` and puts the cursor on `line` (and
 * `column`), centred and focused, the way the PDF side reveals a source.
 * Answers false when the project has no such loaded text file.
 */
export function revealSourceLocation(filePath: string, line: number, column = 1): boolean {
  const file = documentStore.getState().files.find((f) => f.relativePath === filePath);
  if (!file || file.content === undefined) return false;
  return navigationStore.getState().revealSource({ file: filePath, line, column: Math.max(0, Math.floor(column) - 1) });
}
