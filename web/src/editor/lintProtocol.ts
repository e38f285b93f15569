// Messages between the editor and its lint worker.
import type { Diagnostic } from '@codemirror/lint';
import type { LintContext } from './lint';

export interface LintRequest {
  id: number;
  documentId: string;
  fileName: string;
  /** What the checks need of the rest of the project. */
  context: LintContext;
  /** The whole text, for the first request of a document or after a resync. */
  text?: string;
  /** The edits since the last request, as ChangeSet JSON. */
  changes?: unknown;
  /** The document is no longer shown. */
  close?: boolean;
}

export interface LintReply {
  id: number;
  diagnostics: Pick<Diagnostic, 'from' | 'to' | 'severity' | 'message' | 'source'>[];
  /** The worker lost the document: send the whole text again. */
  resync?: boolean;
  error?: string;
}
