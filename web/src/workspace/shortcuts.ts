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

/**
 * Ctrl+X is cut in every text field on Linux. It toggles capture mode only when
 * the key would cut nothing: outside editable elements, or inside one without a
 * selection.
 */
export function captureShouldYieldToCut(target: EventTarget | null, selectionText: string): boolean {
  if (typeof HTMLElement === 'undefined' || !(target instanceof HTMLElement)) return false;
  const editable = target.isContentEditable || target.tagName === 'INPUT' || target.tagName === 'TEXTAREA';
  if (!editable) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    return (target.selectionStart ?? 0) !== (target.selectionEnd ?? 0);
  }
  return selectionText.length > 0;
}

export const TOGGLE_DEBUG_PANEL = 'toggle-debug-panel';
export const TOGGLE_CAPTURE_MODE = 'toggle-capture-mode';
