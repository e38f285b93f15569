// Lints LaTeX off the page's main thread: the package's checks need a syntax
// tree of the whole document, and parsing and walking a long file takes far
// longer than one frame. The worker keeps each document's state and applies
// the edits it is sent, so its parser only redoes what changed.
/// <reference lib="webworker" />
import { ChangeSet, EditorState } from '@codemirror/state';
import { ensureSyntaxTree, LanguageSupport } from '@codemirror/language';
import { latexLanguage } from 'codemirror-lang-latex';
import { createLabelIndex, latexDiagnostics } from './lint';
import type { LintReply, LintRequest } from './lintProtocol';

const documents = new Map<string, EditorState>();
const PARSE_LIMIT_MS = 60_000;
// The labels of the project's other files, each read once per text it is sent.
const projectLabels = createLabelIndex();

function stateFor(request: LintRequest): EditorState | null {
  if (request.text !== undefined) {
    const state = EditorState.create({ doc: request.text, extensions: new LanguageSupport(latexLanguage) });
    documents.set(request.documentId, state);
    return state;
  }
  const previous = documents.get(request.documentId);
  if (!previous || !request.changes) return null;
  const next = previous.update({ changes: ChangeSet.fromJSON(request.changes) }).state;
  documents.set(request.documentId, next);
  return next;
}

self.onmessage = (event: MessageEvent<LintRequest>) => {
  const request = event.data;
  if (request.close) {
    documents.delete(request.documentId);
    return;
  }
  let reply: LintReply;
  try {
    const state = stateFor(request);
    if (!state) {
      reply = { id: request.id, resync: true, diagnostics: [] };
    } else {
      ensureSyntaxTree(state, state.doc.length, PARSE_LIMIT_MS);
      const { part, ids, texts } = request.project;
      projectLabels.update(texts);
      projectLabels.retain(ids);
      const diagnostics = latexDiagnostics(state, request.fileName, { part, labels: projectLabels.labels(ids) }).map(({ from, to, severity, message, source }) => ({ from, to, severity, message, source }));
      reply = { id: request.id, diagnostics };
    }
  } catch (error) {
    reply = { id: request.id, diagnostics: [], error: String(error) };
  }
  (self as unknown as Worker).postMessage(reply);
};
