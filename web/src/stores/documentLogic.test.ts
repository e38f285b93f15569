import { describe, expect, it } from 'vitest';
import { chooseInitialActiveFile, contentChanged, mergeRefresh, resolveRootFile, type ProjectFile } from './documentLogic';
import { classifyFile } from '@/lib/fileAccess';

function file(path: string, content?: string, extra: Partial<ProjectFile> = {}): ProjectFile {
  return {
    id: path,
    relativePath: path,
    name: path.split('/').pop()!,
    ref: { projectId: 'p', path },
    type: classifyFile(path) ?? 'other',
    isDirty: false,
    ...(content !== undefined ? { content } : {}),
    ...extra,
  };
}

const DOC = '\\documentclass{article}\n\\begin{document}\n\\end{document}\n';
const lines = (n: number, last: string) => [...Array.from({ length: n - 1 }, () => '% filler'), last].join('\n');

describe('resolveRootFile', () => {
  const cases: [string, ProjectFile[], string, string][] = [
    ['a chapter without \\documentclass finds main.tex', [file('main.tex', DOC), file('chapters/intro.tex', 'Intro')], 'chapters/intro.tex', 'main.tex'],
    [
      'a root marker on line 25 is ignored; main.tex still found',
      [file('main.tex', DOC), file('thesis.tex', DOC), file('chapters/intro.tex', lines(25, '%!TEX root=thesis.tex'))],
      'chapters/intro.tex',
      'main.tex',
    ],
    ['a marker on line 1, any case, by path', [file('main.tex', DOC), file('thesis.tex', DOC), file('ch/a.tex', '%!tex ROOT=thesis.tex\ntext')], 'ch/a.tex', 'thesis.tex'],
    ['a marker by bare name', [file('main.tex', DOC), file('src/thesis.tex', DOC), file('ch/a.tex', '% !TEX root = thesis.tex')], 'ch/a.tex', 'src/thesis.tex'],
    ['a marker naming a missing file falls through to its own \\documentclass', [file('main.tex', DOC), file('a.tex', `%!TEX root=nope.tex\n${DOC}`)], 'a.tex', 'a.tex'],
    ['a "../" marker is project-relative and finds nothing', [file('main.tex', DOC), file('book.tex', DOC), file('ch/a.tex', '%!TEX root=../book.tex')], 'ch/a.tex', 'main.tex'],
    ['without main.tex: the first other file with \\documentclass in listing order', [file('b.tex', DOC), file('a.tex', DOC), file('x.tex', 'body')], 'x.tex', 'b.tex'],
    ['document.tex counts like main.tex', [file('z.tex', DOC), file('document.tex', DOC), file('x.tex', 'body')], 'x.tex', 'document.tex'],
    ['main.tex without \\documentclass is skipped', [file('main.tex', 'no class'), file('paper.tex', DOC), file('x.tex', 'body')], 'x.tex', 'paper.tex'],
    ['a file with its own \\documentclass[...] is its own root', [file('main.tex', DOC), file('poster.tex', '\\documentclass[a0]{poster}')], 'poster.tex', 'poster.tex'],
    ['a non-tex file is its own root', [file('main.tex', DOC), file('refs.bib', '@book{x}')], 'refs.bib', 'refs.bib'],
    ['an empty tex file is its own root', [file('main.tex', DOC), file('empty.tex', '')], 'empty.tex', 'empty.tex'],
    ['nothing matches: the file itself', [file('a.tex', 'x'), file('b.tex', 'y')], 'a.tex', 'a.tex'],
    ['a missing file id answers itself', [file('main.tex', DOC)], 'gone.tex', 'gone.tex'],
  ];
  it.each(cases)('%s', (_name, files, id, root) => {
    expect(resolveRootFile(id, files)).toBe(root);
  });
});

describe('chooseInitialActiveFile', () => {
  it.each([
    [['a.tex', 'main.tex'], 'a.tex', 'a.tex'],
    [['a.tex', 'main.tex'], 'zzz.tex', 'main.tex'],
    [['x/document.tex', 'a.tex'], undefined, 'x/document.tex'],
    [['refs.bib', 'b.tex'], undefined, 'b.tex'],
    [['refs.bib'], undefined, 'refs.bib'],
    [[], undefined, ''],
  ] as const)('%j with preferred %s', (paths, preferred, out) => {
    expect(chooseInitialActiveFile(paths.map((p) => file(p, '')), preferred)).toBe(out);
  });
});

describe('mergeRefresh', () => {
  it('keeps text typed during the pass and drops files deleted in the page', () => {
    const a = file('a.tex', 'A');
    const b = file('b.tex', 'B');
    const before = new Map([[a.relativePath, a], [b.relativePath, b]]);
    const freshA = file('a.tex', 'A from disk');
    const typedA = { ...a, content: 'A typed', isDirty: true };
    const merged = mergeRefresh({ before, results: [freshA, b], current: [typedA] });
    expect(merged).toEqual([typedA]);
  });

  it('drops files gone from disk unless they hold unsaved text; keeps files created during the pass', () => {
    const gone = file('gone.tex', 'x');
    const dirtyGone = { ...file('dirty.tex', 'y'), isDirty: true };
    const kept = file('k.tex', 'k');
    const created = file('new.tex', '');
    const before = new Map([gone, dirtyGone, kept].map((f) => [f.relativePath, f]));
    const merged = mergeRefresh({ before, results: [kept], current: [gone, dirtyGone, kept, created] });
    expect(merged.map((f) => f.relativePath)).toEqual(['k.tex', 'dirty.tex', 'new.tex']);
  });

  it('takes the pass result when nothing changed in the page', () => {
    const a = file('a.tex', 'old');
    const fresh = file('a.tex', 'new');
    expect(mergeRefresh({ before: new Map([['a.tex', a]]), results: [fresh], current: [a] })).toEqual([fresh]);
  });

  it('contentChanged ignores token-only changes of loaded files', () => {
    const a = file('a.tex', 'x', { diskToken: '1' });
    expect(contentChanged([a], [{ ...a, diskToken: '2' }])).toBe(false);
    const pdf = file('a.pdf', undefined, { diskToken: '1' });
    expect(contentChanged([pdf], [{ ...pdf, diskToken: '2' }])).toBe(true);
  });
});
