import { describe, expect, it, vi } from 'vitest';
import { closeBrackets, insertBracket } from '@codemirror/autocomplete';
import { insertNewlineAndIndent } from '@codemirror/commands';
import { EditorSelection, EditorState, type Transaction } from '@codemirror/state';
import { latex } from 'codemirror-lang-latex';
import { braceAfterEnvironmentName, endAfterCompletion, enterAfterBegin, lacksEnd, latexTyping, openedEnvironments } from './latexEditing';
import { maskComments } from './lint';

const ENTER = '\n';

/** The editor's LaTeX set-up without a view: the language, bracket closing and our typing rules. */
function editor(doc: string): EditorState {
  const cursor = doc.indexOf('|');
  return EditorState.create({
    doc: doc.replace('|', ''),
    selection: EditorSelection.cursor(cursor),
    extensions: [latex({ enableLinting: false, autoCloseTags: false, autoCloseBrackets: true, enableAutocomplete: false, enableTooltips: false }), closeBrackets(), latexTyping()],
  });
}

/** Types key by key as the editor's bindings take them: our keys first, then bracket closing, then plain input. */
function type(state: EditorState, keys: string): EditorState {
  for (const key of keys) {
    if (key === ENTER) {
      const spec = enterAfterBegin(state);
      if (spec) state = state.update(spec).state;
      else insertNewlineAndIndent({ state, dispatch: (tr: Transaction) => (state = tr.state) });
      continue;
    }
    const spec = key === '}' ? braceAfterEnvironmentName(state) : null;
    const tr = spec ? state.update(spec) : (insertBracket(state, key) ?? state.update(state.replaceSelection(key), { userEvent: 'input.type' }));
    state = tr.state;
  }
  return state;
}

/** The text with "|" where the cursor stands. */
const shown = (state: EditorState) => {
  const head = state.selection.main.head;
  return state.doc.sliceString(0, head) + '|' + state.doc.sliceString(head);
};

const BODY = '\\begin{document}\n|\n\\end{document}';

describe('typing LaTeX', () => {
  it.each([
    ['plain lines keep to the margin', BODY, 'First line.\nSecond line.\nThird.', '\\begin{document}\nFirst line.\nSecond line.\nThird.|\n\\end{document}'],
    [
      'a list: one \\end, no doubled brace, items one step in',
      BODY,
      '\\begin{itemize}\n\\item One\n\\item Two',
      '\\begin{document}\n\\begin{itemize}\n  \\item One\n  \\item Two|\n\\end{itemize}\n\\end{document}',
    ],
    ['the line after a closed environment goes back out', '\\begin{itemize}\n  \\item One\n\\end{itemize}|', '\nAfter.', '\\begin{itemize}\n  \\item One\n\\end{itemize}\nAfter.|'],
    [
      'an \\end typed by hand goes back out to its \\begin',
      '\\begin{itemize}\n  \\item One\n  |',
      '\\end{itemize}\nAfter.',
      '\\begin{itemize}\n  \\item One\n\\end{itemize}\nAfter.|',
    ],
    [
      'nested environments',
      BODY,
      '\\begin{enumerate}\n\\item A\n\\begin{itemize}\n\\item B',
      '\\begin{document}\n\\begin{enumerate}\n  \\item A\n  \\begin{itemize}\n    \\item B|\n  \\end{itemize}\n\\end{enumerate}\n\\end{document}',
    ],
    ['arguments after \\begin', BODY, '\\begin{tabular}{ll}\na & b', '\\begin{document}\n\\begin{tabular}{ll}\n  a & b|\n\\end{tabular}\n\\end{document}'],
    ['a command argument closes once', BODY, '\\textbf{bold} and \\section{Intro}\nText.', '\\begin{document}\n\\textbf{bold} and \\section{Intro}\nText.|\n\\end{document}'],
    ['an environment that already has its end gets no second one', '\\begin{itemize|\n\\end{itemize}', '}\n\\item x', '\\begin{itemize}\n  \\item x|\n\\end{itemize}'],
    ['Enter after a \\begin line typed without the brace key', '\\begin{equation}|', '\nx = 1', '\\begin{equation}\n  x = 1|\n\\end{equation}'],
    ['inside an indented list, plain lines keep its indentation', '\\begin{itemize}\n  \\item A long item|\n\\end{itemize}', '\ncontinued', '\\begin{itemize}\n  \\item A long item\n  continued|\n\\end{itemize}'],
    ['a commented \\begin opens nothing', BODY, '% \\begin{itemize}\nText', '\\begin{document}\n% \\begin{itemize}\nText|\n\\end{document}'],
  ])('%s', (_name, start, keys, expected) => {
    expect(shown(type(editor(start), keys))).toBe(expected);
  });

  // A keystroke in a 20,000-line file must not copy the file: the \end rule reads its lines in place.
  it.each([
    ['Enter after a \\begin line', '\\begin{itemize}|', enterAfterBegin],
    ['the brace of a \\begin', '\\begin{itemize|', braceAfterEnvironmentName],
    ['a completed \\begin', '\\begin{itemize}|', endAfterCompletion],
  ])('%s in a long file adds the \\end without copying the text', (_name, line, command) => {
    const body = Array.from({ length: 20000 }, (_, i) => `Line ${i} with \\textbf{bold} and \\begin{equation}x\\end{equation}.`).join('\n');
    const state = editor(`\\begin{document}\n${line}\n${body}\n\\end{document}`);
    const copied: number[] = [];
    const slice = state.doc.sliceString.bind(state.doc);
    vi.spyOn(state.doc, 'sliceString').mockImplementation((from, to, sep) => {
      const text = slice(from, to, sep);
      copied.push(text.length);
      return text;
    });
    const spec = command(state);
    expect(Math.max(0, ...copied)).toBeLessThan(1000);
    const after = spec ? state.update(spec).state.doc : state.doc;
    expect([2, 3, 4].map((n) => after.line(n).text.trim())).toContain('\\end{itemize}');
  });

  it('the body of a fresh document stays at the margin', () => {
    expect(shown(type(editor('|'), '\\begin{document}\nHello'))).toBe('\\begin{document}\nHello|\n\\end{document}');
  });
});

describe('environment counting', () => {
  it.each([
    ['\\begin{itemize}', 1],
    ['\\begin{itemize}\\end{itemize}', 0],
    ['\\end{itemize}', -1],
    ['\\begin{document}', 0],
    ['text % \\begin{itemize}', 0],
    ['100\\% \\begin{itemize}', 1],
  ])('%s opens %i', (text, open) => {
    expect(openedEnvironments(text)).toBe(open);
  });

  it('finds the environments still lacking their end', () => {
    expect(lacksEnd('\\begin{a}\\begin{a}\\end{a}', 'a')).toBe(true);
    expect(lacksEnd('\\begin{a}\n%\\end{a}', 'a')).toBe(true);
    expect(lacksEnd('\\begin{a}\\end{a}', 'a')).toBe(false);
    expect(maskComments('a % b\nc \\% d % e')).toBe('a    \nc \\% d    ');
  });
});
