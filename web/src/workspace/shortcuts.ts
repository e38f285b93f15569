// Window-wide keyboard shortcuts. Ctrl is the command key on this platform; Cmd
// (the meta key) is accepted too so the same rules hold everywhere.

export type GlobalShortcut = 'save' | 'new-window' | 'capture' | 'debug';

export interface ShortcutKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function globalShortcut(e: ShortcutKey): GlobalShortcut | null {
  if (!(e.metaKey || e.ctrlKey)) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.key === 's' && !e.shiftKey) return 'save';
  if (key === 'n' && e.shiftKey) return 'new-window';
  if (key === 'x' && !e.shiftKey && !e.altKey) return 'capture';
  if (key === 'd' && e.shiftKey) return 'debug';
  return null;
}

/** Ctrl+\ toggles the PDF pane. */
export function isTogglePdfShortcut(e: ShortcutKey): boolean {
  return (e.metaKey || e.ctrlKey) && e.key === '\\';
}

/** Ctrl+K focuses the project search (the key "k" in either case, without Alt or Shift). */
export function isSearchShortcut(e: ShortcutKey): boolean {
  return (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k';
}

/** The parts of a key event's target that decide whether Ctrl+X belongs to it. */
export interface KeyTarget {
  tagName?: string;
  isContentEditable?: boolean;
}

/**
 * Ctrl+X cuts text: the capture shortcut never takes it while a text field,
 * a text area or an editable element (the source editor among them) has the
 * focus, whether or not anything is selected.
 */
export function captureShouldYieldToCut(target: EventTarget | KeyTarget | null): boolean {
  if (!target || typeof target !== 'object') return false;
  const t = target as KeyTarget;
  return t.isContentEditable === true || t.tagName === 'INPUT' || t.tagName === 'TEXTAREA';
}

export const TOGGLE_DEBUG_PANEL = 'toggle-debug-panel';
export const TOGGLE_CAPTURE_MODE = 'toggle-capture-mode';
