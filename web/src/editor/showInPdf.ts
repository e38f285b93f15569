// Source to PDF: the PDF pane shows the line of the editor's cursor (the
// forward search of the navigation store), from Ctrl+Alt+J, the editor's
// context menu and its toolbar.
import { layoutStore } from '@/stores/layout';
import { navigationStore } from '@/stores/navigation';

export const SHOW_IN_PDF_KEYS = 'Ctrl+Alt+J';

export function isShowInPdfShortcut(e: { key: string; code?: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (e.ctrlKey || e.metaKey) && e.altKey && !e.shiftKey && (e.key.toLowerCase() === 'j' || e.code === 'KeyJ');
}

/** Shows the PDF pane and asks it for the cursor's line; false when there is no cursor in a .tex file. */
export function showCursorInPdf(): boolean {
  const asked = navigationStore.getState().showCursorInPdf();
  if (asked && !layoutStore.getState().visible) layoutStore.getState().setVisible(true);
  return asked;
}
