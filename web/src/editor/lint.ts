// LaTeX lint: the language package's checks for a missing document
// environment, unmatched \begin/\end and references to undefined labels. They
// run only once the syntax tree covers the whole document, so a long file
// never forces a full parse on the page's one thread.
import { syntaxTree, syntaxTreeAvailable } from '@codemirror/language';
import { linter, lintGutter, type Diagnostic } from '@codemirror/lint';
import type { EditorState, Extension } from '@codemirror/state';
import type { EditorView, ViewUpdate } from '@codemirror/view';
import { latexLinter } from 'codemirror-lang-latex';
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
  const source = (view: EditorView): Diagnostic[] =>
    latexDiagnostics(view.state, fileName).map((d) => ({
      ...d,
      actions: [
        {
          name: fixLabel,
          apply: (v: EditorView, from: number) => onFix(v.state.doc.lineAt(from).number, d.message),
        },
      ],
    }));
  // Lint again when the background parse reaches the end of the document.
  const needsRefresh = (u: ViewUpdate) =>
    syntaxTree(u.startState).length < u.startState.doc.length && syntaxTree(u.state).length >= u.state.doc.length;
  return [linter(source, { needsRefresh }), lintGutter()];
}
