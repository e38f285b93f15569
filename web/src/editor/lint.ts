// LaTeX lint: the language package's checks for a missing document
// environment and unmatched \begin/\end on a syntax tree of the whole
// document, and references to labels that no file of the project defines. A
// file that another one brings in (\input, \include) is judged as part of
// that document: it has no document environment of its own. In the page the
// checks run in a worker (lintWorker.ts), so a long file never parses and
// walks on the main thread.
import { syntaxTreeAvailable } from '@codemirror/language';
import { linter, lintGutter, type Diagnostic } from '@codemirror/lint';
import { ChangeSet, type EditorState, type Extension } from '@codemirror/state';
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view';
import { latexLinter } from 'codemirror-lang-latex';
import { resolveRootFile, type ProjectFile } from '@/stores/documentLogic';
import type { LintProjectUpdate, LintReply, LintRequest } from './lintProtocol';
import type { Problem } from './prompts';

const LINT_RULES = {
  checkMissingDocumentEnv: true,
  checkUnmatchedEnvironments: true,
  // Checked here against the labels of the whole project.
  checkMissingReferences: false,
  checkUnclosedBraces: false,
  checkDuplicateLabels: false,
  checkCitesWithoutBibliography: false,
};

/** Whether the parse has reached the end of the document (nothing is parsed here). */
export function treeCoversDocument(state: EditorState): boolean {
  return syntaxTreeAvailable(state, state.doc.length);
}

/** What the checks of one file need to know of the rest of the project. */
export interface LintContext {
  /** Another file brings this one in: it is part of that document. */
  part: boolean;
  /** Labels defined in the project's other files. */
  labels: readonly string[];
}

export const UNDEFINED_LABEL = 'Reference to undefined label: ';
const STANDALONE: LintContext = { part: false, labels: [] };

/** The text with every comment blanked out, offsets kept. */
export function maskComments(text: string): string {
  return text.replace(/(^|[^\\])((?:\\\\)*)(%.*)$/gm, (_m, lead: string, slashes: string, comment: string) => lead + slashes + ' '.repeat(comment.length));
}

const LABEL = /\\label\s*(?:\[[^\]]*\])?\s*\{([^{}]*)\}/g;
const REFERENCE = /\\(?:ref|eqref|pageref|autoref|nameref|vref|Vref|cref|Cref|cpageref|Cpageref|labelcref)\*?\s*\{([^{}]*)\}/g;

export function labelsOf(text: string): string[] {
  return [...maskComments(text).matchAll(LABEL)].map((m) => (m[1] ?? '').trim()).filter(Boolean);
}

/** References whose label is defined neither in the text nor in the project's other files. */
export function undefinedReferences(text: string, projectLabels: readonly string[]): Diagnostic[] {
  const masked = maskComments(text);
  const known = new Set([...labelsOf(text), ...projectLabels]);
  const out: Diagnostic[] = [];
  for (const m of masked.matchAll(REFERENCE)) {
    for (const key of (m[1] ?? '').split(',').map((k) => k.trim())) {
      if (!key || known.has(key)) continue;
      out.push({ from: m.index, to: m.index + m[0].length, severity: 'warning', message: UNDEFINED_LABEL + key, source: 'LaTeX' });
    }
  }
  return out;
}

/** The diagnostics of a state, or none while its syntax tree is still partial. */
export function latexDiagnostics(state: EditorState, fileName = '', context: LintContext = STANDALONE): Diagnostic[] {
  if (!treeCoversDocument(state)) return [];
  // The package's checker reads only the view's state.
  const checks = latexLinter({ ...LINT_RULES, checkMissingDocumentEnv: !context.part, fileName })({ state } as EditorView);
  return [...checks, ...undefinedReferences(state.doc.toString(), context.labels)].sort((a, b) => a.from - b.from);
}

/** What the lint of one file reads of the project: found without reading any text through. */
export interface LintProject {
  /** Another file brings this one in: it is part of that document. */
  part: boolean;
  /** The project's other .tex files, whose labels count as defined. */
  others: readonly { id: string; content: string }[];
}

/** The lint project of a file: whether another file brings it in, and the other .tex files with text. */
export function lintProject(fileId: string, files: readonly ProjectFile[]): LintProject {
  const others = files.filter((f) => f.id !== fileId && f.type === 'tex' && !!f.content).map((f) => ({ id: f.id, content: f.content as string }));
  return { part: resolveRootFile(fileId, files) !== fileId, others };
}

/**
 * The labels of the project's files, each file read again only when its text
 * changed. The page keeps one for where no worker runs; each lint worker
 * keeps its own.
 */
export function createLabelIndex() {
  const byFile = new Map<string, { content: string; labels: string[] }>();
  return {
    /** Reads the texts that changed. */
    update(texts: readonly { id: string; content: string }[]): void {
      for (const { id, content } of texts) {
        if (byFile.get(id)?.content !== content) byFile.set(id, { content, labels: labelsOf(content) });
      }
    },
    /** Forgets the files not among `ids`. */
    retain(ids: readonly string[]): void {
      const keep = new Set(ids);
      for (const id of byFile.keys()) if (!keep.has(id)) byFile.delete(id);
    },
    labels(ids: readonly string[]): string[] {
      return ids.flatMap((id) => byFile.get(id)?.labels ?? []);
    },
  };
}

const pageLabels = createLabelIndex();

/** The lint context of a project file, its labels read here (tests, and where no worker runs). */
export function lintContext(fileId: string, files: readonly ProjectFile[]): LintContext {
  return contextOf(lintProject(fileId, files), pageLabels);
}

function contextOf(project: LintProject, index: ReturnType<typeof createLabelIndex>): LintContext {
  const ids = project.others.map((f) => f.id);
  index.update(project.others);
  index.retain(ids);
  return { part: project.part, labels: index.labels(ids) };
}

export function toProblem(state: EditorState, d: Diagnostic): Problem {
  const severity = d.severity === 'error' || d.severity === 'warning' ? d.severity : 'info';
  return { from: d.from, to: d.to, severity, message: d.message, line: state.doc.lineAt(Math.min(d.from, state.doc.length)).number };
}

/**
 * What a lint worker that holds the texts `held` is sent of `project`: only
 * the texts it lacks or holds in an older version; `holds` is what it holds
 * afterwards. A long other file crosses to the worker once, not at every lint.
 */
export function projectUpdate(held: ReadonlyMap<string, string>, project: LintProject): { update: LintProjectUpdate; holds: Map<string, string> } {
  const texts = project.others.filter((f) => held.get(f.id) !== f.content);
  const update = { part: project.part, ids: project.others.map((f) => f.id), texts };
  return { update, holds: new Map(project.others.map((f) => [f.id, f.content])) };
}

const ALONE: LintProject = { part: false, others: [] };

/**
 * The lint extension of a .tex file; every diagnostic offers "Fix with Chat".
 * `project` is read at each run; the worker reads the labels of the other
 * files, each one again only when it changed.
 */
export function latexLint(
  fileName: string,
  fixLabel: string,
  onFix: (line: number, message: string) => void,
  project: () => LintProject = () => ALONE,
): Extension {
  const withAction = (d: Diagnostic): Diagnostic => ({
    ...d,
    actions: [{ name: fixLabel, apply: (v: EditorView, from: number) => onFix(v.state.doc.lineAt(from).number, d.message) }],
  });
  const client = createLintClient(fileName);
  // Where workers are missing (tests), the same checks run here.
  const source = client
    ? async (view: EditorView) => (await client.lint(view, project())).map(withAction)
    : (view: EditorView) => latexDiagnostics(view.state, fileName, contextOf(project(), pageLabels)).map(withAction);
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
  // The texts of the other files the worker holds: only new or changed ones are sent.
  let held: ReadonlyMap<string, string> = new Map();
  const ask = (request: Omit<LintRequest, 'id' | 'documentId' | 'fileName' | 'project'>, project: LintProject) =>
    new Promise<LintReply>((resolve) => {
      const id = ++requestId;
      waiting.set(id, resolve);
      const { update, holds } = projectUpdate(held, project);
      held = holds;
      worker.postMessage({ id, documentId, fileName, project: update, ...request } satisfies LintRequest);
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
    async lint(view: EditorView, project: LintProject): Promise<Diagnostic[]> {
      if (broken) return latexDiagnostics(view.state, fileName, contextOf(project, pageLabels));
      let reply: LintReply;
      if (!sent) {
        // From here on every edit is collected for the next request.
        sent = true;
        pendingChanges = null;
        reply = await ask({ text: view.state.doc.toString() }, project);
      } else {
        const changes = pendingChanges ?? ChangeSet.empty(view.state.doc.length);
        pendingChanges = null;
        reply = await ask({ changes: changes.toJSON() }, project);
      }
      if (reply.resync) {
        pendingChanges = null;
        reply = await ask({ text: view.state.doc.toString() }, project);
      }
      // The lint package drops a result when the document changed meanwhile.
      return reply.diagnostics as Diagnostic[];
    },
  };
}
