// Chat Markdown off the page's thread: {id, text} in, {id, tree} or {id, error} out, in arrival order.
import { parseMarkdown } from '@/chat/markdownParse';

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  try {
    self.postMessage({ id, tree: parseMarkdown(text) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
