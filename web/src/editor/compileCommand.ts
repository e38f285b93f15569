// The editor's compile command (Ctrl+Enter): never two compiles at once; a
// request during a compile queues exactly one more.
import { compileStore } from '@/stores/compile';
import { documentStore } from '@/stores/document';
import { chatStore } from '@/stores/chat';
import { editorSlots } from './slots';

export const COMPILE_CHAT_PDF = 'compile-chat-pdf';
export const NO_TEX_FILE = 'No .tex file found in this project. Create a main.tex file to compile.';
export const MIN_BUSY_MS = 500;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runCompileCommand(): Promise<void> {
  if (chatStore.getState().activeProposal) {
    window.dispatchEvent(new Event(COMPILE_CHAT_PDF));
    return;
  }
  const s = documentStore.getState();
  const root = s.projectRoot;
  const file = s.files.find((f) => f.id === s.activeFileId);
  const api = editorSlots.compile;
  if (!root || !file || file.type !== 'tex' || !api) return;
  const compile = compileStore.getState();
  if (compile.isCompiling) {
    compile.setPendingRecompile(true);
    return;
  }
  const target = api.resolveCompileTarget(file.id);
  if (!target) {
    compile.setCompileError(NO_TEX_FILE, file.id);
    return;
  }
  const started = Date.now();
  compile.setIsCompiling(true);
  compile.setPendingRecompile(false);
  try {
    await s.saveAllFiles();
    const bytes = await api.compileLatex(root, target);
    if (documentStore.getState().projectRoot === root) compileStore.getState().setPdfData(bytes, target);
  } catch (error) {
    if (documentStore.getState().projectRoot === root) compileStore.getState().setCompileError(api.formatCompileError(error), target);
  }
  const left = MIN_BUSY_MS - (Date.now() - started);
  if (left > 0) await sleep(left);
  compileStore.getState().setIsCompiling(false);
  if (compileStore.getState().pendingRecompile) setTimeout(() => void runCompileCommand(), 0);
}
