// The editor's extensions, in the order that gives them their precedence, and
// the slots that change without rebuilding the view (theme, Vim, font size).
import { defaultKeymap, history, historyKeymap, indentWithTab, toggleComment } from '@codemirror/commands';
import { LanguageSupport, syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language';
import { highlightSelectionMatches, search } from '@codemirror/search';
import { Annotation, Compartment, EditorState, Prec, type Extension } from '@codemirror/state';
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  scrollPastEnd,
  type ViewUpdate,
} from '@codemirror/view';
import { oneDark } from '@codemirror/theme-one-dark';
import { autocompletion } from '@codemirror/autocomplete';
import { latex, latexCompletionSource } from 'codemirror-lang-latex';
import { bibtexLanguage } from './bibtex';
import { latexTyping, withEnvironmentEnds } from './latexEditing';
import { latexLint, type LintProject } from './lint';
import { BOLD, ITALIC, wrapSelection } from './wrap';

/** Marks the transactions that mirror the store's content into the editor. */
export const externalSync = Annotation.define<boolean>();

export const themeSlot = new Compartment();
export const vimSlot = new Compartment();
export const fontSlot = new Compartment();
export const readOnlySlot = new Compartment();

export const themeExtension = (dark: boolean): Extension => (dark ? oneDark : syntaxHighlighting(defaultHighlightStyle));
export const fontExtension = (px: number): Extension => EditorView.theme({ '&': { fontSize: `${px}px` } });
/** A read-only editor takes no typing at all (the view ignores it) and says so to assistive tools. */
export const readOnlyExtension = (readOnly: boolean): Extension => EditorState.readOnly.of(readOnly);

export interface EditorCallbacks {
  isLocked(): boolean;
  compile(): void;
  save(): void;
  openFind(): void;
  /** Closes the find bar; false when it was not open (the key then goes on). */
  closeFind(): boolean;
  onUpdate(update: ViewUpdate): void;
  onFixWithChat(line: number, message: string): void;
  /** What the lint of this file needs of the rest of the project, read at each run. */
  lintProject(): LintProject;
}

export interface EditorFile {
  relativePath: string;
  type: string;
}

const baseTheme = EditorView.theme({
  '&': { height: '100%', color: 'var(--foreground)', backgroundColor: 'var(--background)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.55', willChange: 'transform' },
  '.cm-gutters': { backgroundColor: 'var(--background)', color: 'var(--muted-foreground)', borderRight: '1px solid var(--border)' },
  '.cm-gutterElement': { padding: '0 8px 0 10px' },
  '.cm-content': { padding: '8px 0', caretColor: 'var(--foreground)' },
  '.cm-line': { padding: '0 12px' },
  '.cm-cursor': { borderLeftColor: 'var(--foreground)' },
  // The cursor blinks by its visibility, not its opacity: the web view runs an opacity animation
  // on a layer of its own and composites it every frame, which on a machine painting without a
  // GPU kept about a core busy for as long as the editor had the focus.
  '@keyframes cm-blink': { '0%': {}, '50%': { visibility: 'hidden' }, '100%': {} },
  '@keyframes cm-blink2': { '0%': {}, '50%': { visibility: 'hidden' }, '100%': {} },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
    backgroundColor: 'rgba(100, 150, 255, 0.3)',
  },
  '.cm-diagnosticAction': {
    font: 'inherit',
    fontSize: '11px',
    padding: '1px 6px',
    marginLeft: '8px',
    borderRadius: '4px',
    border: '1px solid var(--border)',
    backgroundColor: 'var(--muted)',
    color: 'var(--muted-foreground)',
  },
  '.cm-tooltip': { backgroundColor: 'var(--popover)', color: 'var(--popover-foreground)', border: '1px solid var(--border)' },
});

function ownKeys(cb: EditorCallbacks): Extension {
  return Prec.highest(
    keymap.of([
      { key: 'Mod-Enter', run: () => (cb.compile(), true) },
      { key: 'Mod-s', run: () => (cb.save(), true) },
      { key: 'Mod-f', run: () => (cb.openFind(), true) },
      { key: 'Escape', run: () => cb.closeFind() },
      { key: 'Mod-b', run: (v) => (v.dispatch(wrapSelection(v.state, BOLD, 'cursor-after')), true) },
      { key: 'Mod-i', run: (v) => (v.dispatch(wrapSelection(v.state, ITALIC, 'cursor-after')), true) },
      { key: 'Mod-/', run: toggleComment },
    ]),
  );
}

export function editorExtensions(
  file: EditorFile,
  settings: { dark: boolean; fontSize: number; fixLabel: string; readOnly: boolean },
  cb: EditorCallbacks,
): Extension[] {
  // The package's own environment closing and indentation are replaced by
  // latexTyping; its completions keep working, followed by the same \end rule.
  const language =
    file.type === 'bib'
      ? new LanguageSupport(bibtexLanguage)
      : [
          latex({ enableLinting: false, autoCloseTags: false, autoCloseBrackets: true, enableAutocomplete: false, enableTooltips: true }),
          autocompletion({ override: [withEnvironmentEnds(latexCompletionSource(false))], activateOnTyping: true, icons: true }),
          latexTyping(),
        ];
  return [
    // While the file is read-only or an agent turn or review holds the project,
    // only the store's own content gets in (commands that ignore the read-only
    // state included).
    EditorState.transactionFilter.of((tr) =>
      tr.docChanged && !tr.annotation(externalSync) && (tr.startState.readOnly || cb.isLocked()) ? [] : tr,
    ),
    ownKeys(cb),
    lineNumbers(),
    drawSelection(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    history(),
    keymap.of([indentWithTab, ...defaultKeymap, ...historyKeymap]),
    language,
    file.type === 'tex' ? latexLint(file.relativePath, settings.fixLabel, cb.onFixWithChat, cb.lintProject) : [],
    themeSlot.of(themeExtension(settings.dark)),
    search(),
    highlightSelectionMatches(),
    vimSlot.of([]),
    fontSlot.of(fontExtension(settings.fontSize)),
    readOnlySlot.of(readOnlyExtension(settings.readOnly)),
    EditorView.updateListener.of(cb.onUpdate),
    EditorView.lineWrapping,
    scrollPastEnd(),
    Prec.high(baseTheme),
  ];
}

/** Loads the Vim bindings on demand (a chunk of their own). */
export async function loadVim(): Promise<Extension> {
  const { vim } = await import('@replit/codemirror-vim');
  return Prec.highest(vim({ status: false }));
}
