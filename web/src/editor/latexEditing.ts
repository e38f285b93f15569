// Typing LaTeX: indentation that follows environments and nothing else, and
// the \end{…} a completed \begin{…} gets, added once and only while the
// environment has none. The language package's own versions indented every
// line of plain text a step deeper and added a second closing brace.
import { type Completion, type CompletionContext, type CompletionResult, type CompletionSource } from '@codemirror/autocomplete';
import { getIndentUnit, IndentContext, indentService, indentString } from '@codemirror/language';
import { countColumn, EditorSelection, Prec, Text, type EditorState, type Extension, type TransactionSpec } from '@codemirror/state';
import { keymap, type EditorView } from '@codemirror/view';
import { maskComments } from './lint';

/** The document's body is written without indentation. */
const UNINDENTED = new Set(['document']);

const ENVIRONMENT = /\\(begin|end)\s*\{([^{}\s]*)\}/g;
/** A line ending in a completed \begin{name}, with optional arguments after it. */
const OPENED_AT_END = /\\begin\s*\{([^{}\s]+)\}(?:\s*(?:\[[^\]\n]*\]|\{[^{}\n]*\}))*\s*$/;
/** Text ending inside the braces of \begin{… or \end{… */
const ENVIRONMENT_NAME_BEFORE = /\\(begin|end)\s*\{([^{}\s]+)$/;

/** Environments a text opens, minus those it closes (the document's own excepted). */
export function openedEnvironments(text: string): number {
  let open = 0;
  for (const m of maskComments(text).matchAll(ENVIRONMENT)) {
    if (UNINDENTED.has(m[2] ?? '')) continue;
    open += m[1] === 'begin' ? 1 : -1;
  }
  return open;
}

/**
 * Whether the environment `name` has more \begin than \end in the text: the
 * last one opened still lacks its end. A document is read line by line, and
 * only the lines that name the environment are looked into, so a keystroke in
 * a long file copies none of it; `stand` is a line's text as it will be
 * (a brace being typed).
 */
export function lacksEnd(text: string | Text, name: string, stand?: { line: number; text: string }): boolean {
  const doc = typeof text === 'string' ? Text.of(text.split('\n')) : text;
  let balance = 0;
  let number = 0;
  for (const raw of doc.iterLines()) {
    const line = ++number === stand?.line ? stand.text : raw;
    if (!line.includes(name)) continue;
    for (const m of maskComments(line).matchAll(ENVIRONMENT)) {
      if (m[2] === name) balance += m[1] === 'begin' ? 1 : -1;
    }
  }
  return balance > 0;
}

/**
 * The column a line at `pos` starts at: the indentation of the last line with
 * text before it, one unit deeper after a line that opens an environment, one
 * shallower for a line that begins with \end. Plain text keeps the indentation
 * it has; nothing else indents.
 */
export function latexIndentation(cx: IndentContext, pos: number): number {
  const doc = cx.state.doc;
  const here = cx.lineAt(pos, -1);
  let previous = here.text.slice(0, pos - here.from);
  let indent = cx.lineIndent(here.from, -1);
  if (!/\S/.test(previous)) {
    previous = '';
    indent = 0;
    for (let n = doc.lineAt(here.from).number - 1; n >= 1; n--) {
      const line = doc.line(n);
      if (!/\S/.test(line.text)) continue;
      previous = line.text;
      indent = cx.lineIndent(line.from, -1);
      break;
    }
  }
  let column = indent + (openedEnvironments(previous) > 0 ? cx.unit : 0);
  const next = /^\s*\\end\s*\{([^{}\s]*)\}/.exec(cx.textAfterPos(pos, 1));
  if (next && !UNINDENTED.has(next[1] ?? '')) column -= cx.unit;
  return Math.max(0, column);
}

function lineIndentText(state: EditorState, pos: number): string {
  return /^[ \t]*/.exec(state.doc.lineAt(pos).text)?.[0] ?? '';
}

function innerIndent(state: EditorState, outer: string, name: string): string {
  const column = countColumn(outer, state.tabSize) + (UNINDENTED.has(name) ? 0 : getIndentUnit(state));
  return indentString(state, column);
}

/**
 * Enter at the end of a line that opens an environment still lacking its end:
 * the body line, indented, and the \end line below it.
 */
export function enterAfterBegin(state: EditorState): TransactionSpec | null {
  if (state.readOnly || state.selection.ranges.length > 1) return null;
  const { head, empty } = state.selection.main;
  if (!empty) return null;
  const line = state.doc.lineAt(head);
  const before = line.text.slice(0, head - line.from);
  if (line.text.slice(head - line.from).trim() !== '') return null;
  const name = OPENED_AT_END.exec(maskComments(before))?.[1];
  if (!name || !lacksEnd(state.doc, name)) return null;
  const outer = lineIndentText(state, head);
  const inner = innerIndent(state, outer, name);
  return {
    changes: { from: head, to: line.to, insert: `\n${inner}\n${outer}\\end{${name}}` },
    selection: EditorSelection.cursor(head + 1 + inner.length),
    scrollIntoView: true,
    userEvent: 'input',
  };
}

/** The \end line to add below the line at `pos` when the environment just completed there lacks one. */
function endLineFor(state: EditorState, pos: number, name: string, stand?: { line: number; text: string }): string | null {
  if (!lacksEnd(state.doc, name, stand)) return null;
  return `\n${lineIndentText(state, pos)}\\end{${name}}`;
}

/**
 * "}" typed to complete \begin{name}: the brace once (stepping over one that
 * is already there), and below the line the environment's \end when it has
 * none; the cursor stays after the brace, so Enter opens the body. Completing
 * \end{name} at the start of a line puts that line back out to its
 * environment's indentation.
 */
export function braceAfterEnvironmentName(state: EditorState): TransactionSpec | null {
  if (state.readOnly || state.selection.ranges.length > 1) return null;
  const { head, empty } = state.selection.main;
  if (!empty) return null;
  const line = state.doc.lineAt(head);
  const before = line.text.slice(0, head - line.from);
  const m = ENVIRONMENT_NAME_BEFORE.exec(before);
  // Inside a comment nothing is added.
  if (!m || maskComments(before) !== before) return null;
  const [, kind, name = ''] = m;
  const hasBrace = state.doc.sliceString(head, head + 1) === '}';
  const afterBrace = hasBrace ? head + 1 : head;
  // Only at the end of a line: an edit inside existing text adds nothing.
  if (state.doc.sliceString(afterBrace, line.to).trim() !== '') return null;
  const changes: { from: number; to?: number; insert: string }[] = [];
  if (!hasBrace) changes.push({ from: head, insert: '}' });
  let cursor = head + 1;
  if (kind === 'begin') {
    // Counted with this line as it is once the brace is in.
    const typed = { line: line.number, text: `${before}}${state.doc.sliceString(afterBrace, line.to)}` };
    const end = endLineFor(state, head, name, typed);
    if (end) changes.push({ from: line.to, insert: end });
  } else {
    const leading = /^[ \t]*/.exec(line.text)?.[0] ?? '';
    if (before.slice(leading.length, m.index) !== '') return null;
    const closed = hasBrace ? state : state.update({ changes: { from: head, insert: '}' } }).state;
    const wanted = indentString(state, latexIndentation(new IndentContext(closed), line.from));
    if (wanted !== leading) {
      changes.push({ from: line.from, to: line.from + leading.length, insert: wanted });
      cursor += wanted.length - leading.length;
    }
  }
  return { changes, selection: EditorSelection.cursor(cursor), scrollIntoView: true, userEvent: 'input.type' };
}

/** After a completion that finished \begin{name} at the cursor: the same \end line as the brace adds. */
export function endAfterCompletion(state: EditorState): TransactionSpec | null {
  const { head, empty } = state.selection.main;
  if (!empty) return null;
  const line = state.doc.lineAt(head);
  const before = line.text.slice(0, head - line.from);
  const name = /\\begin\s*\{([^{}\s]+)\}$/.exec(before)?.[1];
  if (!name || state.doc.sliceString(head, line.to).trim() !== '') return null;
  const end = endLineFor(state, head, name);
  return end ? { changes: { from: line.to, insert: end }, userEvent: 'input.complete' } : null;
}

/** Completions of the language package, each followed by the \end rule above. */
export function withEnvironmentEnds(source: CompletionSource): CompletionSource {
  return async (context: CompletionContext): Promise<CompletionResult | null> => {
    const result = await source(context);
    if (!result) return result;
    const options = result.options.map((option): Completion => {
      const apply = option.apply;
      if (typeof apply !== 'function') return option;
      return {
        ...option,
        apply: (view: EditorView, completion: Completion, from: number, to: number) => {
          apply(view, completion, from, to);
          const spec = endAfterCompletion(view.state);
          if (spec) view.dispatch(spec);
        },
      };
    });
    return { ...result, options };
  };
}

const run = (command: (state: EditorState) => TransactionSpec | null) => (view: EditorView) => {
  const spec = command(view.state);
  if (!spec) return false;
  view.dispatch(spec);
  return true;
};

/** Indentation and the environment keys, ahead of the default bindings and the bracket closing. */
export function latexTyping(): Extension {
  return [
    indentService.of(latexIndentation),
    Prec.high(
      keymap.of([
        { key: 'Enter', run: run(enterAfterBegin) },
        { key: '}', run: run(braceAfterEnvironmentName) },
      ]),
    ),
  ];
}
