import { describe, expect, it } from 'vitest';
import { EditorState } from '@codemirror/state';
import { ensureSyntaxTree, LanguageSupport } from '@codemirror/language';
import { highlightTree, tagHighlighter, tags } from '@lezer/highlight';
import { latexLanguage } from 'codemirror-lang-latex';
import { bibtexLanguage } from './bibtex';
import { BOLD, ITALIC, TOOLBAR_WRAPS, wrapSelection } from './wrap';
import { countMatches, counterText, findQuery, stepMatch } from './find';
import { createLabelIndex, latexDiagnostics, lintContext, lintProject, projectUpdate, toProblem, type LintContext } from './lint';
import type { ProjectFile } from '@/stores/documentLogic';
import { allProblemsPrompt, oneProblemPrompt, popoverLeft, popoverTop, selectionLabel, type Problem } from './prompts';
import { readOnlyReason } from './readOnly';
import type { LockHolder, ProjectLockState } from '@/stores/projectLock';

const TOKEN_NAMES = [
  'keyword', 'typeName', 'labelName', 'propertyName', 'string', 'number',
  'operator', 'brace', 'separator', 'lineComment', 'variableName',
] as const;
const highlighter = tagHighlighter(TOKEN_NAMES.map((name) => ({ tag: tags[name], class: name })));

/** Highlighted tokens of a .bib text in an editor state: [text, token name]. */
function bibTokens(text: string): [string, string][] {
  const state = EditorState.create({ doc: text, extensions: new LanguageSupport(bibtexLanguage) });
  const tree = ensureSyntaxTree(state, state.doc.length, 5000)!;
  const out: [string, string][] = [];
  highlightTree(tree, highlighter, (from, to, cls) => out.push([state.sliceDoc(from, to), cls]));
  return out;
}

describe('BibTeX mode', () => {
  it('tokenises an entry as the highlighting expects', () => {
    const line = '@article{key, title = {A {B} C}, year = 2020}';
    expect(bibTokens(line)).toEqual([
      ['@', 'keyword'], ['article', 'typeName'], ['{', 'brace'], ['key', 'labelName'], [',', 'separator'],
      ['title', 'propertyName'], ['=', 'operator'], ['{', 'brace'], ['A {B} C}', 'string'], [',', 'separator'],
      ['year', 'propertyName'], ['=', 'operator'], ['2020', 'number'], ['}', 'brace'],
    ]);
  });

  it.each([
    ['text outside entries is a comment', 'Some note\n% real comment', [['Some note', 'lineComment'], ['% real comment', 'lineComment']]],
    // Neighbouring tokens of one tag come out of the highlighter as one span.
    ['@comment with a closed group', '@comment{ignored {x} }', [['@comment', 'keyword'], ['{ignored {x} }', 'lineComment']]],
    [
      'quoted values with braces, concatenation and a macro',
      '@misc{k, note = "a {"} b" # jan}',
      [['@', 'keyword'], ['misc', 'typeName'], ['{', 'brace'], ['k', 'labelName'], [',', 'separator'], ['note', 'propertyName'],
        ['=', 'operator'], ['"a {"} b"', 'string'], ['#', 'operator'], ['jan', 'variableName'], ['}', 'brace']],
    ],
  ])('%s', (_name, text, expected) => {
    expect(bibTokens(text)).toEqual(expected);
  });

  it('takes a blank between the entry type and its brace as BibTeX does', () => {
    expect(bibTokens('@article {k, year = 1}')).toContainEqual(['k', 'labelName']);
    expect(bibTokens('@article {k, year = 1}')).toContainEqual(['year', 'propertyName']);
  });

  it('keeps a braced value open across lines', () => {
    const tokens = bibTokens('@book{b,\n  title = {First\n  second} ,\n  year = 1999\n}');
    expect(tokens).toContainEqual(['First', 'string']);
    expect(tokens).toContainEqual(['second}', 'string']);
    expect(tokens).toContainEqual(['1999', 'number']);
    expect(tokens.at(-1)).toEqual(['}', 'brace']);
  });
});

describe('wrapping the selection', () => {
  const apply = (doc: string, from: number, to: number, mode: 'keep-selected' | 'cursor-after', markup = BOLD) => {
    const state = EditorState.create({ doc, selection: { anchor: from, head: to } });
    const next = state.update(wrapSelection(state, markup, mode)).state;
    return { doc: next.doc.toString(), from: next.selection.main.from, to: next.selection.main.to };
  };

  it.each([
    ['bold key, foo selected', 'say foo', 4, 7, 'cursor-after', BOLD, 'say \\textbf{foo}', 16, 16],
    ['bold key, empty selection', 'x', 1, 1, 'cursor-after', BOLD, 'x\\textbf{}', 9, 9],
    ['italic key', 'foo', 0, 3, 'cursor-after', ITALIC, '\\textit{foo}', 12, 12],
    ['bold button keeps x selected', 'x', 0, 1, 'keep-selected', BOLD, '\\textbf{x}', 8, 9],
    ['bold button, empty selection', '', 0, 0, 'keep-selected', BOLD, '\\textbf{}', 8, 8],
  ] as const)('%s', (_n, doc, from, to, mode, markup, expected, selFrom, selTo) => {
    expect(apply(doc, from, to, mode, markup)).toEqual({ doc: expected, from: selFrom, to: selTo });
  });

  it('offers the nine toolbar forms in their groups', () => {
    expect(TOOLBAR_WRAPS.map((w) => w.key)).toHaveLength(9);
    const display = TOOLBAR_WRAPS.find((w) => w.key === 'toolbar.displayMath')!;
    expect(apply('E=mc^2', 0, 6, 'keep-selected', display)).toEqual({ doc: '\\[\n  E=mc^2\n\\]', from: 5, to: 11 });
    const item = TOOLBAR_WRAPS.find((w) => w.key === 'toolbar.listItem')!;
    expect(apply('one', 0, 3, 'keep-selected', item).doc).toBe('\\item one');
  });
});

describe('find bar', () => {
  it('counts "ab" in "Ab ab AB" and wraps around', () => {
    const content = 'Ab ab AB';
    expect(countMatches(content, 'ab')).toBe(3);
    let current = 1;
    expect(counterText('ab', current, 3, 'No results')).toBe('1 of 3');
    for (let i = 0; i < 3; i++) current = stepMatch(current, 3, 1);
    expect(counterText('ab', current, 3, 'No results')).toBe('1 of 3');
    expect(stepMatch(1, 3, -1)).toBe(3);
  });

  it.each([
    ['literal, not a pattern', 'a.c abc a.c', 'a.c', 2],
    ['not overlapping', 'aaaa', 'aa', 2],
    ['empty query', 'abc', '', 0],
    ['no match', 'abc', 'x', 0],
  ])('%s', (_n, content, query, count) => {
    expect(countMatches(content, query)).toBe(count);
  });

  it('the editor search finds the same matches on the state', () => {
    const state = EditorState.create({ doc: 'Ab ab AB\n(x) a.b' });
    const found = (q: string) => {
      const cursor = findQuery(q).getCursor(state);
      let n = 0;
      while (!cursor.next().done) n++;
      return n;
    };
    expect(found('ab')).toBe(3);
    expect(found('a.b')).toBe(1);
    expect(found('(x)')).toBe(1);
  });

  it('hides the counter for an empty query and says when nothing matches', () => {
    expect(counterText('', 0, 0, 'No results')).toBeNull();
    expect(counterText('zz', 0, 0, 'No results')).toBe('No results');
  });
});

describe('LaTeX lint', () => {
  const lint = (doc: string, context?: LintContext) => {
    const state = EditorState.create({ doc, extensions: new LanguageSupport(latexLanguage) });
    ensureSyntaxTree(state, state.doc.length, 5000);
    return latexDiagnostics(state, '', context).map((d) => ({ ...toProblem(state, d) }));
  };

  describe('in a project of several files', () => {
    const file = (path: string, content: string) => ({ id: path, relativePath: path, name: path.split('/').pop(), type: 'tex', content }) as ProjectFile;
    const chapter = `\\section{Method}\\label{sec:method}\nAs \\ref{sec:intro} and \\cref{fig:a,sec:method} show, ${'words '.repeat(30)}\n`;
    const files = [
      file('main.tex', '\\documentclass{article}\n\\begin{document}\n\\input{chapters/intro}\n\\input{chapters/method}\n\\end{document}\n'),
      file('chapters/intro.tex', '\\section{Intro}\\label{sec:intro} % \\label{commented}\n'),
      file('chapters/method.tex', chapter),
    ];

    it('judges an \\input chapter as part of the document and finds labels in other files', () => {
      const context = lintContext('chapters/method.tex', files);
      expect(context).toEqual({ part: true, labels: ['sec:intro'] });
      expect(lint(chapter, context).map((p) => p.message)).toEqual(['Reference to undefined label: fig:a']);
    });

    it('sends a lint worker each other file once, then only what changed, and the worker reads those alone', () => {
      const first = projectUpdate(new Map(), lintProject('chapters/method.tex', files));
      expect(first.update).toEqual({
        part: true,
        ids: ['main.tex', 'chapters/intro.tex'],
        texts: [files[0], files[1]].map((f) => ({ id: f?.id, content: f?.content })),
      });
      const edited = files.map((f) => (f.id === 'chapters/intro.tex' ? { ...f, content: '\\label{sec:intro2}' } : f));
      const again = projectUpdate(first.holds, lintProject('chapters/method.tex', files));
      const next = projectUpdate(again.holds, lintProject('chapters/method.tex', edited));
      expect(again.update.texts).toEqual([]);
      expect(next.update.texts).toEqual([{ id: 'chapters/intro.tex', content: '\\label{sec:intro2}' }]);
      // The worker's side: labels per file, a file gone forgotten.
      const index = createLabelIndex();
      index.update(first.update.texts);
      expect(index.labels(first.update.ids)).toEqual(['sec:intro']);
      index.update(next.update.texts);
      index.retain(['chapters/intro.tex']);
      expect(index.labels(first.update.ids)).toEqual(['sec:intro2']);
    });

    it('still reports what is wrong on its own', () => {
      // Alone, the same chapter lacks a document environment and the intro's label.
      const messages = lint(chapter).map((p) => p.message);
      expect(messages).toContain('Reference to undefined label: sec:intro');
      expect(messages.some((m) => m.startsWith('Missing document environment'))).toBe(true);
      expect(lintContext('main.tex', files).part).toBe(false);
      expect(lint('See \\ref{commented}.', lintContext('main.tex', files)).map((p) => p.message)).toEqual(['Reference to undefined label: commented']);
    });
  });

  it('reports an unmatched \\end as an error on its line', () => {
    const problems = lint('\\documentclass{article}\n\\begin{document}\nText\n\\end{itemize}\n\\end{document}\n');
    expect(problems).toContainEqual(expect.objectContaining({ severity: 'error', line: 4, message: expect.stringContaining('\\end{itemize}') }));
  });

  it('reports a missing \\end and a reference to an undefined label', () => {
    const problems = lint('\\documentclass{article}\n\\begin{document}\n\\begin{figure}\nSee \\ref{nowhere}.\n\\end{document}\n');
    expect(problems.some((p) => p.message.includes('Missing \\end{figure}'))).toBe(true);
    expect(problems.some((p) => p.message.includes('nowhere'))).toBe(true);
  });

  it('reports a long document without a document environment', () => {
    const problems = lint(`\\documentclass{article}\n${'Some words of text. '.repeat(10)}\n`);
    expect(problems).toEqual([expect.objectContaining({ severity: 'warning', line: 1, message: expect.stringContaining('Missing document environment') })]);
  });

  it('leaves unclosed braces, duplicate labels and citations without a bibliography alone', () => {
    const problems = lint('\\begin{document}\n\\label{a}\\label{a} \\cite{x} {open\n\\end{document}\n');
    expect(problems).toEqual([]);
  });

  it('reports nothing while the syntax tree is partial', () => {
    const doc = `\\begin{document}\n${'\\end{itemize}\n'.repeat(200000)}`;
    const state = EditorState.create({ doc, extensions: new LanguageSupport(latexLanguage) });
    expect(latexDiagnostics(state)).toEqual([]);
    // A 200,000-line document: seconds of parsing on a loaded machine.
  }, 20_000);
});

describe('chat prompts', () => {
  const problems: Problem[] = [
    { from: 10, to: 12, severity: 'error', message: 'Missing \\end{figure}', line: 3 },
    { from: 90, to: 95, severity: 'warning', message: 'Reference to undefined label', line: 9 },
  ];

  it('writes the one-problem and all-problems prompts exactly', () => {
    expect(oneProblemPrompt('intro.tex', 3, 'Missing \\end{figure}')).toBe(
      '[Lint error in intro.tex:3]\n[Error: Missing \\end{figure}]\n\nFix this lint error.',
    );
    expect(allProblemsPrompt('intro.tex', problems)).toBe(
      '[Lint errors in intro.tex]\n- intro.tex:3 — Missing \\end{figure}\n- intro.tex:9 — Reference to undefined label\n\nFix all these lint errors.',
    );
  });

  it('labels a selection and keeps the prompt inside the pane', () => {
    expect(selectionLabel('ch/a.tex', { line: 2, column: 1 }, { line: 3, column: 5 })).toBe('@ch/a.tex:2:1-3:5');
    expect(popoverLeft(900, 1000)).toBe(728);
    expect(popoverLeft(2, 1000)).toBe(8);
    expect(popoverLeft(100, 200)).toBe(8);
  });

  // Selection on lines 100-140 of a 600-pixel pane, the prompt 90 pixels high.
  it.each([
    ['under the selection when it fits', { below: 140, above: 100, cursorTop: 120, cursorBottom: 140 }, 144],
    ['over it near the bottom of the pane', { below: 560, above: 500, cursorTop: 540, cursorBottom: 560 }, 406],
    ['away from the cursor when the selection fills the pane, cursor low', { below: 590, above: 5, cursorTop: 570, cursorBottom: 590 }, 4],
    ['away from the cursor when the selection fills the pane, cursor high', { below: 590, above: 5, cursorTop: 5, cursorBottom: 25 }, 506],
  ])('places the selection prompt %s', (_name, anchor, top) => {
    const at = popoverTop(anchor, 90, 600);
    expect(at).toBe(top);
    // Never over the cursor's line.
    expect(at + 90 <= anchor.cursorTop || at >= anchor.cursorBottom).toBe(true);
  });
});

describe('read-only editor', () => {
  const lock = (...holders: LockHolder[]): ProjectLockState => ({
    held: { turn: false, restoring: false, changes: false, unread: false, ...Object.fromEntries(holders.map((h) => [h, true])) },
    locked: holders.length > 0,
  });
  it.each([
    ['an editable file', {}, lock(), null],
    ['a file that is not UTF-8', { readOnly: true }, lock(), 'not-utf8'],
    ['a running turn', {}, lock('turn', 'changes'), 'agent-turn'],
    ['changes waiting (a proposal, a review of an earlier version)', {}, lock('changes', 'restoring'), 'changes-waiting'],
    ['chats still loading', {}, lock('restoring', 'unread'), 'restoring'],
    ['a review not read yet, the chats restored', {}, lock('unread'), 'agent-turn'],
  ])('says why for %s', (_name, file, state, reason) => {
    expect(readOnlyReason(file, state)).toBe(reason);
  });
});
