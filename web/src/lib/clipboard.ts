// Copying text to the system clipboard. Through the host, never the web
// view's navigator.clipboard: WebKitGTK refuses a page's write outside a fresh
// user gesture (and every await in between spends the gesture), with "The
// request is not allowed by the user agent".
import { invokeCommand } from '@/entry/commands';

export const WRITE_CLIPBOARD_TEXT = 'write_clipboard_text';

/** Puts `text` on the clipboard; rejects with the host's error text. */
export async function copyText(text: string): Promise<void> {
  await invokeCommand(WRITE_CLIPBOARD_TEXT, { text });
}
