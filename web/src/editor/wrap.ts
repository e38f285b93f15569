// Wrapping the editor's main selection in LaTeX markup (the bold and italic
// keys and the toolbar's formatting buttons).
import type { TranslationKey } from '@/i18n/translations';
import { EditorSelection, type EditorState, type SelectionRange, type TransactionSpec } from '@codemirror/state';

export interface WrapMarkup {
  before: string;
  after: string;
}

/**
 * `keep-selected`: the wrapped text stays selected inside the markup (the
 * toolbar). `cursor-after`: the cursor lands after the inserted text (the keys).
 * Either way an empty selection leaves the cursor right after `before`.
 */
export type WrapMode = 'keep-selected' | 'cursor-after';

export function wrapSelection(state: EditorState, markup: WrapMarkup, mode: WrapMode): TransactionSpec {
  const range = state.selection.main;
  const text = state.sliceDoc(range.from, range.to);
  const insert = markup.before + text + markup.after;
  const innerStart = range.from + markup.before.length;
  const innerEnd = innerStart + text.length;
  let selection: SelectionRange;
  if (text.length === 0) selection = EditorSelection.cursor(innerStart);
  else if (mode === 'keep-selected') selection = EditorSelection.range(innerStart, innerEnd);
  else selection = EditorSelection.cursor(range.from + insert.length);
  return {
    changes: { from: range.from, to: range.to, insert },
    selection,
    scrollIntoView: true,
    userEvent: 'input.wrap',
  };
}

export const BOLD: WrapMarkup = { before: '\\textbf{', after: '}' };
export const ITALIC: WrapMarkup = { before: '\\textit{', after: '}' };

export interface ToolbarWrap extends WrapMarkup {
  key: TranslationKey;
  group: number;
}

/** The toolbar's formatting buttons, in order; `group` changes where a separator stands. */
export const TOOLBAR_WRAPS: readonly ToolbarWrap[] = [
  { key: 'toolbar.bold', group: 0, ...BOLD },
  { key: 'toolbar.italic', group: 0, ...ITALIC },
  { key: 'toolbar.code', group: 0, before: '\\texttt{', after: '}' },
  { key: 'toolbar.section', group: 1, before: '\\section{', after: '}' },
  { key: 'toolbar.subsection', group: 1, before: '\\subsection{', after: '}' },
  { key: 'toolbar.listItem', group: 1, before: '\\item ', after: '' },
  { key: 'toolbar.inlineMath', group: 2, before: '$', after: '$' },
  { key: 'toolbar.displayMath', group: 2, before: '\\[\n  ', after: '\n\\]' },
  { key: 'toolbar.citation', group: 3, before: '\\cite{', after: '}' },
];
