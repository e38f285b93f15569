// Pure rules of the document store: which file compiles for a given file, and
// how a refreshed listing merges with what changed in the page meanwhile.
import type { FileRef, FileType } from '@/lib/fileAccess';
import { firstLines } from '@/lib/text';

export interface ProjectFile {
  id: string;
  name: string;
  relativePath: string;
  ref: FileRef;
  type: FileType;
  isDirty: boolean;
  fileSize?: number;
  diskToken?: string;
  content?: string;
  dataUrl?: string;
  /**
   * The file could not be read as UTF-8 text. It is shown read-only and never
   * written, so an edit of the empty stand-in cannot destroy the real file.
   */
  readOnly?: boolean;
  loadError?: string;
  /** The host refused the last write because the file changed on disk. */
  saveConflict?: boolean;
}

const ROOT_MARKER = /^%\s*!TEX\s+root\s*=\s*(.*)$/i;
const DOCUMENT_CLASS = /\\documentclass[\s{[]/;
const ROOT_SCAN_LINES = 20;
const DEFAULT_MAIN_NAMES = ['main.tex', 'document.tex'];

export function hasDocumentClass(content: string | undefined): boolean {
  return !!content && DOCUMENT_CLASS.test(content);
}

/** The id of the file that is compiled for `fileId` (the file itself when nothing better is found). */
export function resolveRootFile(fileId: string, files: readonly ProjectFile[]): string {
  const file = files.find((f) => f.id === fileId);
  if (!file || file.type !== 'tex' || !file.content) return fileId;

  for (const line of firstLines(file.content, ROOT_SCAN_LINES)) {
    const m = ROOT_MARKER.exec(line.replace(/\r$/, ''));
    if (!m) continue;
    const name = (m[1] ?? '').trim();
    if (!name) continue;
    const hit = files.find((f) => f.relativePath === name) ?? files.find((f) => f.name === name);
    if (hit) return hit.id;
  }
  if (hasDocumentClass(file.content)) return file.id;
  const main = files.find((f) => f.type === 'tex' && DEFAULT_MAIN_NAMES.includes(f.name) && hasDocumentClass(f.content));
  if (main) return main.id;
  const other = files.find((f) => f.id !== file.id && f.type === 'tex' && hasDocumentClass(f.content));
  if (other) return other.id;
  return file.id;
}

/** The file the editor shows first after opening. */
export function chooseInitialActiveFile(files: readonly ProjectFile[], preferred?: string): string {
  if (preferred) {
    const hit = files.find((f) => f.type === 'tex' && f.relativePath === preferred);
    if (hit) return hit.id;
  }
  const main = files.find((f) => DEFAULT_MAIN_NAMES.includes(f.name));
  if (main) return main.id;
  const tex = files.find((f) => f.type === 'tex');
  if (tex) return tex.id;
  return files[0]?.id ?? '';
}

/** Whether a refreshed entry shows nothing new, so the old object can stay. */
export function sameLoadedEntry(a: ProjectFile, b: ProjectFile): boolean {
  return a.content === b.content && a.dataUrl === b.dataUrl && a.fileSize === b.fileSize && a.diskToken === b.diskToken;
}

export interface MergeInput {
  /** Entries by path when the pass started. */
  before: ReadonlyMap<string, ProjectFile>;
  /** The pass's entries, in listing order. */
  results: readonly ProjectFile[];
  /** The store's files now (they may have changed while the pass read). */
  current: readonly ProjectFile[];
}

/**
 * Merges a refresh pass into the current files: edits, creations and deletions
 * made in the page during the pass win; files gone from disk are dropped unless
 * they hold unsaved text.
 */
export function mergeRefresh({ before, results, current }: MergeInput): ProjectFile[] {
  const currentByPath = new Map(current.map((f) => [f.relativePath, f]));
  const listed = new Set(results.map((r) => r.relativePath));
  const merged: ProjectFile[] = [];
  for (const r of results) {
    const b = before.get(r.relativePath);
    const c = currentByPath.get(r.relativePath);
    if (b && !c) continue; // deleted in the page meanwhile
    if (c && c !== b) merged.push(c); // changed or created in the page meanwhile
    else merged.push(r);
  }
  for (const c of current) {
    if (listed.has(c.relativePath)) continue;
    const b = before.get(c.relativePath);
    if (c.isDirty || c !== b) merged.push(c);
  }
  return merged;
}

export function sameEntries(a: readonly ProjectFile[], b: readonly ProjectFile[]): boolean {
  return a.length === b.length && a.every((f, i) => f === b[i]);
}

export function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((s, i) => s === b[i]);
}

/** Whether the visible content changed between two lists (bumps the content generation). */
export function contentChanged(prev: readonly ProjectFile[], next: readonly ProjectFile[]): boolean {
  if (prev.length !== next.length) return true;
  return next.some((n, i) => {
    const p = prev[i] as ProjectFile;
    if (p.relativePath !== n.relativePath || p.content !== n.content || p.dataUrl !== n.dataUrl || p.fileSize !== n.fileSize) {
      return true;
    }
    return n.content === undefined && n.dataUrl === undefined && p.diskToken !== n.diskToken;
  });
}

export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}
