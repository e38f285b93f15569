// Between the sources and the shown PDF. The outline (and the editor, for a
// jump from the cursor) asks to show a source line in the PDF with `navigate`;
// a double-click or a selection in the PDF reveals a source place with
// `revealSource`, which makes the file active and asks the editor, through the
// document store's `requestJumpToPosition`, to put its cursor there. The
// editor reports its cursor with `setCursor` so a jump can start from it.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { documentStore } from './document';

export interface NavigationRequest {
  projectRoot: string;
  /** Project-relative path of the source file. */
  filePath: string;
  /** 1-based line. */
  line: number;
  /** The text of that line as the editor shows it. */
  sourceLine: string;
}

export interface SourcePlace {
  file: string;
  line: number;
  column: number;
}

export interface RevealedSource extends SourcePlace {
  /** Character offset the editor was asked to move to. */
  offset: number;
}

export interface NavigationState {
  request: NavigationRequest | null;
  /** The editor's cursor: project-relative file and 1-based line. */
  cursor: { file: string; line: number } | null;
  /** The last place revealed in the sources (what the editor was asked to show). */
  revealed: RevealedSource | null;
  navigate(request: NavigationRequest): void;
  setCursor(cursor: { file: string; line: number } | null): void;
  revealSource(place: SourcePlace): boolean;
  /**
   * A single click on PDF text: the cursor goes to that text near the place
   * SyncTeX gives for the click, and only when that place is in the file the
   * editor shows; otherwise nothing moves (a double-click opens other files).
   */
  revealClickedText(place: SourcePlace | null, text: string): boolean;
  /** A forward search from the editor's cursor (the editor's "show in PDF"). */
  showCursorInPdf(): boolean;
}

export const REVEAL_SWITCH_DELAY_MS = 100;

export function normalizeSourcePath(path: string): string {
  return path.replace(/\\/g, '/').replace(/^\.\//, '');
}

/** The character offset of a line (clamped to the file) and column in a text. */
export function offsetOfLine(content: string, line: number, column = 0): number {
  const lines = content.split('\n');
  const target = Math.min(Math.max(1, line), lines.length);
  let offset = 0;
  for (let i = 0; i < target - 1; i++) offset += (lines[i] as string).length + 1;
  if (column > 0) offset += Math.min(column, (lines[target - 1] as string).length);
  return offset;
}

/** The occurrence of `needle` nearest to `near` (the first without it), or -1. */
function occurrence(content: string, needle: string, near: number | undefined): number {
  if (near === undefined) return content.indexOf(needle);
  let best = -1;
  for (let at = content.indexOf(needle); at >= 0; at = content.indexOf(needle, at + 1)) {
    if (best < 0 || Math.abs(at - near) < Math.abs(best - near)) best = at;
    if (at > near) break;
  }
  return best;
}

/**
 * Where a clicked line of PDF text is in a source: the text, then without
 * braces, backslashes and dollars, then word by word; with `near`, the
 * occurrence closest to that offset.
 */
export function findTextInSource(content: string, text: string, near?: number): number | null {
  const direct = occurrence(content, text, near);
  if (direct >= 0) return direct;
  const stripped = text.replace(/[{}\\$]/g, '');
  if (stripped.length > 2) {
    const at = occurrence(content, stripped, near);
    if (at >= 0) return at;
  }
  if (text.length > 5) {
    for (const word of text.split(/\s+/)) {
      if (word.length <= 3) continue;
      const at = occurrence(content, word, near);
      if (at >= 0) return at;
    }
  }
  return null;
}

export function contextLabel(location: SourcePlace | null, pageNumber: number): string {
  return location ? `~@${location.file}:${location.line}` : `~@PDF page ${pageNumber}`;
}

export const navigationStore = createStore<NavigationState>((set, get) => ({
  request: null,
  cursor: null,
  revealed: null,
  navigate: (request) => set({ request: { ...request } }),
  setCursor: (cursor) => set({ cursor }),
  revealSource(place) {
    const docs = documentStore.getState();
    const wanted = normalizeSourcePath(place.file);
    const file = docs.files.find((f) => normalizeSourcePath(f.relativePath) === wanted);
    if (!file) return false;
    const offset = offsetOfLine(file.content ?? '', place.line, place.column);
    const lines = (file.content ?? '').split('\n').length;
    set({ revealed: { file: file.relativePath, line: Math.min(Math.max(1, place.line), lines), column: place.column, offset } });
    if (docs.activeFileId !== file.id) {
      docs.setActiveFile(file.id);
      setTimeout(() => documentStore.getState().requestJumpToPosition(offset), REVEAL_SWITCH_DELAY_MS);
    } else {
      docs.requestJumpToPosition(offset);
    }
    return true;
  },
  revealClickedText(place, text) {
    const docs = documentStore.getState();
    const file = docs.files.find((f) => f.id === docs.activeFileId);
    if (!place || file?.content === undefined || normalizeSourcePath(file.relativePath) !== normalizeSourcePath(place.file)) return false;
    const near = offsetOfLine(file.content, place.line);
    docs.requestJumpToPosition(findTextInSource(file.content, text, near) ?? near);
    return true;
  },
  showCursorInPdf() {
    const docs = documentStore.getState();
    const cursor = get().cursor;
    if (!cursor || !docs.projectRoot) return false;
    const file = docs.files.find((f) => f.relativePath === cursor.file);
    if (!file || file.type !== 'tex') return false;
    const sourceLine = (file.content ?? '').split('\n')[cursor.line - 1] ?? '';
    get().navigate({ projectRoot: docs.projectRoot, filePath: file.relativePath, line: cursor.line, sourceLine });
    return true;
  },
}));

export function useNavigation<T>(selector: (s: NavigationState) => T): T {
  return useStore(navigationStore, selector);
}
