// The BibTeX mode and the LaTeX lint on material nobody here wrote: a large
// bibliography and manual sources that TeX Live ships (skipped where TeX Live
// is not installed).
import fs from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EditorState } from '@codemirror/state';
import { ensureSyntaxTree, LanguageSupport } from '@codemirror/language';
import { highlightTree, tagHighlighter, tags } from '@lezer/highlight';
import { latexLanguage } from 'codemirror-lang-latex';
import { bibtexLanguage } from './bibtex';
import { latexDiagnostics } from './lint';

const TEXMF = '/usr/share/texlive/texmf-dist';
const BIB = `${TEXMF}/bibtex/bib/dtk-bibliography/dtk-bibliography.bib`;
const MANUAL = `${TEXMF}/source/latex/koma-script/doc/scrjura-en.tex`;

describe.skipIf(!fs.existsSync(BIB))('a TeX Live bibliography', () => {
  it('highlights every entry with its type and key', () => {
    const text = fs.readFileSync(BIB, 'latin1');
    const state = EditorState.create({ doc: text, extensions: new LanguageSupport(bibtexLanguage) });
    const tree = ensureSyntaxTree(state, state.doc.length, 60_000)!;
    const highlighter = tagHighlighter([
      { tag: tags.typeName, class: 'type' },
      { tag: tags.labelName, class: 'key' },
      { tag: tags.propertyName, class: 'field' },
    ]);
    const counts: Record<string, number> = { type: 0, key: 0, field: 0 };
    highlightTree(tree, highlighter, (_f, _t, cls) => void (counts[cls] = (counts[cls] ?? 0) + 1));
    const entries = text.split('\n').filter((l) => /^@\w+\s*[{(]/.test(l) && !/^@(comment|string|preamble)/i.test(l)).length;
    expect(entries).toBeGreaterThan(1000);
    expect(counts.type).toBeGreaterThanOrEqual(entries);
    expect(counts.key).toBeGreaterThanOrEqual(entries);
    expect(counts.field).toBeGreaterThan(entries * 3);
  });
});

describe.skipIf(!fs.existsSync(MANUAL))('a TeX Live manual source', () => {
  it("lints the whole file: references to other files' labels, and no orphan \\end", () => {
    const text = fs.readFileSync(MANUAL, 'utf8');
    const state = EditorState.create({ doc: text, extensions: new LanguageSupport(latexLanguage) });
    ensureSyntaxTree(state, state.doc.length, 60_000);
    const problems = latexDiagnostics(state, 'scrjura-en.tex');
    // A chapter of a larger manual: its labels live in other files, so its
    // references are reported, and no \end of it lacks its \begin. (The
    // language package's parser misreads a nested environment opened and
    // closed on one line, "\begin{Environment}{x}\end{Environment}", and
    // reports its outer environment as not closed.)
    expect(problems.some((p) => p.message.startsWith('Reference to undefined label'))).toBe(true);
    expect(problems.filter((p) => p.message.includes('without matching'))).toEqual([]);
  });
});
