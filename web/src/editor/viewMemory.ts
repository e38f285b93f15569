// Each file's editor state (its undo history, selection and cursor) and
// scroll position while the project stays open, so coming back to a file
// brings back its undo. Kept apart from the editor itself, so the document
// store can empty it without loading the editor.
import type { EditorState, StateEffect } from '@codemirror/state';

export interface ViewPosition {
  cursor: number;
  /** Where the text was scrolled to, as the view's own snapshot (a line and its offset). */
  scroll?: StateEffect<unknown>;
  /** The whole editor state the file was left in. */
  state?: EditorState;
}

const memory = new Map<string, ViewPosition>();

export function rememberView(fileId: string, position: ViewPosition): void {
  memory.set(fileId, position);
}

export function recallView(fileId: string): ViewPosition | undefined {
  return memory.get(fileId);
}

/** A file got a new id (renamed or moved): its position goes with it. */
export function moveViewMemory(oldId: string, newId: string): void {
  const position = memory.get(oldId);
  memory.delete(oldId);
  if (position) memory.set(newId, position);
}

export function clearViewMemory(): void {
  memory.clear();
}
