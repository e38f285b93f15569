// Messages between the editor and its lint worker.
import type { Diagnostic } from '@codemirror/lint';

export interface LintRequest {
  id: number;
  documentId: string;
  fileName: string;
  /** What the checks need of the rest of the project. */
  project: LintProjectUpdate;
  /** The whole text, for the first request of a document or after a resync. */
  text?: string;
  /** The edits since the last request, as ChangeSet JSON. */
  changes?: unknown;
  /** The document is no longer shown. */
  close?: boolean;
}

/** The project as the worker needs it: the other files' texts that changed since the last request. */
export interface LintProjectUpdate {
  /** Another file brings this one in: it is part of that document. */
  part: boolean;
  /** Every other .tex file; the worker forgets the rest. */
  ids: string[];
  /** The texts of those among them that are new or changed. */
  texts: { id: string; content: string }[];
}

export interface LintReply {
  id: number;
  diagnostics: Pick<Diagnostic, 'from' | 'to' | 'severity' | 'message' | 'source'>[];
  /** The worker lost the document: send the whole text again. */
  resync?: boolean;
  error?: string;
}
