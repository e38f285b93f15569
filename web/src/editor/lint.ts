// LaTeX lint: the language package's checks for a missing document
// environment, unmatched \begin/\end and references to undefined labels, on
// a syntax tree of the whole document. In the page they run in a worker
// (lintWorker.ts), so a long file never parses and walks on the main thread.
import { syntaxTreeAvailable } from '@codemirror/language';
import { linter, lintGutter, type Diagnostic } from '@codemirror/lint';
import { ChangeSet, type EditorState, type Extension } from '@codemirror/state';
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view';
import { latexLinter } from 'codemirror-lang-latex';
import type { LintReply, LintRequest } from './lintProtocol';
import type { Problem } from './prompts';

const LINT_RULES = {
  checkMissingDocumentEnv: true,
  checkUnmatchedEnvironments: true,
  checkMissingReferences: true,
  checkUnclosedBraces: false,
  checkDuplicateLabels: false,
  checkCitesWithoutBibliography: false,
};

/** Whether the parse has reached the end of the document (nothing is parsed here). */
export function treeCoversDocument(state: EditorState): boolean {
  return syntaxTreeAvailable(state, state.doc.length);
}

/** The diagnostics of a state, or none while its syntax tree is still partial. */
export function latexDiagnostics(state: EditorState, fileName = ''): Diagnostic[] {
  if (!treeCoversDocument(state)) return [];
  // The package's checker reads only the view's state.
  return latexLinter({ ...LINT_RULES, fileName })({ state } as EditorView);
}

export function toProblem(state: EditorState, d: Diagnostic): Problem {
  const severity = d.severity === 'error' || d.severity === 'warning' ? d.severity : 'info';
  return { from: d.from, to: d.to, severity, message: d.message, line: state.doc.lineAt(Math.min(d.from, state.doc.length)).number };
}

/** The lint extension of a .tex file; every diagnostic offers "Fix with Chat". */
export function latexLint(fileName: string, fixLabel: string, onFix: (line: number, message: string) => void): Extension {
  const withAction = (d: Diagnostic): Diagnostic => ({
    ...d,
    actions: [{ name: fixLabel, apply: (v: EditorView, from: number) => onFix(v.state.doc.lineAt(from).number, d.message) }],
  });
  const client = createLintClient(fileName);
  // Where workers are missing (tests), the same checks run here.
  const source = client
    ? async (view: EditorView) => (await client.lint(view)).map(withAction)
    : (view: EditorView) => latexDiagnostics(view.state, fileName).map(withAction);
  const extensions: Extension[] = [linter(source), lintGutter()];
  if (client) extensions.push(client.tracker);
  return extensions;
}

let nextDocument = 0;

/** A lint worker for one editor view: it receives the edits made since the last lint. */
function createLintClient(fileName: string) {
  if (typeof Worker === 'undefined') return null;
  const worker = new Worker(new URL('./lintWorker.ts', import.meta.url), { type: 'module' });
  const documentId = `doc-${++nextDocument}`;
  let pendingChanges: ChangeSet | null = null;
  let sent = false;
  let requestId = 0;
  const waiting = new Map<number, (reply: LintReply) => void>();
  let broken = false;
  worker.onmessage = (event: MessageEvent<LintReply>) => {
    waiting.get(event.data.id)?.(event.data);
    waiting.delete(event.data.id);
  };
  // A worker that cannot run leaves the checks to the page itself.
  worker.onerror = () => {
    broken = true;
    for (const [id, resolve] of waiting) resolve({ id, diagnostics: [], resync: false });
    waiting.clear();
  };
  const ask = (request: Omit<LintRequest, 'id' | 'documentId' | 'fileName'>) =>
    new Promise<LintReply>((resolve) => {
      const id = ++requestId;
      waiting.set(id, resolve);
      worker.postMessage({ id, documentId, fileName, ...request } satisfies LintRequest);
    });
  const tracker = ViewPlugin.define(() => ({
    update(u: ViewUpdate) {
      if (u.docChanged && sent) pendingChanges = pendingChanges ? pendingChanges.compose(u.changes) : u.changes;
    },
    destroy() {
      worker.terminate();
    },
  }));
  return {
    tracker,
    async lint(view: EditorView): Promise<Diagnostic[]> {
      if (broken) return latexDiagnostics(view.state, fileName);
      let reply: LintReply;
      if (!sent) {
        // From here on every edit is collected for the next request.
        sent = true;
        pendingChanges = null;
        reply = await ask({ text: view.state.doc.toString() });
      } else {
        const changes = pendingChanges ?? ChangeSet.empty(view.state.doc.length);
        pendingChanges = null;
        reply = await ask({ changes: changes.toJSON() });
      }
      if (reply.resync) {
        pendingChanges = null;
        reply = await ask({ text: view.state.doc.toString() });
      }
      // The lint package drops a result when the document changed meanwhile.
      return reply.diagnostics as Diagnostic[];
    },
  };
}
