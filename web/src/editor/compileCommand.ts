// The editor's compile command (Ctrl+Enter): the page's one compile pipeline,
// which never runs two compiles at once and queues exactly one more. With a
// live proposal the PDF pane compiles the proposal's build instead.
import { compilePipeline } from '@/pdf/compilePipeline';
import { currentActiveProposal } from '@/session/session';

export const COMPILE_CHAT_PDF = 'compile-chat-pdf';

export async function runCompileCommand(): Promise<void> {
  if (currentActiveProposal()) {
    window.dispatchEvent(new Event(COMPILE_CHAT_PDF));
    return;
  }
  await compilePipeline.requestCompile(true);
}
