import { describe, expect, it } from 'vitest';
import {
  buildTree, coveredFiles, deletionAllowed, effectiveSelection, itemKey, moveAllowed, nameClashes, newFileKind, newFileName,
  normalizeItems, parseItemKey, pruneSelection, rowWindow, visibleRows, type TreeFile,
} from './treeModel';

const file = (relativePath: string): TreeFile => ({
  id: relativePath, name: relativePath.split('/').pop()!, relativePath, type: 'tex', isDirty: false,
});
const project = { files: ['main.tex', 'ch/a.tex', 'ch/sub/b.tex', 'refs.bib'], folders: ['ch', 'ch/sub', 'empty'] };

describe('tree', () => {
  it('puts folders before files, sorted by name, creating missing ancestors', () => {
    const tree = buildTree(['ch'], ['zeta.tex', 'ch/b.tex', 'alpha.tex', 'x/y/z.tex'].map(file));
    expect(tree.map((n) => n.relativePath)).toEqual(['ch', 'x', 'alpha.tex', 'zeta.tex']);
    expect(tree[1]!.children[0]!.children[0]!.relativePath).toBe('x/y/z.tex');
  });

  it('shows the rows of open folders only, each with its depth and the folder a drop onto it lands in', () => {
    const tree = buildTree(['ch', 'ch/sub', 'empty'], ['main.tex', 'ch/a.tex', 'ch/sub/b.tex'].map(file));
    const shown = (open: string[]) =>
      visibleRows(tree, new Set(open)).map((r) => `${'  '.repeat(r.depth)}${r.node.relativePath} -> ${r.dropFolder ?? 'root'}`);
    expect(shown([])).toEqual(['ch -> ch', 'empty -> empty', 'main.tex -> root']);
    // An open folder inside a closed one stays hidden.
    expect(shown(['ch/sub'])).toEqual(shown([]));
    expect(shown(['ch', 'ch/sub'])).toEqual([
      'ch -> ch', '  ch/sub -> ch/sub', '    ch/sub/b.tex -> ch/sub', '  ch/a.tex -> ch', 'empty -> empty', 'main.tex -> root',
    ]);
  });

  it('mounts the rows in view and a margin around them, never past either end', () => {
    const cases: [scrollTop: number, height: number, count: number, expected: { first: number; last: number }][] = [
      [0, 280, 2000, { first: 0, last: 15 }],
      [28 * 100, 280, 2000, { first: 95, last: 115 }],
      [28 * 100 + 14, 280, 2000, { first: 95, last: 116 }],
      [28 * 1990, 280, 2000, { first: 1985, last: 2000 }],
      [0, 0, 3, { first: 0, last: 3 }],
      // Scrolled past the end of a list that shrank: its last screenful, never nothing.
      [28 * 1995, 280, 2000, { first: 1985, last: 2000 }],
      [28 * 50, 280, 3, { first: 0, last: 3 }],
      [28 * 50, 280, 40, { first: 25, last: 40 }],
    ];
    for (const [scrollTop, height, count, expected] of cases) expect(rowWindow(scrollTop, height, 28, count, 5)).toEqual(expected);
  });
});

describe('selection and keys', () => {
  it('parses keys and refuses ones that name no item', () => {
    expect(parseItemKey(itemKey({ type: 'folder', path: 'ch/sub' }))).toEqual({ type: 'folder', path: 'ch/sub' });
    expect(parseItemKey('file:')).toBeNull();
    expect(parseItemKey('link:a')).toBeNull();
    expect([...pruneSelection(new Set(['file:main.tex', 'file:gone.tex', 'folder:ch']), project)]).toEqual(['file:main.tex', 'folder:ch']);
  });

  it('takes the whole selection only for a selected item', () => {
    const sel = new Set(['file:main.tex', 'folder:ch']);
    expect(effectiveSelection({ type: 'file', path: 'refs.bib' }, sel, project)).toEqual([{ type: 'file', path: 'refs.bib' }]);
    expect(effectiveSelection({ type: 'folder', path: 'ch' }, sel, project)).toHaveLength(2);
  });
});

describe('deleting and moving', () => {
  it('deletes only the folder when a file inside it is selected too', () => {
    const set = normalizeItems([{ type: 'file', path: 'ch/a.tex' }, { type: 'folder', path: 'ch/sub' }, { type: 'folder', path: 'ch' }]);
    expect(set).toEqual({ folders: ['ch'], files: [] });
    expect(coveredFiles(set, project.files).sort()).toEqual(['ch/a.tex', 'ch/sub/b.tex']);
  });

  it('never allows deleting every file', () => {
    expect(deletionAllowed([{ type: 'file', path: 'main.tex' }], ['main.tex'])).toBe(false);
    expect(deletionAllowed([{ type: 'folder', path: 'ch' }, { type: 'file', path: 'main.tex' }, { type: 'file', path: 'refs.bib' }], project.files)).toBe(false);
    expect(deletionAllowed([{ type: 'folder', path: 'ch' }], project.files)).toBe(true);
    expect(deletionAllowed([], project.files)).toBe(false);
  });

  it('does not move a folder onto itself or into its subfolders', () => {
    const set = normalizeItems([{ type: 'folder', path: 'ch' }]);
    expect(moveAllowed(set, 'ch')).toBe(false);
    expect(moveAllowed(set, 'ch/sub')).toBe(false);
    expect(moveAllowed(set, 'empty')).toBe(true);
    expect(moveAllowed(set, null)).toBe(true);
  });
});

describe('new names', () => {
  it.each([
    ['notes', 'notes.tex', 'tex'],
    [' fig.PNG ', 'fig.PNG', 'image'],
    ['data.csv', 'data.csv', 'tex'],
  ])('%j → %s (%s)', (raw, name, kind) => {
    expect(newFileName(raw)).toBe(name);
    expect(newFileKind(newFileName(raw))).toBe(kind);
  });

  it('clashes exactly here, without case on macOS and Windows', () => {
    expect(nameClashes('', 'main.tex', project, false)).toBe(true);
    expect(nameClashes('', 'Main.tex', project, false)).toBe(false);
    expect(nameClashes('', 'Main.tex', project, true)).toBe(true);
    expect(nameClashes('ch', 'sub', project, false)).toBe(true);
  });
});
